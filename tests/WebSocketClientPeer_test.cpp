// The WebSocket client end to end over loopback TCP against servers we did not write
// (tests/peers/ws_client_peer.py): wsproto 1.2, websockets 10.4 and raw answers for the failures.

#include "MoxHttpd/HttpResponse.h"
#include "MoxHttpd/WebSocket/WebSocketClient.h"
#include "MoxHttpd/WebSocket/WebSocketLimits.h"
#include "MoxHttpd/WebSocket/WebSocketTestSupport.h"
#include "MoxLogManager/LogTestSupport.h"
#include "net/MoxSocket.h"
#include "net/MoxTcpStream.h"
#include "net/NetTestSupport.h"
#include "net/SocketHandle.h"
#include "platform/HeapCountTestSupport.h"
#include "platform/Sanitizers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace MoxHttpd;
using namespace MoxHttpd::WebSocket;
using namespace std::chrono_literals;

namespace
{

std::unique_ptr<IMoxNetworkStream> Connect(IIoService* service, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Nothing owns the descriptor yet, so this failure path is the only one that closes it by
    // hand.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        ::close(fd);
        return nullptr;
    }
    // From here the descriptor is given to CSocketHandle::Adopt, and the later failure return does
    // not close it here.
    auto socket = std::make_unique<CMoxTcpSocket>(CSocketHandle::Adopt(fd), MoxSockAddr(address));
    if (!socket->AttachIoService(service))
        return nullptr;
    return CMoxTcpStream::Create(std::move(socket));
}

// The client as the WIXO client uses it: all seven handlers, destroyed from within the
// connect-failed and closed handlers. Events are recorded in order as texts.
class CClientRun
{
public:
    // The deflate flag decides whether the client offers permessage-deflate. Every handler records
    // its event through the same mutex, so the test thread can wait on the events while the I/O
    // thread adds them.
    explicit CClientRun(bool deflate)
    {
        client = std::make_unique<CWebSocketClient>(loop.Service());
        client->EnablePerMessageDeflate(deflate);
        client->SetConnectedHandler(CWebSocketClient::ConnectedHandler([this] { add("connected"); }));
        client->SetConnectFailedHandler(CWebSocketClient::ConnectFailedHandler([this] {
            // When an HTTP answer was read, the event carries its status and body, such as "failed
            // 403 forbidden". Without an answer, as when the peer closes, it is just "failed".
            if (const CHttpResponse* response = client->GetHttpResponse())
                add("failed " + std::to_string(response->GetStatusCode()) + " " + response->GetContent());
            else
                add("failed");
            // The client is destroyed from inside its own handler. From then on, OnLoop finds it
            // null and makes no call.
            client.reset();
        }));
        client->SetTextMessageHandler(
            CWebSocketClient::MessageHandler([this](const std::string& text) { add("text " + text); }));
        // Binary payloads are also kept whole in binaries, under the same lock. The event text
        // holds only the size, so "binary 200000" stays short in a failure message.
        client->SetBinaryMessageHandler(CWebSocketClient::MessageHandler([this](const std::string& data) {
            std::lock_guard<std::mutex> lock(m_mutex);
            binaries.push_back(data);
            m_events.push_back("binary " + std::to_string(data.size()));
            m_changed.notify_all();
        }));
        client->SetPingHandler(CWebSocketClient::MessageHandler([this](const std::string& p) { add("ping " + p); }));
        client->SetPongHandler(CWebSocketClient::MessageHandler([this](const std::string& p) { add("pong " + p); }));
        client->SetClosedHandler(
            CWebSocketClient::ClosedHandler([this](bool clean, uint16_t code, const std::string& reason) {
                add(std::string("closed ") + (clean ? "clean " : "unclean ") + std::to_string(code) + " " + reason);
                client.reset();
            }));
    }
    // Stops the I/O thread first. The members are then destroyed in reverse order of declaration,
    // so the client goes before the loop it was built on.
    ~CClientRun() { loop.Stop(); }

    bool Open(uint16_t port, const std::string& subProtocol)
    {
        auto stream = Connect(loop.Service(), port);
        // The request target of the upgrade is always "/wixo". A false result means either the
        // connect or AsyncOpen failed.
        return stream && client->AsyncOpen(std::move(stream), "/wixo", subProtocol);
    }
    // Calls the client on the I/O thread, as the WIXO client's handlers do: its closed handler
    // runs there too and may destroy it, so the test thread never calls it directly once it is
    // started (WebSocketClient.h). False, without a call, once it is gone.
    template <class F>
    bool OnLoop(F call)
    {
        // The client pointer is checked on the loop thread itself, where the handlers reset it, so
        // the check and the call cannot interleave with that reset.
        return CallOnLoop(
            loop.Service(), [&] { return client && call(*client); }, "a call of the client");
    }
    bool SendBinary(const std::string& data)
    {
        return OnLoop([&](CWebSocketClient& c) { return c.SendBinary(data, false); });
    }
    bool SendText(const std::string& text)
    {
        return OnLoop([&](CWebSocketClient& c) { return c.SendText(text, false); });
    }
    void Close(uint16_t code, const std::string& reason)
    {
        // Close returns nothing, so the lambda returns true only to fit OnLoop's bool contract.
        OnLoop([&](CWebSocketClient& c) {
            c.Close(code, reason);
            return true;
        });
    }

    // Waits (bounded) until an event starting with prefix has been recorded.
    bool WaitFor(const std::string& prefix, std::chrono::milliseconds limit = 30s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked again on each notify and on timeout, and wait_for returns its
        // last value. It matches by prefix: "closed" matches "closed clean 1000 bye", and "binary
        // 1" would also match "binary 10", so tests pick prefixes that end where the sizes differ.
        return m_changed.wait_for(lock, limit, [&] {
            for (const std::string& e : m_events)
                if (e.compare(0, prefix.size(), prefix) == 0)
                    return true;
            return false;
        });
    }
    // Returns a copy under the lock, so the caller can read it while handlers keep appending.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

    CLoopThread loop;
    std::unique_ptr<CWebSocketClient> client;
    // The payloads of binary messages in arrival order, filled only by the binary handler.
    std::vector<std::string> binaries;

private:
    void add(std::string event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

// Byte i is (i * seed + i / 7) & 0xFF. With seed 3 the bytes run 0, 3, 6, 9, 12, 15, 18, then 22
// at i = 7, where i / 7 first adds one. This makes the data deterministic but not a plain repeat.
std::string Pattern(std::size_t length, unsigned seed)
{
    std::string data(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        data[i] = static_cast<char>((i * seed + i / 7) & 0xFF);
    return data;
}

} // namespace

TEST(WebSocketClientPeer, WsprotoWithTheSubProtocolAndCompressionParameters)
{
    CLogRecorder log;
    // The wsproto peer is told to answer the deflate offer with client_max_window_bits=10 and
    // server_no_context_takeover. The client must accept both and keep compressing under them.
    CPythonPeer peer("ws_client_peer.py", {"wsproto", "client_max_window_bits=10", "server_no_context_takeover"});
    ASSERT_NE(0, peer.Port());
    CClientRun run(true);
    ASSERT_TRUE(run.Open(peer.Port(), "WIXO/1.1"));
    // Sending starts only after the peer's ping is recorded, so its pong comes before the binaries
    // in the peer's report.
    ASSERT_TRUE(run.WaitFor("ping p1"));
    // The sizes 127 and 128 straddle where the client starts compressing. The expected report
    // shows 127 sent with rsv1=0 and both 128-byte messages with rsv1=1. 100000 bytes goes well
    // past any single small frame.
    const std::vector<std::string> sizes = {Pattern(127, 3), Pattern(128, 5), Pattern(100000, 7), Pattern(128, 5)};
    for (const std::string& data : sizes)
        ASSERT_TRUE(run.SendBinary(data));
    // Closing waits until these replies from the peer are recorded. Otherwise the close could race
    // the echoes still in flight.
    ASSERT_TRUE(run.WaitFor("binary 128")) << testing::PrintToString(run.Events());
    ASSERT_TRUE(run.WaitFor("text rsv1=1 len=100000")) << testing::PrintToString(run.Events());
    run.Close(1000, "bye");
    ASSERT_TRUE(run.WaitFor("closed"));

    // The message sent behind the 101 answer comes after the connected handler.
    const std::vector<std::string> events = run.Events();
    ASSERT_GE(events.size(), 3u);
    // "text hello" must come second: the peer sends it right behind its 101 answer, yet the client
    // reports it only after the connected handler.
    EXPECT_EQ("connected", events[0]);
    EXPECT_EQ("text hello", events[1]);
    EXPECT_EQ("closed clean 1000 bye", events.back());
    // The echoes must match byte for byte and in order. This proves that compressed and plain
    // messages, including the 128-byte one sent twice, inflate correctly.
    ASSERT_EQ(sizes.size(), run.binaries.size());
    for (std::size_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], run.binaries[i]) << i;

    const std::vector<std::string> report = peer.Output();
    const std::vector<std::string> expected = {
        "subprotocols WIXO/1.1",
        "extensions permessage-deflate; client_max_window_bits",
        "pong 7031",
        "binary rsv1=0 len=127",
        "binary rsv1=1 len=128",
        "binary rsv1=1 len=100000",
        "binary rsv1=1 len=128",
        "close 1000 bye",
        "eof",
    };
    EXPECT_EQ(expected, report);
}

TEST(WebSocketClientPeer, WebsocketsEchoesWithAndWithoutCompression)
{
    struct Case
    {
        const char* mode;
        const char* subProtocol;
        const char* extensions;
    };
    // In plain mode the peer turns the offer down, so the extensions line is empty even though
    // every run offers deflate. A case with "wixo" checks that the sub-protocol is agreed while
    // compression is on.
    const Case cases[] = {
        {"plain", "", "extensions "},
        {"deflate", "", "extensions permessage-deflate"},
        {"deflate", "wixo", "extensions permessage-deflate"},
    };
    // One text carries multi-byte UTF-8. The other is 5000 bytes of 'a', because replace
    // overwrites every byte of the pattern; it is highly compressible.
    const std::vector<std::string> texts = {"Gr\xC3\xBC\xC3\x9F"
                                            "e",
                                            Pattern(5000, 1).replace(0, 5000, 5000, 'a')};
    // The last message is empty, so its echo "binary 0" is the last event before the close. That
    // is why the wait targets it: "binary 0" cannot match "binary 10".
    const std::vector<std::string> binaries = {Pattern(10, 11), Pattern(200000, 13), std::string()};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.mode) + " '" + c.subProtocol + "'");
        std::vector<std::string> arguments = {"websockets", c.mode};
        // The peer gets the sub-protocol argument only when there is one, and then reports "None".
        if (*c.subProtocol)
            arguments.push_back(c.subProtocol);
        CPythonPeer peer("ws_client_peer.py", arguments);
        ASSERT_NE(0, peer.Port());
        CClientRun run(true);
        ASSERT_TRUE(run.Open(peer.Port(), c.subProtocol));
        ASSERT_TRUE(run.WaitFor("connected"));
        for (const std::string& text : texts)
            ASSERT_TRUE(run.SendText(text));
        for (const std::string& data : binaries)
            ASSERT_TRUE(run.SendBinary(data));
        ASSERT_TRUE(run.WaitFor("binary 0"));
        run.Close(1000, "");
        ASSERT_TRUE(run.WaitFor("closed"));
        const std::vector<std::string> events = run.Events();
        EXPECT_EQ((std::vector<std::string>{"connected", "text " + texts[0], "text " + texts[1], "binary 10",
                                            "binary 200000", "binary 0", "closed clean 1000 "}),
                  events);
        EXPECT_EQ(binaries, run.binaries);
        const std::vector<std::string> report = peer.Output();
        EXPECT_EQ((std::vector<std::string>{std::string("subprotocol ") + (*c.subProtocol ? c.subProtocol : "None"),
                                            c.extensions, "closed 1000"}),
                  report);
    }
}

TEST(WebSocketClientPeer, FailedHandshakesReachTheConnectFailedHandlerWithTheAnswer)
{
    CLogRecorder log;
    // "\\r\\n" stays as backslash text in the C++ string. The answer reaches the peer script as an
    // argument, not as raw bytes.
    const std::string upgrade =
        "HTTP/1.1 101 Switching Protocols\\r\\nConnection: upgrade\\r\\nUpgrade: websocket\\r\\n";
    struct Case
    {
        const char* what;
        std::string answer;
        bool deflate;
        const char* subProtocol;
        std::string event;
        const wchar_t* logged;
    };
    // Each case pairs a raw answer with the single event and the log line the client must produce.
    // In "bad accept" the accept value is fixed and does not come from this client's key. In
    // "extension not offered" deflate is off, so the answer's extension was never asked for.
    const Case cases[] = {
        {"forbidden", "HTTP/1.1 403 Forbidden\\r\\nContent-Length: 9\\r\\n\\r\\nforbidden", true, "WIXO/1.1",
         "failed 403 forbidden", L"Request failed, status=403"},
        {"bad accept", upgrade + "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\\r\\n\\r\\n", false, "",
         "failed 101 ", L"Bad response headers"},
        {"sub-protocol missing", upgrade + "Sec-WebSocket-Accept: {accept}\\r\\n\\r\\n", false, "WIXO/1.1",
         "failed 101 ", L"Bad response headers"},
        {"extension not offered",
         upgrade + "Sec-WebSocket-Accept: {accept}\\r\\nSec-WebSocket-Extensions: permessage-deflate\\r\\n\\r\\n",
         false, "", "failed 101 ", L"Extension answer 'permessage-deflate' was not offered"},
        {"valueless client window",
         upgrade + "Sec-WebSocket-Accept: {accept}\\r\\n"
                   "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\\r\\n\\r\\n",
         true, "", "failed 101 ", L"client_max_window_bits needs a value"},
        {"peer closes", "", true, "", "failed", L"Request failed, error=0x5"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CPythonPeer peer("ws_client_peer.py", {"answer", c.answer});
        ASSERT_NE(0, peer.Port());
        CClientRun run(c.deflate);
        ASSERT_TRUE(run.Open(peer.Port(), c.subProtocol));
        ASSERT_TRUE(run.WaitFor("failed"));
        // Exactly one event is allowed: after a failed handshake, neither the connected nor the
        // closed handler may run.
        EXPECT_EQ(std::vector<std::string>{c.event}, run.Events());
        EXPECT_TRUE(log.WaitFor(c.logged));
    }
}

TEST(WebSocketClientPeer, BeforeTheHandshakeSendsAndCloseDoNothing)
{
    CLoopThread loop;
    CWebSocketClient client(loop.Service());
    // Before any open, the client refuses sends, ignores Close and holds no HTTP answer. AsyncOpen
    // without a stream also fails.
    EXPECT_FALSE(client.SendBinary("x", false));
    EXPECT_FALSE(client.SendPing(""));
    client.Close(1000, "");
    EXPECT_EQ(nullptr, client.GetHttpResponse());
    EXPECT_FALSE(client.AsyncOpen(nullptr, "/", ""));
}

// A message that inflates to 1 GB ends with 1009 once it passes the 16 MiB message limit,
// without the client ever holding much more than that: in the plain build the process's peak
// resident set stays under 400 MiB; under the sanitizers, whose shadow memory and quarantine that
// figure carries, the heap bytes the client took at their highest stay under four times the limit.
TEST(WebSocketClientPeer, InflateBombClosesWith1009AndMemoryStaysBounded)
{
    // The peer sends a message that inflates to 1 << 30 bytes, that is 1073741824.
    CPythonPeer peer("ws_client_peer.py", {"bomb", std::to_string(1ull << 30)});
    ASSERT_NE(0, peer.Port());
    CClientRun run(true);
    // The heap held before opening is the baseline. Resetting the peak makes Peak() cover only the
    // handshake, the bomb and the close.
    const std::int64_t heldBefore = Platform::Test::CHeapCount::Held();
    Platform::Test::CHeapCount::ResetPeak();
    ASSERT_TRUE(run.Open(peer.Port(), ""));
    ASSERT_TRUE(run.WaitFor("closed", 120s));
    const std::int64_t heapGrowth = Platform::Test::CHeapCount::Peak() - heldBefore;
    // The client itself closes with 1009 and calls it clean. No data events come from the bomb, so
    // the message was never delivered in part.
    EXPECT_EQ((std::vector<std::string>{"connected", "closed clean 1009 Message too big"}), run.Events());
    const std::vector<std::string> report = peer.Output();
    ASSERT_EQ(2u, report.size());
    EXPECT_EQ("close 1009", report[1]);
    if (Platform::Test::CHeapCount::IsCounted())
    {
        // With the 16 MiB limit named above, the bound is 64 MiB of heap growth at the peak.
        EXPECT_LT(heapGrowth, std::int64_t(4 * kDefaultMessageLimit)) << "peak heap growth in bytes";
    }
#if !MOX_ADDRESS_SANITIZER && !MOX_THREAD_SANITIZER
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux, ru_maxrss is in KiB, so 400 * 1024 means 400 MiB for the whole process.
    EXPECT_LT(usage.ru_maxrss, 400 * 1024) << "peak resident KiB";
#endif
}

// The client's own connect path: it creates, binds and connects the socket itself.
TEST(WebSocketClientPeer, OwnConnectPathConnectsBindsAndUpgrades)
{
    CPythonPeer peer("ws_client_peer.py", {"websockets", "plain"});
    ASSERT_NE(0, peer.Port());
    CClientRun run(false);
    // The local address must be set before AsyncConnect, which creates and binds the socket
    // itself.
    run.client->SetLocalAddress(L"127.0.0.1");
    ASSERT_TRUE(run.client->AsyncConnect(L"127.0.0.1", peer.Port(), "/", ""));
    ASSERT_TRUE(run.WaitFor("connected"));
    // A second connect on the same client is refused, and the call is made on the loop thread, as
    // required once the client has started.
    EXPECT_FALSE(run.OnLoop([&](CWebSocketClient& c) { return c.AsyncConnect(L"127.0.0.1", peer.Port(), "/", ""); }))
        << "one attempt per client";
    ASSERT_TRUE(run.SendText("x"));
    ASSERT_TRUE(run.WaitFor("text x"));
    run.Close(1001, "");
    ASSERT_TRUE(run.WaitFor("closed"));
    EXPECT_EQ((std::vector<std::string>{"connected", "text x", "closed clean 1001 "}), run.Events());

    CLoopThread loop;
    CWebSocketClient refused(loop.Service());
    // "::1" is refused at once by the client's return value, without a handler call, because the
    // connect path takes only IPv4 addresses.
    EXPECT_FALSE(refused.AsyncConnect(L"::1", peer.Port(), "/", "")) << "IPv4 only";
}
