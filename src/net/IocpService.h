#pragma once

#include "common/CriticalSection.h"
#include "net/DeadlineTimer.h"
#include "net/IoService.h"
#include "net/SocketService.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

// The FIFO of finished operations waiting for their completion on the loop thread: an intrusive
// list under one mutex. Swapping out the whole list costs one lock per batch, not per operation.
class CCompletionQueue
{
public:
    // Appends; true when the queue was empty before.
    bool Push(CIocpOperation* operation);
    bool PushAll(const std::vector<CIocpOperation*>& operations);
    // Takes the whole queue, oldest first, as a list linked through the operations.
    CIocpOperation* TakeAll();
    bool IsEmpty() const;
    // A lock-free look, for watching the queue while spinning.
    bool HasWork() const { return m_nonEmpty.load(std::memory_order_acquire); }
    // For callers that hold Mutex() already.
    bool IsEmptyLocked() const { return m_head == nullptr; }
    void PushLocked(CIocpOperation* operation) { pushLocked(operation); }
    static CIocpOperation* Next(CIocpOperation* operation) { return operation->m_next; }

    std::mutex& Mutex() { return m_mutex; }

private:
    bool pushLocked(CIocpOperation* operation);

    mutable std::mutex m_mutex;
    std::atomic<bool> m_nonEmpty{false};
    CIocpOperation* m_head = nullptr;
    CIocpOperation* m_tail = nullptr;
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
    bool postOperation(CIocpOperation* operation);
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
    bool runCompletions();
    void collectDueTimers();
    void rearmTimer();
    void abortPending();

    int m_epoll = -1;
    int m_wakeFd = -1;
    int m_timerFd = -1;
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_sleeping{false};
    CCompletionQueue m_completions;

    CCriticalSection m_lock; // the service lock: the timer queue and the timerfd's arming
    CTimerQueue* m_timerQueue = nullptr;

    std::mutex m_handlesMutex;
    std::unordered_map<CSocketHandle*, std::shared_ptr<CSocketHandle>> m_handles;

    std::mutex m_runMutex;
    std::condition_variable m_runDone;
    int m_loopThreads = 0;

    std::unique_ptr<CIocpSocketService> m_socketService;
    std::unique_ptr<CDeadlineTimerService> m_timerService;
};
