#pragma once
// Numbered one-shot timers whose handlers run on a known thread.

#include "common/Functor.h"
#include "common/TimeSpan.h"

#include <cstdint>

class ITimerManager
{
public:
    // Called once with a null pointer; must not be empty.
    using TimerHandler = MoxFunctor::CFunctor<void, MoxTypeList::TypeList<void*>>;
    // The longest interval one timer is sure to wait whole: a window timer counts signed 32-bit
    // milliseconds (about 24.8 days) and waits no longer. A longer wait is armed in turns.
    static constexpr std::int64_t kLongestIntervalMs = 0x7FFFFFFF;

    // Makes the manager ready to run timers; true when it is.
    virtual bool Start() = 0;
    // Kills every timer (none of their handlers runs) and ends the window or the thread.
    virtual void Stop() = 0;
    // One call of a copy of the handler after the interval; the timer's identifier, or -1.
    virtual int SetTimer(const CTimeSpan& interval, const TimerHandler& handler) = 0;
    // Cancels the timer when it has not fired yet; -1 and identifiers not in use are ignored.
    virtual void KillTimer(int timerId) = 0;
    virtual ~ITimerManager() = default;
};
