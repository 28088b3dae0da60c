// The thread's message queue: posting from any thread, taking messages, timers, and the one poll
// that waits for all of them.
#include "platform/MessageQueue.h"

#include "platform/PlatformErrors.h"
#include "platform/XConnection.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace Platform::Detail
{

// CLOCK_MONOTONIC ignores wall-clock changes. For example, 5 s and 250 ns give 5000000250. Message
// times divide this by 1000000 into a uint32, which wraps after about 49.7 days.
std::int64_t MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

MessageQueue::MessageQueue()
{
    // Non-blocking, so the drain read in Wait never stalls.
    m_eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

MessageQueue::~MessageQueue()
{
    if (m_eventFd >= 0)
        close(m_eventFd);
}

bool MessageQueue::Post(const Message& message)
{
    bool wake;
    {
        CMutexLock guard(m_postLock);
        // Only the post that makes the deque non-empty writes the eventfd. Later posts before the
        // owner drains it skip the write, since the counter already wakes the poll.
        wake = m_posted.empty();
        m_posted.push_back(message);
        // Stamped under the lock, so times follow queue order.
        m_posted.back().time = std::uint32_t(MonotonicNs() / 1000000);
    }
    if (wake)
    {
        std::uint64_t one = 1;
        // Retried only when a signal interrupts it. Other write errors are ignored.
        while (write(m_eventFd, &one, sizeof one) < 0 && errno == EINTR)
        {}
    }
    return true;
}

bool MessageQueue::TakePosted(Message* message, bool remove)
{
    CMutexLock guard(m_postLock);
    if (m_posted.empty())
        return false;
    *message = m_posted.front();
    if (remove)
        m_posted.pop_front();
    return true;
}

void MessageQueue::DiscardMessages(WindowHandle window)
{
    auto ofWindow = [window](const Message& message) { return message.window == window; };
    {
        CMutexLock guard(m_postLock);
        std::erase_if(m_posted, ofWindow);
    }
    // Input is owner-thread only, so it needs no lock.
    std::erase_if(m_input, ofWindow);
}

bool MessageQueue::TakeInput(Message* message, bool remove)
{
    if (m_input.empty())
        return false;
    *message = m_input.front();
    if (remove)
        m_input.pop_front();
    return true;
}

void MessageQueue::PushInput(const Message& message)
{
    m_input.push_back(message);
}

void MessageQueue::PushMouseMove(const Message& move)
{
    // Only a move of the same window directly behind is replaced. For example, A1 then A2 leave
    // one A2, while A1, B1, A2 stay as three.
    if (!m_input.empty() && m_input.back().message == WM_MOUSEMOVE && m_input.back().window == move.window)
        m_input.back() = move;
    else
        m_input.push_back(move);
}

void MessageQueue::PushInputFront(const Message& message)
{
    m_input.push_front(message);
}

void MessageQueue::PostQuit(int exitCode)
{
    m_quit = true;
    // A flag and a code rather than a queued message, so several quits collapse into one carrying
    // the last code.
    m_quitCode = exitCode;
}

bool MessageQueue::TakeQuit(Message* message, bool remove)
{
    if (!m_quit)
        return false;
    *message = Message{WindowHandle(), WM_QUIT, WParam(m_quitCode), 0, std::uint32_t(MonotonicNs() / 1000000), 0};
    if (remove)
        m_quit = false;
    return true;
}

bool MessageQueue::TakeTimer(Message* message, bool remove, std::int64_t now)
{
    if (m_timerOrder.empty())
        return false;
    // m_timerOrder sorts by due time, then by sequence, so timers due at the same moment come out
    // in the order they were set.
    auto [due, sequence, key] = *m_timerOrder.begin();
    if (due > now)
        return false;
    *message = Message{WindowHandle(key.window), WM_TIMER, WParam(key.id), 0, std::uint32_t(now / 1000000), 0};
    if (remove)
    {
        // A repeating timer starts its next interval when its WM_TIMER is taken, so a slow
        // handler never finds several waiting.
        TimerEntry& entry = m_timers[key];
        // Erased before due and sequence change, because the set element holds the old values as
        // its key.
        m_timerOrder.erase(m_timerOrder.begin());
        entry.due = now + entry.intervalNs;
        entry.sequence = ++m_timerSequence;
        m_timerOrder.emplace(entry.due, entry.sequence, key);
    }
    return true;
}

void MessageQueue::Wait(bool block, XConnection& connection)
{
    std::vector<pollfd> descriptors;
    // Slot 0 is always the eventfd, and slot 1 is the X descriptor when PrepareWait gives one.
    // Code below relies on these positions.
    descriptors.push_back(pollfd{m_eventFd, POLLIN, 0});
    if (int xFd = connection.PrepareWait(); xFd >= 0)
        descriptors.push_back(pollfd{xFd, POLLIN, 0});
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
    // A copy, so a Prepare that adds or removes sources cannot invalidate this loop.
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
            // -1 means no limit, so any source time-out wins over it. Otherwise the smaller one
            // wins. For example, a timer due in 25 ms and a source asking for 10 ms give 10 ms.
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
        // On failure, such as EINTR, nothing is treated as ready.
        for (pollfd& descriptor : descriptors)
            descriptor.revents = 0;
    }
    // The descriptor must still be the one the connection polls before it is told it can read.
    if (descriptors.size() > 1 && descriptors[1].fd == connection.PolledDescriptor() && descriptors[1].revents)
        connection.NoteReadable();
    if (descriptors[0].revents & POLLIN)
    {
        std::uint64_t count;
        // Reading resets the counter to 0, so the next wait blocks until another post writes.
        [[maybe_unused]] ssize_t ignored = read(m_eventFd, &count, sizeof count);
    }
    for (const Span& span : spans)
        if (std::find(m_sources.begin(), m_sources.end(), span.source) != m_sources.end())
            span.source->Dispatch(descriptors.data() + span.begin, span.end - span.begin);
}

void MessageQueue::AddSource(IPollSource* source)
{
    // Null and duplicate sources are ignored.
    if (source && std::find(m_sources.begin(), m_sources.end(), source) == m_sources.end())
        m_sources.push_back(source);
}

void MessageQueue::RemoveSource(IPollSource* source)
{
    std::erase(m_sources, source);
}

std::uintptr_t MessageQueue::SetTimer(WindowHandle window, std::uintptr_t id, std::uint32_t intervalMs)
{
    if (id == 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    intervalMs = std::clamp<std::uint32_t>(intervalMs, 10, 0x7FFFFFFF);
    TimerKey key{window.Id(), id};
    TimerEntry& entry = m_timers[key];
    // A sequence of 0 marks an entry just made by operator[]. For an existing timer, its old place
    // in the order is removed, so a restart leaves one entry.
    if (entry.sequence)
        m_timerOrder.erase(TimerOrder{entry.due, entry.sequence, key});
    entry.intervalNs = std::int64_t(intervalMs) * 1000000;
    entry.due = MonotonicNs() + entry.intervalNs;
    entry.sequence = ++m_timerSequence;
    m_timerOrder.emplace(entry.due, entry.sequence, key);
    return id;
}

bool MessageQueue::KillTimer(WindowHandle window, std::uintptr_t id)
{
    auto it = m_timers.find(TimerKey{window.Id(), id});
    if (it == m_timers.end())
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The order key is rebuilt from the due time and sequence stored in the entry.
    m_timerOrder.erase(TimerOrder{it->second.due, it->second.sequence, it->first});
    m_timers.erase(it);
    return true;
}

void MessageQueue::RemoveTimersOf(std::uint64_t window)
{
    // Keys sort by window, then id, so the window's timers form one run starting at the lower
    // bound.
    auto it = m_timers.lower_bound(TimerKey{window, 0});
    while (it != m_timers.end() && it->first.window == window)
    {
        m_timerOrder.erase(TimerOrder{it->second.due, it->second.sequence, it->first});
        it = m_timers.erase(it);
    }
}

void MessageQueue::ClearTimers()
{
    m_timers.clear();
    m_timerOrder.clear();
}

} // namespace Platform::Detail
