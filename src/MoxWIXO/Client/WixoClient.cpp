// The WIXO client's bootstrap: start, the TCP connect, the POST of the client information, the
// failure step with its reconnect timer and the refusal. The manifest handling and the downloads
// are in WixoClientDownloads.cpp, the WebSocket connection and Stop in WixoClientWebSocket.cpp.

#include "MoxWIXO/Client/WixoClient.h"

#include "MoxWIXO/Client/WixoClientJson.h"
#include "MoxWIXO/Client/WixoServerText.h"

#include "MoxHttpd/HttpRequest.h"
#include "MoxHttpd/HttpResponse.h"
#include "MoxHttpd/WebSocket/WebSocketClient.h"
#include "MoxLogManager/LogMessage.h"
#include "common/StringUtils.h"
#include "net/IoService.h"
#include "net/MoxSocket.h"
#include "net/MoxTcpStream.h"
#include "sysinfo/MachineInformation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace MoxWixo {

namespace {

const CTimeSpan kRetryDelay = CTimeSpan::FromSeconds(5);       // after a failure or a clean close
const CTimeSpan kReconnectDelay = CTimeSpan::FromSeconds(1);   // after a WebSocket lost uncleanly

// The free disk space and available memory of the machine record, in whole mebibytes.
void RefreshFreeSpace(CWixoClientInfo& info)
{
    if (CMachineInformation* machine = CMachineInformation::GetInstance())
    {
        info.HardDiskFreeSpaceMB = static_cast<double>(machine->GetDiskFreeSpaceMB());
        info.PhysicalMemoryFreeMB = static_cast<double>(machine->GetPhysicalMemoryFreeMB());
    }
}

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
    : m_service(service), m_reconnectTimer(service), m_pingTimer(service), m_updateTimer(service)
{
}

CWixoClient::~CWixoClient()
{
    Stop();
    CScopedLock lock(m_lock);
    m_reconnectTimer.Cancel();
    m_pingTimer.Cancel();
    m_updateTimer.Cancel();
    m_webSocket.reset();
    m_stream.reset();
    m_socket.reset();
    m_graveyard.clear();
}

bool CWixoClient::Start(const CWixoClientInfo& information, const std::vector<MoxSockAddr>& servers,
                        IWixoClientHandler* handler)
{
    if (servers.empty())
        return false;
    CScopedLock lock(m_lock);
    if (!m_stopping)
        return false;
    std::unique_ptr<CMoxTcpSocket> socket = asyncConnect(information.IpAddress, servers[m_serverIndex % servers.size()]);
    if (!socket)
        return false;
    m_handler = handler;
    m_clientInfo = information;
    m_servers = servers;
    retire(std::move(m_socket), nullptr, nullptr);
    m_socket = std::move(socket);
    m_stopEvent.Reset();
    m_stopping = false;
    m_state = EState::Connecting;
    return true;
}

CWixoClient::EState CWixoClient::GetState()
{
    CScopedLock lock(m_lock);
    return m_state;
}

void CWixoClient::SetIdleTimeout(std::uint32_t milliseconds)
{
    m_httpClient.SetIdleTimeout(milliseconds);
}

std::unique_ptr<CMoxTcpSocket> CWixoClient::asyncConnect(const std::wstring& localAddress, const MoxSockAddr& server)
{
    auto socket = std::make_unique<CMoxTcpSocket>(server);
    if (!socket->CreateSocket(server.GetFamily(), SOCK_STREAM, IPPROTO_TCP, 0, 0x8000, 0x8000) ||
        !socket->AttachIoService(m_service))
    {
        MOX_LOG(LogLevelNetwork, L"Failed to create socket");
        return nullptr;
    }
    if (!localAddress.empty())
    {
        // The station's own address, dotted IPv4, port 0, whatever the server's family.
        std::unique_ptr<char[]> narrow(WideToMultiByteAlloc(localAddress.c_str(), 64));
        in_addr address{};
        address.s_addr = narrow ? inet_addr(narrow.get()) : INADDR_NONE;
        MoxSockAddr local(address);
        local.SetPort(0);
        if (address.s_addr == INADDR_NONE || !socket->Bind(local))
        {
            MOX_LOG(LogLevelNetwork, L"Failed to bind socket to %s", localAddress);
            return nullptr;
        }
    }
    MOX_LOG(LogLevelNetwork, L"Initiating connection with server '%s'", server.ToString(true));
    if (!socket->AsyncConnect(server, CMoxSocket::ConnectHandler(this, &CWixoClient::onConnectComplete), nullptr))
    {
        MOX_LOG(LogLevelNetwork, L"Failed to initiate connect");
        return nullptr;
    }
    return socket;
}

void CWixoClient::onConnectComplete(std::uint32_t error, void*)
{
    CScopedLock lock(m_lock);
    noteIoThread();
    std::unique_ptr<CMoxTcpSocket> socket = std::move(m_socket);
    if (error != 0 || !socket)
    {
        MOX_LOG(LogLevelNetwork, L"Connect failed, error=%#x", error);
        retire(std::move(socket), nullptr, nullptr);
        resetConnection(false);
        return;
    }
    MOX_LOG(LogLevelNetwork, L"Connected to %s, local address %s", socket->GetSocketPeerAddressString(true),
            socket->GetSocketAddressString(true));
    retire(nullptr, std::move(m_stream), nullptr);
    m_stream = CMoxTcpStream::Create(std::move(socket));
    if (m_stopping)
    {
        // Stop closed the socket while its connect was completing: nothing more to start.
        resetConnection(false);
        return;
    }
    // A WebSocket lost uncleanly left its path in the manifest: straight to the upgrade.
    if (!m_manifest.WebSocketUri.empty())
    {
        openWebSocket();
        return;
    }
    postClientInfo();
}

bool CWixoClient::postClientInfo()
{
    MoxHttpd::CHttpRequest request("POST", kClientInfoPath, "HTTP/1.1");
    request.SetHeader("Content-Type", "application/json");
    m_clientInfo.Timestamp = CDateTimeOffset::Now();
    RefreshFreeSpace(m_clientInfo);
    const std::string body = ClientInfoToJsonText(m_clientInfo);
    request.SetContent(body.data(), body.size(), false);
    m_state = EState::Posting;
    if (!m_httpClient.AsyncSendRequest(
            request, m_stream.get(),
            MoxHttpd::CHttpClient::CompletionHandler(this, &CWixoClient::onPostClientComplete), nullptr))
    {
        MOX_LOG(LogLevelNetwork, L"Failed to initiate HTTP request");
        resetConnection(false);
        return false;
    }
    return true;
}

void CWixoClient::onPostClientComplete(std::uint32_t error, const MoxHttpd::CHttpResponse* response, void*)
{
    CScopedLock lock(m_lock);
    noteIoThread();
    if (error != 0 || response == nullptr)
    {
        MOX_LOG(LogLevelNetwork, L"POST request failed, error=%#x", error);
        resetConnection(false);
        return;
    }
    if (m_stopping)
    {
        // Stop closed the stream while this answer was on its way: end the attempt here.
        resetConnection(false);
        return;
    }
    const int status = response->GetStatusCode();
    if (status == 403)
    {
        MOX_LOG(LogLevelNetwork, L"Request failed, %d", status);
        reportFatalError(response->GetContent());
        return;
    }
    if (status != 200)
    {
        MOX_LOG(LogLevelNetwork, L"Request failed, %d", status);
        resetConnection(false);
        return;
    }
    m_manifest.Clear();
    if (!ParseClientManifest(response->GetContent(), m_manifest))
    {
        MOX_LOG(LogLevelNetwork, L"Failed to parse client manifest from response");
        resetConnection(false);
        return;
    }
    if (m_handler != nullptr)
        m_handler->OnManifestReceived(this, m_manifest);
    // A Stop from inside the handler has closed the stream: nothing more to fetch.
    if (m_stopping)
    {
        resetConnection(false);
        return;
    }
    std::set<std::string> fonts;
    reconcileFonts(fonts);
    startDownloads(fonts);
}

void CWixoClient::resetConnection(bool keepManifest)
{
    if (!keepManifest)
        m_manifest.Clear();
    m_connected = false;
    m_pingTimer.Cancel();
    m_updateTimer.Cancel();
    // The abandoned attempt's connection is closed now rather than when the next one replaces it.
    retireConnection();
    if (m_stopping)
    {
        m_state = EState::Stopped;
        m_stopEvent.Set();
        return;
    }
    startReconnectTimer(keepManifest ? kReconnectDelay : kRetryDelay);
}

void CWixoClient::startReconnectTimer(CTimeSpan delay)
{
    m_state = EState::Waiting;
    m_reconnectTimer.SetExpiresFromNow(delay);
    m_reconnectTimer.AsyncWait(CDeadlineTimer::Handler(this, &CWixoClient::onReconnectWaitComplete));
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
    if (m_manifest.WebSocketUri.empty())
        m_serverIndex = m_serverIndex + 1 >= m_servers.size() ? 0 : m_serverIndex + 1;
    std::unique_ptr<CMoxTcpSocket> socket = asyncConnect(m_clientInfo.IpAddress, m_servers[m_serverIndex]);
    if (!socket)
    {
        startReconnectTimer(kRetryDelay);
        return;
    }
    retire(std::move(m_socket), nullptr, nullptr);
    m_socket = std::move(socket);
    m_state = EState::Connecting;
}

void CWixoClient::reportFatalError(const std::string& body)
{
    m_connected = false;
    m_pingTimer.Cancel();
    m_updateTimer.Cancel();
    retireConnection();
    m_state = EState::Refused;
    if (m_handler != nullptr)
        m_handler->OnFatalError(this, body.substr(0, kMaxFatalBodyBytes));
}

void CWixoClient::retireConnection()
{
    if (m_socket)
        m_socket->Close();
    if (m_stream)
        m_stream->Close();
    retire(std::move(m_socket), std::move(m_stream), nullptr);
}

void CWixoClient::retire(std::unique_ptr<CMoxTcpSocket> socket, std::unique_ptr<IMoxNetworkStream> stream,
                         std::unique_ptr<MoxHttpd::WebSocket::CWebSocketClient> webSocket)
{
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
    m_ioThread = std::this_thread::get_id();
}

bool CWixoClient::onIoThread() const
{
    return m_ioThread == std::this_thread::get_id();
}

} // namespace MoxWixo
