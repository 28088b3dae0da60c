#pragma once
// The station's connection to its display server. Given the servers to try (primary, then
// secondary), the station's client information and a handler, it keeps itself connected: it
// connects over TCP (bound to the station's own address when one is set), POSTs the client
// information to "/WIXO/ClientInfo/", reads the manifest, reconciles the downloaded fonts with
// it, downloads a client installation, the images and the fonts the manifest names, and upgrades
// the same connection to a WebSocket (sub-protocol "WIXO/1.1") that carries WIXO commands both
// ways, kept alive by pings and by periodic client-information updates. Every failure is logged
// and followed by a new attempt: after 5 s on the next server, starting with the POST, or after
// 1 s on the same server straight to the upgrade when an open WebSocket was lost uncleanly. A
// 403 answer ends all attempts.
//
// It is made of three parts under one lock: the bootstrap (CWixoClientBootstrap: connect, POST,
// manifest, downloads), the session (CWixoClientSession: the WebSocket connection, pings,
// updates) and the state (CWixoClientState), whose one table holds every transition. The client
// itself keeps the servers, the handler, the stopping flag, the reconnect timer and the failure
// step that the parts share.
//
// Threads: every completion, timer and WebSocket handler runs on the I/O service's thread under
// the client's one re-entrant lock. The handler is called on that thread too, but with the lock
// released: what a server's message asks of the application (its commands, the window's
// hand-over of a manifest) may take long, and Send from the window thread must not wait for it.
// Those calls come one at a time and in order. A step that calls the handler holds the handler
// lock for its whole work (taken before the client's lock, so a handler may call Send or Stop), and
// Stop takes that lock last: once Stop has returned, no such step is under way and the handler is
// not called again. Start, Stop and Send may be called from any thread. Sockets, streams
// and the WebSocket client are never deleted inside their own completion chain: they are closed
// at once and deleted later on the I/O thread.
// The WebSocket client may end on the I/O thread at any moment, so it is called only under the
// client's lock, which its closed handler takes before it lets go of it (WebSocketClient.h).
//
// Every member the lock guards says so (GUARDED_BY), and the parts' members are guarded by it
// too, under the parts' own name for it (their m_lock); clang checks both (ThreadSafety.h). Where
// one of the three calls another, the callee asserts the lock held (AssertHeld: checked at run
// time too), since the analysis cannot see that the two names are one lock.
//
// Lifetimes: the timers' completions and the sockets' connects reach the client and its parts
// through its weak token (common/WeakReference.h), which the destructor revokes first: one that
// comes after the client has gone (a retired socket's cancelled connect, a cancelled timer wait)
// is dropped. The HTTP and WebSocket clients' handlers are bound to their owners directly: the
// bootstrap owns its HTTP client and the session its WebSocket client, each of which calls them
// only while it lives; the WebSocket client is retired only from its last handler (connect-failed
// or closed). What those two still have in flight when the client goes is why it is destroyed
// only once its I/O service has stopped, or after a Stop that has seen the connection wind down.
//
// The client uses the process-wide font manager and image cache (WixoClientStores.h), and its
// update timer reads the process-wide machine information when there is one. A completion can
// still run after Stop has returned, so destroy these only once the I/O service has stopped.

#include "MoxWIXO/Client/IWixoClientHandler.h"
#include "MoxWIXO/Client/WixoClientBootstrap.h"
#include "MoxWIXO/Client/WixoClientSession.h"
#include "MoxWIXO/Client/WixoClientState.h"

#include "MoxHttpd/HttpLimits.h"
#include "common/CriticalSection.h"
#include "common/TimeSpan.h"
#include "common/WaitHandle.h"
#include "common/WeakReference.h"
#include "net/DeadlineTimer.h"
#include "net/MoxSockAddr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CMoxTcpSocket;
class IIoService;
class IMoxNetworkStream;

namespace MoxHttpd::WebSocket
{
class CWebSocketClient;
}

namespace MoxWixo
{

class CWixoClient
{
public:
    // Message kinds of Send and of IWixoClientHandler::OnMessageReceived.
    enum EMessageKind : int
    {
        MessagePing = 0,
        MessagePong = 1,
        MessageBinary = 2,
        MessageShutdown = 3,
    };

    // Where the client stands; for diagnostics.
    using EState = EWixoClientState;

    static constexpr const char* kSubProtocol = "WIXO/1.1";
    static constexpr const char* kClientInfoPath = "/WIXO/ClientInfo/";
    static constexpr std::uint32_t kStopWaitMs = 5000;
    // Keep-alive: the ping timer ticks every 3 s; a tick that finds 2.9 s or more of silence
    // pings (2.9 s, not 3 s: a tick can come a millisecond before the 3 s since an answered ping
    // are over, and the next one would then find 6 s and close a live connection); 6 s of
    // silence closes the connection.
    static constexpr std::uint32_t kPingPeriodMs = 3000;
    static constexpr std::uint32_t kPingAfterMs = 2900;
    static constexpr std::uint32_t kCloseAfterMs = 6000;
    static constexpr std::int32_t kDefaultUpdateSeconds = 300;
    // The most a download may bring, per kind, received and inflated alike. A longer answer is
    // read through and dropped as it arrives (never held whole), logged with its size, and the
    // next download follows on the same connection.
    static constexpr std::size_t kImageBodyLimit = 64u * 1024 * 1024;
    static constexpr std::size_t kFontBodyLimit = 64u * 1024 * 1024; // the font manager's own bound
    static constexpr std::size_t kInstallationBodyLimit = MoxHttpd::kInstallationBodyLimit;

    explicit CWixoClient(IIoService* service);
    // Stops. Pending completions call into the client, so destroy it only once none can come:
    // after its I/O service has stopped, or after a Stop that has seen the connection wind down.
    ~CWixoClient();
    CWixoClient(const CWixoClient&) = delete;
    CWixoClient& operator=(const CWixoClient&) = delete;

    // Starts the first attempt on servers[0]. False, keeping none of the arguments, for an empty
    // list, a client already started or still stopping (a Stop under way on another thread), or a
    // first socket that cannot be created or bound.
    [[nodiscard]] bool Start(const CWixoClientInfo& information, const std::vector<MoxSockAddr>& servers,
                             IWixoClientHandler* handler);
    // Ends every attempt and closes the connection (code 1000), then waits: at most 5000 ms for
    // the connection to wind down (not on the I/O thread, which alone could end that wait; a wait
    // that runs out is logged), then
    // for a handler's call still under way on the I/O thread to return, however long that takes (a
    // Stop from inside that call goes on). Once it has returned, no other handler call is in flight
    // and none follows. A Stop that finds another one under way waits for that one to end,
    // whichever thread came first; on the I/O thread it ends that one itself, since the other
    // thread waits for what only this thread can bring. Once stopped, Stop returns at once.
    void Stop();
    // Sends a ping (0), a pong (1), data as one binary message (2) or the text "Shutdown" (3).
    // False without an open WebSocket connection or for another kind.
    [[nodiscard]] bool Send(int kind, const std::string& data);

    EState GetState();
    // The HTTP requests' idle limit: a POST or GET fails when no byte has moved for this long
    // (30 s unless set; tests shorten it). Set it before Start.
    void SetIdleTimeout(std::uint32_t milliseconds);
    // The progress floor of the HTTP requests (MoxHttpd::CHttpClient::SetProgressFloor) and of a
    // WebSocket message under way (WixoClientSession.h): 4 KiB/s over each minute unless set;
    // tests shorten its window. Set it before Start.
    void SetProgressFloor(std::uint32_t bytesPerSecond, std::uint32_t windowMs);
    // The update period in seconds that every client uses; 300 until a manifest sets another.
    static std::int32_t GetUpdatePeriodSeconds();

private:
    friend class CWixoClientBootstrap;
    friend class CWixoClientSession;

    // The parts' shared steps (WixoClient.cpp), all under the lock, which each asserts.
    // Moves the state as the one table allows (CWixoClientState::Move: a refused move is logged,
    // and fatal in the checked builds).
    void enterState(EState state);
    // The common failure step: the attempt's connection closed, then the reconnect timer armed
    // (1 s keeping the manifest, 5 s clearing it), or, when stopping, the stop event set.
    void resetConnection(bool keepManifest);
    // The refusal's state (the attempt ended, Refused); the caller then reports it to the handler
    // (notifyFatalError) once it has released the lock.
    void reportFatalError();
    void noteIoThread();
    // Deletes them later on the I/O thread (or with the client when the service has stopped).
    void retire(std::unique_ptr<CMoxTcpSocket> socket, std::unique_ptr<IMoxNetworkStream> stream,
                std::unique_ptr<MoxHttpd::WebSocket::CWebSocketClient> webSocket);
    // What the parts read of the client, under the lock.
    bool isStopping() const;

    // The handler's calls (see Threads above): by a step that holds the handler lock, with the
    // client's lock released; none once Stop has cleared the handler.
    void notifyManifestReceived(const CWixoClientManifest& manifest) REQUIRES(m_handlerLock) EXCLUDES(m_lock);
    void notifyConnected() REQUIRES(m_handlerLock) EXCLUDES(m_lock);
    void notifyDisconnected() REQUIRES(m_handlerLock) EXCLUDES(m_lock);
    void notifyFatalError(const std::string& body) REQUIRES(m_handlerLock) EXCLUDES(m_lock);
    void notifyMessage(int kind, const std::string& data) REQUIRES(m_handlerLock) EXCLUDES(m_lock);
    // The handler's answer: true asks the client to stop.
    [[nodiscard]] bool notifyClientInstallReceived(const std::string& installation) REQUIRES(m_handlerLock)
        EXCLUDES(m_lock);
    IWixoClientHandler* handlerForCall() REQUIRES(m_handlerLock) EXCLUDES(m_lock);

    // Stop's last step: the servers, the bootstrap's connection and the handler let go, the state
    // Stopped, and the stop no longer under way.
    void finishStop() REQUIRES(m_handlerLock, m_lock);
    void startReconnectTimer(CTimeSpan delay) REQUIRES(m_lock);
    void onReconnectWaitComplete(std::uint32_t error, void* context);
    bool onIoThread() const REQUIRES(m_lock);

    IIoService* const m_service;
    // Held by each step that calls the handler, for its whole work; taken before m_lock, never
    // while holding it.
    CCriticalSection m_handlerLock ACQUIRED_BEFORE(m_lock);
    CCriticalSection m_lock;
    IWixoClientHandler* m_handler GUARDED_BY(m_lock) = nullptr;
    std::vector<MoxSockAddr> m_servers GUARDED_BY(m_lock);
    std::uint32_t m_serverIndex GUARDED_BY(m_lock) = 0;
    bool m_stopping GUARDED_BY(m_lock) = true;
    // A Stop has begun and not yet let go of the handler; which one, so that a Stop whose end
    // another one has done leaves a later Start alone.
    bool m_stopUnderWay GUARDED_BY(m_lock) = false;
    std::uint64_t m_stopNumber GUARDED_BY(m_lock) = 0;
    // Set by the failure step that ends the attempt a Stop has closed (and by a Stop on the I/O
    // thread that ends one under way); awaited by that Stop.
    CWaitHandle m_stopEvent{false, false};
    // Signalled while no Stop is under way; a second Stop waits on it.
    CWaitHandle m_stopEnded{true, true};
    CWixoClientState m_state GUARDED_BY(m_lock);
    std::thread::id m_ioThread GUARDED_BY(m_lock);
    CDeadlineTimer m_reconnectTimer GUARDED_BY(m_lock);
    CWixoClientBootstrap m_bootstrap;
    CWixoClientSession m_session;
    // What could not be handed to the I/O service for deletion (it had stopped).
    struct CRetired;
    std::vector<std::unique_ptr<CRetired>> m_graveyard GUARDED_BY(m_lock);
    // Binds the completions of the client and its parts (see Lifetimes above).
    CWeakToken m_lifetime;
};

} // namespace MoxWixo
