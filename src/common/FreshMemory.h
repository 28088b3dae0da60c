#pragma once
// Memory the program is about to fill, mapped ahead. The kernel maps a new block's pages one at a
// time, each on its first write: one fault a page. Under a hypervisor a fault costs tens of
// microseconds, so a thread that fills a block of ten megabytes (a large message inflated, a
// picture's file copied) stops for a few hundred milliseconds, and on the I/O thread nothing else
// is read or answered meanwhile. So a very large block can be marked for huge pages, where the
// kernel offers them (one fault maps two megabytes), and a block about to be written whole can be
// mapped in one call. Neither changes what the block holds; both are hints, and where the kernel
// declines them the pages are mapped on first write as before.

#include <cstddef>

// Blocks smaller than this are not mapped ahead: the call would cost more than the faults it saves.
inline constexpr std::size_t kFreshMemoryWorthMapping = std::size_t(256) << 10;
// Blocks smaller than this are not marked for huge pages. The allocator gives a block this large
// (the largest message a WebSocket takes, inflated) a mapping of its own and unmaps it when it is
// freed, so the mark goes with the block; only after it has freed a block of its own larger still
// (its threshold for that rises so, up to 32 MiB) may it place one in its heap, where the mark then
// stays and the kernel may gather pages handed back into huge pages again: some megabytes held
// longer, never different bytes. Smaller blocks would risk that far more often.
inline constexpr std::size_t kFreshMemoryWorthHugePages = std::size_t(16) << 20;

// Marks the block's whole huge pages for huge pages, when the block is that large. Maps nothing:
// only what is written is mapped, so a block reserved larger than it is filled holds about what it
// would have held (up to a huge page more).
void AdviseHugePages(void* data, std::size_t size);
// Maps the block's pages now, as writing them would; the caller writes the whole block next.
void MapForWrite(void* data, std::size_t size);
