#pragma once
// The hand-over of a received manifest from the I/O thread to the main window. The window must
// have reset its tabs and dropped its cached fonts before the WIXO client goes on with the
// downloads (fonts are then made again with the new manifest's metrics), so the I/O thread waits
// inside the client's handler call until the window has handled the notification.
//
// That wait has an end in every case: it ends when the window completes the notification, and
// also once the application is stopping (its message loop has returned: nobody will handle the
// notification any more, and the shut-down's Stop of the client waits for that call to end). A
// wait that begins after Stop returns at once. Every notification has a completion of its own, so
// a late completion of an abandoned one cannot release the wait of the next manifest.

#include "common/Functor.h"

#include <condition_variable>
#include <memory>
#include <mutex>

class CManifestHandOver
{
public:
    using Completion = MoxFunctor::CFunctor<void>;

    CManifestHandOver();
    CManifestHandOver(const CManifestHandOver&) = delete;
    CManifestHandOver& operator=(const CManifestHandOver&) = delete;

    class CCompletionHandler;

    // One hand-over: the completion to post with the notification, and the wait for it.
    class CTicket
    {
    public:
        // A CCompletionHandler of this ticket, as the delegate the notification carries.
        Completion GetCompletion() const;

    private:
        friend class CManifestHandOver;
        friend class CCompletionHandler;
        struct CState;
        std::shared_ptr<CState> m_state;
    };

    // The function object the window calls once it has handled the notification: it sets its
    // ticket's flag and wakes the wait. Copies may be called from any thread, any number of
    // times, also after the hand-over is gone; two are equal when they complete the same ticket.
    class CCompletionHandler
    {
    public:
        explicit CCompletionHandler(const CTicket& ticket) : m_state(ticket.m_state) {}
        void operator()() const;
        bool operator==(const CCompletionHandler& other) const { return m_state == other.m_state; }

    private:
        std::shared_ptr<CTicket::CState> m_state;
    };

    CTicket Begin();
    // Blocks until the ticket's completion has been called or Stop; true when it was completed.
    bool Wait(const CTicket& ticket);
    // Ends every wait, now and later.
    void Stop();
    bool IsStopping() const;

private:
    struct CShared
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool stopping = false;
    };
    std::shared_ptr<CShared> m_shared;
};
