#pragma once
// The member lock of every object that more than one thread touches, and its two scope guards.

#include <mutex>

// A re-entrant lock: the owning thread may enter again and must leave as often as it entered.
// It also offers lock/unlock/try_lock, so the standard guards work on it as well.
class CCriticalSection
{
public:
    CCriticalSection() = default;
    ~CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void Enter() { m_mutex.lock(); }
    void Leave() { m_mutex.unlock(); }

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

// Enters the critical section for the life of the guard; leaves it on every way out of the scope,
// exceptions included. It cannot be copied or released early.
class CScopedLock
{
public:
    explicit CScopedLock(CCriticalSection& section) : m_section(section) { m_section.Enter(); }
    explicit CScopedLock(CCriticalSection* section) : CScopedLock(*section) {}
    ~CScopedLock() { m_section.Leave(); }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

private:
    CCriticalSection& m_section;
};

// The same guard with a virtual destructor, for owners that hold guards through a base pointer.
class CLock
{
public:
    explicit CLock(CCriticalSection& section) : m_section(section) { m_section.Enter(); }
    explicit CLock(CCriticalSection* section) : CLock(*section) {}
    virtual ~CLock() { m_section.Leave(); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

private:
    CCriticalSection& m_section;
};
