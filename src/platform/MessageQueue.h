#pragma once
// Inside the window layer: one thread's messages other than painting. The posted messages (from any
// thread, woken by an eventfd), the input messages read from X, the quit request, the timers, and
// the one poll that waits for all of them and for the other sources of the thread's wait.
//
// Threads: Post from any thread. Everything else from the owning thread only; of that, TakePosted
// and DiscardMessages touch the posted messages that Post fills and take the post lock for them,
// while the rest (input, quit, timers, sources, the wait) is not locked.

#include "platform/MessageLoop.h"
#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"
#include "platform/Window.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace Platform::Detail
{

class XConnection;

// The clock of message times and timers.
std::int64_t MonotonicNs();

class MessageQueue
{
public:
    MessageQueue();
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Any thread.
    bool Post(const Message& message);

    // The owning thread only, from here on.
    // The first posted message, under the post lock.
    bool TakePosted(Message* message, bool remove);
    // Drops the posted and input messages of the window.
    void DiscardMessages(WindowHandle window);
    bool TakeInput(Message* message, bool remove);
    void PushInput(const Message& message);
    // Mouse moves are coalesced: only the latest position of a run of moves matters.
    void PushMouseMove(const Message& move);
    // Ahead of everything in the input (the character of the key just taken).
    void PushInputFront(const Message& message);

    void PostQuit(int exitCode);
    bool TakeQuit(Message* message, bool remove);

    // The window is known to be the thread's.
    std::uintptr_t SetTimer(WindowHandle window, std::uintptr_t id, std::uint32_t intervalMs);
    bool KillTimer(WindowHandle window, std::uintptr_t id);
    void RemoveTimersOf(std::uint64_t window);
    void ClearTimers();
    // The earliest timer due by now, as its WM_TIMER.
    bool TakeTimer(Message* message, bool remove, std::int64_t now);

    void AddSource(IPollSource* source);
    void RemoveSource(IPollSource* source);

    // Waits for a post, the X connection, the nearest timer or another source (only a look when
    // not blocking), then dispatches the sources that are still added.
    void Wait(bool block, XConnection& connection);

private:
    struct TimerKey
    {
        std::uint64_t window;
        std::uintptr_t id;
        friend auto operator<=>(const TimerKey&, const TimerKey&) = default;
    };
    struct TimerEntry
    {
        std::int64_t intervalNs = 0;
        std::int64_t due = 0;
        std::uint64_t sequence = 0;
    };
    using TimerOrder = std::tuple<std::int64_t, std::uint64_t, TimerKey>;

    // Shared with posting threads.
    CMutex m_postLock;
    std::deque<Message> m_posted GUARDED_BY(m_postLock);
    int m_eventFd = -1;

    // Owner thread only.
    std::deque<Message> m_input;
    bool m_quit = false;
    int m_quitCode = 0;
    std::map<TimerKey, TimerEntry> m_timers;
    std::set<TimerOrder> m_timerOrder;
    std::uint64_t m_timerSequence = 0;
    std::vector<IPollSource*> m_sources;
};

} // namespace Platform::Detail
