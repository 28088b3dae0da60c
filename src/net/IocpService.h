#pragma once

#include "common/CriticalSection.h"
#include "net/DeadlineTimer.h"
#include "net/IoService.h"
#include "net/SocketService.h"
#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <unordered_map>
#include <vector>

// The FIFO of finished operations waiting for their completion on the loop thread: an intrusive
// list under one mutex. Swapping out the whole list costs one lock per batch, not per operation.
// The mutex is not re-entrant: the calls that take it must not be made while holding Mutex().
class CCompletionQueue
{
public:
    // Appends; true when the queue was empty before.
    [[nodiscard]] bool Push(CIocpOperation* operation) EXCLUDES(m_mutex);
    [[nodiscard]] bool PushAll(const std::vector<CIocpOperation*>& operations) EXCLUDES(m_mutex);
    // Takes the whole queue, oldest first, as a list linked through the operations.
    CIocpOperation* TakeAll() EXCLUDES(m_mutex);
    bool IsEmpty() const EXCLUDES(m_mutex);
    // A lock-free look, for watching the queue while spinning.
    bool HasWork() const { return m_nonEmpty.load(std::memory_order_acquire); }
    // For callers that hold Mutex() already.
    bool IsEmptyLocked() const REQUIRES(m_mutex) { return m_head == nullptr; }
    void PushLocked(CIocpOperation* operation) REQUIRES(m_mutex) { pushLocked(operation); }
    static CIocpOperation* Next(CIocpOperation* operation) { return operation->m_next; }

    CMutex& Mutex() RETURN_CAPABILITY(m_mutex) { return m_mutex; }

private:
    // Appends; true when the queue was empty before.
    bool pushLocked(CIocpOperation* operation) REQUIRES(m_mutex);

    mutable CMutex m_mutex;
    std::atomic<bool> m_nonEmpty{false};
    CIocpOperation* m_head GUARDED_BY(m_mutex) = nullptr;
    CIocpOperation* m_tail GUARDED_BY(m_mutex) = nullptr;
};

// The completion service over epoll; IoService.h describes the design.
class CIocpService final : public IIoService, public ITimerScheduler
{
public:
    explicit CIocpService(int concurrency);
    ~CIocpService() override;

    void Run() override;
    void Stop() override;
    bool Dispatch(const DispatchHandler& call, void* context) override;
    bool RegisterHandle(CSocketHandle* handle) override;
    CSocketService* GetSocketService() override;
    CDeadlineTimerService* GetDeadlineTimerService() override;
    ITimerScheduler* GetTimerScheduler() override { return this; }

    bool IsStopped() const { return m_stopped.load(); }

    void AttachTimerQueue(CTimerQueue* queue) override;
    void ScheduleTimer(CTimerQueue* queue, CDeadlineTimerService::TimerState& timer,
                       const CTimerOperation::Handler& handler, void* context) override;
    int CancelTimer(CTimerQueue* queue, CDeadlineTimerService::TimerState& timer) override;
    void RemoveTimer(CTimerQueue* queue, CDeadlineTimerService::TimerState& timer) override;

    // Queues a started operation with error and byte count 0; false (the caller keeps it) once
    // the service has stopped.
    [[nodiscard]] bool postOperation(CIocpOperation* operation);
    // Queues operations that have finished with the result they carry. Never refused: a
    // finished operation must complete.
    void postCompleted(CIocpOperation* operation);
    void postCompleted(const std::vector<CIocpOperation*>& operations);
    // Queues deadline-timer waits, due or cancelled, to complete with the error each carries.
    void postTimerOperations(const std::vector<CTimerOperation*>& operations);

    // Socket support: the epoll set, and the end of a closed socket's registration.
    int EpollFd() const { return m_epoll; }
    void retireHandle(CSocketHandle* handle);
    // True on a thread that is running this service's loop.
    bool isLoopThread() const;

private:
    static constexpr int kBusyRoundsBeforePoll = 64;
    static constexpr std::chrono::microseconds kSpinBeforeSleep{20};

    void wake(bool wasEmpty);
    bool spinForWork() const;
    // Completes what the queue holds; false when it held nothing.
    bool runCompletions();
    void failAfterThrow(CIocpOperation* operation);
    void collectDueTimers();
    void rearmTimer() REQUIRES(m_lock);
    void abortPending();
    // Returns once no thread runs the loop any more.
    void waitForLoopThreads();

    // Made by the constructor, closed by the destructor.
    int m_epoll = -1;
    int m_wakeFd = -1;
    int m_timerFd = -1;
    std::atomic<bool> m_stopped{false}; // set under the completion queue's mutex (see Stop)
    std::atomic<bool> m_sleeping{false};
    CCompletionQueue m_completions;

    // The service lock: the timer queue and the timerfd's arming. Each deadline timer's state is
    // worked on by the queue under it too (TimerQueue.h).
    CCriticalSection m_lock;
    CTimerQueue* m_timerQueue GUARDED_BY(m_lock) PT_GUARDED_BY(m_lock) = nullptr;

    // The registered sockets, kept alive until their registration ends.
    CMutex m_handlesMutex;
    std::unordered_map<CSocketHandle*, std::shared_ptr<CSocketHandle>> m_handles GUARDED_BY(m_handlesMutex);

    CMutex m_runMutex;
    std::condition_variable_any m_runDone;
    int m_loopThreads GUARDED_BY(m_runMutex) = 0;

    std::unique_ptr<CIocpSocketService> m_socketService;
    std::unique_ptr<CDeadlineTimerService> m_timerService;
};
