#pragma once
// The worker thread: one thread that takes owned items from a locked queue and hands each, in the
// order they were posted, to a handler. CEventThread<CWorkerThread::IJob> with
// CWorkerThread::ExecuteJob as its handler runs jobs: small pieces of work that must not hold up
// the thread that asks for them (the keypad beep sleeps half a second between its two key
// presses).
//
// The thread is started by the constructor and stopped by the destructor; there is no separate
// start or stop. The destructor lets the job in hand finish; with draining on, the jobs still
// queued then run too, one by one, before the thread ends; whatever is left is deleted.

#include "common/CriticalSection.h"
#include "common/Functor.h"
#include "common/Thread.h"
#include "common/WaitHandle.h"

#include <deque>
#include <memory>
#include <utility>

class CWorkerThread
{
public:
    class IJob
    {
    public:
        virtual ~IJob() = default;
        virtual void Execute() = 0;
    };

    // A job that calls a function object.
    template <class F>
    class FunctionJob final : public IJob
    {
    public:
        explicit FunctionJob(F function) : m_function(std::move(function)) {}
        void Execute() override { m_function(); }

    private:
        F m_function;
    };

    template <class F>
    static std::unique_ptr<IJob> MakeJob(F function)
    {
        return std::make_unique<FunctionJob<F>>(std::move(function));
    }

    // The handler of the event thread that runs jobs.
    static void ExecuteJob(std::unique_ptr<IJob>& job)
    {
        if (job)
            job->Execute();
    }
};

template <class T>
class CEventThread
{
public:
    // Receives each item; it may take the item over, otherwise the thread deletes it afterwards.
    using Handler = CDelegate<void (*)(std::unique_ptr<T>&)>;

    // Starts the thread. When it cannot be started the object stays idle: Post refuses.
    CEventThread(const Handler& handler, bool drain) : m_handler(handler), m_drain(drain)
    {
        CScopedLock lock(m_lock);
        m_running = !m_handler.IsEmpty();
        if (m_running && !m_thread.Start(CThread::Body(this, &CEventThread::run)))
            m_running = false;
    }

    // Work with the default handler of CWorkerThread jobs.
    explicit CEventThread(bool drain) requires std::is_same_v<T, CWorkerThread::IJob>
        : CEventThread(Handler(&CWorkerThread::ExecuteJob), drain)
    {}

    ~CEventThread()
    {
        {
            CScopedLock lock(m_lock);
            m_running = false;
            m_drainAtEnd = m_drain;
        }
        m_wake.Set();
        m_thread.Join();
        m_thread.Close();
        CScopedLock lock(m_lock);
        m_queue.clear();
    }

    CEventThread(const CEventThread&) = delete;
    CEventThread& operator=(const CEventThread&) = delete;

    // Queues the item and wakes the thread. False when the thread is not running (never started,
    // or stopping); the item is then deleted here.
    bool Post(std::unique_ptr<T> item)
    {
        if (!item)
            return false;
        {
            CScopedLock lock(m_lock);
            if (!m_running)
                return false;
            m_queue.push_back(std::move(item));
        }
        m_wake.Set();
        return true;
    }

    bool IsRunning()
    {
        CScopedLock lock(m_lock);
        return m_running;
    }

private:
    // The oldest queued item; null when there is none or (unless draining) the thread is stopping.
    std::unique_ptr<T> take(bool& stopping)
    {
        CScopedLock lock(m_lock);
        stopping = !m_running;
        if (m_queue.empty() || (stopping && !m_drainAtEnd))
            return nullptr;
        std::unique_ptr<T> item = std::move(m_queue.front());
        m_queue.pop_front();
        return item;
    }

    void run()
    {
        for (;;)
        {
            bool stopping = false;
            std::unique_ptr<T> item = take(stopping);
            if (item)
            {
                m_handler(item); // outside the lock: Post from a job or another thread never waits
                continue;
            }
            if (stopping)
                return;
            m_wake.Wait();
        }
    }

    Handler m_handler;
    const bool m_drain;
    CCriticalSection m_lock;
    bool m_running GUARDED_BY(m_lock) = false;
    bool m_drainAtEnd GUARDED_BY(m_lock) = false;
    std::deque<std::unique_ptr<T>> m_queue GUARDED_BY(m_lock);
    CWaitHandle m_wake{false, false}; // automatic reset: one Set wakes the thread once
    CThread m_thread;
};
