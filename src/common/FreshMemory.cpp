#include "common/FreshMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

// Linux 5.14; older kernels answer EINVAL, and the pages are mapped on first write.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace
{

constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;

std::uintptr_t AlignUp(std::uintptr_t value, std::uintptr_t alignment)
{
    return (value + alignment - 1) & ~(alignment - 1);
}

std::uintptr_t AlignDown(std::uintptr_t value, std::uintptr_t alignment)
{
    return value & ~(alignment - 1);
}

// Applies the advice to the whole aligned units within the block (never to a neighbour's bytes).
void Advise(void* data, std::size_t size, std::uintptr_t unit, int advice)
{
    if (data == nullptr)
        return;
    const std::uintptr_t begin = AlignUp(reinterpret_cast<std::uintptr_t>(data), unit);
    const std::uintptr_t end = AlignDown(reinterpret_cast<std::uintptr_t>(data) + size, unit);
    if (end > begin)
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

} // namespace

void AdviseHugePages(void* data, std::size_t size)
{
    if (size >= kFreshMemoryWorthHugePages)
        Advise(data, size, kHugePage, MADV_HUGEPAGE);
}

void MapForWrite(void* data, std::size_t size)
{
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    if (size >= kFreshMemoryWorthMapping)
        Advise(data, size, page, MADV_POPULATE_WRITE);
}
