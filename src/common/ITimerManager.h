#pragma once
// Numbered one-shot timers whose handlers run on a known thread.

#include "common/Functor.h"
#include "common/TimeSpan.h"

class ITimerManager
{
public:
    // Called once with a null pointer; must not be empty.
    using TimerHandler = MoxFunctor::CFunctor<void, MoxTypeList::TypeList<void*>>;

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
