#pragma once
// The WIXO client's WebSocket connection, the session that follows the bootstrap on the same TCP
// connection: the upgrade (sub-protocol "WIXO/1.1"), messages both ways, the keep-alive pings,
// the periodic client-information updates and the end of the connection. It owns the WebSocket
// client, the ping and update timers, the last-received tick and the connected flag.
//
// A message must move. The bytes of a message still arriving count as traffic for the keep-alive
// (a large message over a slow link is no silence), but only while messages keep to the floor
// that HTTP downloads keep to (HttpLimits.h, the same figure for the same reason): a server that
// trickles messages would otherwise hold the connection for ever, with every message behind them
// waiting. The ping timer judges them on the time a data message is under way (from its first
// byte to its last frame, as the frame stream adds it up), across messages: in each window of that
// time the payload of the messages must reach rate x window (ProgressFloor.h). The time between
// messages does not count, so an idle connection owes nothing, and small messages that each end
// within a window are judged together; frame headers and control frames between fragments do not
// count. Messages that fall short end the connection as the keep-alive ends a silent one (close
// 1000), logged with what was judged, and that end counts as a failed attempt: the next one goes to
// the other server with a POST, since the same server's WebSocket would only trickle again. Each
// tick that finds messages moving and keeps them logs where their window stands (trace level).
//
// The keep-alive pings after 2.9 s without a word from the server and closes after 6 s, but only
// once the server has left a ping unanswered. The ticks run on the I/O thread, which the station
// itself may hold for seconds (the application's handler of a large message on a slow or busy
// machine): a tick that comes late then finds the limit passed although no ping went out while
// the thread stood, and a server that was never asked is not silent. That tick pings, and the next
// one judges: a truly silent server is still closed, one ping period after the late tick.
//
// Threads: it belongs to its CWixoClient, which calls it only under the client's lock, from any
// thread (Send, Stop) or from the I/O thread. The WebSocket client's handlers and the timers'
// completions run on the I/O thread and take the client's lock first (and release it before they
// report to the application, CWixoClient's notify steps); the WebSocket client may end
// on the I/O thread at any moment, so it is called only under that lock, which its closed handler
// takes before it lets go of it (WebSocketClient.h). Its members are guarded by that lock, which
// it knows as m_lock; what the client calls asserts it held. The handlers and completions assert
// that they run on one thread, the I/O thread.
//
// Lifetimes: the timers' completions are bound through the client's weak token, since a timer
// wait may complete as its owner goes. The WebSocket client's handlers are bound to the session
// directly: it owns that client, which calls them only while it lives, and retires it only from
// its last handler (connect-failed or closed).

#include "MoxHttpd/ProgressFloor.h"
#include "MoxHttpd/WebSocket/ReceiveProgress.h"
#include "common/CriticalSection.h"
#include "net/DeadlineTimer.h"
#include "platform/SequenceChecker.h"

#include <cstdint>
#include <memory>
#include <string>

class IIoService;
class IMoxNetworkStream;

namespace MoxHttpd::WebSocket
{
class CWebSocketClient;
}

namespace MoxWixo
{

class CWixoClient;

class CWixoClientSession
{
public:
    CWixoClientSession(CWixoClient& client, IIoService* service);
    ~CWixoClientSession();
    CWixoClientSession(const CWixoClientSession&) = delete;
    CWixoClientSession& operator=(const CWixoClientSession&) = delete;

    // Upgrades the stream to the WebSocket connection on the path; false (the failure step
    // taken) when it cannot start.
    [[nodiscard]] bool openWebSocket(std::unique_ptr<IMoxNetworkStream> stream, const std::string& path);
    // CWixoClient::Send's message kinds; false without a WebSocket client or for another kind.
    [[nodiscard]] bool Send(int kind, const std::string& data);
    // Starts the close (code 1000); whether there was a WebSocket client to close.
    [[nodiscard]] bool Close();
    // Connected no more; the ping and update timers cancelled.
    void EndTimers();
    void CancelTimers();
    // Drops the WebSocket client at once (the client's destructor).
    void Release();
    // The floor of a message under way, from the next connection on; 0 for either: none.
    void SetProgressFloor(std::uint32_t bytesPerSecond, std::uint32_t windowMs);

    static std::int32_t GetUpdatePeriodSeconds();

private:
    void onWebSocketConnected();
    void onWebSocketConnectFailed();
    void onWebSocketPingPong(const std::string& payload);
    void onWebSocketTextMessage(const std::string& text);
    void onWebSocketBinaryMessage(const std::string& data);
    void onWebSocketClosed(bool clean, std::uint16_t code, const std::string& reason);
    void startPingTimer() REQUIRES(m_lock);
    // The floor's watch of the messages, at a tick of the ping timer: true when they fell short
    // (logged).
    bool isMessageUnderFloor(const MoxHttpd::WebSocket::CReceiveProgress& progress) REQUIRES(m_lock);
    void onPingWaitComplete(std::uint32_t error, void* context);
    void startClientInfoUpdateTimer(std::int32_t seconds) REQUIRES(m_lock);
    void onClientInfoUpdateWaitComplete(std::uint32_t error, void* context);
    void closeWebSocket() REQUIRES(m_lock);
    void retireWebSocket() REQUIRES(m_lock);

    CWixoClient& m_client;
    // The client's lock.
    CCriticalSection& m_lock;
    IIoService* const m_service;
    bool m_connected GUARDED_BY(m_lock) = false;
    CDeadlineTimer m_pingTimer GUARDED_BY(m_lock);
    CDeadlineTimer m_updateTimer GUARDED_BY(m_lock);
    // When the server last sent a whole frame: a message, a ping or a pong. The ping timer counts
    // the bytes of a message still arriving too, as it finds them.
    std::uint32_t m_lastReceivedTick GUARDED_BY(m_lock) = 0;
    // A keep-alive ping that nothing has been heard since, and when it went out (the first such).
    bool m_pingUnanswered GUARDED_BY(m_lock) = false;
    std::uint32_t m_pingSentTick GUARDED_BY(m_lock) = 0;
    // The message floor: its figures, its watch, the data payload it has counted, and whether it
    // has ended the connection.
    std::uint32_t m_floorBytesPerSecond GUARDED_BY(m_lock);
    std::uint32_t m_floorWindowMs GUARDED_BY(m_lock);
    MoxHttpd::CProgressFloor m_messageFloor GUARDED_BY(m_lock);
    std::uint64_t m_floorDataBytes GUARDED_BY(m_lock) = 0;
    bool m_endedUnderFloor GUARDED_BY(m_lock) = false;
    std::unique_ptr<MoxHttpd::WebSocket::CWebSocketClient> m_webSocket GUARDED_BY(m_lock);
    // The I/O thread, where the WebSocket client's handlers and the timers' completions run.
    CSequenceChecker m_ioThread;
};

} // namespace MoxWixo
