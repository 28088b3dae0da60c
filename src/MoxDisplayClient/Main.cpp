// Entry point of the display client.
#include "MoxDisplayClient/ProcessEntry.h"
#include "MoxVersion.h"

#include <cstdio>

int main(int argc, char** argv)
{
    return RunProcessEntry(argc, argv, [](const CProcessStart& /*start*/) -> std::shared_ptr<void> {
        // The application object runs here once the main window and the WIXO client exist; until
        // then the program starts, logs, and ends.
        std::printf("%s %s\n", MOX_PRODUCT_NAME, MOX_VERSION_TEXT);
        return nullptr;
    });
}
