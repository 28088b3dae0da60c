#include "net/TimerManager.h"

#include "platform/ThreadId.h"

#include <algorithm>
#include <cstdint>

CTimerManager::~CTimerManager()
{
    Stop();
    joinEndedThread();
}

// A thread that a handler stopped (it cannot join itself) is joined by the next Start or by the
// destructor; it ends as soon as its handler returns.
void CTimerManager::joinEndedThread()
{
    if (m_thread.GetThreadId() != 0 && m_thread.GetThreadId() != GetCurrentThreadId())
    {
        m_thread.Join();
        m_thread.Close();
    }
}

bool CTimerManager::Start()
{
    {
        CScopedLock lock(m_lock);
        if (m_running)
            return true;
    }
    joinEndedThread();
    CScopedLock lock(m_lock);
    if (m_running)
        return true;
    if (!m_thread.Start(CThread::Body(this, &CTimerManager::threadProc)))
        return false;
    m_running = true;
    return true;
}

void CTimerManager::Stop()
{
    {
        CScopedLock lock(m_lock);
        if (!m_running)
            return;
    }
    // The thread takes the lock around each wait, so it is joined without the lock held. Its wait
    // is on the reschedule event; the stop event is what it looks at when woken.
    m_stop.Set();
    m_reschedule.Set();
    joinEndedThread(); // unless a handler stops its own manager: that thread ends after it
    CScopedLock lock(m_lock);
    m_timers.clear();
    m_running = false;
}

int CTimerManager::SetTimer(const CTimeSpan& interval, const TimerHandler& handler)
{
    CScopedLock lock(m_lock);
    if (!m_running || interval < CTimeSpan() || handler.IsEmpty())
        return -1;
    int timerId = m_nextId;
    // Counted in unsigned arithmetic: after 2^31 timers the identifiers go on from the negative
    // side, passing over -1, which means no timer.
    m_nextId = int(std::uint32_t(m_nextId) + 1u);
    if (m_nextId == -1)
        m_nextId = 0;
    CTimerEntry entry{timerId, handler, CDateTime::UtcNow() + interval};
    CDateTime expiry = entry.expiry;
    m_timers.insert_or_assign(timerId, std::move(entry));
    if (m_current.IsEmpty())
    {
        m_reschedule.Set();
    }
    else if (expiry.Ticks() < m_current.expiry.Ticks())
    {
        m_timers.insert_or_assign(m_current.id, std::move(m_current));
        m_current = CTimerEntry{};
        m_reschedule.Set();
    }
    return timerId;
}

void CTimerManager::KillTimer(int timerId)
{
    if (timerId == -1)
        return;
    CScopedLock lock(m_lock);
    if (timerId == m_current.id)
    {
        m_current = CTimerEntry{};
        m_reschedule.Set();
    }
    else
    {
        m_timers.erase(timerId);
    }
}

// A current timer still waiting goes back into the map first, so a reschedule that comes while
// one is current never loses it.
void CTimerManager::reschedule()
{
    if (!m_current.IsEmpty())
    {
        int id = m_current.id;
        m_timers.insert_or_assign(id, std::move(m_current));
        m_current = CTimerEntry{};
    }
    if (m_timers.empty())
        return;
    auto earliest = m_timers.begin();
    for (auto it = std::next(m_timers.begin()); it != m_timers.end(); ++it)
        if (it->second.expiry.Ticks() < earliest->second.expiry.Ticks())
            earliest = it; // strictly earlier: among equal expiries the lowest identifier wins
    m_current = std::move(earliest->second);
    m_timers.erase(earliest);
}

void CTimerManager::threadProc()
{
    for (;;)
    {
        std::uint32_t waitMs = CWaitHandle::kInfinite;
        {
            CScopedLock lock(m_lock);
            if (!m_current.IsEmpty())
            {
                auto remaining = std::int64_t((m_current.expiry - CDateTime::UtcNow()).TotalMilliseconds());
                waitMs = std::uint32_t(std::clamp<std::int64_t>(remaining, 0, CWaitHandle::kInfinite - 1));
            }
        }
        bool rescheduled = m_reschedule.Wait(waitMs);
        if (m_stop.Wait(0) || m_reschedule.HasError() || m_stop.HasError())
            return;
        TimerHandler due;
        {
            CScopedLock lock(m_lock);
            if (!rescheduled && !m_current.IsEmpty())
            {
                // Timed out: the current timer fires; its record is replaced by the next one.
                due = std::move(m_current.handler);
                m_current = CTimerEntry{};
            }
            reschedule();
        }
        if (!due.IsEmpty())
            due(nullptr);
    }
}
