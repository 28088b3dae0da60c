/*
 * Returns freed heap to the system and drops the whole pages inside a block, reporting which pages
 * were dropped.
 */
#include "common/FreedMemory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

void ReleaseFreedMemory()
{
    malloc_trim(0);
}

PageSpan GiveBackPages(const void* begin, const void* end)
{
    static const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, begin 0x1001 and end 0x3FFF give [0x2000, 0x3000).
    const PageSpan span{(reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1),
                        reinterpret_cast<std::uintptr_t>(end) & ~(page - 1)};
    if (span.Empty() || madvise(reinterpret_cast<void*>(span.first), span.last - span.first, MADV_DONTNEED) != 0)
        return {};
    return span;
}
