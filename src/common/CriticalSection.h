#pragma once
// The member lock of every object that more than one thread touches, and its two scope guards.
// The members it guards say so (GUARDED_BY, platform/ThreadSafety.h), which clang checks.

#include "platform/ThreadSafety.h"

#include <mutex>
#if defined(MOX_THREAD_CHECKS)
#include <atomic>
#include <thread>
#endif

// A re-entrant lock: the owning thread may enter again and must leave as often as it entered.
// It also offers lock/unlock/try_lock, so the standard guards work on it as well (but only its own
// guards below are seen by the analysis).
class CAPABILITY("mutex") CCriticalSection
{
public:
    CCriticalSection() = default;
    ~CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void Enter() ACQUIRE() { lock(); }
    void Leave() RELEASE() { unlock(); }

    void lock() ACQUIRE()
    {
        m_mutex.lock();
        noteEntered();
    }
    void unlock() RELEASE()
    {
        noteLeaving();
        m_mutex.unlock();
    }
    bool try_lock() TRY_ACQUIRE(true)
    {
        if (!m_mutex.try_lock())
            return false;
        noteEntered();
        return true;
    }

    // Where the calling thread holds the section without the analysis seeing it taken (a part
    // that knows its owner's lock by a name of its own, a function whose callers hold it): says
    // so to the analysis, and in the checked builds (MOX_THREAD_CHECKS) aborts when it is not so.
    void AssertHeld(const char* where = __builtin_FUNCTION()) const ASSERT_CAPABILITY(this)
    {
#if defined(MOX_THREAD_CHECKS)
        if (m_owner.load(std::memory_order_relaxed) != std::this_thread::get_id())
            failNotHeld(where);
#else
        (void)where;
#endif
    }

private:
#if defined(MOX_THREAD_CHECKS)
    // Only the owner writes its own id here and only it can then read it back, so a relaxed
    // look tells any thread whether it is the one holding the section.
    void noteEntered()
    {
        if (m_depth++ == 0)
            m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void noteLeaving()
    {
        if (--m_depth == 0)
            m_owner.store(std::thread::id(), std::memory_order_relaxed);
    }
    [[noreturn]] static void failNotHeld(const char* where);

    std::atomic<std::thread::id> m_owner{};
    unsigned m_depth = 0; // entries of the owner, changed only while holding the mutex
#else
    void noteEntered() {}
    void noteLeaving() {}
#endif
    std::recursive_mutex m_mutex;
};

// Enters the critical section for the life of the guard; leaves it on every way out of the scope,
// exceptions included. It cannot be copied or released early.
class SCOPED_CAPABILITY CScopedLock
{
public:
    explicit CScopedLock(CCriticalSection& section) ACQUIRE(section) : m_section(section) { m_section.Enter(); }
    explicit CScopedLock(CCriticalSection* section) ACQUIRE(section) : CScopedLock(*section) {}
    ~CScopedLock() RELEASE() { m_section.Leave(); }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

private:
    CCriticalSection& m_section;
};

// The same guard with a virtual destructor, for owners that hold guards through a base pointer.
class SCOPED_CAPABILITY CLock
{
public:
    explicit CLock(CCriticalSection& section) ACQUIRE(section) : m_section(section) { m_section.Enter(); }
    explicit CLock(CCriticalSection* section) ACQUIRE(section) : CLock(*section) {}
    virtual ~CLock() RELEASE() { m_section.Leave(); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

private:
    CCriticalSection& m_section;
};
