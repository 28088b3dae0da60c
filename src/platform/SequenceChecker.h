#pragma once
// CSequenceChecker: the thread an object belongs to, asserted. A class that lives on one thread
// (the window thread's windows and painting, the I/O side of a connection) keeps one and checks
// it where that thread's work begins:
//
//     MOX_CHECK_SEQUENCE(m_sequence);
//
// The first check binds the checker to the calling thread; every later one compares, and a call
// from another thread aborts with the function's name, so the test that makes it fails. Where
// ownership moves on legitimately (made on one thread, used on another from then on), Detach lets
// the next check bind again.
//
// It is also a capability (ThreadSafety.h): members that only the owning thread touches may be
// GUARDED_BY the checker, and functions that its callers have checked already REQUIRES it; a check
// counts as holding it for the rest of the function. The checks run in the builds with
// MOX_THREAD_CHECKS (the plain, sanitizer and ThreadSanitizer ones); in a Release build the checker
// is empty and the checks compile to nothing.

#include "platform/ThreadSafety.h"

#if defined(MOX_THREAD_CHECKS)
#include <atomic>
#include <thread>
#endif

class CAPABILITY("sequence") CSequenceChecker
{
public:
    CSequenceChecker() = default;
    CSequenceChecker(const CSequenceChecker&) = delete;
    CSequenceChecker& operator=(const CSequenceChecker&) = delete;

    // Binds to the calling thread when not bound yet; aborts, naming where, on any other thread.
    void Check(const char* where) const ASSERT_CAPABILITY(this)
    {
#if defined(MOX_THREAD_CHECKS)
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id bound = m_thread.load(std::memory_order_relaxed);
        if (bound == self)
            return;
        if (bound == std::thread::id() && m_thread.compare_exchange_strong(bound, self, std::memory_order_relaxed))
            return;
        fail(where, bound);
#else
        (void)where;
#endif
    }

    // Forgets the thread: the next check binds to its own.
    void Detach()
    {
#if defined(MOX_THREAD_CHECKS)
        m_thread.store(std::thread::id(), std::memory_order_relaxed);
#endif
    }

private:
#if defined(MOX_THREAD_CHECKS)
    [[noreturn]] static void fail(const char* where, std::thread::id bound);

    mutable std::atomic<std::thread::id> m_thread{};
#endif
};

// Checks that the calling thread is the one the checker belongs to, naming the calling function.
#define MOX_CHECK_SEQUENCE(checker) (checker).Check(__PRETTY_FUNCTION__)
