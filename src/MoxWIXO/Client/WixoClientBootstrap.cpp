// The WIXO client after a manifest: the downloaded fonts reconciled with it, then, one GET after
// another on the POST's connection, a new client installation, the images and the fonts it
// names; the WebSocket upgrade follows the last of them.

#include "MoxWIXO/Client/WixoClient.h"

#include "MoxWIXO/Client/WixoClientStores.h"
#include "MoxWIXO/Client/WixoServerText.h"
#include "MoxWIXO/Display/WixoDownloadJob.h"
#include "MoxWIXO/Display/WixoFontManager.h"

#include "MoxHttpd/HttpLimits.h"
#include "MoxHttpd/HttpRequest.h"
#include "MoxHttpd/HttpResponse.h"
#include "MoxLogManager/LogMessage.h"
#include "common/StringUtils.h"

#include <algorithm>

namespace MoxWixo {

// A font the client may download is one the font manager will keep.
static_assert(CWixoClient::kFontBodyLimit == CWixoFontManager::kMaxFontBytes);

namespace {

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
// fails (logged when asked to).
const std::string& ResponseBytes(const MoxHttpd::CHttpResponse& response, std::size_t limit, const std::wstring& shown,
                                 bool logFailure, std::string& inflated)
{
    inflated.clear();
    if (!response.IsContentDeflated())
        return response.GetContent();
    if (!response.InflateContent(inflated, limit) && logFailure)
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

// Logs the answer to a GET of shown and gives its status (0 without an answer); false when the
// request itself failed, whose connection the caller resets.
bool LogGetAnswer(std::uint32_t error, const MoxHttpd::CHttpResponse* response, const std::wstring& shown,
                  int& status)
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

void CWixoClient::reconcileFonts(std::set<std::string>& toDownload)
{
    std::set<std::string> downloaded = ClientStores::GetDownloadedFonts();
    for (const auto& [name, entry] : m_manifest.Fonts)
    {
        if (downloaded.erase(name) > 0)
        {
            MOX_LOG(LogLevelTrace, L"Skipping font %S since it has already been downloaded", ServerTextForLog(name));
        }
        else if (!ClientStores::IsSafeFontName(name))
        {
            // Such a name could never become a file of the font folder: it is never requested.
            MOX_LOG(LogLevelNetwork, L"Refusing font %S: not a file name", ServerTextForLog(name));
        }
        else
        {
            toDownload.insert(name);
        }
        ClientStores::SetFontEntry(name, entry);
    }
    for (const std::string& name : downloaded)
    {
        MOX_LOG(LogLevelTrace, L"Removing font %S since it is not referenced in the current manifest",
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
            MOX_LOG(LogLevelTrace, L"Skipping font %S since all font faces (%S) are available from the system",
                    ServerTextForLog(*it), JoinFaces(faces));
            it = toDownload.erase(it);
        }
        else
        {
            MOX_LOG(LogLevelTrace, L"Preparing to request font %S", ServerTextForLog(*it));
            ++it;
        }
    }
}

void CWixoClient::startDownloads(const std::set<std::string>& fonts)
{
    auto job = std::make_unique<CWixoDownloadJob>(m_manifest.Images, fonts, m_manifest.ClientInstall);
    if (!job->ClientInstall.empty())
    {
        m_state = EState::Downloading;
        asyncGetClientInstall(std::move(job));
        return;
    }
    continueDownloads(std::move(job));
}

void CWixoClient::continueDownloads(std::unique_ptr<CWixoDownloadJob> job)
{
    if (m_stopping)
    {
        // Stop closed the stream while this answer was on its way: end the attempt here.
        resetConnection(false);
        return;
    }
    m_state = EState::Downloading;
    if (!job->Images.empty())
        asyncGetImage(std::move(job));
    else if (!job->Fonts.empty())
        asyncGetFont(std::move(job));
    else
        openWebSocket();
}

bool CWixoClient::sendGet(const std::string& target, bool conditional, const std::string& imageName,
                          void (CWixoClient::*completion)(std::uint32_t, const MoxHttpd::CHttpResponse*, void*),
                          std::unique_ptr<CWixoDownloadJob>& job, std::size_t bodyLimit)
{
    MoxHttpd::CHttpRequest request("GET", target, "HTTP/1.1");
    request.SetHeader("Accept-Encoding", "deflate");
    if (conditional)
    {
        // Only for a picture the cache still holds: one unloaded meanwhile must come back whole,
        // not stay missing after a 304.
        const auto stored = m_lastModified.find(imageName);
        if (stored != m_lastModified.end() && ClientStores::HasImage(ImageCacheName(imageName)))
            request.SetHeader("If-Modified-Since", WideToUtf8(stored->second.ToRfc1123String()));
    }
    // A body over its limit is read through and dropped, so the connection carries on.
    if (!m_httpClient.AsyncSendRequest(request, m_stream.get(), MoxHttpd::CHttpClient::CompletionHandler(this, completion),
                                       job.get(), bodyLimit, MoxHttpd::EBodyOverLimit::Drop))
    {
        MOX_LOG(LogLevelNetwork, L"Failed to initiate HTTP request");
        job.reset();
        resetConnection(false);
        return false;
    }
    job.release(); // the completion takes it over
    return true;
}

bool CWixoClient::asyncGetClientInstall(std::unique_ptr<CWixoDownloadJob> job)
{
    const std::string target = job->ClientInstall;
    return sendGet(target, false, std::string(), &CWixoClient::onCleintInstallComplete, job, kInstallationBodyLimit);
}

bool CWixoClient::asyncGetImage(std::unique_ptr<CWixoDownloadJob> job)
{
    const std::string name = *job->Images.begin();
    return sendGet("/WIXO/Images" + name, true, name, &CWixoClient::onGetImageComplete, job, kImageBodyLimit);
}

bool CWixoClient::asyncGetFont(std::unique_ptr<CWixoDownloadJob> job)
{
    const std::string name = *job->Fonts.begin();
    return sendGet("/WIXO/Fonts" + name, false, std::string(), &CWixoClient::onGetFontComplete, job, kFontBodyLimit);
}

void CWixoClient::onCleintInstallComplete(std::uint32_t error, const MoxHttpd::CHttpResponse* response, void* context)
{
    std::unique_ptr<CWixoDownloadJob> job(static_cast<CWixoDownloadJob*>(context));
    CScopedLock lock(m_lock);
    noteIoThread();
    const std::wstring path = ServerTextForLog(job->ClientInstall);
    int status = 0;
    if (!LogGetAnswer(error, response, path, status))
    {
        resetConnection(false);
        return;
    }
    // A client that is stopping is handed nothing more; continueDownloads ends the attempt and
    // releases the waiting Stop.
    if (status == 200 && !m_stopping && !BodyDropped(*response, path, kInstallationBodyLimit))
    {
        std::string inflated;
        const std::string& installation = ResponseBytes(*response, kInstallationBodyLimit, path, false, inflated);
        if (m_handler != nullptr && m_handler->OnClientInstallRecived(this, installation))
        {
            Stop();
            return;
        }
    }
    continueDownloads(std::move(job));
}

void CWixoClient::onGetImageComplete(std::uint32_t error, const MoxHttpd::CHttpResponse* response, void* context)
{
    std::unique_ptr<CWixoDownloadJob> job(static_cast<CWixoDownloadJob*>(context));
    CScopedLock lock(m_lock);
    noteIoThread();
    const std::string name = CWixoDownloadJob::TakeFirst(job->Images);
    const std::wstring shown = ServerTextForLog(name);
    int status = 0;
    if (!LogGetAnswer(error, response, shown, status))
    {
        resetConnection(false);
        return;
    }
    if (status == 200 && !BodyDropped(*response, shown, kImageBodyLimit))
    {
        std::string inflated;
        const ClientStores::EImageStore stored = ClientStores::StoreImage(
            ImageCacheName(name), ResponseBytes(*response, kImageBodyLimit, shown, true, inflated));
        if (stored == ClientStores::EImageStore::Undecoded)
        {
            MOX_LOG(LogLevelCritical, L"Failed to create bitmap %S", shown);
        }
        else if (stored == ClientStores::EImageStore::Stored)
        {
            const CDateTime modified = CDateTime::ParseRfc1123(Utf8ToWide(response->GetHeader("Last-Modified")));
            if (!modified.IsMinValue())
                m_lastModified[name] = modified;
        }
    }
    continueDownloads(std::move(job));
}

void CWixoClient::onGetFontComplete(std::uint32_t error, const MoxHttpd::CHttpResponse* response, void* context)
{
    std::unique_ptr<CWixoDownloadJob> job(static_cast<CWixoDownloadJob*>(context));
    CScopedLock lock(m_lock);
    noteIoThread();
    const std::string name = CWixoDownloadJob::TakeFirst(job->Fonts);
    const std::wstring shown = ServerTextForLog(name);
    int status = 0;
    if (!LogGetAnswer(error, response, shown, status))
    {
        resetConnection(false);
        return;
    }
    if (status == 200 && !BodyDropped(*response, shown, kFontBodyLimit))
    {
        std::string inflated;
        ClientStores::AddFont(name, ResponseBytes(*response, kFontBodyLimit, shown, true, inflated));
    }
    continueDownloads(std::move(job));
}

} // namespace MoxWixo
