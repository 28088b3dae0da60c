#include "common/Thread.h"

#include "platform/ThreadId.h"

#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace
{

struct ThreadHooks
{
    std::mutex lock;
    CThread::Body start;
    CThread::Body exit;
};

// Never destroyed: a thread whose owner let go of it may end while the process runs its exit
// processing, and it still runs the exit hook then.
ThreadHooks& Hooks()
{
    static ThreadHooks* hooks = new ThreadHooks;
    return *hooks;
}

void RunHook(CThread::Body ThreadHooks::*which)
{
    CThread::Body hook;
    {
        ThreadHooks& hooks = Hooks();
        std::lock_guard lock(hooks.lock);
        hook = hooks.*which;
    }
    if (!hook.IsEmpty())
        hook();
}

// The start hook runs at construction and the exit hook at destruction, so the exit hook runs
// however the thread procedure's frame is left.
class CThreadHookScope
{
public:
    CThreadHookScope() { RunHook(&ThreadHooks::start); }
    ~CThreadHookScope() { RunHook(&ThreadHooks::exit); }
    CThreadHookScope(const CThreadHookScope&) = delete;
    CThreadHookScope& operator=(const CThreadHookScope&) = delete;
};

} // namespace

struct CThread::StartRecord
{
    CThread* owner;
    Body body;
    std::promise<void> idPublished;
};

CThread::~CThread()
{
    if (m_thread.joinable())
        m_thread.detach();
}

bool CThread::Start(const Body& body)
{
    if (m_holdsThread || body.IsEmpty())
        return false;
    auto record = std::make_unique<StartRecord>(StartRecord{this, body, {}});
    std::future<void> published = record->idPublished.get_future();
    try
    {
        m_thread = std::thread(&CThread::ThreadProc, record.get());
    }
    catch (const std::system_error&)
    {
        return false; // the record and its copy of the body go with it
    }
    record.release(); // the new thread owns it now
    m_holdsThread = true;
    // The new thread writes the id into this object; once it has, it never touches the object
    // again, so the owner may destroy it at any time after Start.
    published.wait();
    return true;
}

bool CThread::Join()
{
    if (!m_holdsThread || !m_thread.joinable())
        return true; // nothing held, or joined before: the thread has ended
    if (m_thread.get_id() == std::this_thread::get_id())
        return false;
    try
    {
        m_thread.join();
    }
    catch (const std::system_error&)
    {
        return false;
    }
    return true;
}

void CThread::Close()
{
    if (!m_holdsThread)
        return;
    if (m_thread.joinable())
        m_thread.detach();
    m_holdsThread = false;
    m_id.exchange(0);
}

void CThread::SetThreadHooks(const Body& startHook, const Body& exitHook)
{
    // Copies are made before the lock so a failed copy changes nothing.
    Body start(startHook), exit(exitHook);
    ThreadHooks& hooks = Hooks();
    std::lock_guard lock(hooks.lock);
    hooks.start.Swap(start);
    hooks.exit.Swap(exit);
}

void CThread::ThreadProc(StartRecord* record)
{
    CThreadHookScope hooks;
    record->owner->m_id.exchange(GetCurrentThreadId());
    record->idPublished.set_value();
    record->body();
    delete record;
}

unsigned GetProcessorCount()
{
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<unsigned>(count) : 1u;
}
