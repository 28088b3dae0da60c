// mox-ws-echo: opens a WebSocket with our client to a ws:// URL and sends every message it
// receives back unchanged (text as text, binary as binary) until the server closes; then prints
// the close code. The usual way to run a conformance suite against a client.
//
//   mox-ws-echo [--no-deflate] [--protocol NAME] ws://127.0.0.1:9001/path
//
// Output: "close <code> <clean|unclean>"; exit 0 after a clean close, 1 otherwise.

#include "MoxHttpd/WebSocket/WebSocketClient.h"
#include "net/IoService.h"
#include "net/MoxSocket.h"
#include "net/MoxTcpStream.h"
#include "net/SocketHandle.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using MoxHttpd::WebSocket::CWebSocketClient;

namespace
{

struct CUrl
{
    std::string host;
    uint16_t port = 80;
    std::string path = "/";
};

// ws://host[:port][/path]; the host an IPv4 address or "localhost".
bool ParseUrl(const std::string& text, CUrl& url)
{
    // A text shorter than the scheme also compares unequal here, so it is rejected rather than
    // read out of range.
    const std::string scheme = "ws://";
    if (text.compare(0, scheme.size(), scheme) != 0)
        return false;
    std::string rest = text.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    if (slash != std::string::npos)
    {
        url.path = rest.substr(slash);
        rest.resize(slash);
    }
    const std::size_t colon = rest.find(':');
    // With no colon, substr(0, npos) takes the whole rest as the host, and the port stays at its
    // default of 80.
    url.host = rest.substr(0, colon);
    if (colon != std::string::npos)
    {
        const std::string port = rest.substr(colon + 1);
        // The check of at most five digits runs before stoul, so stoul never sees a value that
        // would throw. Port "0" and values above 65535 are refused, while a leading zero, as in
        // "09001", passes.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(port) == 0 || std::stoul(port) > 65535)
            return false;
        url.port = static_cast<uint16_t>(std::stoul(port));
    }
    // Mapping to a literal is needed because main resolves the host only with inet_pton, which
    // accepts IPv4 dotted addresses and nothing else.
    if (url.host == "localhost")
        url.host = "127.0.0.1";
    return !url.host.empty();
}

class CEcho
{
public:
    explicit CEcho(IIoService* service) : m_client(std::make_unique<CWebSocketClient>(service))
    {
        // A failed connect is reported as unclean with code 0, and main reads that 0 as a failed
        // opening handshake.
        m_client->SetConnectFailedHandler(CWebSocketClient::ConnectFailedHandler([this] { finish(false, 0); }));
        // An echo is refused only once closing, when nothing is echoed any more.
        m_client->SetTextMessageHandler(CWebSocketClient::MessageHandler(
            [this](const std::string& text) { (void)m_client->SendText(text, false); }));
        m_client->SetBinaryMessageHandler(CWebSocketClient::MessageHandler(
            [this](const std::string& data) { (void)m_client->SendBinary(data, false); }));
        m_client->SetClosedHandler(CWebSocketClient::ClosedHandler(
            [this](bool clean, uint16_t code, const std::string&) { finish(clean, code); }));
    }

    CWebSocketClient& Client() { return *m_client; }

    // Waits for the end; true after a clean close.
    bool Wait(uint16_t& code)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers both a spurious wakeup and a finish that ran before Wait started,
        // since m_done stays true once set.
        m_changed.wait(lock, [this] { return m_done; });
        code = m_code;
        return m_clean;
    }

private:
    void finish(bool clean, uint16_t code)
    {
        m_client.reset(); // the connect-failed and closed handlers may destroy the client
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flags are written under the mutex, so Wait's predicate cannot check between the
        // write and the notify and then miss the wakeup.
        m_done = true;
        m_clean = clean;
        m_code = code;
        m_changed.notify_all();
    }

    std::unique_ptr<CWebSocketClient> m_client;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_clean = false;
    uint16_t m_code = 0;
};

int usage()
{
    std::fprintf(stderr, "usage: mox-ws-echo [--no-deflate] [--protocol NAME] ws://HOST:PORT/PATH\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    bool deflate = true;
    std::string protocol;
    std::string target;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--no-deflate")
            deflate = false;
        else if (argument == "--protocol" && i + 1 < argc)
            protocol = argv[++i];
        else if (target.empty())
            target = argument;
        else
            return usage();
    }
    CUrl url;
    if (target.empty() || !ParseUrl(target, url))
        return usage();

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(url.port);
    if (inet_pton(AF_INET, url.host.c_str(), &address.sin_addr) != 1)
    {
        std::fprintf(stderr, "mox-ws-echo: %s is not an IPv4 address\n", url.host.c_str());
        return 2;
    }
    // The TCP connect is blocking and happens before the I/O service exists. The connected
    // descriptor is handed over to the socket object afterwards.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        std::fprintf(stderr, "mox-ws-echo: cannot connect to %s: %s\n", target.c_str(), std::strerror(errno));
        return 1;
    }

    std::unique_ptr<IIoService> service(CreateIoService(0));
    // The main thread blocks in Wait while this thread runs the service.
    std::thread loop([&] { service->Run(); });
    int result = 1;
    {
        auto socket = std::make_unique<CMoxTcpSocket>(CSocketHandle::Adopt(fd), MoxSockAddr(address));
        CEcho echo(service.get());
        echo.Client().EnablePerMessageDeflate(deflate);
        if (socket->AttachIoService(service.get()) &&
            echo.Client().AsyncOpen(CMoxTcpStream::Create(std::move(socket)), url.path, protocol))
        {
            uint16_t code = 0;
            const bool clean = echo.Wait(code);
            // Code 0 comes from the connect-failed handler, the only place in this file that
            // passes 0 explicitly.
            if (code == 0)
                std::fprintf(stderr, "mox-ws-echo: the opening handshake failed\n");
            else
                std::printf("close %u %s\n", code, clean ? "clean" : "unclean");
            result = clean ? 0 : 1;
        }
        else
        {
            std::fprintf(stderr, "mox-ws-echo: cannot start the opening handshake\n");
        }
        // The service is stopped and its thread joined inside this block, so the loop thread has
        // ended before echo and the socket are destroyed at the closing brace.
        service->Stop();
        loop.join();
    }
    // The result stays 1 when the handshake could not be started, and also after an unclean close.
    return result;
}
