/*
 * Builds the event from a mutex, a condition variable and a flag in a heap-allocated Event. Set
 * raises the flag and wakes waiters, Wait sleeps until the flag is up and lowers it for automatic
 * reset, and every member returns false at once when no Event was allocated.
 */
#include "common/WaitHandle.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

struct CWaitHandle::Event
{
    Event(bool manual, bool signalled) : manualReset(manual), isSignalled(signalled) {}

    std::mutex mutex;
    std::condition_variable changed;
    const bool manualReset;
    bool isSignalled;
};

CWaitHandle::CWaitHandle(bool manualReset, bool initiallySignalled)
{
    // The nothrow form gives null instead of throwing, and the constructor records that in the
    // error flag.
    m_event = new (std::nothrow) Event(manualReset, initiallySignalled);
    if (m_event == nullptr)
        m_error = true;
}

CWaitHandle::~CWaitHandle()
{
    delete m_event;
}

bool CWaitHandle::Set()
{
    if (m_event == nullptr)
        return false;
    std::lock_guard lock(m_event->mutex);
    m_event->isSignalled = true;
    // Notifying under the lock keeps a waiter that returns and destroys the handle from racing
    // with this call.
    if (m_event->manualReset)
        m_event->changed.notify_all();
    else
        m_event->changed.notify_one();
    return true;
}

bool CWaitHandle::Reset()
{
    if (m_event == nullptr)
        return false;
    std::lock_guard lock(m_event->mutex);
    m_event->isSignalled = false;
    return true;
}

bool CWaitHandle::Wait()
{
    return Wait(kInfinite);
}

bool CWaitHandle::Wait(std::uint32_t timeoutMs)
{
    if (m_event == nullptr)
        return false;
    std::unique_lock lock(m_event->mutex);
    auto signalled = [this] { return m_event->isSignalled; };
    if (timeoutMs == kInfinite)
        m_event->changed.wait(lock, signalled);
    else if (!m_event->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), signalled))
        return false;
    // Cleared under the lock that saw the flag set, so with automatic reset only one waiter
    // consumes each Set.
    if (!m_event->manualReset)
        m_event->isSignalled = false;
    return true;
}
