#pragma once

#include "common/DateTime.h"
#include "common/Functor.h"
#include "common/TimeSpan.h"
#include "net/IoService.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

class CTimerQueue;
class ITimerScheduler;

// One waiting handler of a deadline timer: the handler, its context and whether its timer still
// exists. The I/O service completes it through an operation of its own (with 0 when due, 995
// when cancelled, and not at all once the timer has been destroyed), which also keeps the
// result that SetError gives it; a bare waiting handler has nowhere to keep one.
class CTimerOperation
{
public:
    using Handler = CDelegate<void (*)(uint32_t, void*)>;

    CTimerOperation(const Handler& handler, void* context, std::shared_ptr<const std::atomic<bool>> alive)
        : m_handler(handler), m_context(context), m_alive(std::move(alive))
    {}
    virtual ~CTimerOperation() = default;
    CTimerOperation(const CTimerOperation&) = delete;
    CTimerOperation& operator=(const CTimerOperation&) = delete;

    virtual void SetError(uint32_t) {}

protected:
    Handler m_handler;
    void* m_context;
    std::shared_ptr<const std::atomic<bool>> m_alive;
};

// The operations on a timer's state, and the owner of the single timer queue of a service.
class CDeadlineTimerService
{
public:
    // The state of one deadline timer, held by its CDeadlineTimer and worked on by the services.
    // The queue's part (operations, heapIndex, sequence, and dueTicks while queued) is touched
    // only under the I/O service's lock, which the queue does not know by name (TimerQueue.h);
    // the rest by the one thread at a time that uses the timer.
    struct TimerState
    {
        static constexpr size_t NotQueued = static_cast<size_t>(-1);

        TimerState() : alive(std::make_shared<std::atomic<bool>>(true)) {}
        ~TimerState() { alive->store(false); }
        TimerState(const TimerState&) = delete;
        TimerState& operator=(const TimerState&) = delete;

        CDateTime expiry;     // as the owner set it
        int64_t dueTicks = 0; // the same moment on the monotonic clock
        bool expirySet = false;
        bool pending = false; // set by every wait, cleared by a cancel
        // Waits not yet due or cancelled, in call order; owned here until moved to the loop.
        std::deque<CTimerOperation*> operations;
        // Position in the queue's heap, and the order of entry among equal expiries.
        size_t heapIndex = NotQueued;
        uint64_t sequence = 0;
        // False once the timer is gone; operations already handed to the loop check it.
        std::shared_ptr<std::atomic<bool>> alive;
    };

    explicit CDeadlineTimerService(IIoService* service);
    ~CDeadlineTimerService();
    CDeadlineTimerService(const CDeadlineTimerService&) = delete;
    CDeadlineTimerService& operator=(const CDeadlineTimerService&) = delete;

    CDateTime GetExpiresAt(const TimerState& timer) const;
    // Cancels pending waits, then stores the new expiry; the number of waits cancelled.
    int SetExpiresAt(TimerState& timer, const CDateTime& expiry);
    CTimeSpan GetExpiresFromNow(const TimerState& timer) const;
    int SetExpiresFromNow(TimerState& timer, const CTimeSpan& span);
    void AsyncWait(TimerState& timer, const CTimerOperation::Handler& handler, void* context);
    // Blocks the calling thread until the expiry has passed; pending waits are not disturbed.
    void Wait(const TimerState& timer) const;
    int Cancel(TimerState& timer);
    // Removes every trace of the timer: its queued waits are deleted without being called, and
    // waits already handed to the loop will not call their handlers.
    void Destroy(TimerState& timer);

private:
    // Defined after this class (TimerQueue.h): the queue works on TimerState.
    std::unique_ptr<CTimerQueue> m_queue;
    IIoService* m_service;
    ITimerScheduler* m_scheduler;
};

// The scheduling half of the I/O service, which owns the lock that guards the timer queue and
// the wake-up of the loop. Every operation may be called from any thread.
class ITimerScheduler
{
public:
    virtual ~ITimerScheduler() = default;
    // Keeps the first queue attached; the loop collects due waits from it.
    virtual void AttachTimerQueue(CTimerQueue* queue) = 0;
    // Queues a wait on the timer's due time. Dropped once the service has stopped.
    virtual void ScheduleTimer(CTimerQueue* queue, CDeadlineTimerService::TimerState& timer,
                               const CTimerOperation::Handler& handler, void* context) = 0;
    // Hands the timer's waiting handlers to the loop with 995; the number cancelled.
    virtual int CancelTimer(CTimerQueue* queue, CDeadlineTimerService::TimerState& timer) = 0;
    // Takes the timer out of the queue and deletes its waits without calling them.
    virtual void RemoveTimer(CTimerQueue* queue, CDeadlineTimerService::TimerState& timer) = 0;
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
    CDeadlineTimerService::TimerState m_state;
};
