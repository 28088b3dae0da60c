// The WIXO client's bootstrap: the TCP connect, the POST of the client information, then, after a
// manifest, the downloaded fonts reconciled with it and, one GET after another on the POST's
// connection, a new client installation, the images and the fonts it names; the WebSocket upgrade
// follows the last of them.

#include "MoxWIXO/Client/WixoClientBootstrap.h"

#include "MoxWIXO/Client/WixoClient.h"
#include "MoxWIXO/Client/WixoClientJson.h"
#include "MoxWIXO/Client/WixoClientLog.h"
#include "MoxWIXO/Client/WixoClientStores.h"
#include "MoxWIXO/Client/WixoDownloadJob.h"
#include "MoxWIXO/Client/WixoServerText.h"
#include "MoxWIXO/Display/Resources/WixoFontManager.h"

#include "MoxHttpd/HttpLimits.h"
#include "MoxHttpd/HttpRequest.h"
#include "MoxHttpd/HttpResponse.h"
#include "MoxHttpd/HttpUtils.h"
#include "MoxHttpd/WebSocket/WebSocketClient.h"
#include "MoxLogManager/LogMessage.h"
#include "common/StringUtils.h"
#include "net/IoService.h"
#include "net/MoxSocket.h"
#include "net/MoxTcpStream.h"
#include "platform/FontTables.h"
#include "sysinfo/MachineInformation.h"
#include "window/ImageFileEnd.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace MoxWixo
{

// A font the client may download is one the font manager will keep.
static_assert(CWixoClient::kFontBodyLimit == CWixoFontManager::kMaxFontBytes);

namespace
{

// The free disk space and available memory of the machine record, in whole mebibytes.
void RefreshFreeSpace(CWixoClientInfo& info)
{
    if (CMachineInformation* machine = CMachineInformation::GetInstance())
    {
        info.HardDiskFreeSpaceMB = static_cast<double>(machine->GetDiskFreeSpaceMB());
        info.PhysicalMemoryFreeMB = static_cast<double>(machine->GetPhysicalMemoryFreeMB());
    }
}

// The texts of the font faces joined by ",".
std::wstring JoinFaces(const std::set<std::string>& faces)
{
    std::string joined;
    for (const std::string& face : faces)
    {
        if (!joined.empty())
            joined += ',';
        joined += face;
    }
    return ServerTextForLog(joined);
}

// The bytes of a 200 answer: its body itself (a large body is not copied), or, when it is
// deflate-encoded, its inflation within the limit, made in `inflated`; no bytes when inflating
// fails or passes the limit (logged).
const std::string& ResponseBytes(const MoxHttpd::CHttpResponse& response, std::size_t limit, const std::wstring& shown,
                                 std::string& inflated)
{
    inflated.clear();
    if (!response.IsContentDeflated())
        return response.GetContent();
    if (!response.InflateContent(inflated, limit))
        MOX_LOG(LogLevelCritical, L"Failed to decompress %S", shown);
    return inflated;
}

// Whether the answer's body was over its limit and dropped as it arrived: logged once, with its
// size; nothing is kept, and the next download follows as after any answer that brings nothing.
bool BodyDropped(const MoxHttpd::CHttpResponse& response, const std::wstring& shown, std::size_t limit)
{
    if (!response.IsContentDropped())
        return false;
    MOX_LOG(LogLevelCritical, L"GET %S: body of %d bytes over the limit of %d bytes, dropped", shown,
            response.GetDroppedContentLength(), limit);
    return true;
}

// Whether a font's bytes, from a body that ended with the connection (no length saying where it
// ends), are not known to be whole: a body cut short by a lost connection cannot be told from a
// whole one by its framing, so what is kept for good (a font file, never fetched again once it is
// there) is kept from it only when its table directory and every table it names lie within it.
// A server that frames its answers by the close (HTTP/1.0, some proxies) thus has its whole fonts
// kept, and later bootstraps find them. Logged once, with the body's size.
bool FontNotKnownWhole(const MoxHttpd::CHttpResponse& response, const std::string& bytes, const std::wstring& shown)
{
    if (!response.IsContentEndedByClose() ||
        Platform::FontTables::IsWholeSfnt(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        return false;
    MOX_LOG(LogLevelCritical, L"GET %S: body of %d bytes ended by the connection's close, not known whole; not kept",
            shown, response.GetContent().size());
    return true;
}

// Logs the answer to a GET of shown and gives its status (0 without an answer); false when the
// request itself failed, whose connection the caller resets.
bool LogGetAnswer(std::uint32_t error, const MoxHttpd::CHttpResponse* response, const std::wstring& shown, int& status)
{
    if (error != 0)
    {
        MOX_LOG(LogLevelNetwork, L"GET %S request failed, error=%#x", shown, error);
        return false;
    }
    status = response != nullptr ? response->GetStatusCode() : 0;
    MOX_LOG(LogLevelNetwork, L"GET %S complete, %d", shown, status);
    return true;
}

// The query part of an image's name is not part of the picture's name in the cache.
std::wstring ImageCacheName(const std::string& name)
{
    std::wstring cacheName = Utf8ToWide(name);
    return cacheName.substr(0, cacheName.find(L'?'));
}

} // namespace

CWixoClientBootstrap::CWixoClientBootstrap(CWixoClient& client, IIoService* service)
    : m_client(client), m_lock(client.m_lock), m_service(service)
{}

CWixoClientBootstrap::~CWixoClientBootstrap() = default;

void CWixoClientBootstrap::HoldSocket(std::unique_ptr<CMoxTcpSocket> socket)
{
    m_lock.AssertHeld();
    m_client.retire(std::move(m_socket), nullptr, nullptr);
    m_socket = std::move(socket);
}

std::unique_ptr<IMoxNetworkStream> CWixoClientBootstrap::TakeStream()
{
    m_lock.AssertHeld();
    // Bytes the server sent after the last answer came before the upgrade was asked for: no part of
    // its answer, which the WebSocket client reads with an HTTP client of its own.
    m_httpClient.EndConnection();
    return std::move(m_stream);
}

bool CWixoClientBootstrap::CloseConnection()
{
    m_lock.AssertHeld();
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
    return closing;
}

void CWixoClientBootstrap::RetireConnection()
{
    m_lock.AssertHeld();
    (void)CloseConnection(); // whether there was one to close matters only to Stop
    Retire();
}

void CWixoClientBootstrap::Retire()
{
    m_lock.AssertHeld();
    m_client.retire(std::move(m_socket), std::move(m_stream), nullptr);
    m_resumeJob.reset();
}

void CWixoClientBootstrap::Release()
{
    m_lock.AssertHeld();
    m_stream.reset();
    m_socket.reset();
    m_resumeJob.reset();
}

void CWixoClientBootstrap::SetIdleTimeout(std::uint32_t milliseconds)
{
    m_lock.AssertHeld();
    m_httpClient.SetIdleTimeout(milliseconds);
}

void CWixoClientBootstrap::SetProgressFloor(std::uint32_t bytesPerSecond, std::uint32_t windowMs)
{
    m_lock.AssertHeld();
    m_httpClient.SetProgressFloor(bytesPerSecond, windowMs);
}

std::unique_ptr<CMoxTcpSocket> CWixoClientBootstrap::asyncConnect(const std::wstring& localAddress,
                                                                  const MoxSockAddr& server)
{
    m_lock.AssertHeld();
    auto socket = std::make_unique<CMoxTcpSocket>(server);
    if (!socket->CreateSocket(server.GetFamily(), SOCK_STREAM, IPPROTO_TCP, 0, 0x8000, 0x8000) ||
        !socket->AttachIoService(m_service))
    {
        MOX_WIXO_CLIENT_LOG("asyncConnect", LogLevelNetwork, L"Failed to create socket");
        return nullptr;
    }
    if (!localAddress.empty())
    {
        // The station's own address, dotted IPv4, port 0, whatever the server's family.
        std::unique_ptr<char[]> narrow(WideToMultiByteAlloc(localAddress.c_str(), 64));
        in_addr address{};
        address.s_addr = narrow ? inet_addr(narrow.get()) : INADDR_NONE;
        MoxSockAddr local(address);
        (void)local.SetPort(0); // an IPv4 address has a port
        if (address.s_addr == INADDR_NONE || !socket->Bind(local))
        {
            MOX_WIXO_CLIENT_LOG("asyncConnect", LogLevelNetwork, L"Failed to bind socket to %s", localAddress);
            return nullptr;
        }
    }
    MOX_WIXO_CLIENT_LOG("asyncConnect", LogLevelNetwork, L"Initiating connection with server '%s'",
                        server.ToString(true));
    if (!socket->AsyncConnect(
            server,
            CMoxSocket::ConnectHandler(m_client.m_lifetime.Bind(this, &CWixoClientBootstrap::onConnectComplete)),
            nullptr))
    {
        MOX_WIXO_CLIENT_LOG("asyncConnect", LogLevelNetwork, L"Failed to initiate connect");
        return nullptr;
    }
    m_server = server;
    return socket;
}

void CWixoClientBootstrap::onConnectComplete(std::uint32_t error, void*)
{
    CScopedLock lock(m_lock);
    m_client.noteIoThread();
    std::unique_ptr<CMoxTcpSocket> socket = std::move(m_socket);
    // The rest of the attempt's list, when this connection is to carry it on; it goes with a failure.
    std::unique_ptr<CWixoDownloadJob> resume = std::move(m_resumeJob);
    if (error != 0 || !socket)
    {
        MOX_WIXO_CLIENT_LOG("onConnectComplete", LogLevelNetwork, L"Connect failed, error=%#x", error);
        m_client.retire(std::move(socket), nullptr, nullptr);
        m_client.resetConnection(false);
        return;
    }
    MOX_WIXO_CLIENT_LOG("onConnectComplete", LogLevelNetwork, L"Connected to %s, local address %s",
                        socket->GetSocketPeerAddressString(true), socket->GetSocketAddressString(true));
    m_client.retire(nullptr, std::move(m_stream), nullptr);
    m_stream = CMoxTcpStream::Create(std::move(socket));
    // A new connection: nothing of the one before is read as an answer on it.
    m_httpClient.EndConnection();
    m_answersOnConnection = 0;
    if (m_client.isStopping())
    {
        // Stop closed the socket while its connect was completing: nothing more to start.
        m_client.resetConnection(false);
        return;
    }
    if (resume)
    {
        resumeDownloads(std::move(resume));
        return;
    }
    // A WebSocket lost uncleanly left its path in the manifest: straight to the upgrade.
    if (!m_manifest.WebSocketUri.empty())
    {
        // A failure is logged and resets the connection inside, as for every step below.
        (void)m_client.m_session.openWebSocket(TakeStream(), m_manifest.WebSocketUri);
        return;
    }
    (void)postClientInfo(); // a failure is logged and resets the connection inside
}

bool CWixoClientBootstrap::postClientInfo()
{
    MoxHttpd::CHttpRequest request("POST", CWixoClient::kClientInfoPath, "HTTP/1.1");
    request.SetHeader("Content-Type", "application/json");
    m_clientInfo.Timestamp = CDateTimeOffset::Now();
    RefreshFreeSpace(m_clientInfo);
    const std::string body = ClientInfoToJsonText(m_clientInfo);
    request.SetContent(body.data(), body.size(), false);
    m_client.enterState(EWixoClientState::Posting);
    if (!m_httpClient.AsyncSendRequest(
            request, m_stream.get(),
            MoxHttpd::CHttpClient::CompletionHandler(this, &CWixoClientBootstrap::onPostClientComplete), nullptr))
    {
        MOX_WIXO_CLIENT_LOG("postClientInfo", LogLevelNetwork, L"Failed to initiate HTTP request");
        m_client.resetConnection(false);
        return false;
    }
    return true;
}

void CWixoClientBootstrap::onPostClientComplete(std::uint32_t error, const MoxHttpd::CHttpResponse* response, void*)
{
    // The handler hears of the manifest (or of the refusal) with the client's lock released, the
    // handler lock held for the whole step (CWixoClient.h). It reads the client's own manifest:
    // only this thread's completions change it, and none runs before this one has returned.
    CScopedLock calls(m_client.m_handlerLock);
    const CWixoClientManifest* manifest = nullptr;
    std::optional<std::string> refusal;
    bool connectionEnded = false; // by the server, after the manifest
    {
        CScopedLock lock(m_lock);
        m_client.noteIoThread();
        if (error != 0 || response == nullptr)
        {
            MOX_WIXO_CLIENT_LOG("onPostClientComplete", LogLevelNetwork, L"POST request failed, error=%#x", error);
            m_client.resetConnection(false);
            return;
        }
        ++m_answersOnConnection;
        if (m_client.isStopping())
        {
            // Stop closed the stream while this answer was on its way: end the attempt here.
            m_client.resetConnection(false);
            return;
        }
        const int status = response->GetStatusCode();
        if (status == 403)
        {
            MOX_WIXO_CLIENT_LOG("onPostClientComplete", LogLevelNetwork, L"Request failed, %d", status);
            refusal = response->GetContent();
            m_client.reportFatalError();
        }
        else if (status != 200)
        {
            MOX_WIXO_CLIENT_LOG("onPostClientComplete", LogLevelNetwork, L"Request failed, %d", status);
            m_client.resetConnection(false);
            return;
        }
        else
        {
            m_manifest.Clear();
            if (!ParseClientManifest(response->GetContent(), m_manifest))
            {
                MOX_WIXO_CLIENT_LOG("onPostClientComplete", LogLevelNetwork,
                                    L"Failed to parse client manifest from response");
                m_client.resetConnection(false);
                return;
            }
            manifest = &m_manifest;
            connectionEnded = response->EndsConnection();
        }
    }
    if (refusal)
    {
        m_client.notifyFatalError(*refusal);
        return;
    }
    m_client.notifyManifestReceived(*manifest);
    CScopedLock lock(m_lock);
    // A Stop meanwhile (from inside the handler, or from another thread) has closed the stream:
    // nothing more to fetch.
    if (m_client.isStopping())
    {
        m_client.resetConnection(false);
        return;
    }
    // The manifest's pictures are kept until its page has opened and shows what it needs.
    std::set<std::wstring> pictures;
    for (const std::string& image : m_manifest.Images)
        pictures.insert(ImageCacheName(image));
    ClientStores::NoteManifest(std::move(pictures));
    std::set<std::string> fonts;
    reconcileFonts(fonts);
    startDownloads(fonts, connectionEnded);
}

void CWixoClientBootstrap::reconcileFonts(std::set<std::string>& toDownload)
{
    std::set<std::string> downloaded = ClientStores::GetDownloadedFonts();
    for (const auto& [name, entry] : m_manifest.Fonts)
    {
        if (downloaded.erase(name) > 0)
        {
            MOX_WIXO_CLIENT_LOG("reconcileFonts", LogLevelTrace,
                                L"Skipping font %S since it has already been downloaded", ServerTextForLog(name));
        }
        else if (!ClientStores::IsSafeFontName(name))
        {
            // Such a name could never become a file of the font folder: it is never requested.
            MOX_WIXO_CLIENT_LOG("reconcileFonts", LogLevelNetwork, L"Refusing font %S: not a file name",
                                ServerTextForLog(name));
        }
        else
        {
            toDownload.insert(name);
        }
        ClientStores::SetFontEntry(name, entry);
    }
    for (const std::string& name : downloaded)
    {
        MOX_WIXO_CLIENT_LOG("reconcileFonts", LogLevelTrace,
                            L"Removing font %S since it is not referenced in the current manifest",
                            ServerTextForLog(name));
        ClientStores::RemoveFont(name);
    }
    if (toDownload.empty())
        return;
    std::set<std::string> systemFaces;
    ClientStores::GetSystemFaceNames(systemFaces);
    for (auto it = toDownload.begin(); it != toDownload.end();)
    {
        const std::set<std::string>& faces = m_manifest.Fonts.at(*it).faceNames;
        if (std::includes(systemFaces.begin(), systemFaces.end(), faces.begin(), faces.end()))
        {
            MOX_WIXO_CLIENT_LOG("reconcileFonts", LogLevelTrace,
                                L"Skipping font %S since all font faces (%S) are available from the system",
                                ServerTextForLog(*it), JoinFaces(faces));
            it = toDownload.erase(it);
        }
        else
        {
            MOX_WIXO_CLIENT_LOG("reconcileFonts", LogLevelTrace, L"Preparing to request font %S",
                                ServerTextForLog(*it));
            ++it;
        }
    }
}

void CWixoClientBootstrap::startDownloads(const std::set<std::string>& fonts, bool connectionEnded)
{
    auto job = std::make_unique<CWixoDownloadJob>(m_manifest.Images, fonts, m_manifest.ClientInstall);
    // One new connection at most after each answer of the attempt: the POST's, and each of the list.
    m_connectionsLeft = 1 + (job->ClientInstall.empty() ? 0 : 1) + job->Images.size() + job->Fonts.size();
    if (connectionEnded)
    {
        // Entered here, so that a list with nothing to fetch may go on to the upgrade.
        m_client.enterState(EWixoClientState::Downloading);
        reconnect(std::move(job));
        return;
    }
    resumeDownloads(std::move(job));
}

void CWixoClientBootstrap::resumeDownloads(std::unique_ptr<CWixoDownloadJob> job)
{
    if (!job->ClientInstall.empty())
    {
        m_client.enterState(EWixoClientState::Downloading);
        (void)asyncGetClientInstall(std::move(job)); // a failure is logged and resets the connection inside
        return;
    }
    continueDownloads(std::move(job));
}

void CWixoClientBootstrap::carryOn(std::unique_ptr<CWixoDownloadJob> job, const MoxHttpd::CHttpResponse* response)
{
    if (response != nullptr && response->EndsConnection() && !m_client.isStopping())
    {
        reconnect(std::move(job));
        return;
    }
    continueDownloads(std::move(job));
}

void CWixoClientBootstrap::reconnect(std::unique_ptr<CWixoDownloadJob> job)
{
    MOX_WIXO_CLIENT_LOG("reconnect", LogLevelNetwork,
                        L"Connection closed by the server after its answer, continuing on a new connection");
    continueOnNewConnection(std::move(job));
}

bool CWixoClientBootstrap::sendAgain(std::unique_ptr<CWixoDownloadJob>& job, std::uint32_t error,
                                     const std::wstring& shown)
{
    // Only a request that followed an answer on its connection: one that fails on a connection
    // just made fails the attempt.
    if (m_answersOnConnection == 0 || !m_httpClient.ClosedBeforeAnswer() || m_client.isStopping())
        return false;
    MOX_WIXO_CLIENT_LOG("sendAgain", LogLevelNetwork,
                        L"GET %S: connection closed before its answer, error=%#x; sending it again on a new connection",
                        shown, error);
    continueOnNewConnection(std::move(job));
    return true;
}

bool CWixoClientBootstrap::SendUpgradeAgain()
{
    m_lock.AssertHeld();
    // The upgrade went on the connection of the last answer (the WebSocket client's HTTP client
    // said it failed before its answer): asked again on a new connection, straight to the upgrade.
    if (m_answersOnConnection == 0 || m_client.isStopping())
        return false;
    MOX_WIXO_CLIENT_LOG("sendAgain", LogLevelNetwork,
                        L"GET %S: connection closed before its answer; sending it again on a new connection",
                        ServerTextForLog(m_manifest.WebSocketUri));
    continueOnNewConnection(
        std::make_unique<CWixoDownloadJob>(std::set<std::string>(), std::set<std::string>(), std::string()));
    return true;
}

void CWixoClientBootstrap::continueOnNewConnection(std::unique_ptr<CWixoDownloadJob> job)
{
    // The server has closed its side: this connection carries nothing more.
    RetireConnection();
    m_answersOnConnection = 0;
    if (m_connectionsLeft == 0)
    {
        // Only a fault of the steps above could ask for more connections than the list has answers.
        MOX_WIXO_CLIENT_LOG("reconnect", LogLevelCritical,
                            L"Connection closed by the server once more than the "
                            L"downloads have answers; giving up the attempt");
        m_client.resetConnection(false);
        return;
    }
    --m_connectionsLeft;
    std::unique_ptr<CMoxTcpSocket> socket = asyncConnect(m_clientInfo.IpAddress, m_server);
    if (!socket)
    {
        m_client.resetConnection(false); // logged by asyncConnect
        return;
    }
    HoldSocket(std::move(socket));
    m_resumeJob = std::move(job);
}

void CWixoClientBootstrap::continueDownloads(std::unique_ptr<CWixoDownloadJob> job)
{
    if (m_client.isStopping())
    {
        // Stop closed the stream while this answer was on its way: end the attempt here.
        m_client.resetConnection(false);
        return;
    }
    m_client.enterState(EWixoClientState::Downloading);
    // Each step logs its own failure and resets the connection.
    if (!job->Images.empty())
        (void)asyncGetImage(std::move(job));
    else if (!job->Fonts.empty())
        (void)asyncGetFont(std::move(job));
    else
        (void)m_client.m_session.openWebSocket(TakeStream(), m_manifest.WebSocketUri);
}

void CWixoClientBootstrap::onPictureEndNotJudged(const std::string& name, const CDateTime& modified)
{
    m_lastModified.erase(name);
    if (modified.IsMinValue())
    {
        m_datesToJudge.erase(name);
        return;
    }
    m_datesToJudge[name] = modified;
    ClientStores::JudgeWhole(ImageCacheName(name));
}

const CDateTime* CWixoClientBootstrap::storedDate(const std::string& imageName)
{
    const auto stored = m_lastModified.find(imageName);
    if (stored != m_lastModified.end())
        return &stored->second;
    const auto judged = m_datesToJudge.find(imageName);
    if (judged == m_datesToJudge.end())
        return nullptr;
    const std::optional<bool> whole = ClientStores::IsDecodedWhole(ImageCacheName(imageName));
    if (!whole)
        return nullptr; // not decoded yet: fetched whole this time, judged again later
    if (!*whole)
    {
        m_datesToJudge.erase(judged);
        return nullptr;
    }
    const auto kept = m_lastModified.insert_or_assign(imageName, judged->second).first;
    m_datesToJudge.erase(judged);
    return &kept->second;
}

bool CWixoClientBootstrap::sendGet(const std::string& target, bool conditional, const std::string& imageName,
                                   void (CWixoClientBootstrap::*completion)(std::uint32_t,
                                                                            const MoxHttpd::CHttpResponse*, void*),
                                   std::unique_ptr<CWixoDownloadJob>& job, std::size_t bodyLimit)
{
    MoxHttpd::CHttpRequest request("GET", target, "HTTP/1.1");
    request.SetHeader("Accept-Encoding", "deflate");
    if (conditional)
    {
        // Only for a picture the cache still holds: one unloaded meanwhile must come back whole,
        // not stay missing after a 304.
        const CDateTime* stored = storedDate(imageName);
        if (stored && ClientStores::HasImage(ImageCacheName(imageName)))
            request.SetHeader("If-Modified-Since", WideToUtf8(stored->ToRfc1123String()));
    }
    // A body over its limit is read through and dropped, so the connection carries on.
    if (!m_httpClient.AsyncSendRequest(request, m_stream.get(),
                                       MoxHttpd::CHttpClient::CompletionHandler(this, completion), job.get(), bodyLimit,
                                       MoxHttpd::EBodyOverLimit::Drop))
    {
        MOX_WIXO_CLIENT_LOG("sendGet", LogLevelNetwork, L"Failed to initiate HTTP request");
        job.reset();
        m_client.resetConnection(false);
        return false;
    }
    job.release(); // the completion takes it over
    return true;
}

bool CWixoClientBootstrap::asyncGetClientInstall(std::unique_ptr<CWixoDownloadJob> job)
{
    const std::string target = job->ClientInstall;
    return sendGet(target, false, std::string(), &CWixoClientBootstrap::onCleintInstallComplete, job,
                   CWixoClient::kInstallationBodyLimit);
}

bool CWixoClientBootstrap::asyncGetImage(std::unique_ptr<CWixoDownloadJob> job)
{
    const std::string name = *job->Images.begin();
    return sendGet("/WIXO/Images" + name, true, name, &CWixoClientBootstrap::onGetImageComplete, job,
                   CWixoClient::kImageBodyLimit);
}

bool CWixoClientBootstrap::asyncGetFont(std::unique_ptr<CWixoDownloadJob> job)
{
    const std::string name = *job->Fonts.begin();
    return sendGet("/WIXO/Fonts" + name, false, std::string(), &CWixoClientBootstrap::onGetFontComplete, job,
                   CWixoClient::kFontBodyLimit);
}

void CWixoClientBootstrap::onCleintInstallComplete(std::uint32_t error, const MoxHttpd::CHttpResponse* response,
                                                   void* context)
{
    std::unique_ptr<CWixoDownloadJob> job(static_cast<CWixoDownloadJob*>(context));
    // The handler lock for the whole step, the client's lock released around the handler's call
    // (CWixoClient.h).
    CScopedLock calls(m_client.m_handlerLock);
    const std::wstring path = ServerTextForLog(job->ClientInstall);
    int status = 0;
    std::string inflated;
    const std::string* installation = nullptr;
    {
        CScopedLock lock(m_lock);
        m_client.noteIoThread();
        if (error != 0 && sendAgain(job, error, path))
            return;
        // Answered: a new connection that carries the list on does not ask for it again.
        job->ClientInstall.clear();
        if (!LogGetAnswer(error, response, path, status))
        {
            m_client.resetConnection(false);
            return;
        }
        ++m_answersOnConnection;
        // A client that is stopping is handed nothing more; continueDownloads ends the attempt
        // and releases the waiting Stop.
        if (status != 200 || m_client.isStopping() || BodyDropped(*response, path, CWixoClient::kInstallationBodyLimit))
        {
            carryOn(std::move(job), response);
            return;
        }
        installation = &ResponseBytes(*response, CWixoClient::kInstallationBodyLimit, path, inflated);
    }
    // Handed over with the client's lock released; the bytes are the answer's (the HTTP client's
    // until its next request, which only this thread starts) or the local inflation.
    if (m_client.notifyClientInstallReceived(*installation))
    {
        m_client.Stop();
        return;
    }
    CScopedLock lock(m_lock);
    carryOn(std::move(job), response);
}

void CWixoClientBootstrap::onGetImageComplete(std::uint32_t error, const MoxHttpd::CHttpResponse* response,
                                              void* context)
{
    std::unique_ptr<CWixoDownloadJob> job(static_cast<CWixoDownloadJob*>(context));
    CScopedLock lock(m_lock);
    m_client.noteIoThread();
    if (error != 0 && !job->Images.empty() && sendAgain(job, error, ServerTextForLog(*job->Images.begin())))
        return;
    const std::string name = CWixoDownloadJob::TakeFirst(job->Images);
    const std::wstring shown = ServerTextForLog(name);
    int status = 0;
    if (!LogGetAnswer(error, response, shown, status))
    {
        m_client.resetConnection(false);
        return;
    }
    ++m_answersOnConnection;
    if (status == 200 && !BodyDropped(*response, shown, CWixoClient::kImageBodyLimit))
    {
        std::string inflated;
        const std::string& bytes = ResponseBytes(*response, CWixoClient::kImageBodyLimit, shown, inflated);
        const ClientStores::EImageStore stored = ClientStores::StoreImage(ImageCacheName(name), bytes);
        if (stored == ClientStores::EImageStore::Undecoded)
        {
            MOX_WIXO_CLIENT_LOG("onGetImageComplete", LogLevelCritical, L"Failed to create bitmap %S", shown);
        }
        else if (stored == ClientStores::EImageStore::Stored)
        {
            // A picture framed by the close may have lost its end: it is drawn as far as it came,
            // as the decoder leaves it, but no date is kept for it, nor one of an earlier picture it
            // replaced, unless its structure shows it whole (ImageFileEnd): the next bootstrap asks
            // for it whole instead of hearing that nothing changed.
            const CDateTime modified = CDateTime::ParseRfc1123(Utf8ToWide(response->GetHeader("Last-Modified")));
            const ImageFileEnd::Verdict end =
                response->IsContentEndedByClose()
                    ? ImageFileEnd::Judge(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())
                    : ImageFileEnd::Verdict::Whole; // its length said where it ends
            if (end != ImageFileEnd::Verdict::NotJudged)
                m_datesToJudge.erase(name);
            if (end == ImageFileEnd::Verdict::Cut)
                m_lastModified.erase(name);
            else if (end == ImageFileEnd::Verdict::NotJudged)
                onPictureEndNotJudged(name, modified);
            else if (!modified.IsMinValue())
                m_lastModified[name] = modified;
        }
    }
    carryOn(std::move(job), response);
}

void CWixoClientBootstrap::onGetFontComplete(std::uint32_t error, const MoxHttpd::CHttpResponse* response,
                                             void* context)
{
    std::unique_ptr<CWixoDownloadJob> job(static_cast<CWixoDownloadJob*>(context));
    CScopedLock lock(m_lock);
    m_client.noteIoThread();
    if (error != 0 && !job->Fonts.empty() && sendAgain(job, error, ServerTextForLog(*job->Fonts.begin())))
        return;
    const std::string name = CWixoDownloadJob::TakeFirst(job->Fonts);
    const std::wstring shown = ServerTextForLog(name);
    int status = 0;
    if (!LogGetAnswer(error, response, shown, status))
    {
        m_client.resetConnection(false);
        return;
    }
    ++m_answersOnConnection;
    if (status == 200 && !BodyDropped(*response, shown, CWixoClient::kFontBodyLimit))
    {
        std::string inflated;
        const std::string& bytes = ResponseBytes(*response, CWixoClient::kFontBodyLimit, shown, inflated);
        if (!FontNotKnownWhole(*response, bytes, shown))
            ClientStores::AddFont(name, bytes);
    }
    carryOn(std::move(job), response);
}

} // namespace MoxWixo
