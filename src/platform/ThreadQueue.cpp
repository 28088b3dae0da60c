// The thread's queue: its life with the thread, and taking messages in their order of precedence
// from its parts, pumping X and waiting when there is none.
#include "platform/ThreadQueue.h"

namespace Platform::Detail
{
namespace
{

// Holds the thread's queue and shuts it down on the thread itself as the thread exits, so that
// its X connection is closed by the thread that used it.
struct QueueHolder
{
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder()
    {
        if (queue)
            queue->Shutdown();
    }
};
thread_local QueueHolder t_holder;

} // namespace

OwnerRegistry& Owners()
{
    // Never destroyed: threads may still post while static objects are torn down.
    static OwnerRegistry* instance = new OwnerRegistry;
    return *instance;
}

ThreadQueue::ThreadQueue()
    : m_paint(m_connection, m_windows), m_windows(m_connection, m_messages, m_paint),
      m_translator(m_connection, m_windows, m_messages, m_paint, m_keys)
{}

ThreadQueue::~ThreadQueue()
{
    Shutdown();
}

ThreadQueue& ThreadQueue::Current()
{
    if (!t_holder.queue)
        t_holder.queue = std::make_shared<ThreadQueue>();
    return *t_holder.queue;
}

std::shared_ptr<ThreadQueue> ThreadQueue::OwnerOf(WindowHandle window)
{
    OwnerRegistry& r = Owners();
    CMutexLock guard(r.lock);
    auto it = r.owners.find(window.Id());
    return it == r.owners.end() ? nullptr : it->second.lock();
}

void ThreadQueue::Shutdown()
{
    m_windows.Abandon();
    m_paint.Clear();
    m_messages.ClearTimers();
    m_connection.Close();
    // The thread ends: a thread that still holds the queue (to post to it) may be the one that
    // destroys it, and shuts it down again, finding nothing left.
    m_windows.DetachThread();
    m_paint.DetachThread();
}

int ThreadQueue::Fetch(Message* message, bool remove, bool block)
{
    for (int pass = 0;; ++pass)
    {
        pumpX();
        if (m_messages.TakePosted(message, remove))
            return 1;
        if (m_messages.TakeInput(message, remove))
        {
            if (remove)
                m_keys.NoteTaken(*message);
            return 1;
        }
        if (m_messages.TakeQuit(message, remove))
            return 1;
        if (WindowHandle handle = m_windows.NextToPaint())
        {
            *message = Message{handle, WM_PAINT, 0, 0, std::uint32_t(MonotonicNs() / 1000000), 0};
            return 1;
        }
        if (m_messages.TakeTimer(message, remove, MonotonicNs()))
            return 1;
        if (m_connection.Broken())
        {
            m_connection.Close();
            return -1;
        }
        if (!block && pass > 0)
            return 0;
        m_messages.Wait(block, m_connection);
    }
}

void ThreadQueue::pumpX()
{
    if (!m_connection.Existing())
        return;
    bool read = m_connection.TakeReadTurn(MonotonicNs());
    XEvent event;
    while (m_connection.NextEvent(&event, read))
        m_translator.Translate(event);
}

bool ThreadQueue::QueueTranslatedCharacter(const Message& keyDown)
{
    if ((keyDown.message != WM_KEYDOWN && keyDown.message != WM_SYSKEYDOWN) || keyDown.character == 0)
        return false;
    m_messages.PushInputFront(Message{keyDown.window, keyDown.message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR,
                                      WParam(keyDown.character), keyDown.lParam, keyDown.time, 0});
    return true;
}

std::uintptr_t ThreadQueue::SetTimer(WindowHandle window, std::uintptr_t id, std::uint32_t intervalMs)
{
    if (!m_windows.Find(window))
        return 0;
    return m_messages.SetTimer(window, id, intervalMs);
}

bool ThreadQueue::KillTimer(WindowHandle window, std::uintptr_t id)
{
    if (!m_windows.Find(window))
        return false;
    return m_messages.KillTimer(window, id);
}

} // namespace Platform::Detail
