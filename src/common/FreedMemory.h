#pragma once
// Handing freed memory back to the system. The allocator keeps what the program frees for reuse, so
// after a cache lets go of much at once (a new manifest, a budget reached) the process would go on
// holding it: ReleaseFreedMemory returns the free pages to the system (malloc_trim), so the resident
// set falls with what was let go. It walks the allocator's free lists, which costs about a
// millisecond per hundred megabytes of heap: callers use it only where much was released.

#include <cstddef>

// What a cache lets go of at once before a trim is worth its walk.
inline constexpr std::size_t kReleaseWorthTrimming = std::size_t(16) << 20;

void ReleaseFreedMemory();
