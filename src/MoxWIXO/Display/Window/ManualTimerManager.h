#pragma once
// For tests and fuzzing: one-shot timers on a clock that moves only when told to. Advance runs every
// timer that falls due on the way, earliest first (in the order they were set when due together),
// each at its own moment, so timings of blinking headers, idle returns and refreshes can be checked
// to the millisecond without waiting. Handlers run on the caller of Advance; they may set and kill
// timers. One thread only.

#include "common/ITimerManager.h"
#include "common/TimeSpan.h"

#include <cstdint>
#include <map>
#include <utility>

namespace MoxWixo
{

class CManualTimerManager : public ITimerManager
{
public:
    bool Start() override
    {
        m_running = true;
        return true;
    }
    void Stop() override
    {
        m_running = false;
        m_timers.clear();
    }
    int SetTimer(const CTimeSpan& interval, const TimerHandler& handler) override
    {
        if (!m_running || handler.IsEmpty())
            return -1;
        const std::int64_t delay = interval.TotalMilliseconds() < 0 ? 0 : std::int64_t(interval.TotalMilliseconds());
        const int id = ++m_lastId;
        m_timers.emplace(std::make_pair(m_now + delay, id), handler);
        return id;
    }
    void KillTimer(int timerId) override
    {
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
            if (it->first.second == timerId)
            {
                m_timers.erase(it);
                return;
            }
    }

    // Moves the clock on by the milliseconds, running what falls due.
    void Advance(std::int64_t milliseconds)
    {
        const std::int64_t end = m_now + milliseconds;
        while (!m_timers.empty() && m_timers.begin()->first.first <= end)
        {
            auto due = m_timers.begin();
            m_now = due->first.first;
            TimerHandler handler = std::move(due->second);
            m_timers.erase(due);
            handler(nullptr);
        }
        m_now = end;
    }
    std::int64_t Now() const { return m_now; }
    std::size_t PendingCount() const { return m_timers.size(); }
    // Milliseconds from now until the timer is due; -1 when it is not pending.
    std::int64_t DueIn(int timerId) const
    {
        for (const auto& [key, handler] : m_timers)
            if (key.second == timerId)
                return key.first - m_now;
        return -1;
    }

private:
    bool m_running = true;
    std::int64_t m_now = 0;
    int m_lastId = 0;
    // By due time, then by the order they were set.
    std::map<std::pair<std::int64_t, int>, TimerHandler> m_timers;
};

} // namespace MoxWixo
