// The WIXO client itself: start and Stop, the failure step with its reconnect timer, the refusal,
// and the retiring of what a completion chain still uses. The connect, the POST, the manifest and
// the downloads are the bootstrap's (WixoClientBootstrap.cpp), the WebSocket connection is the
// session's (WixoClientSession.cpp).

#include "MoxWIXO/Client/WixoClient.h"

#include "MoxWIXO/Client/WixoClientLog.h"
#include "MoxWIXO/Client/WixoServerText.h"

#include "MoxHttpd/WebSocket/WebSocketClient.h"
#include "net/IoService.h"
#include "net/MoxSocket.h"
#include "net/NetworkStream.h"

namespace MoxWixo
{

namespace
{

const CTimeSpan kRetryDelay = CTimeSpan::FromSeconds(5);     // after a failure or a clean close
const CTimeSpan kReconnectDelay = CTimeSpan::FromSeconds(1); // after a WebSocket lost uncleanly

} // namespace

// A socket, stream or WebSocket client on its way out: deleted by the I/O service after the
// completion chain that retired it has unwound.
struct CWixoClient::CRetired
{
    std::unique_ptr<CMoxTcpSocket> socket;
    std::unique_ptr<IMoxNetworkStream> stream;
    std::unique_ptr<MoxHttpd::WebSocket::CWebSocketClient> webSocket;

    static void Delete(void* context) { delete static_cast<CRetired*>(context); }
};

CWixoClient::CWixoClient(IIoService* service)
    : m_service(service), m_reconnectTimer(service), m_bootstrap(*this, service), m_session(*this, service)
{}

CWixoClient::~CWixoClient()
{
    Stop();
    // Completions that still come are dropped from here on; one running now ends first (it takes
    // the lock, which is free here).
    m_lifetime.Revoke();
    CScopedLock lock(m_lock);
    m_reconnectTimer.Cancel();
    m_session.CancelTimers();
    m_session.Release();
    m_bootstrap.Release();
    m_graveyard.clear();
}

bool CWixoClient::Start(const CWixoClientInfo& information, const std::vector<MoxSockAddr>& servers,
                        IWixoClientHandler* handler)
{
    if (servers.empty())
        return false;
    CScopedLock lock(m_lock);
    // A Stop under way on another thread would let go of what this Start sets up.
    if (!m_stopping || m_stopUnderWay)
        return false;
    std::unique_ptr<CMoxTcpSocket> socket =
        m_bootstrap.asyncConnect(information.IpAddress, servers[m_serverIndex % servers.size()]);
    if (!socket)
        return false;
    m_handler = handler;
    m_bootstrap.ClientInfo() = information;
    m_servers = servers;
    m_bootstrap.HoldSocket(std::move(socket));
    m_stopEvent.Reset();
    m_stopping = false;
    enterState(EState::Connecting);
    return true;
}

void CWixoClient::Stop()
{
    bool wait = false;
    bool joining = false;
    bool onIo = false;
    std::uint64_t number = 0;
    {
        CScopedLock lock(m_lock);
        if (m_stopUnderWay)
        {
            joining = true;
            onIo = onIoThread();
        }
        else
        {
            if (m_stopping)
                return;
            m_stopping = true;
            m_stopUnderWay = true;
            number = ++m_stopNumber;
            (void)m_stopEnded.Reset();
            m_reconnectTimer.Cancel();
            m_session.CancelTimers();
            bool closing = m_bootstrap.CloseConnection();
            if (m_session.Close())
                closing = true;
            // The closing ends through completions on the I/O thread, which set the stop event; on
            // that thread nobody else could set it.
            wait = closing && !onIoThread() && !m_stopEvent.HasError();
        }
    }
    if (joining)
    {
        if (onIo)
        {
            // The Stop under way is on another thread, waiting for the closing to wind down or for
            // the handler lock, and both come only through this thread, which is inside a step of
            // its own (a handler's call that stops the client, an accepted installation): so this
            // one ends the stop itself and releases that wait. The step holds the handler lock
            // already.
            CScopedLock calls(m_handlerLock);
            CScopedLock lock(m_lock);
            if (m_stopUnderWay)
                finishStop();
            (void)m_stopEvent.Set();
            return;
        }
        // Another thread's Stop is under way: this one returns once that one has, and once a step
        // that may still be calling the handler (one that stopped the client from inside) is over.
        (void)m_stopEnded.Wait(CWaitHandle::kInfinite);
        CScopedLock calls(m_handlerLock);
        return;
    }
    // Handlers are called with the client's lock released, so it is free here even for a Stop
    // from inside one: the completions that end the closing take it meanwhile on the I/O thread.
    // A wait that runs out is logged: the station goes on without the connection's end, which
    // comes (or not) on the I/O thread later.
    if (wait && !m_stopEvent.Wait(kStopWaitMs))
        MOX_WIXO_CLIENT_LOG("Stop", LogLevelNetwork,
                            L"The connection did not wind down within %d ms of the close; stopping without its end",
                            static_cast<int>(kStopWaitMs));

    // A step that calls the handler ends first (on the I/O thread, Stop from inside a handler
    // holds this already): none is under way once Stop has returned, nor calls the handler again.
    CScopedLock calls(m_handlerLock);
    CScopedLock lock(m_lock);
    // Unless a Stop on the I/O thread has ended this one meanwhile.
    if (m_stopUnderWay && m_stopNumber == number)
        finishStop();
}

void CWixoClient::finishStop()
{
    m_servers.clear();
    m_serverIndex = 0;
    m_bootstrap.Retire();
    m_handler = nullptr;
    enterState(EState::Stopped);
    m_stopUnderWay = false;
    (void)m_stopEnded.Set();
}

bool CWixoClient::Send(int kind, const std::string& data)
{
    CScopedLock lock(m_lock);
    return m_session.Send(kind, data);
}

CWixoClient::EState CWixoClient::GetState()
{
    CScopedLock lock(m_lock);
    return m_state.Get();
}

void CWixoClient::SetIdleTimeout(std::uint32_t milliseconds)
{
    CScopedLock lock(m_lock);
    m_bootstrap.SetIdleTimeout(milliseconds);
}

void CWixoClient::SetProgressFloor(std::uint32_t bytesPerSecond, std::uint32_t windowMs)
{
    CScopedLock lock(m_lock);
    m_bootstrap.SetProgressFloor(bytesPerSecond, windowMs);
    m_session.SetProgressFloor(bytesPerSecond, windowMs);
}

std::int32_t CWixoClient::GetUpdatePeriodSeconds()
{
    return CWixoClientSession::GetUpdatePeriodSeconds();
}

void CWixoClient::enterState(EState state)
{
    m_lock.AssertHeld();
    m_state.Move(state);
}

void CWixoClient::resetConnection(bool keepManifest)
{
    m_lock.AssertHeld();
    if (!keepManifest)
        m_bootstrap.Manifest().Clear();
    m_session.EndTimers();
    // The abandoned attempt's connection is closed now rather than when the next one replaces it.
    m_bootstrap.RetireConnection();
    if (m_stopping)
    {
        enterState(EState::Stopped);
        m_stopEvent.Set();
        return;
    }
    startReconnectTimer(keepManifest ? kReconnectDelay : kRetryDelay);
}

void CWixoClient::startReconnectTimer(CTimeSpan delay)
{
    MOX_WIXO_CLIENT_LOG("startReconnectTimer", LogLevelNetwork, L"Next attempt in %d ms",
                        static_cast<long long>(delay.TotalMilliseconds()));
    enterState(EState::Waiting);
    m_reconnectTimer.SetExpiresFromNow(delay);
    m_reconnectTimer.AsyncWait(CDeadlineTimer::Handler(m_lifetime.Bind(this, &CWixoClient::onReconnectWaitComplete)));
}

void CWixoClient::onReconnectWaitComplete(std::uint32_t error, void*)
{
    if (error != 0)
        return;
    CScopedLock lock(m_lock);
    noteIoThread();
    if (m_stopping || m_servers.empty())
        return;
    // Only the same server can take up a WebSocket path it handed out.
    if (m_bootstrap.Manifest().WebSocketUri.empty())
        m_serverIndex = m_serverIndex + 1 >= m_servers.size() ? 0 : m_serverIndex + 1;
    std::unique_ptr<CMoxTcpSocket> socket =
        m_bootstrap.asyncConnect(m_bootstrap.ClientInfo().IpAddress, m_servers[m_serverIndex]);
    if (!socket)
    {
        startReconnectTimer(kRetryDelay);
        return;
    }
    m_bootstrap.HoldSocket(std::move(socket));
    enterState(EState::Connecting);
}

void CWixoClient::reportFatalError()
{
    m_lock.AssertHeld();
    m_session.EndTimers();
    m_bootstrap.RetireConnection();
    enterState(EState::Refused);
}

IWixoClientHandler* CWixoClient::handlerForCall()
{
    m_handlerLock.AssertHeld();
    CScopedLock lock(m_lock);
    return m_handler;
}

void CWixoClient::notifyManifestReceived(const CWixoClientManifest& manifest)
{
    if (IWixoClientHandler* handler = handlerForCall())
        handler->OnManifestReceived(this, manifest);
}

void CWixoClient::notifyConnected()
{
    if (IWixoClientHandler* handler = handlerForCall())
        handler->OnConnected(this);
}

void CWixoClient::notifyDisconnected()
{
    if (IWixoClientHandler* handler = handlerForCall())
        handler->OnDisconnected(this);
}

void CWixoClient::notifyFatalError(const std::string& body)
{
    if (IWixoClientHandler* handler = handlerForCall())
        handler->OnFatalError(this, body.substr(0, kMaxFatalBodyBytes));
}

void CWixoClient::notifyMessage(int kind, const std::string& data)
{
    if (IWixoClientHandler* handler = handlerForCall())
        handler->OnMessageReceived(this, kind, data);
}

bool CWixoClient::notifyClientInstallReceived(const std::string& installation)
{
    IWixoClientHandler* handler = handlerForCall();
    return handler != nullptr && handler->OnClientInstallRecived(this, installation);
}

void CWixoClient::retire(std::unique_ptr<CMoxTcpSocket> socket, std::unique_ptr<IMoxNetworkStream> stream,
                         std::unique_ptr<MoxHttpd::WebSocket::CWebSocketClient> webSocket)
{
    m_lock.AssertHeld();
    if (!socket && !stream && !webSocket)
        return;
    auto retired = std::make_unique<CRetired>();
    retired->socket = std::move(socket);
    retired->stream = std::move(stream);
    retired->webSocket = std::move(webSocket);
    if (m_service->Dispatch(IIoService::DispatchHandler(&CRetired::Delete), retired.get()))
        retired.release();
    else
        m_graveyard.push_back(std::move(retired));
}

void CWixoClient::noteIoThread()
{
    m_lock.AssertHeld();
    m_ioThread = std::this_thread::get_id();
}

bool CWixoClient::onIoThread() const
{
    return m_ioThread == std::this_thread::get_id();
}

bool CWixoClient::isStopping() const
{
    m_lock.AssertHeld();
    return m_stopping;
}

} // namespace MoxWixo
