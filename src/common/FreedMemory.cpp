#include "common/FreedMemory.h"

#include <malloc.h>

void ReleaseFreedMemory()
{
    malloc_trim(0);
}
