#pragma once

// The completion service of the network stack.
//
// Design: the code above us is written for a completion model: start an operation, and exactly
// one completion comes back later, on the I/O thread, carrying an error code and a byte count.
// Linux offers readiness (epoll) instead, so the service builds completions out of readiness:
//
//  - The "port" is a FIFO of heap-allocated operations (CIocpOperation) guarded by one mutex.
//    Run() takes the whole FIFO at once and completes each operation in order, then waits in
//    epoll_wait. Before it sleeps it watches the FIFO for a few microseconds, and it announces
//    its sleep; only a post into an empty FIFO while the loop sleeps writes the eventfd that sits
//    in the epoll set. Posts from the loop thread itself are taken in the next round, with a look
//    at epoll every few rounds so that a busy FIFO does not starve sockets and timers.
//  - Sockets are registered once, edge-triggered, for input and output. Each socket has shared
//    state (CSocketHandle) with its own lock and queues of pending accepts, receives and sends.
//    A start queues the operation and, when it is first in line, tries the system call at once
//    (non-blocking); whatever finishes, at once or later on readiness, is moved to the FIFO, so
//    handlers always run on the loop thread and never inside the call that started them. Sends
//    continue after partial writes until the whole buffer is out or an error occurs.
//  - Deadline timers sit in one heap keyed on CLOCK_BOOTTIME; a timerfd in the epoll set is armed
//    for the earliest expiry. Due waits are moved to the FIFO in expiry order (ties: scheduling
//    order). The wall clock plays no part after a timer is set, so clock changes do not move it.
//  - Errors are Win32 completion codes (995 aborted, 1225 refused, 64 reset, 121 time-out);
//    errno is translated where the system call fails (NetErrors.h).
//  - Closing a socket takes it out of epoll, completes every pending operation once with 995
//    and only then closes the descriptor, under the socket's lock, so the loop can never touch a
//    descriptor number that has been reused.
//  - A handler that throws is reported and its operation deleted; the loop goes on. A socket's
//    operation shuts its socket down first (both ways, the descriptor kept), since the owner's
//    chain of operations on it broke there: the peer sees the end at once, and what the owner has
//    pending or starts next completes with the end or the error, through its usual failure path.
//  - Stop() marks the service stopped; new starts are refused from then on (false, or a dropped
//    timer wait). The loop completes what is already in the FIFO, then every pending socket
//    operation and timer wait with 995, and returns. Stop() called from outside the loop waits
//    until every loop thread has returned, so no handler runs after it; called from a handler it
//    returns at once and the loop winds down when that handler returns.

#include "common/Functor.h"

#include <cstdint>
#include <memory>

class CSocketService;
class CDeadlineTimerService;
class ITimerScheduler;
class CSocketHandle;
class IIoService;

// One started operation. The service that starts it creates it with new; the loop calls
// complete() exactly once and deletes it right afterwards.
class CIocpOperation
{
public:
    CIocpOperation() = default;
    virtual ~CIocpOperation() = default;
    CIocpOperation(const CIocpOperation&) = delete;
    CIocpOperation& operator=(const CIocpOperation&) = delete;

    virtual void complete(IIoService* service, uint32_t error, uint32_t bytes) = 0;
    // Called by the loop when complete() threw: the chain of operations its owner meant to go on
    // with broke there, so what the operation belongs to is failed at once (a socket is shut down)
    // instead of waiting idle for a completion nobody will start. True when something was failed.
    virtual bool handlerThrew() { return false; }

    // The result that the loop hands to complete().
    uint32_t m_error = 0;
    uint32_t m_bytes = 0;

private:
    friend class CCompletionQueue;
    CIocpOperation* m_next = nullptr;
};

class IIoService
{
public:
    using DispatchHandler = CDelegate<void (*)(void*)>;

    virtual ~IIoService() = default;

    // Runs the completion loop on the calling thread until the service is stopped.
    virtual void Run() = 0;
    // Stops the service once; later calls do nothing.
    virtual void Stop() = 0;
    // Queues a call of `call` with `context` on the loop thread; false once stopped.
    [[nodiscard]] virtual bool Dispatch(const DispatchHandler& call, void* context) = 0;
    // Registers a socket with the loop (edge-triggered, non-blocking); false for a null handle.
    [[nodiscard]] virtual bool RegisterHandle(CSocketHandle* handle) = 0;
    virtual CSocketService* GetSocketService() = 0;
    virtual CDeadlineTimerService* GetDeadlineTimerService() = 0;
    virtual ITimerScheduler* GetTimerScheduler() = 0;
};

// The completion service; `concurrency` is kept for callers and means nothing on Linux.
std::unique_ptr<IIoService> CreateIoService(int concurrency);
