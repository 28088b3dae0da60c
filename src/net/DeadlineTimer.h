#pragma once

#include "common/DateTime.h"
#include "common/TimeSpan.h"
#include "net/IoService.h"
#include "net/TimerQueue.h"

// The scheduling half of the I/O service, which owns the lock that guards the timer queue and
// the wake-up of the loop. Every operation may be called from any thread.
class ITimerScheduler
{
public:
    virtual ~ITimerScheduler() = default;
    // Keeps the first queue attached; the loop collects due waits from it.
    virtual void AttachTimerQueue(CTimerQueue* queue) = 0;
    // Queues a wait on the timer's due time. Dropped once the service has stopped.
    virtual void ScheduleTimer(CTimerQueue* queue, CTimerState& timer, const CTimerOperation::Handler& handler,
                               void* context) = 0;
    // Hands the timer's waiting handlers to the loop with 995; the number cancelled.
    virtual int CancelTimer(CTimerQueue* queue, CTimerState& timer) = 0;
    // Takes the timer out of the queue and deletes its waits without calling them.
    virtual void RemoveTimer(CTimerQueue* queue, CTimerState& timer) = 0;
};

// The operations on a timer's state, and the owner of the single timer queue of a service.
class CDeadlineTimerService
{
public:
    explicit CDeadlineTimerService(IIoService* service);
    CDeadlineTimerService(const CDeadlineTimerService&) = delete;
    CDeadlineTimerService& operator=(const CDeadlineTimerService&) = delete;

    CDateTime GetExpiresAt(const CTimerState& timer) const;
    // Cancels pending waits, then stores the new expiry; the number of waits cancelled.
    int SetExpiresAt(CTimerState& timer, const CDateTime& expiry);
    CTimeSpan GetExpiresFromNow(const CTimerState& timer) const;
    int SetExpiresFromNow(CTimerState& timer, const CTimeSpan& span);
    void AsyncWait(CTimerState& timer, const CTimerOperation::Handler& handler, void* context);
    // Blocks the calling thread until the expiry has passed; pending waits are not disturbed.
    void Wait(const CTimerState& timer) const;
    int Cancel(CTimerState& timer);
    // Removes every trace of the timer: its queued waits are deleted without being called, and
    // waits already handed to the loop will not call their handlers.
    void Destroy(CTimerState& timer);

private:
    CTimerQueue m_queue;
    IIoService* m_service;
    ITimerScheduler* m_scheduler;
};

// A one-shot timer whose handlers run on the I/O service's loop thread: with 0 when the expiry
// is reached, with 995 when cancelled (also by setting a new expiry). Each handler runs exactly
// once, never inside the call that armed or cancelled it, and never after the timer is destroyed.
// A timer is used by one thread at a time.
class CDeadlineTimer
{
public:
    using Handler = CTimerOperation::Handler;

    explicit CDeadlineTimer(IIoService* service);
    ~CDeadlineTimer();
    CDeadlineTimer(const CDeadlineTimer&) = delete;
    CDeadlineTimer& operator=(const CDeadlineTimer&) = delete;

    CDateTime GetExpiresAt() const { return m_timerService->GetExpiresAt(m_state); }
    int SetExpiresAt(const CDateTime& expiry) { return m_timerService->SetExpiresAt(m_state, expiry); }
    CTimeSpan GetExpiresFromNow() const { return m_timerService->GetExpiresFromNow(m_state); }
    int SetExpiresFromNow(const CTimeSpan& span) { return m_timerService->SetExpiresFromNow(m_state, span); }
    void AsyncWait(const Handler& handler) { m_timerService->AsyncWait(m_state, handler, nullptr); }
    void Wait() const { m_timerService->Wait(m_state); }
    int Cancel() { return m_timerService->Cancel(m_state); }

private:
    IIoService* m_service;
    CDeadlineTimerService* m_timerService;
    CTimerState m_state;
};
