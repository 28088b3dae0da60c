#include "MoxHttpd/WebSocket/WebSocketClient.h"

#include "MoxHttpd/HttpClient.h"
#include "MoxHttpd/HttpRequest.h"
#include "MoxHttpd/HttpResponse.h"
#include "MoxHttpd/WebSocket/Connection.h"
#include "MoxHttpd/WebSocket/WebSocketHandshake.h"
#include "MoxLogManager/LogMessage.h"
#include "common/CriticalSection.h"
#include "common/StringUtils.h"
#include "common/WeakReference.h"
#include "net/MoxSocket.h"
#include "net/MoxTcpStream.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace MoxHttpd::WebSocket
{

class CWebSocketClient::Impl : public CConnection::IHandler
{
public:
    explicit Impl(IIoService* service) : m_service(service) {}
    // A connect completion that comes after this is dropped.
    ~Impl() override { m_lifetime.Revoke(); }

    bool AsyncOpen(std::unique_ptr<IMoxNetworkStream> stream, const std::string& path, const std::string& subProtocol);
    bool AsyncConnect(const std::wstring& address, uint16_t port, const std::string& path,
                      const std::string& subProtocol);

    template <class Operation>
    bool Send(Operation send)
    {
        CScopedLock lock(m_lock);
        return m_connection && send(*m_connection);
    }

    // CConnection::IHandler, called without the connection's lock and without ours.
    void OnPing(CConnection* connection, const std::string& payload) override;
    void OnPong(CConnection* connection, const std::string& payload) override;
    void OnTextMessage(CConnection* connection, const std::string& text) override;
    void OnBinaryMessage(CConnection* connection, const std::string& data) override;
    void OnClose(CConnection* connection, uint16_t code, const std::string& reason) override;
    void OnClosed(CConnection* connection, bool wasClean, uint16_t code, const std::string& reason) override;

    CCriticalSection m_lock;
    IIoService* const m_service;
    MoxSockAddr m_localAddress GUARDED_BY(m_lock);
    MoxSockAddr m_remoteAddress GUARDED_BY(m_lock);
    std::unique_ptr<CMoxTcpSocket> m_socket GUARDED_BY(m_lock);     // on our own connect path, until it is connected
    std::unique_ptr<IMoxNetworkStream> m_stream GUARDED_BY(m_lock); // until the frame stream takes it
    CHttpClient m_httpClient GUARDED_BY(m_lock);
    std::unique_ptr<CHttpResponse> m_upgradeResponse GUARDED_BY(m_lock);
    std::string m_path GUARDED_BY(m_lock);
    std::string m_subProtocol GUARDED_BY(m_lock);
    bool m_deflateOffer GUARDED_BY(m_lock) = false;
    bool m_started GUARDED_BY(m_lock) = false; // AsyncOpen or AsyncConnect started the one attempt
    std::unique_ptr<CConnection> m_connection GUARDED_BY(m_lock);
    // Binds the socket's connect completion, which may come after this object has gone.
    CWeakToken m_lifetime;

    // Set before the attempt starts and only read from then on, without the lock.
    ConnectedHandler m_connectedHandler;
    ConnectFailedHandler m_connectFailedHandler;
    MessageHandler m_textMessageHandler;
    MessageHandler m_binaryMessageHandler;
    MessageHandler m_pingHandler;
    MessageHandler m_pongHandler;
    ClosedHandler m_closedHandler;

private:
    bool asyncHttpGet() REQUIRES(m_lock);
    bool asyncConnect() REQUIRES(m_lock);
    void onHttpGetComplete(uint32_t error, const CHttpResponse* response, void* context);
    void onConnectComplete(uint32_t error, void* context);
    // Checks the answer and opens the connection; false when the handshake failed.
    bool completeHandshake(uint32_t error, const CHttpResponse* response, const CHttpRequest& request) REQUIRES(m_lock);
    // The connect-failed handler as the last act of a failed start: the client may be gone after.
    void reportConnectFailed();

    static void callHandler(const MessageHandler& handler, const std::string& payload)
    {
        if (!handler.IsEmpty())
            handler(payload);
    }
};

bool CWebSocketClient::Impl::AsyncOpen(std::unique_ptr<IMoxNetworkStream> stream, const std::string& path,
                                       const std::string& subProtocol)
{
    if (!stream)
        return false;
    CScopedLock lock(m_lock);
    // One attempt per client: a second start would pull the stream from under the first.
    if (m_started)
        return false;
    m_stream = std::move(stream);
    m_remoteAddress.Clear();
    // Without a peer address (reported) the Host header stays empty, as it always has.
    if (CMoxTcpSocket* socket = m_stream->GetSocket())
        (void)socket->GetSocketPeerAddress(&m_remoteAddress);
    m_path = path;
    m_subProtocol = subProtocol;
    m_started = asyncHttpGet();
    return m_started;
}

bool CWebSocketClient::Impl::asyncHttpGet()
{
    auto request = MakeUpgradeRequest(m_path, WideToUtf8(m_remoteAddress.ToString(true)), MakeWebSocketKey(),
                                      m_subProtocol, m_deflateOffer);
    if (!m_httpClient.AsyncSendRequest(*request, m_stream.get(),
                                       CHttpClient::CompletionHandler(this, &Impl::onHttpGetComplete), request.get()))
    {
        MOX_LOG(LogLevelNetwork, L"Failed to initiate HTTP request");
        return false;
    }
    request.release(); // the completion deletes it
    return true;
}

void CWebSocketClient::Impl::onHttpGetComplete(uint32_t error, const CHttpResponse* response, void* context)
{
    std::unique_ptr<CHttpRequest> request(static_cast<CHttpRequest*>(context));
    bool opened;
    {
        CScopedLock lock(m_lock);
        opened = completeHandshake(error, response, *request);
    }
    if (!opened)
    {
        reportConnectFailed();
        return;
    }
    const ConnectedHandler connected = m_connectedHandler;
    if (!connected.IsEmpty())
        connected();
}

bool CWebSocketClient::Impl::completeHandshake(uint32_t error, const CHttpResponse* response,
                                               const CHttpRequest& request)
{
    if (error != 0 || response == nullptr)
    {
        MOX_LOG(LogLevelNetwork, L"Request failed, error=%#x", error);
        return false;
    }
    try
    {
        m_upgradeResponse = std::make_unique<CHttpResponse>(*response);
    }
    catch (const std::exception&)
    {
        m_upgradeResponse.reset();
    }
    if (response->GetStatusCode() != 101)
    {
        MOX_LOG(LogLevelNetwork, L"Request failed, status=%d", response->GetStatusCode());
        return false;
    }
    if (!AreUpgradeHeadersValid(request, *response))
    {
        MOX_LOG(LogLevelNetwork, L"Bad response headers");
        return false;
    }
    // An extension answer we cannot honour fails now: running uncompressed would end at the
    // first compressed frame (RFC 6455 §9.1, RFC 7692 §7).
    bool deflate = false;
    CPerMessageDeflateOptions options;
    if (!ReadExtensionAnswer(*response, m_deflateOffer, deflate, options))
    {
        MOX_LOG(LogLevelNetwork, L"Bad response headers");
        return false;
    }
    std::unique_ptr<IPerMessageCompressionExtension> extension;
    if (deflate)
        extension = std::make_unique<CPerMessageDeflate>(options, false, kClientCompressionThreshold);

    // Frames the server sent right behind its answer are the frame stream's first bytes.
    auto frameStream = std::make_unique<CConnection::FrameStream>(std::move(m_stream));
    const std::string early = m_httpClient.TakeReceivedBytes();
    frameStream->GetCodec().Append(early.data(), early.size());

    m_connection = std::make_unique<CConnection>(std::move(frameStream), std::move(extension));
    if (!m_connection->Open(false, this))
    {
        MOX_LOG(LogLevelNetwork, L"Failed to open websocket connection");
        m_connection.reset();
        return false;
    }
    return true;
}

void CWebSocketClient::Impl::reportConnectFailed()
{
    const ConnectFailedHandler failed = m_connectFailedHandler;
    if (!failed.IsEmpty())
        failed();
}

bool CWebSocketClient::Impl::AsyncConnect(const std::wstring& address, uint16_t port, const std::string& path,
                                          const std::string& subProtocol)
{
    CScopedLock lock(m_lock);
    if (m_started)
        return false;
    m_remoteAddress = MoxSockAddr(address);
    if (m_remoteAddress.GetFamily() != AF_INET)
        return false;
    (void)m_remoteAddress.SetPort(port); // an IPv4 address has a port
    m_path = path;
    m_subProtocol = subProtocol;
    m_started = asyncConnect();
    return m_started;
}

bool CWebSocketClient::Impl::asyncConnect()
{
    auto socket = std::make_unique<CMoxTcpSocket>(m_remoteAddress);
    if (!socket->CreateSocket(m_remoteAddress.GetFamily(), SOCK_STREAM, IPPROTO_TCP, 0, 32768, 32768) ||
        !socket->AttachIoService(m_service))
    {
        MOX_LOG(LogLevelNetwork, L"Failed to create socket");
        return false;
    }
    if (m_localAddress.GetFamily() != 0 && !socket->Bind(m_localAddress))
    {
        MOX_LOG(LogLevelNetwork, L"Failed to bind socket to %s", m_localAddress.ToString(false));
        return false;
    }
    MOX_LOG(LogLevelNetwork, L"Initiating connection with server '%s'", m_remoteAddress.ToString(true));
    if (!socket->AsyncConnect(m_remoteAddress,
                              CMoxSocket::ConnectHandler(m_lifetime.Bind(this, &Impl::onConnectComplete)), nullptr))
    {
        MOX_LOG(LogLevelNetwork, L"Failed to initiate connect");
        return false;
    }
    m_socket = std::move(socket);
    return true;
}

void CWebSocketClient::Impl::onConnectComplete(uint32_t error, void*)
{
    bool started = false;
    {
        CScopedLock lock(m_lock);
        std::unique_ptr<CMoxTcpSocket> socket = std::move(m_socket);
        if (error != 0 || !socket)
        {
            MOX_LOG(LogLevelNetwork, L"Connect failed, error=%#x", error);
        }
        else
        {
            MOX_LOG(LogLevelNetwork, L"Connected to %s, local address %s", socket->GetSocketPeerAddressString(true),
                    socket->GetSocketAddressString(true));
            m_stream = CMoxTcpStream::Create(std::move(socket));
            started = m_stream && asyncHttpGet();
        }
    }
    if (!started)
        reportConnectFailed();
}

void CWebSocketClient::Impl::OnPing(CConnection* connection, const std::string& payload)
{
    // RFC 6455 §5.5.3: a pong carries the ping's payload. Refused once the close has begun, when
    // no pong is owed any more.
    (void)connection->SendPong(payload);
    callHandler(m_pingHandler, payload);
}

void CWebSocketClient::Impl::OnPong(CConnection*, const std::string& payload)
{
    callHandler(m_pongHandler, payload);
}

void CWebSocketClient::Impl::OnTextMessage(CConnection*, const std::string& text)
{
    callHandler(m_textMessageHandler, text);
}

void CWebSocketClient::Impl::OnBinaryMessage(CConnection*, const std::string& data)
{
    callHandler(m_binaryMessageHandler, data);
}

void CWebSocketClient::Impl::OnClose(CConnection*, uint16_t, const std::string&)
{
    // The connection echoes the close itself.
}

void CWebSocketClient::Impl::OnClosed(CConnection*, bool wasClean, uint16_t code, const std::string& reason)
{
    // The handler may destroy the client, and with it this object and the reason's owner.
    const ClosedHandler closed = m_closedHandler;
    if (!closed.IsEmpty())
        closed(wasClean, code, reason);
}

CWebSocketClient::CWebSocketClient(IIoService* service) : m_impl(std::make_unique<Impl>(service)) {}

CWebSocketClient::~CWebSocketClient() = default;

void CWebSocketClient::SetConnectedHandler(const ConnectedHandler& handler)
{
    m_impl->m_connectedHandler = handler;
}

void CWebSocketClient::SetConnectFailedHandler(const ConnectFailedHandler& handler)
{
    m_impl->m_connectFailedHandler = handler;
}

void CWebSocketClient::SetTextMessageHandler(const MessageHandler& handler)
{
    m_impl->m_textMessageHandler = handler;
}

void CWebSocketClient::SetBinaryMessageHandler(const MessageHandler& handler)
{
    m_impl->m_binaryMessageHandler = handler;
}

void CWebSocketClient::SetPingHandler(const MessageHandler& handler)
{
    m_impl->m_pingHandler = handler;
}

void CWebSocketClient::SetPongHandler(const MessageHandler& handler)
{
    m_impl->m_pongHandler = handler;
}

void CWebSocketClient::SetClosedHandler(const ClosedHandler& handler)
{
    m_impl->m_closedHandler = handler;
}

void CWebSocketClient::EnablePerMessageDeflate(bool enable)
{
    CScopedLock lock(m_impl->m_lock);
    m_impl->m_deflateOffer = enable;
}

bool CWebSocketClient::IsPerMessageDeflateEnabled() const
{
    CScopedLock lock(m_impl->m_lock);
    return m_impl->m_deflateOffer;
}

bool CWebSocketClient::AsyncOpen(std::unique_ptr<IMoxNetworkStream> stream, const std::string& path,
                                 const std::string& subProtocol)
{
    return m_impl->AsyncOpen(std::move(stream), path, subProtocol);
}

bool CWebSocketClient::SendBinary(const std::string& data, bool uncompressed)
{
    return m_impl->Send([&](CConnection& c) { return c.SendBinary(data, uncompressed); });
}

bool CWebSocketClient::SendText(const std::string& text, bool uncompressed)
{
    return m_impl->Send([&](CConnection& c) { return c.SendText(text, uncompressed); });
}

bool CWebSocketClient::SendPing(const std::string& payload)
{
    return m_impl->Send([&](CConnection& c) { return c.SendPing(payload); });
}

bool CWebSocketClient::SendPong(const std::string& payload)
{
    return m_impl->Send([&](CConnection& c) { return c.SendPong(payload); });
}

void CWebSocketClient::Close(uint16_t code, const std::string& reason)
{
    CScopedLock lock(m_impl->m_lock);
    if (m_impl->m_connection)
    {
        // Refused once the close has begun (nothing more to start) or for a code that may not be
        // sent; the caller hears the end through the closed handler either way.
        (void)m_impl->m_connection->Close(code, reason, 1000);
        return;
    }
    // Before the handshake there is no close to send: the attempt is ended by closing what it
    // runs on, and its completion reports it through the connect-failed handler.
    if (m_impl->m_stream)
        m_impl->m_stream->Close();
    else if (m_impl->m_socket)
        m_impl->m_socket->Close();
}

std::optional<CReceiveProgress> CWebSocketClient::GetReceiveProgress() const
{
    CScopedLock lock(m_impl->m_lock);
    if (!m_impl->m_connection)
        return std::nullopt;
    return m_impl->m_connection->GetReceiveProgress();
}

const CHttpResponse* CWebSocketClient::GetHttpResponse() const
{
    CScopedLock lock(m_impl->m_lock);
    return m_impl->m_upgradeResponse.get();
}

bool CWebSocketClient::ClosedBeforeAnswer() const
{
    CScopedLock lock(m_impl->m_lock);
    return m_impl->m_httpClient.ClosedBeforeAnswer();
}

void CWebSocketClient::SetLocalAddress(const std::wstring& address)
{
    CScopedLock lock(m_impl->m_lock);
    const uint16_t port = m_impl->m_localAddress.GetPort();
    m_impl->m_localAddress = MoxSockAddr(address);
    // A text that is no address (reported) leaves the empty address, which has no port.
    (void)m_impl->m_localAddress.SetPort(port);
}

bool CWebSocketClient::AsyncConnect(const std::wstring& address, uint16_t port, const std::string& path,
                                    const std::string& subProtocol)
{
    return m_impl->AsyncConnect(address, port, path, subProtocol);
}

} // namespace MoxHttpd::WebSocket
