// The WIXO client's session: the WebSocket upgrade at the end of the bootstrap, messages both
// ways, the keep-alive and update timers, and the end of the connection with its reconnect.

#include "MoxWIXO/Client/WixoClientSession.h"

#include "MoxWIXO/Client/WixoClient.h"
#include "MoxWIXO/Client/WixoClientLog.h"
#include "MoxWIXO/Client/WixoServerText.h"
#include "MoxWIXO/WixoCommands.h"

#include "MoxHttpd/HttpResponse.h"
#include "MoxHttpd/WebSocket/WebSocketClient.h"
#include "MoxLogManager/LogMessage.h"
#include "net/MoxSocket.h"
#include "net/NetworkStream.h"
#include "platform/WinTime.h"
#include "sysinfo/MachineInformation.h"

#include <atomic>
#include <chrono>
#include <optional>

namespace MoxWixo
{

namespace
{

// Shared by every client and kept across connections; changed only by a manifest that gives an
// interval of 1 s or more.
std::atomic<std::int32_t> g_updatePeriodSeconds{CWixoClient::kDefaultUpdateSeconds};

const char* BoolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

CWixoClientSession::CWixoClientSession(CWixoClient& client, IIoService* service)
    : m_client(client), m_lock(client.m_lock), m_service(service), m_pingTimer(service), m_updateTimer(service),
      m_floorBytesPerSecond(MoxHttpd::kDefaultFloorBytesPerSecond), m_floorWindowMs(MoxHttpd::kDefaultFloorWindowMs)
{}

CWixoClientSession::~CWixoClientSession() = default;

std::int32_t CWixoClientSession::GetUpdatePeriodSeconds()
{
    return g_updatePeriodSeconds.load();
}

bool CWixoClientSession::Send(int kind, const std::string& data)
{
    m_lock.AssertHeld();
    if (!m_webSocket)
        return false;
    switch (kind)
    {
    case CWixoClient::MessagePing:
        return m_webSocket->SendPing(std::string());
    case CWixoClient::MessagePong:
        return m_webSocket->SendPong(std::string());
    case CWixoClient::MessageBinary:
        return m_webSocket->SendBinary(data, false);
    case CWixoClient::MessageShutdown:
        return m_webSocket->SendText("Shutdown", false);
    default:
        return false;
    }
}

bool CWixoClientSession::Close()
{
    m_lock.AssertHeld();
    if (!m_webSocket)
        return false;
    closeWebSocket();
    return true;
}

void CWixoClientSession::EndTimers()
{
    m_lock.AssertHeld();
    m_connected = false;
    CancelTimers();
}

void CWixoClientSession::CancelTimers()
{
    m_lock.AssertHeld();
    m_pingTimer.Cancel();
    m_updateTimer.Cancel();
}

void CWixoClientSession::Release()
{
    m_lock.AssertHeld();
    m_webSocket.reset();
}

void CWixoClientSession::SetProgressFloor(std::uint32_t bytesPerSecond, std::uint32_t windowMs)
{
    m_lock.AssertHeld();
    m_floorBytesPerSecond = bytesPerSecond;
    m_floorWindowMs = windowMs;
}

bool CWixoClientSession::openWebSocket(std::unique_ptr<IMoxNetworkStream> stream, const std::string& path)
{
    m_lock.AssertHeld();
    retireWebSocket();
    m_client.enterState(EWixoClientState::Upgrading);
    m_webSocket = std::make_unique<MoxHttpd::WebSocket::CWebSocketClient>(m_service);
    using Client = MoxHttpd::WebSocket::CWebSocketClient;
    m_webSocket->EnablePerMessageDeflate(true);
    m_webSocket->SetConnectedHandler(Client::ConnectedHandler(this, &CWixoClientSession::onWebSocketConnected));
    m_webSocket->SetConnectFailedHandler(
        Client::ConnectFailedHandler(this, &CWixoClientSession::onWebSocketConnectFailed));
    m_webSocket->SetPingHandler(Client::MessageHandler(this, &CWixoClientSession::onWebSocketPingPong));
    m_webSocket->SetPongHandler(Client::MessageHandler(this, &CWixoClientSession::onWebSocketPingPong));
    m_webSocket->SetTextMessageHandler(Client::MessageHandler(this, &CWixoClientSession::onWebSocketTextMessage));
    m_webSocket->SetBinaryMessageHandler(Client::MessageHandler(this, &CWixoClientSession::onWebSocketBinaryMessage));
    m_webSocket->SetClosedHandler(Client::ClosedHandler(this, &CWixoClientSession::onWebSocketClosed));
    if (!m_webSocket->AsyncOpen(std::move(stream), path, CWixoClient::kSubProtocol))
    {
        MOX_WIXO_CLIENT_LOG("openWebSocket", LogLevelNetwork, L"Failed to initiate HTTP request");
        retireWebSocket();
        m_client.resetConnection(false);
        return false;
    }
    return true;
}

// Each handler below that reports to the application (CWixoClient's notify steps) holds the handler
// lock for its whole work and reports only after it has released the client's lock. No report can
// overtake another: the WebSocket client's next handler, and every completion of the client, runs
// on this same thread after this one has returned. A Stop on another thread meanwhile only starts
// the end, which such a completion reports in its turn.

void CWixoClientSession::onWebSocketConnected()
{
    CScopedLock calls(m_client.m_handlerLock);
    {
        CScopedLock lock(m_lock);
        MOX_CHECK_SEQUENCE(m_ioThread);
        m_client.noteIoThread();
        if (m_client.isStopping())
        {
            // Stop came while the upgrade was answered: close what has just opened.
            closeWebSocket();
            return;
        }
        m_connected = true;
        m_client.enterState(EWixoClientState::Connected);
        m_lastReceivedTick = GetTickCount();
        m_pingUnanswered = false;
        // The floor's clock is the time messages are under way on this connection, from nought.
        m_messageFloor.Start(m_floorBytesPerSecond, std::chrono::milliseconds(m_floorWindowMs),
                             MoxHttpd::CProgressFloor::Clock::time_point());
        m_floorDataBytes = 0;
        m_endedUnderFloor = false;
        startPingTimer();
        startClientInfoUpdateTimer(m_client.m_bootstrap.Manifest().ClientInfoUpdateIntervalSeconds);
    }
    m_client.notifyConnected();
}

void CWixoClientSession::onWebSocketConnectFailed()
{
    CScopedLock calls(m_client.m_handlerLock);
    std::string refusal;
    {
        CScopedLock lock(m_lock);
        MOX_CHECK_SEQUENCE(m_ioThread);
        m_client.noteIoThread();
        const MoxHttpd::CHttpResponse* answer = m_webSocket ? m_webSocket->GetHttpResponse() : nullptr;
        if (answer == nullptr || answer->GetStatusCode() != 403 || m_client.isStopping())
        {
            // A server that closed the connection of the last answer as the upgrade went out is
            // asked again on a new one (the bootstrap judges whether it may).
            const bool closedBeforeAnswer = m_webSocket && m_webSocket->ClosedBeforeAnswer();
            retireWebSocket();
            if (!closedBeforeAnswer || !m_client.m_bootstrap.SendUpgradeAgain())
                m_client.resetConnection(false);
            return;
        }
        refusal = answer->GetContent();
        retireWebSocket();
        m_client.reportFatalError();
    }
    m_client.notifyFatalError(refusal);
}

void CWixoClientSession::onWebSocketPingPong(const std::string&)
{
    CScopedLock lock(m_lock);
    MOX_CHECK_SEQUENCE(m_ioThread);
    m_lastReceivedTick = GetTickCount();
}

void CWixoClientSession::onWebSocketTextMessage(const std::string& text)
{
    CScopedLock calls(m_client.m_handlerLock);
    {
        CScopedLock lock(m_lock);
        MOX_CHECK_SEQUENCE(m_ioThread);
        m_lastReceivedTick = GetTickCount();
    }
    if (text == "Shutdown")
        m_client.notifyMessage(CWixoClient::MessageShutdown, std::string());
}

void CWixoClientSession::onWebSocketBinaryMessage(const std::string& data)
{
    CScopedLock calls(m_client.m_handlerLock);
    {
        CScopedLock lock(m_lock);
        MOX_CHECK_SEQUENCE(m_ioThread);
        m_lastReceivedTick = GetTickCount();
    }
    // The data stays the connection's, untouched, until this returns: the next frame is read only
    // then.
    m_client.notifyMessage(CWixoClient::MessageBinary, data);
}

void CWixoClientSession::onWebSocketClosed(bool clean, std::uint16_t code, const std::string& reason)
{
    MOX_WIXO_CLIENT_LOG("onWebSocketClosed", LogLevelCritical,
                        L"WIXO WebSocket closed, wasClean=%d, code=%d, reason='%S'", clean ? 1 : 0,
                        static_cast<int>(code), ServerTextForLog(reason));
    // A Stop that waits for this end (the stop event set below) goes on only once the handler has
    // heard of it.
    CScopedLock calls(m_client.m_handlerLock);
    {
        CScopedLock lock(m_lock);
        MOX_CHECK_SEQUENCE(m_ioThread);
        m_client.noteIoThread();
        retireWebSocket();
        // An unclean end keeps the manifest: the same server's WebSocket path is tried again after
        // 1 s. Not so after a message that did not move: that server is given up like one whose
        // answer was of no use.
        m_client.resetConnection(!clean && !m_endedUnderFloor);
    }
    m_client.notifyDisconnected();
}

void CWixoClientSession::startPingTimer()
{
    m_pingTimer.SetExpiresFromNow(CTimeSpan::FromMilliseconds(CWixoClient::kPingPeriodMs));
    m_pingTimer.AsyncWait(
        CDeadlineTimer::Handler(m_client.m_lifetime.Bind(this, &CWixoClientSession::onPingWaitComplete)));
}

void CWixoClientSession::onPingWaitComplete(std::uint32_t error, void*)
{
    if (error != 0)
        return;
    CScopedLock lock(m_lock);
    MOX_CHECK_SEQUENCE(m_ioThread);
    m_client.noteIoThread();
    if (m_client.isStopping() || !m_connected)
    {
        MOX_WIXO_CLIENT_LOG("onPingWaitComplete", LogLevelTrace, L"Ignoring timer, closed=%s, connected=%s",
                            BoolText(m_client.isStopping()), BoolText(m_connected));
        return;
    }
    // Unsigned arithmetic stays right across the tick counter's wrap.
    const std::uint32_t now = GetTickCount();
    // The bytes of a message still arriving count as received while it keeps to the floor: a large
    // message over a slow link is traffic, not silence, and one that only trickles is ended below.
    std::uint32_t heard = m_lastReceivedTick;
    const std::optional<MoxHttpd::WebSocket::CReceiveProgress> progress =
        m_webSocket ? m_webSocket->GetReceiveProgress() : std::nullopt;
    if (progress && now - progress->lastDataTick < now - heard)
        heard = progress->lastDataTick;
    if (progress && isMessageUnderFloor(*progress))
    {
        // Ended as a silent server is (logged with what was judged): messages it does not bring
        // count for nothing.
        m_endedUnderFloor = true;
        closeWebSocket();
        return;
    }
    const std::uint32_t elapsed = now - heard;
    // Heard at or after the ping went out: it was answered, or the server spoke meanwhile.
    if (m_pingUnanswered && elapsed <= now - m_pingSentTick)
        m_pingUnanswered = false;
    // The server is silent only once it has left a ping unanswered. A tick that finds the limit
    // passed with no ping out (this thread was held where the ping fell due) pings instead, and
    // the next tick judges.
    if (elapsed < CWixoClient::kCloseAfterMs || !m_pingUnanswered)
    {
        if (elapsed >= CWixoClient::kPingAfterMs)
        {
            MOX_WIXO_CLIENT_LOG("onPingWaitComplete", LogLevelTrace,
                                L"Sending ping message, last received message tick count=%d", static_cast<int>(heard));
            // Refused only once the connection is closing, whose end comes by itself.
            if (m_webSocket)
                (void)m_webSocket->SendPing(std::string());
            // Counted as out even if refused, so that no refusal keeps a connection for ever.
            if (!m_pingUnanswered)
            {
                m_pingUnanswered = true;
                m_pingSentTick = now;
            }
        }
        startPingTimer();
        return;
    }
    if (m_webSocket)
    {
        MOX_WIXO_CLIENT_LOG("onPingWaitComplete", LogLevelNetwork,
                            L"Closing connection since no messages were received in the last %d ms",
                            static_cast<int>(elapsed));
        closeWebSocket();
    }
}

bool CWixoClientSession::isMessageUnderFloor(const MoxHttpd::WebSocket::CReceiveProgress& progress)
{
    const std::uint64_t arrived = progress.dataBytes - m_floorDataBytes;
    m_floorDataBytes = progress.dataBytes;
    if (!m_messageFloor.IsRunning())
        return false; // no floor set
    // The windows run on the time messages are under way, across messages: between them the
    // server owes none (the keep-alive alone watches it), and a message that ends within a window
    // is judged with the ones after it.
    m_messageFloor.Add(arrived);
    const MoxHttpd::CProgressFloor::Clock::time_point underWay{std::chrono::milliseconds(progress.underWayMs)};
    if (!m_messageFloor.IsUnder(underWay))
    {
        // Where the window stands at each tick that finds messages moving: with the close's line,
        // the log shows which tick judged a window, and that none found it whole before.
        if (progress.messageUnderWay || arrived != 0)
            MOX_WIXO_CLIENT_LOG("onPingWaitComplete", LogLevelTrace,
                                L"Messages under way for %d ms, their window of the floor from %d ms holding %d bytes",
                                static_cast<long long>(progress.underWayMs),
                                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           m_messageFloor.WindowStart().time_since_epoch())
                                                           .count()),
                                static_cast<long long>(m_messageFloor.WindowBytes()));
        return false;
    }
    MOX_WIXO_CLIENT_LOG(
        "onPingWaitComplete", LogLevelNetwork,
        L"Closing connection since the messages under way brought %d bytes in %d ms, under the floor of %d bytes "
        L"per second",
        static_cast<long long>(m_messageFloor.WindowBytes()),
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(underWay - m_messageFloor.WindowStart()).count()),
        static_cast<int>(m_messageFloor.Rate()));
    return true;
}

void CWixoClientSession::startClientInfoUpdateTimer(std::int32_t seconds)
{
    if (seconds < 1)
        seconds = g_updatePeriodSeconds.load();
    else
        g_updatePeriodSeconds.store(seconds);
    m_updateTimer.SetExpiresFromNow(CTimeSpan::FromSeconds(seconds));
    m_updateTimer.AsyncWait(
        CDeadlineTimer::Handler(m_client.m_lifetime.Bind(this, &CWixoClientSession::onClientInfoUpdateWaitComplete)));
}

void CWixoClientSession::onClientInfoUpdateWaitComplete(std::uint32_t error, void*)
{
    if (error != 0)
        return;
    Protobuf::Command command;
    Protobuf::UpdateClientInfoCommand* update = SetCommand<Protobuf::UpdateClientInfoCommand>(command);
    if (CMachineInformation* machine = CMachineInformation::GetInstance())
    {
        update->set_hard_disk_free_space_mb(static_cast<double>(machine->GetDiskFreeSpaceMB()));
        update->set_physical_memory_free_mb(static_cast<double>(machine->GetPhysicalMemoryFreeMB()));
    }
    else
    {
        update->set_hard_disk_free_space_mb(0);
        update->set_physical_memory_free_mb(0);
    }
    update->set_timestamp(static_cast<std::int64_t>(CDateTime::Now().Value()));

    CScopedLock lock(m_lock);
    MOX_CHECK_SEQUENCE(m_ioThread);
    m_client.noteIoThread();
    update->set_station_id(m_client.m_bootstrap.ClientInfo().StationID);
    // Refused only once the connection is closing; the next one posts the information anew.
    if (m_webSocket)
        (void)m_webSocket->SendBinary(SerializeCommand(command), false);
    // Re-armed only while the connection lasts, so a cancel by Stop or a failure stays a cancel.
    if (m_connected && !m_client.isStopping())
        startClientInfoUpdateTimer(0);
}

void CWixoClientSession::closeWebSocket()
{
    if (m_webSocket)
        m_webSocket->Close(1000, std::string());
}

void CWixoClientSession::retireWebSocket()
{
    m_client.retire(nullptr, nullptr, std::move(m_webSocket));
}

} // namespace MoxWixo
