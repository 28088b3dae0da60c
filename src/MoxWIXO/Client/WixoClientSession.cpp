// The WIXO client's WebSocket connection: the upgrade at the end of the bootstrap, messages both
// ways, the keep-alive and update timers, the end of the connection with its reconnect, and Stop.

#include "MoxWIXO/Client/WixoClient.h"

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

namespace MoxWixo {

namespace {

// Shared by every client and kept across connections; changed only by a manifest that gives an
// interval of 1 s or more.
std::atomic<std::int32_t> g_updatePeriodSeconds{CWixoClient::kDefaultUpdateSeconds};

const char* BoolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

std::int32_t CWixoClient::GetUpdatePeriodSeconds()
{
    return g_updatePeriodSeconds.load();
}

bool CWixoClient::Send(int kind, const std::string& data)
{
    CScopedLock lock(m_lock);
    if (!m_webSocket)
        return false;
    switch (kind)
    {
    case MessagePing:
        return m_webSocket->SendPing(std::string());
    case MessagePong:
        return m_webSocket->SendPong(std::string());
    case MessageBinary:
        return m_webSocket->SendBinary(data, false);
    case MessageShutdown:
        return m_webSocket->SendText("Shutdown", false);
    default:
        return false;
    }
}

void CWixoClient::Stop()
{
    bool wait = false;
    {
        CScopedLock lock(m_lock);
        if (m_stopping)
            return;
        m_stopping = true;
        m_reconnectTimer.Cancel();
        m_pingTimer.Cancel();
        m_updateTimer.Cancel();
        bool closing = false;
        if (m_socket)
        {
            m_socket->Close();
            closing = true;
        }
        if (m_stream)
        {
            m_stream->Close();
            closing = true;
        }
        if (m_webSocket)
        {
            closeWebSocket();
            closing = true;
        }
        // The closing ends through completions on the I/O thread, which set the stop event; on
        // that thread nobody else could set it.
        wait = closing && !onIoThread() && !m_stopEvent.HasError();
    }
    // Called from a handler, the lock is still held once here; the completions wait for it.
    if (wait)
        m_stopEvent.Wait(kStopWaitMs);

    CScopedLock lock(m_lock);
    m_servers.clear();
    m_serverIndex = 0;
    retire(std::move(m_socket), std::move(m_stream), nullptr);
    m_handler = nullptr;
    m_state = EState::Stopped;
}

bool CWixoClient::openWebSocket()
{
    retireWebSocket();
    m_state = EState::Upgrading;
    m_webSocket = std::make_unique<MoxHttpd::WebSocket::CWebSocketClient>(m_service);
    using Client = MoxHttpd::WebSocket::CWebSocketClient;
    m_webSocket->EnablePerMessageDeflate(true);
    m_webSocket->SetConnectedHandler(Client::ConnectedHandler(this, &CWixoClient::onWebSocketConnected));
    m_webSocket->SetConnectFailedHandler(Client::ConnectFailedHandler(this, &CWixoClient::onWebSocketConnectFailed));
    m_webSocket->SetPingHandler(Client::MessageHandler(this, &CWixoClient::onWebSocketPingPong));
    m_webSocket->SetPongHandler(Client::MessageHandler(this, &CWixoClient::onWebSocketPingPong));
    m_webSocket->SetTextMessageHandler(Client::MessageHandler(this, &CWixoClient::onWebSocketTextMessage));
    m_webSocket->SetBinaryMessageHandler(Client::MessageHandler(this, &CWixoClient::onWebSocketBinaryMessage));
    m_webSocket->SetClosedHandler(Client::ClosedHandler(this, &CWixoClient::onWebSocketClosed));
    if (!m_webSocket->AsyncOpen(std::move(m_stream), m_manifest.WebSocketUri, kSubProtocol))
    {
        MOX_LOG(LogLevelNetwork, L"Failed to initiate HTTP request");
        retireWebSocket();
        resetConnection(false);
        return false;
    }
    return true;
}

void CWixoClient::onWebSocketConnected()
{
    CScopedLock lock(m_lock);
    noteIoThread();
    if (m_stopping)
    {
        // Stop came while the upgrade was answered: close what has just opened.
        closeWebSocket();
        return;
    }
    m_connected = true;
    m_state = EState::Connected;
    m_lastReceivedTick = GetTickCount();
    startPingTimer();
    startClientInfoUpdateTimer(m_manifest.ClientInfoUpdateIntervalSeconds);
    if (m_handler != nullptr)
        m_handler->OnConnected(this);
}

void CWixoClient::onWebSocketConnectFailed()
{
    CScopedLock lock(m_lock);
    noteIoThread();
    const MoxHttpd::CHttpResponse* answer = m_webSocket ? m_webSocket->GetHttpResponse() : nullptr;
    if (answer != nullptr && answer->GetStatusCode() == 403 && !m_stopping)
    {
        const std::string body = answer->GetContent();
        retireWebSocket();
        reportFatalError(body);
        return;
    }
    retireWebSocket();
    resetConnection(false);
}

void CWixoClient::onWebSocketPingPong(const std::string&)
{
    CScopedLock lock(m_lock);
    m_lastReceivedTick = GetTickCount();
}

void CWixoClient::onWebSocketTextMessage(const std::string& text)
{
    CScopedLock lock(m_lock);
    m_lastReceivedTick = GetTickCount();
    if (text == "Shutdown" && m_handler != nullptr)
        m_handler->OnMessageReceived(this, MessageShutdown, std::string());
}

void CWixoClient::onWebSocketBinaryMessage(const std::string& data)
{
    CScopedLock lock(m_lock);
    m_lastReceivedTick = GetTickCount();
    if (m_handler != nullptr)
        m_handler->OnMessageReceived(this, MessageBinary, data);
}

void CWixoClient::onWebSocketClosed(bool clean, std::uint16_t code, const std::string& reason)
{
    MOX_LOG(LogLevelCritical, L"WIXO WebSocket closed, wasClean=%d, code=%d, reason='%S'", clean ? 1 : 0,
            static_cast<int>(code), ServerTextForLog(reason));
    CScopedLock lock(m_lock);
    noteIoThread();
    retireWebSocket();
    // An unclean end keeps the manifest: the same server's WebSocket path is tried again after 1 s.
    resetConnection(!clean);
    if (m_handler != nullptr)
        m_handler->OnDisconnected(this);
}

void CWixoClient::startPingTimer()
{
    m_pingTimer.SetExpiresFromNow(CTimeSpan::FromMilliseconds(kPingPeriodMs));
    m_pingTimer.AsyncWait(CDeadlineTimer::Handler(this, &CWixoClient::onPingWaitComplete));
}

void CWixoClient::onPingWaitComplete(std::uint32_t error, void*)
{
    if (error != 0)
        return;
    CScopedLock lock(m_lock);
    noteIoThread();
    if (m_stopping || !m_connected)
    {
        MOX_LOG(LogLevelTrace, L"Ignoring timer, closed=%s, connected=%s", BoolText(m_stopping), BoolText(m_connected));
        return;
    }
    // Unsigned arithmetic stays right across the tick counter's wrap.
    const std::uint32_t elapsed = GetTickCount() - m_lastReceivedTick;
    if (elapsed < kCloseAfterMs)
    {
        if (elapsed >= kPingAfterMs)
        {
            MOX_LOG(LogLevelTrace, L"Sending ping message, last received message tick count=%d",
                    static_cast<int>(m_lastReceivedTick));
            if (m_webSocket)
                m_webSocket->SendPing(std::string());
        }
        startPingTimer();
        return;
    }
    if (m_webSocket)
    {
        MOX_LOG(LogLevelNetwork, L"Closing connection since no messages were received in the last %d ms",
                static_cast<int>(elapsed));
        closeWebSocket();
    }
}

void CWixoClient::startClientInfoUpdateTimer(std::int32_t seconds)
{
    if (seconds < 1)
        seconds = g_updatePeriodSeconds.load();
    else
        g_updatePeriodSeconds.store(seconds);
    m_updateTimer.SetExpiresFromNow(CTimeSpan::FromSeconds(seconds));
    m_updateTimer.AsyncWait(CDeadlineTimer::Handler(this, &CWixoClient::onClientInfoUpdateWaitComplete));
}

void CWixoClient::onClientInfoUpdateWaitComplete(std::uint32_t error, void*)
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
    noteIoThread();
    update->set_station_id(m_clientInfo.StationID);
    if (m_webSocket)
        m_webSocket->SendBinary(SerializeCommand(command), false);
    // Re-armed only while the connection lasts, so a cancel by Stop or a failure stays a cancel.
    if (m_connected && !m_stopping)
        startClientInfoUpdateTimer(0);
}

void CWixoClient::closeWebSocket()
{
    if (m_webSocket)
        m_webSocket->Close(1000, std::string());
}

void CWixoClient::retireWebSocket()
{
    retire(nullptr, nullptr, std::move(m_webSocket));
}

} // namespace MoxWixo
