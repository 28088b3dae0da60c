#include "net/IocpService.h"

#include "net/MoxWinsock.h"
#include "net/NetErrors.h"
#include "net/NetworkLog.h"
#include "net/SocketHandle.h"
#include "net/TimerQueue.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace
{

thread_local const CIocpService* t_loopService = nullptr;

// Marks the calling thread as a loop thread of the service for the scope.
class CLoopThreadScope
{
public:
    explicit CLoopThreadScope(const CIocpService* service) : m_previous(t_loopService) { t_loopService = service; }
    ~CLoopThreadScope() { t_loopService = m_previous; }

private:
    const CIocpService* m_previous;
};

// A call dispatched into the loop.
class DispatchOp final : public CIocpOperation
{
public:
    DispatchOp(const IIoService::DispatchHandler& call, void* context) : m_call(call), m_context(context) {}
    void complete(IIoService*, uint32_t, uint32_t) override
    {
        if (!m_call.IsEmpty())
            m_call(m_context);
    }

private:
    IIoService::DispatchHandler m_call;
    void* m_context;
};

// Ends a closed socket's registration on the loop thread, after any readiness batch that could
// still name it has been handled.
class RetireOp final : public CIocpOperation
{
public:
    explicit RetireOp(std::shared_ptr<CSocketHandle> handle) : m_handle(std::move(handle)) {}
    void complete(IIoService*, uint32_t, uint32_t) override {}

private:
    std::shared_ptr<CSocketHandle> m_handle;
};

// A deadline timer's waiting handler as the loop completes it: with the error its wait ended
// with (0 when due, 995 when cancelled), and not at all once its timer has been destroyed.
class CIocpTimerOp final : public CIocpOperation, public CTimerOperation
{
public:
    using CTimerOperation::CTimerOperation;

    void SetError(uint32_t error) override { m_error = error; }
    void complete(IIoService*, uint32_t error, uint32_t) override
    {
        if (!m_handler.IsEmpty() && m_alive->load())
            m_handler(error, m_context);
    }
};

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

std::wstring ThreadIdText()
{
    return std::to_wstring(static_cast<unsigned long>(gettid()));
}

std::wstring SystemErrorText(int error)
{
    return CMoxWinsock::GetErrorText(WinsockErrorFromErrno(error));
}

void DeleteList(CIocpOperation* operation)
{
    while (operation != nullptr)
    {
        CIocpOperation* next = CCompletionQueue::Next(operation);
        delete operation;
        operation = next;
    }
}

} // namespace

bool CCompletionQueue::pushLocked(CIocpOperation* operation)
{
    const bool wasEmpty = m_head == nullptr;
    operation->m_next = nullptr;
    if (wasEmpty)
        m_head = operation;
    else
        m_tail->m_next = operation;
    m_tail = operation;
    m_nonEmpty.store(true, std::memory_order_release);
    return wasEmpty;
}

bool CCompletionQueue::Push(CIocpOperation* operation)
{
    CMutexLock lock(m_mutex);
    return pushLocked(operation);
}

bool CCompletionQueue::PushAll(const std::vector<CIocpOperation*>& operations)
{
    CMutexLock lock(m_mutex);
    const bool wasEmpty = m_head == nullptr;
    for (CIocpOperation* operation : operations)
        pushLocked(operation);
    return wasEmpty;
}

CIocpOperation* CCompletionQueue::TakeAll()
{
    CMutexLock lock(m_mutex);
    CIocpOperation* head = m_head;
    m_head = m_tail = nullptr;
    m_nonEmpty.store(false, std::memory_order_release);
    return head;
}

bool CCompletionQueue::IsEmpty() const
{
    CMutexLock lock(m_mutex);
    return m_head == nullptr;
}

std::unique_ptr<IIoService> CreateIoService(int concurrency)
{
    return std::make_unique<CIocpService>(concurrency);
}

CIocpService::CIocpService(int)
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_timerFd = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (m_epoll >= 0 && m_wakeFd >= 0)
    {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = &m_wakeFd;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &event);
    }
    if (m_epoll >= 0 && m_timerFd >= 0)
    {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = &m_timerFd;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_timerFd, &event);
    }
    m_socketService = std::make_unique<CIocpSocketService>(this);
    m_timerService = std::make_unique<CDeadlineTimerService>(this);
}

CIocpService::~CIocpService()
{
    // Whatever Stop would have stopped is stopped here; no thread may still be in Run.
    Stop();
    // Nothing runs any more: what is left is deleted without its handler.
    DeleteList(m_completions.TakeAll());
    {
        CScopedLock lock(m_lock);
        if (m_timerQueue != nullptr)
        {
            std::vector<CTimerOperation*> left;
            m_timerQueue->GetAllOperations(left, MoxNetError::OperationAborted);
            for (CTimerOperation* operation : left)
                delete operation;
        }
    }
    {
        CMutexLock lock(m_handlesMutex);
        m_handles.clear();
    }
    DeleteList(m_completions.TakeAll());
    m_timerService.reset();
    m_socketService.reset();
    for (int fd : {m_timerFd, m_wakeFd, m_epoll})
        if (fd >= 0)
            ::close(fd);
}

void CIocpService::Run()
{
    ReportNetworkError(L"I/O completion port service starting on thread " + ThreadIdText());
    if (m_epoll < 0 || m_wakeFd < 0)
    {
        // Without its epoll set and wake-up the loop could only spin.
        ReportNetworkError(L"CIocpService::Run(): no completion port - " + SystemErrorText(EBADF));
        return;
    }
    {
        CMutexLock lock(m_runMutex);
        ++m_loopThreads;
    }
    {
        CLoopThreadScope scope(this);
        epoll_event events[64];
        int busyRounds = 0;
        for (;;)
        {
            runCompletions();
            if (m_stopped.load())
                break;
            int timeout = -1;
            if (m_completions.HasWork())
            {
                // Calls queued by the handlers themselves: take them at once, but look at the
                // sockets and timers every few rounds so that a busy queue does not starve them.
                if (++busyRounds < kBusyRoundsBeforePoll)
                    continue;
                timeout = 0;
            }
            else if (spinForWork())
            {
                timeout = 0;
            }
            busyRounds = 0;
            if (timeout < 0)
            {
                // Posters write the eventfd only while this flag is set (see wake()).
                m_sleeping.store(true);
                if (!m_completions.IsEmpty())
                    timeout = 0;
            }
            const int count = epoll_wait(m_epoll, events, 64, timeout);
            m_sleeping.store(false);
            if (count < 0)
            {
                if (errno == EINTR)
                    continue;
                ReportNetworkError(L"CIocpService::Run(): ::epoll_wait() failed - " + SystemErrorText(errno));
                break;
            }
            for (int i = 0; i < count; ++i)
            {
                void* source = events[i].data.ptr;
                if (source == &m_wakeFd)
                {
                    // Left set once stopped, so that every loop thread wakes and leaves.
                    if (!m_stopped.load())
                    {
                        uint64_t value;
                        while (::read(m_wakeFd, &value, sizeof value) < 0 && errno == EINTR)
                        {}
                        // The stop may have come between the look and the read, which then took
                        // its wake-up too: set again, or another loop thread asleep would never
                        // hear of it. (Stop sets the flag before it writes.)
                        if (m_stopped.load())
                        {
                            const uint64_t one = 1;
                            while (::write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR)
                            {}
                        }
                    }
                }
                else if (source == &m_timerFd)
                {
                    collectDueTimers();
                }
                else
                {
                    static_cast<CSocketHandle*>(source)->onReady(events[i].events);
                }
            }
        }
        // Winding down: what was queued before the stop completes in order, then every pending
        // socket operation and timer wait completes with 995.
        abortPending();
        while (runCompletions())
        {}
    }
    {
        CMutexLock lock(m_runMutex);
        --m_loopThreads;
    }
    m_runDone.notify_all();
    ReportNetworkError(L"I/O completion port service stopping on thread " + ThreadIdText());
}

void CIocpService::Stop()
{
    bool first = false;
    {
        CMutexLock lock(m_completions.Mutex());
        first = !m_stopped.exchange(true);
    }
    if (first && m_wakeFd >= 0)
    {
        const uint64_t one = 1;
        while (::write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR)
        {}
    }
    if (isLoopThread())
        return; // the loop winds down when the calling handler returns
    waitForLoopThreads();
}

void CIocpService::waitForLoopThreads()
{
    CMutexLock lock(m_runMutex);
    // The wait lets go of the mutex while it sleeps and holds it again when it returns.
    while (m_loopThreads != 0)
        m_runDone.wait(m_runMutex);
}

bool CIocpService::Dispatch(const DispatchHandler& call, void* context)
{
    auto* operation = new DispatchOp(call, context);
    if (!postOperation(operation))
    {
        delete operation;
        return false;
    }
    return true;
}

bool CIocpService::RegisterHandle(CSocketHandle* handle)
{
    if (handle == nullptr)
        return false;
    if (m_epoll < 0 || !handle->attach(this))
    {
        ReportNetworkError(L"CIocpService::RegisterHandle(): ::epoll_ctl() failed - " +
                           SystemErrorText(m_epoll < 0 ? EBADF : errno));
        return false;
    }
    CMutexLock lock(m_handlesMutex);
    m_handles[handle] = handle->shared_from_this();
    return true;
}

CSocketService* CIocpService::GetSocketService()
{
    return m_socketService.get();
}

CDeadlineTimerService* CIocpService::GetDeadlineTimerService()
{
    return m_timerService.get();
}

bool CIocpService::isLoopThread() const
{
    return t_loopService == this;
}

bool CIocpService::postOperation(CIocpOperation* operation)
{
    operation->m_error = 0;
    operation->m_bytes = 0;
    bool wasEmpty = false;
    {
        // Tested under the queue's lock: Stop sets the flag under it, so nothing accepted here
        // can land behind the loop's final pass.
        CMutexLock lock(m_completions.Mutex());
        if (m_stopped.load() || m_epoll < 0)
            return false;
        wasEmpty = m_completions.IsEmptyLocked();
        m_completions.PushLocked(operation);
    }
    wake(wasEmpty);
    return true;
}

void CIocpService::postCompleted(CIocpOperation* operation)
{
    wake(m_completions.Push(operation));
}

void CIocpService::postCompleted(const std::vector<CIocpOperation*>& operations)
{
    if (!operations.empty())
        wake(m_completions.PushAll(operations));
}

void CIocpService::postTimerOperations(const std::vector<CTimerOperation*>& operations)
{
    if (operations.empty())
        return;
    bool wasEmpty = false;
    {
        CMutexLock lock(m_completions.Mutex());
        wasEmpty = m_completions.IsEmptyLocked();
        // Every wait in a queue of this service was made by ScheduleTimer.
        for (CTimerOperation* operation : operations)
            m_completions.PushLocked(static_cast<CIocpTimerOp*>(operation));
    }
    wake(wasEmpty);
}

void CIocpService::retireHandle(CSocketHandle* handle)
{
    std::shared_ptr<CSocketHandle> held;
    {
        CMutexLock lock(m_handlesMutex);
        auto found = m_handles.find(handle);
        if (found == m_handles.end())
            return;
        held = std::move(found->second);
        m_handles.erase(found);
    }
    postCompleted(new RetireOp(std::move(held)));
}

bool CIocpService::spinForWork() const
{
    // A short watch of the queue before sleeping: a post that arrives meanwhile (a reply to what
    // the loop just did, typically) is taken without the cost of a kernel wake-up.
    const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    do
    {
        for (int i = 0; i < 64; ++i)
        {
            if (m_completions.HasWork())
                return true;
            CpuRelax();
        }
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

void CIocpService::wake(bool wasEmpty)
{
    // The loop looks at the queue before it sleeps, and it announces its sleep before that last
    // look, so only a post into an empty queue while the loop sleeps needs the eventfd.
    if (!wasEmpty || isLoopThread() || m_wakeFd < 0 || !m_sleeping.load())
        return;
    const uint64_t one = 1;
    while (::write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR)
    {}
}

bool CIocpService::runCompletions()
{
    CIocpOperation* operation = m_completions.TakeAll();
    if (operation == nullptr)
        return false;
    while (operation != nullptr)
    {
        CIocpOperation* next = CCompletionQueue::Next(operation);
        bool threw = false;
        try
        {
            operation->complete(this, operation->m_error, operation->m_bytes);
        }
        catch (const std::exception& e)
        {
            ReportNetworkError(L"CIocpService::Run(): a completion handler threw - " +
                               std::wstring(e.what(), e.what() + std::char_traits<char>::length(e.what())));
            threw = true;
        }
        catch (...)
        {
            ReportNetworkError(L"CIocpService::Run(): a completion handler threw");
            threw = true;
        }
        if (threw)
            failAfterThrow(operation);
        delete operation;
        operation = next;
    }
    return true;
}

void CIocpService::failAfterThrow(CIocpOperation* operation)
{
    // The owner's chain of operations broke in that handler: a socket it ran on would otherwise
    // stay idle until something else (a keep-alive) noticed.
    try
    {
        if (operation->handlerThrew())
            ReportNetworkError(L"CIocpService::Run(): the socket of that completion handler is shut down");
    }
    catch (...)
    {
        // Out of memory while failing it: the loop goes on all the same.
    }
}

void CIocpService::collectDueTimers()
{
    uint64_t expirations;
    while (::read(m_timerFd, &expirations, sizeof expirations) < 0 && errno == EINTR)
    {}
    CScopedLock lock(m_lock);
    if (m_timerQueue == nullptr)
        return;
    std::vector<CTimerOperation*> due;
    m_timerQueue->GetReadyOperations(MonotonicTicksNow(), due);
    postTimerOperations(due);
    rearmTimer();
}

void CIocpService::rearmTimer()
{
    // The timerfd runs on the same clock as the queue, armed for the
    // earliest due time; a time already past fires at once.
    if (m_timerFd < 0)
        return;
    itimerspec spec{};
    if (m_timerQueue != nullptr && !m_timerQueue->IsEmpty())
    {
        const int64_t due = std::max<int64_t>(m_timerQueue->EarliestDue(), 1);
        spec.it_value.tv_sec = due / 10000000;
        spec.it_value.tv_nsec = (due % 10000000) * 100;
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0)
            spec.it_value.tv_nsec = 1;
    }
    if (timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &spec, nullptr) != 0)
        ReportNetworkError(L"CIocpService::rearmWaitableTimer(): ::timerfd_settime() failed - " +
                           SystemErrorText(errno));
}

void CIocpService::abortPending()
{
    {
        CScopedLock lock(m_lock);
        if (m_timerQueue != nullptr)
        {
            std::vector<CTimerOperation*> aborted;
            m_timerQueue->GetAllOperations(aborted, MoxNetError::OperationAborted);
            postTimerOperations(aborted);
        }
    }
    std::vector<std::shared_ptr<CSocketHandle>> handles;
    {
        CMutexLock lock(m_handlesMutex);
        for (auto& entry : m_handles)
            handles.push_back(entry.second);
    }
    for (auto& handle : handles)
        handle->abortPending();
}

void CIocpService::AttachTimerQueue(CTimerQueue* queue)
{
    CScopedLock lock(m_lock);
    if (m_timerQueue == nullptr)
        m_timerQueue = queue;
}

void CIocpService::ScheduleTimer(CTimerQueue* queue, CDeadlineTimerService::TimerState& timer,
                                 const CTimerOperation::Handler& handler, void* context)
{
    CScopedLock lock(m_lock);
    if (m_stopped.load())
        return;
    if (queue->Enqueue(timer, new CIocpTimerOp(handler, context, timer.alive)))
        rearmTimer();
}

int CIocpService::CancelTimer(CTimerQueue* queue, CDeadlineTimerService::TimerState& timer)
{
    CScopedLock lock(m_lock);
    if (m_stopped.load())
        return 0;
    std::vector<CTimerOperation*> cancelled;
    const int count = queue->CancelOperations(timer, cancelled);
    postTimerOperations(cancelled);
    return count;
}

void CIocpService::RemoveTimer(CTimerQueue* queue, CDeadlineTimerService::TimerState& timer)
{
    CScopedLock lock(m_lock);
    queue->Remove(timer);
}
