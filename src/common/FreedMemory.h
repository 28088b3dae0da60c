#pragma once
// Handing freed memory back to the system. The allocator keeps what the program frees for reuse, so
// after a cache lets go of much at once (a new manifest, a budget reached) the process would go on
// holding it: ReleaseFreedMemory returns the free pages to the system (malloc_trim), so the resident
// set falls with what was let go. It walks the allocator's free lists, which costs about a
// millisecond per hundred megabytes of heap: callers use it only where much was released.
// GiveBackPages hands back the pages of memory still held: a picture's rows read for the last time,
// or a buffer about to be overwritten whose fresh pages need not land first.

#include <cstddef>
#include <cstdint>

// What a cache lets go of at once before a trim is worth its walk.
inline constexpr std::size_t kReleaseWorthTrimming = std::size_t(16) << 20;

void ReleaseFreedMemory();

// The whole pages [first, last).
struct PageSpan
{
    std::uintptr_t first = 0;
    std::uintptr_t last = 0;

    bool Empty() const { return last <= first; }
};

// Gives the whole pages of a block of private memory back to the system (MADV_DONTNEED): the block
// stays the owner's, those pages read as zeros and land again as they are written; the parts of
// pages at its ends stay as they are. Returns the pages given back: none where no whole page lies
// within the block, or the system refused.
PageSpan GiveBackPages(const void* begin, const void* end);
