// Entry point of the display client.
#include "MoxVersion.h"

#include <cstdio>

int main(int /*argc*/, char** /*argv*/)
{
    std::printf("%s %s\n", MOX_PRODUCT_NAME, MOX_VERSION_TEXT);
    return 0;
}
