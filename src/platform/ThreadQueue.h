#pragma once
// Inside the window layer: the state of one thread's windows and message queue, made of its parts
// (each header says which thread may touch it):
//   XConnection     the thread's own X connection and what is known of it;
//   MessageQueue    posted messages (the one part other threads reach, under its post lock), input,
//                   quit, timers, poll sources and the wait;
//   WindowTree      the windows, their invalid areas, window-manager state and the focus;
//   PaintContexts   device contexts and window surfaces;
//   KeyboardState   the key state;
//   EventTranslator X events into changes of the others.
// The queue composes them: it lives and dies with its thread, and takes messages in their order of
// precedence. Only the files of this folder include it.

#include "platform/EventTranslator.h"
#include "platform/KeyboardState.h"
#include "platform/MessageQueue.h"
#include "platform/Mutex.h"
#include "platform/PaintContexts.h"
#include "platform/WindowTree.h"
#include "platform/XConnection.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace Platform::Detail
{

class ThreadQueue : public std::enable_shared_from_this<ThreadQueue>
{
public:
    ThreadQueue();
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    // The calling thread's queue, made on first use.
    static ThreadQueue& Current();
    // The queue of the thread that owns the window, from any thread; null when there is none.
    static std::shared_ptr<ThreadQueue> OwnerOf(WindowHandle window);
    // Ends the thread's windows and connection; called as the thread exits.
    void Shutdown();

    // Any thread.
    bool Post(const Message& message) { return m_messages.Post(message); }

    // The owning thread only, from here on (but for the posting side of Messages()).
    XConnection& Connection() { return m_connection; }
    MessageQueue& Messages() { return m_messages; }
    WindowTree& Windows() { return m_windows; }
    PaintContexts& Paint() { return m_paint; }

    WindowHandle Create(const WindowCreation& creation) { return m_windows.Create(creation, weak_from_this()); }
    // 1 with a message, 0 with none (not waiting), -1 when the X connection is lost.
    int Fetch(Message* message, bool remove, bool wait);
    bool QueueTranslatedCharacter(const Message& keyDown);
    // For the thread's windows only.
    std::uintptr_t SetTimer(WindowHandle window, std::uintptr_t id, std::uint32_t intervalMs);
    bool KillTimer(WindowHandle window, std::uintptr_t id);
    std::int16_t KeyState(int virtualKey) { return m_keys.State(virtualKey, m_connection); }

private:
    void pumpX();

    XConnection m_connection;
    MessageQueue m_messages;
    PaintContexts m_paint;
    WindowTree m_windows;
    KeyboardState m_keys;
    EventTranslator m_translator;
};

// Which queue owns each window, so that other threads can post to it. Window ids come from here.
// Any thread, under its lock.
struct OwnerRegistry
{
    CMutex lock;
    std::unordered_map<std::uint64_t, std::weak_ptr<ThreadQueue>> owners GUARDED_BY(lock);
    std::uint64_t lastId GUARDED_BY(lock) = 0;
};
OwnerRegistry& Owners();

} // namespace Platform::Detail
