// The heap bytes a process holds as the sanitizers' allocator counts them: the sizes the program
// asked for, without the redzones, shadow memory and quarantine that AddressSanitizer and
// ThreadSanitizer add to the resident set. A figure of memory that their instrumentation leaves
// as it is, so that a test that holds memory to a bound judges it in their builds too; counted
// through the allocator's hooks, installed as the program starts. A build without a sanitizer has
// no such hooks and counts nothing (IsCounted false): there the resident set is the figure
// (ResidentSetTestSupport.h). Header only, for tests.
#pragma once

#include "platform/Sanitizers.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#if MOX_ADDRESS_SANITIZER || MOX_THREAD_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

namespace Platform::Test
{

class CHeapCount
{
public:
    static bool IsCounted() { return s_counted; }
    // Starts a new peak at the bytes held now.
    static void ResetPeak() { s_peak.store(s_held.load()); }
    // The bytes held now, and at their highest since the last ResetPeak, as counted since the
    // program started: blocks given back that were taken before the hooks count against them, so
    // only the difference of two figures means anything.
    static std::int64_t Held() { return s_held.load(); }
    static std::int64_t Peak() { return s_peak.load(); }

private:
#if MOX_ADDRESS_SANITIZER || MOX_THREAD_SANITIZER
    static void onTaken(const volatile void*, std::size_t size)
    {
        const std::int64_t held = s_held.fetch_add(std::int64_t(size)) + std::int64_t(size);
        std::int64_t peak = s_peak.load();
        while (held > peak && !s_peak.compare_exchange_weak(peak, held))
        {}
    }
    static void onGiven(const volatile void* block)
    {
        // Called before the block goes, while the allocator still knows its size.
        if (__sanitizer_get_ownership(block))
            s_held.fetch_sub(std::int64_t(__sanitizer_get_allocated_size(block)));
    }
    static bool install()
    {
        return __sanitizer_install_malloc_and_free_hooks(&onTaken, &onGiven) != 0;
    }
#else
    static bool install()
    {
        return false;
    }
#endif

    static inline std::atomic<std::int64_t> s_held{0};
    static inline std::atomic<std::int64_t> s_peak{0};
    // Before main, on the one thread there is then, as the allocator asks.
    static inline const bool s_counted = install();
};

} // namespace Platform::Test
