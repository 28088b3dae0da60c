#pragma once
// MoxWixo::CWixoWindowInbox: what other threads hand the main window, waiting for the window
// thread: the commands from the I/O thread in arrival order and the notifications (manifest
// received, online, offline), both under one lock. The inbox only keeps them; the window posts
// the wake-ups (WM_USER + 1 and WM_USER + 2) and handles what it takes out.
//
// Threads: PushCommand, PushNotification and WithdrawNotification from any thread (the I/O thread
// posts through the window); TakeCommands, DropCommands and TakeNotification on the window thread;
// AbandonNotifications on the window thread or while the window goes. Every call takes the lock
// only for the moment it touches the queues; nothing is run under it. The window thread is the one
// that first takes from the inbox; taking from another one aborts (SequenceChecker.h).

#include "MoxWIXO/Command.pb.h"
#include "common/CriticalSection.h"
#include "common/Functor.h"
#include "platform/SequenceChecker.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace MoxWixo
{

class CWixoWindowInbox
{
public:
    // What another thread tells the window apart from commands, with an optional completion that
    // the window calls once it has handled the notification (the I/O thread waits for it after a
    // manifest). A notification still pending when the window goes is completed without acting,
    // so nobody waits for it forever. The window names it CWixoWindow::CNotification.
    class CNotification
    {
    public:
        static constexpr std::int32_t kManifestReceived = 0;
        static constexpr std::int32_t kOnline = 1;
        static constexpr std::int32_t kOffline = 2;
        using Completion = MoxFunctor::CFunctor<void>;

        // Keeps a copy of the completion (an empty one stays empty).
        CNotification(std::int32_t kind, const Completion& completion = Completion());
        std::int32_t GetKind() const { return m_kind; }
        // Calls the completion when there is one, the first time only.
        void Complete();

    private:
        std::int32_t m_kind;
        Completion m_completion;
    };

    CWixoWindowInbox() = default;
    CWixoWindowInbox(const CWixoWindowInbox&) = delete;
    CWixoWindowInbox& operator=(const CWixoWindowInbox&) = delete;

    // Any thread. Appends the command (not null) to the queue.
    void PushCommand(std::unique_ptr<Protobuf::Command> command);
    // Window thread. Every command queued so far, in arrival order; the queue is empty after.
    std::vector<std::unique_ptr<Protobuf::Command>> TakeCommands();
    // Window thread (or while the window goes). Lets go of every queued command unhandled.
    void DropCommands();

    // Any thread. Appends the notification (not null).
    void PushNotification(std::unique_ptr<CNotification> notification);
    // Any thread. Takes the notification back out when it is still queued; null when the window
    // has taken it already.
    std::unique_ptr<CNotification> WithdrawNotification(const CNotification* posted);
    // Window thread. The oldest queued notification, or null when none is.
    std::unique_ptr<CNotification> TakeNotification();
    // Takes whatever notifications are queued; each completed without acting, outside the lock.
    void AbandonNotifications();

private:
    CCriticalSection m_lock;
    std::vector<std::unique_ptr<Protobuf::Command>> m_commands GUARDED_BY(m_lock);
    std::deque<std::unique_ptr<CNotification>> m_notifications GUARDED_BY(m_lock);
    // The window thread, which takes what the others push.
    CSequenceChecker m_windowThread;
};

} // namespace MoxWixo
