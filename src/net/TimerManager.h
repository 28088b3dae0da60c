#pragma once
// Timers run on a thread of the manager's own, one at a time, outside its lock; any thread may
// set and kill them. A handler may set and kill timers and stop its own manager, but not destroy
// it.

#include "common/CriticalSection.h"
#include "common/DateTime.h"
#include "common/ITimerManager.h"
#include "common/Thread.h"
#include "common/WaitHandle.h"

#include <map>

class CTimerManager : public ITimerManager
{
public:
    struct CTimerEntry
    {
        int id = -1;          // -1 when empty
        TimerHandler handler; // empty when the record is
        CDateTime expiry;     // UTC; the minimum value when empty
        bool IsEmpty() const { return id == -1; }
    };

    CTimerManager() = default;
    ~CTimerManager() override;
    CTimerManager(const CTimerManager&) = delete;
    CTimerManager& operator=(const CTimerManager&) = delete;

    [[nodiscard]] bool Start() override;
    void Stop() override;
    // The timer's id, or -1 when it was not set (stopped, a negative interval, no handler).
    int SetTimer(const CTimeSpan& interval, const TimerHandler& handler) override;
    void KillTimer(int timerId) override;

private:
    void reschedule() REQUIRES(m_lock);
    void joinEndedThread();
    void threadProc();

    CCriticalSection m_lock;
    std::map<int, CTimerEntry> m_timers GUARDED_BY(m_lock);
    CTimerEntry m_current GUARDED_BY(m_lock); // the timer the thread waits for, out of the map
    bool m_running GUARDED_BY(m_lock) = false;
    CWaitHandle m_reschedule{false, false};
    CWaitHandle m_stop{false, false};
    CThread m_thread;
    int m_nextId GUARDED_BY(m_lock) = 0;
};
