#pragma once
// The WIXO client's bootstrap on one TCP connection (or more, for a server that closes it; see
// below): the connect (bound to the station's own address when one is set), the POST of the
// client information to "/WIXO/ClientInfo/", the manifest with the font reconciliation, and the
// downloads of a client installation, the images and the fonts, one GET after another; the
// WebSocket upgrade of the last connection follows (CWixoClientSession). It owns the socket, the
// stream, the HTTP client, the client information, the manifest and the images' last-modified
// dates.
//
// A server may close the connection after an answer (a body framed by the close, as HTTP/1.0
// servers and some proxies send it, the "close" connection option, or an HTTP/1.0 answer without
// "keep-alive": CHttpResponse::EndsConnection): the bootstrap then opens a new connection to the
// same server and carries on with its list where it was, without a new POST. A server may also
// close a connection it kept alive just as the next request goes out (its keep-alive time-out, a
// restart): a GET (or the upgrade) that fails so, before any byte of its answer, is sent once more
// on a new connection (RFC 9112 §9.3.1). Only a failure ends the attempt (a connect or a request
// that fails otherwise, or on a connection just made). Each such connection follows an answer on
// the one before (the server closed after it, or kept it and closed it before the next), so an
// attempt makes at most one per request of its list, which it counts.
//
// Threads: it belongs to its CWixoClient, which calls it only under the client's lock, from any
// thread (Start and Stop) or from the I/O thread. Its own completions run on the I/O thread and
// take the client's lock first; they report failures through the client's failure step and move
// the client's state through the client, and they hand the manifest, a refusal and an installation
// to the application with the lock released (CWixoClient's notify steps, the client's handler lock
// held for the whole step). Its members are guarded by that lock, which it knows as m_lock; what
// the client calls asserts it held.
//
// Lifetimes: a socket's connect completion may come after the socket was retired, so it is bound
// through the client's weak token; the HTTP completions come from the bootstrap's own HTTP client,
// which calls them only while it lives.

#include "MoxWIXO/Client/WixoClientInfo.h"
#include "MoxWIXO/Client/WixoClientManifest.h"

#include "MoxHttpd/HttpClient.h"
#include "common/CriticalSection.h"
#include "common/DateTime.h"
#include "net/MoxSockAddr.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

class CMoxTcpSocket;
class IIoService;
class IMoxNetworkStream;

namespace MoxHttpd
{
class CHttpResponse;
}

namespace MoxWixo
{

class CWixoClient;
class CWixoDownloadJob;

class CWixoClientBootstrap
{
public:
    CWixoClientBootstrap(CWixoClient& client, IIoService* service);
    ~CWixoClientBootstrap();
    CWixoClientBootstrap(const CWixoClientBootstrap&) = delete;
    CWixoClientBootstrap& operator=(const CWixoClientBootstrap&) = delete;

    // Creates, binds and starts connecting a socket; null (logged) when any of it fails. The server
    // is the attempt's: a connection the server closes during the downloads is opened there again.
    std::unique_ptr<CMoxTcpSocket> asyncConnect(const std::wstring& localAddress, const MoxSockAddr& server);
    // The socket of the pending connect; a previous one is retired.
    void HoldSocket(std::unique_ptr<CMoxTcpSocket> socket);
    // The connected stream, handed to the WebSocket upgrade.
    std::unique_ptr<IMoxNetworkStream> TakeStream();
    // The upgrade, which the WebSocket client sent on the connection of the last answer, failed
    // before any byte of its answer: the server closed that connection as it went out. It is sent
    // again on a new connection to the same server, once; false (nothing done) when the upgrade
    // went on a connection just made, or the client is stopping.
    [[nodiscard]] bool SendUpgradeAgain();
    // Closes the socket and the stream without retiring them; whether there was one to close.
    [[nodiscard]] bool CloseConnection();
    // Closes and retires the socket and the stream.
    void RetireConnection();
    // Retires them as they are; the attempt's list, if it waited for a new connection, goes.
    void Retire();
    // Drops them at once (the client's destructor).
    void Release();

    CWixoClientInfo& ClientInfo()
    {
        m_lock.AssertHeld();
        return m_clientInfo;
    }
    CWixoClientManifest& Manifest()
    {
        m_lock.AssertHeld();
        return m_manifest;
    }
    void SetIdleTimeout(std::uint32_t milliseconds);
    void SetProgressFloor(std::uint32_t bytesPerSecond, std::uint32_t windowMs);

private:
    // Connect and POST.
    void onConnectComplete(std::uint32_t error, void* context);
    [[nodiscard]] bool postClientInfo() REQUIRES(m_lock);
    void onPostClientComplete(std::uint32_t error, const MoxHttpd::CHttpResponse* response, void* context);

    // Manifest and downloads.
    void reconcileFonts(std::set<std::string>& toDownload) REQUIRES(m_lock);
    // The list of the manifest's downloads, begun on this connection or, when the server closed
    // it after the manifest, on a new one.
    void startDownloads(const std::set<std::string>& fonts, bool connectionEnded) REQUIRES(m_lock);
    [[nodiscard]] bool sendGet(const std::string& target, bool conditional, const std::string& imageName,
                               void (CWixoClientBootstrap::*completion)(std::uint32_t, const MoxHttpd::CHttpResponse*,
                                                                        void*),
                               std::unique_ptr<CWixoDownloadJob>& job, std::size_t bodyLimit) REQUIRES(m_lock);
    [[nodiscard]] bool asyncGetClientInstall(std::unique_ptr<CWixoDownloadJob> job) REQUIRES(m_lock);
    [[nodiscard]] bool asyncGetImage(std::unique_ptr<CWixoDownloadJob> job) REQUIRES(m_lock);
    [[nodiscard]] bool asyncGetFont(std::unique_ptr<CWixoDownloadJob> job) REQUIRES(m_lock);
    void onCleintInstallComplete(std::uint32_t error, const MoxHttpd::CHttpResponse* response, void* context);
    void onGetImageComplete(std::uint32_t error, const MoxHttpd::CHttpResponse* response, void* context);
    void onGetFontComplete(std::uint32_t error, const MoxHttpd::CHttpResponse* response, void* context);
    void continueDownloads(std::unique_ptr<CWixoDownloadJob> job) REQUIRES(m_lock);
    // The next step of the list after the answer to one of its requests: on this connection, or,
    // when the server closes it after that answer, on a new one.
    void carryOn(std::unique_ptr<CWixoDownloadJob> job, const MoxHttpd::CHttpResponse* response) REQUIRES(m_lock);
    // The server has closed the connection after its answer: the rest of the list goes on a new one.
    void reconnect(std::unique_ptr<CWixoDownloadJob> job) REQUIRES(m_lock);
    // A GET that followed an answer on its connection and failed before any byte of its answer
    // (ClosedBeforeAnswer: the server closed or reset the connection as it went out, RFC 9112
    // §9.3.1) is sent once more on a new connection with the rest of the list, logged with the
    // error; true when it is (job taken), false when the failure stands.
    [[nodiscard]] bool sendAgain(std::unique_ptr<CWixoDownloadJob>& job, std::uint32_t error, const std::wstring& shown)
        REQUIRES(m_lock);
    // Opens a new connection to the attempt's server for the rest of the list; the list waits in
    // m_resumeJob until it is connected (onConnectComplete).
    void continueOnNewConnection(std::unique_ptr<CWixoDownloadJob> job) REQUIRES(m_lock);
    // The list's next step on a connection just made: the installation when it is still to come,
    // else continueDownloads.
    void resumeDownloads(std::unique_ptr<CWixoDownloadJob> job) REQUIRES(m_lock);
    // A picture framed by the close whose end the end check cannot judge (ImageFileEnd: a layout
    // it cannot follow). Its date waits in m_datesToJudge while the image cache's workers decode
    // it (never on this thread): it is kept once the decoder saw the picture whole, and dropped if
    // the decoder reports an early end, so that the next bootstrap fetches it whole.
    void onPictureEndNotJudged(const std::string& name, const CDateTime& modified) REQUIRES(m_lock);
    // The date to ask for a picture with: the one kept, or one waiting for its picture's judgement
    // that the decode has since judged whole (then kept). Null: fetched whole.
    const CDateTime* storedDate(const std::string& imageName) REQUIRES(m_lock);

    CWixoClient& m_client;
    // The client's lock.
    CCriticalSection& m_lock;
    IIoService* const m_service;
    std::unique_ptr<CMoxTcpSocket> m_socket GUARDED_BY(m_lock);
    std::unique_ptr<IMoxNetworkStream> m_stream GUARDED_BY(m_lock);
    MoxHttpd::CHttpClient m_httpClient GUARDED_BY(m_lock);
    // The server of the attempt's connections.
    MoxSockAddr m_server GUARDED_BY(m_lock);
    // The list waiting for the new connection that carries it on, while that is being connected.
    std::unique_ptr<CWixoDownloadJob> m_resumeJob GUARDED_BY(m_lock);
    // How many more connections the attempt may open to carry its list on.
    std::size_t m_connectionsLeft GUARDED_BY(m_lock) = 0;
    // How many answers the connection has carried: a request that follows one may find the
    // connection closed by the server (sendAgain).
    std::size_t m_answersOnConnection GUARDED_BY(m_lock) = 0;
    CWixoClientInfo m_clientInfo GUARDED_BY(m_lock);
    CWixoClientManifest m_manifest GUARDED_BY(m_lock);
    std::map<std::string, CDateTime> m_lastModified GUARDED_BY(m_lock);
    // The dates of pictures whose end only their decode can judge (onPictureEndNotJudged).
    std::map<std::string, CDateTime> m_datesToJudge GUARDED_BY(m_lock);
};

} // namespace MoxWixo
