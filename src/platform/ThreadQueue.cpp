// The thread's message queue: its life with the thread, posting from any thread, taking messages
// in their order of precedence, timers, and the one poll that waits for all of them.
#include "platform/ThreadQueue.h"

#include "platform/PlatformErrors.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>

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

std::int64_t MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

ThreadQueue::ThreadQueue() { m_eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

ThreadQueue::~ThreadQueue()
{
    Shutdown();
    if (m_eventFd >= 0)
        close(m_eventFd);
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
    std::lock_guard guard(r.lock);
    auto it = r.owners.find(window.Id());
    return it == r.owners.end() ? nullptr : it->second.lock();
}

void ThreadQueue::Shutdown()
{
    // Windows still open when their thread ends go without messages: their objects may be gone.
    {
        OwnerRegistry& r = Owners();
        std::lock_guard guard(r.lock);
        for (const auto& entry : m_windows)
            r.owners.erase(entry.first);
    }
    if (m_display && !m_displayBroken)
        for (const auto& entry : m_windows)
            if (!entry.second->parent || !(entry.second->style & kStyleChild))
                XDestroyWindow(m_display, entry.second->xwindow);
    for (const auto& entry : m_windows)
        releaseSurface(*entry.second);
    m_contexts.clear();
    m_windows.clear();
    m_order.clear();
    m_byX.clear();
    m_timers.clear();
    m_timerOrder.clear();
    closeDisplay();
}

bool ThreadQueue::Post(const Message& message)
{
    bool wake;
    {
        std::lock_guard guard(m_postLock);
        wake = m_posted.empty();
        m_posted.push_back(message);
        m_posted.back().time = std::uint32_t(MonotonicNs() / 1000000);
    }
    if (wake)
    {
        std::uint64_t one = 1;
        while (write(m_eventFd, &one, sizeof one) < 0 && errno == EINTR)
        {
        }
    }
    return true;
}

void ThreadQueue::PostQuit(int exitCode)
{
    m_quit = true;
    m_quitCode = exitCode;
}

int ThreadQueue::Fetch(Message* message, bool remove, bool block)
{
    for (int pass = 0;; ++pass)
    {
        pumpX();
        {
            std::lock_guard guard(m_postLock);
            if (!m_posted.empty())
            {
                *message = m_posted.front();
                if (remove)
                    m_posted.pop_front();
                return 1;
            }
        }
        if (!m_input.empty())
        {
            *message = m_input.front();
            if (remove)
            {
                m_input.pop_front();
                noteKeyState(*message);
            }
            return 1;
        }
        if (m_quit)
        {
            *message = Message{WindowHandle(), WM_QUIT, WParam(m_quitCode), 0,
                               std::uint32_t(MonotonicNs() / 1000000), 0};
            if (remove)
                m_quit = false;
            return 1;
        }
        for (WindowHandle handle : m_order)
        {
            const WindowRecord& record = *m_windows[handle.Id()];
            if (record.invalid && IsShown(record))
            {
                *message = Message{handle, WM_PAINT, 0, 0, std::uint32_t(MonotonicNs() / 1000000), 0};
                return 1;
            }
        }
        if (takeTimer(message, remove, MonotonicNs()))
            return 1;
        if (m_displayBroken)
        {
            closeDisplay();
            return -1;
        }
        if (!block && pass > 0)
            return 0;
        wait(block);
    }
}

bool ThreadQueue::takeTimer(Message* message, bool remove, std::int64_t now)
{
    if (m_timerOrder.empty())
        return false;
    auto [due, sequence, key] = *m_timerOrder.begin();
    if (due > now)
        return false;
    *message = Message{WindowHandle(key.window), WM_TIMER, WParam(key.id), 0, std::uint32_t(now / 1000000), 0};
    if (remove)
    {
        // A repeating timer starts its next interval when its WM_TIMER is taken, so a slow
        // handler never finds several waiting.
        TimerEntry& entry = m_timers[key];
        m_timerOrder.erase(m_timerOrder.begin());
        entry.due = now + entry.intervalNs;
        entry.sequence = ++m_timerSequence;
        m_timerOrder.emplace(entry.due, entry.sequence, key);
    }
    return true;
}

void ThreadQueue::wait(bool block)
{
    std::vector<pollfd> descriptors;
    descriptors.push_back(pollfd{m_eventFd, POLLIN, 0});
    if (m_display && !m_displayBroken)
    {
        XFlush(m_display);
        m_xFd = ConnectionNumber(m_display);
        descriptors.push_back(pollfd{m_xFd, POLLIN, 0});
    }
    std::int64_t timeoutNs = -1;
    if (!block)
        timeoutNs = 0;
    else if (!m_timerOrder.empty())
        timeoutNs = std::max<std::int64_t>(0, std::get<0>(*m_timerOrder.begin()) - MonotonicNs());

    struct Span
    {
        IPollSource* source;
        std::size_t begin, end;
    };
    std::vector<Span> spans;
    std::vector<IPollSource*> sources = m_sources;
    for (IPollSource* source : sources)
    {
        std::size_t begin = descriptors.size();
        int sourceTimeout = -1;
        source->Prepare(descriptors, sourceTimeout);
        spans.push_back(Span{source, begin, descriptors.size()});
        if (sourceTimeout >= 0)
        {
            std::int64_t ns = std::int64_t(sourceTimeout) * 1000000;
            timeoutNs = timeoutNs < 0 ? ns : std::min(timeoutNs, ns);
        }
    }

    timespec timeout{};
    if (timeoutNs >= 0)
    {
        timeout.tv_sec = timeoutNs / 1000000000;
        timeout.tv_nsec = timeoutNs % 1000000000;
    }
    int ready = ppoll(descriptors.data(), descriptors.size(), timeoutNs < 0 ? nullptr : &timeout, nullptr);
    if (ready < 0)
    {
        for (pollfd& descriptor : descriptors)
            descriptor.revents = 0;
    }
    if (descriptors.size() > 1 && descriptors[1].fd == m_xFd && descriptors[1].revents)
        m_xReadable = true;
    if (descriptors[0].revents & POLLIN)
    {
        std::uint64_t count;
        [[maybe_unused]] ssize_t ignored = read(m_eventFd, &count, sizeof count);
    }
    for (const Span& span : spans)
        if (std::find(m_sources.begin(), m_sources.end(), span.source) != m_sources.end())
            span.source->Dispatch(descriptors.data() + span.begin, span.end - span.begin);
}

void ThreadQueue::AddSource(IPollSource* source)
{
    if (source && std::find(m_sources.begin(), m_sources.end(), source) == m_sources.end())
        m_sources.push_back(source);
}

void ThreadQueue::RemoveSource(IPollSource* source) { std::erase(m_sources, source); }

std::uintptr_t ThreadQueue::SetTimer(WindowHandle window, std::uintptr_t id, std::uint32_t intervalMs)
{
    if (!Find(window))
        return 0;
    if (id == 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    intervalMs = std::clamp<std::uint32_t>(intervalMs, 10, 0x7FFFFFFF);
    TimerKey key{window.Id(), id};
    TimerEntry& entry = m_timers[key];
    if (entry.sequence)
        m_timerOrder.erase(TimerOrder{entry.due, entry.sequence, key});
    entry.intervalNs = std::int64_t(intervalMs) * 1000000;
    entry.due = MonotonicNs() + entry.intervalNs;
    entry.sequence = ++m_timerSequence;
    m_timerOrder.emplace(entry.due, entry.sequence, key);
    return id;
}

bool ThreadQueue::KillTimer(WindowHandle window, std::uintptr_t id)
{
    if (!Find(window))
        return false;
    auto it = m_timers.find(TimerKey{window.Id(), id});
    if (it == m_timers.end())
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    m_timerOrder.erase(TimerOrder{it->second.due, it->second.sequence, it->first});
    m_timers.erase(it);
    return true;
}

void ThreadQueue::removeTimersOf(std::uint64_t window)
{
    auto it = m_timers.lower_bound(TimerKey{window, 0});
    while (it != m_timers.end() && it->first.window == window)
    {
        m_timerOrder.erase(TimerOrder{it->second.due, it->second.sequence, it->first});
        it = m_timers.erase(it);
    }
}

} // namespace Platform::Detail
