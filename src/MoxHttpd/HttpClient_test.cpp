#include "MoxHttpd/HttpClient.h"

#include "MoxHttpd/HttpRequest.h"
#include "MoxHttpd/HttpResponse.h"
#include "MoxHttpd/HttpTestPeer.h"
#include "MoxLogManager/LogTestSupport.h"
#include "platform/Sanitizers.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace MoxHttpd;
using MoxHttpdTest::CHttpPeer;
using MoxHttpdTest::ConnectLoopback;
using MoxHttpdTest::PeerImage;

namespace
{

struct Result
{
    uint32_t error = 0xFFFFFFFF;
    std::unique_ptr<CHttpResponse> response;
};

// Sends its requests one after the other, each from the handler of the one before, as the WIXO
// client chains its POST and downloads; stops at the first failure.
class CRequestChain
{
public:
    CRequestChain(CHttpClient& client, IMoxNetworkStream* stream, std::vector<CHttpRequest> requests,
                  std::size_t bodyLimit = kDefaultBodyLimit, EBodyOverLimit overLimit = EBodyOverLimit::Fail)
        : m_client(client), m_stream(stream), m_requests(std::move(requests)), m_bodyLimit(bodyLimit),
          m_overLimit(overLimit)
    {}

    // A chain its test gave up waiting for (a failure reported already) is still the client's: its
    // handler is called once the request ends by its own bounds, which it is waited for, never
    // called on a chain gone.
    ~CRequestChain()
    {
        if (m_started && !m_done.WaitOpen(std::chrono::minutes(2)))
        {
            std::fprintf(stderr, "a request chain did not end within two minutes of its test's end\n");
            std::abort();
        }
    }
    CRequestChain(const CRequestChain&) = delete;
    CRequestChain& operator=(const CRequestChain&) = delete;

    bool Start() { return m_started = sendNext(); }
    // The results once the chain has ended (or an empty list when it did not end in time).
    std::vector<Result>& Wait()
    {
        if (!m_done.WaitOpen())
            m_results.clear();
        return m_results;
    }
    bool NextStartFailed() const { return m_nextStartFailed; }

private:
    bool sendNext()
    {
        const CHttpRequest& request = m_requests[m_results.size()];
        return m_client.AsyncSendRequest(request, m_stream,
                                         CHttpClient::CompletionHandler(this, &CRequestChain::onComplete), this,
                                         m_bodyLimit, m_overLimit);
    }
    void onComplete(uint32_t error, const CHttpResponse* response, void* context)
    {
        EXPECT_EQ(context, this);
        EXPECT_EQ(response != nullptr, error == 0);
        m_results.push_back({error, response ? std::unique_ptr<CHttpResponse>(response->Clone()) : nullptr});
        if (error == 0 && m_results.size() < m_requests.size())
        {
            if (sendNext())
                return;
            m_nextStartFailed = true;
        }
        m_done.Open();
    }

    CHttpClient& m_client;
    IMoxNetworkStream* m_stream;
    std::vector<CHttpRequest> m_requests;
    std::size_t m_bodyLimit;
    EBodyOverLimit m_overLimit;
    std::vector<Result> m_results;
    bool m_nextStartFailed = false;
    bool m_started = false;
    CGate m_done;
};

CHttpRequest Get(const std::string& target)
{
    CHttpRequest request("GET", target, "HTTP/1.1");
    request.SetHeader("Accept-Encoding", "deflate");
    return request;
}

// A real TCP stream whose reads return at most one byte: the response arrives split at every
// byte boundary.
class COneByteReads final : public IMoxNetworkStream
{
public:
    explicit COneByteReads(IMoxNetworkStream& inner) : m_inner(inner) {}
    bool DataAvailable() override { return m_inner.DataAvailable(); }
    int Read(void* buffer, int) override { return m_inner.Read(buffer, 1); }
    bool Write(const void* data, int length) override { return m_inner.Write(data, length); }
    bool AsyncWrite(const void* data, int length, const TransferHandler& handler, void* context) override
    {
        return m_inner.AsyncWrite(data, length, handler, context);
    }
    bool AsyncRead(void* buffer, int, const TransferHandler& handler, void* context) override
    {
        return m_inner.AsyncRead(buffer, 1, handler, context);
    }
    void Close() override { m_inner.Close(); }
    bool IsClosed() override { return m_inner.IsClosed(); }
    void AddClosedHandler(const ClosedHandler& handler) override { m_inner.AddClosedHandler(handler); }
    void RemoveClosedHandler(const ClosedHandler& handler) override { m_inner.RemoveClosedHandler(handler); }
    CMoxTcpSocket* GetSocket() override { return m_inner.GetSocket(); }
    bool IsSecure() override { return false; }

private:
    IMoxNetworkStream& m_inner;
};

// Reads from a plain socket until the end of one request head; false when the peer closed.
bool ReadRequestHead(int fd)
{
    std::string bytes;
    char c;
    while (bytes.size() < 4 || bytes.compare(bytes.size() - 4, 4, "\r\n\r\n") != 0)
    {
        if (::recv(fd, &c, 1, 0) != 1)
            return false;
        bytes.push_back(c);
    }
    return true;
}

class HttpClientTest : public ::testing::Test
{
protected:
    CLoopThread m_loop; // first in, last out: the streams and clients go before the loop stops
    CHttpPeer m_peer;
};

TEST_F(HttpClientTest, OneKeepAliveConnectionCarriesRequestsInTurn)
{
    auto stream = ConnectLoopback(m_loop.Service(), m_peer.Port());
    ASSERT_TRUE(stream);
    CHttpRequest post("POST", "/echo", "HTTP/1.1");
    post.SetJsonContent("{\"a\":1}");

    // nullopt: the body is not to be inflated; "" in `inflated`: inflation must fail.
    const struct
    {
        CHttpRequest request;
        int status;
        std::string body;
        std::optional<std::string> inflated;
    } cases[] = {
        {Get("/scenario/hello"), 200, "hello", std::nullopt},
        {Get("/scenario/chunked"), 200, PeerImage(), std::nullopt},
        {Get("/scenario/chunked-trailers"), 200, "hello", std::nullopt},
        {Get("/scenario/chunk-extensions"), 200, "hello", std::nullopt},
        // RFC 7230 §3.3.3: no body whatever Content-Length says; the next answer still lines up.
        {Get("/scenario/not-modified"), 304, "", std::nullopt},
        {Get("/scenario/no-content"), 204, "", std::nullopt},
        // RFC 9110 §15.2: 100, 102 and 103 are passed over; the answer is the 200 after them.
        {Get("/scenario/interim"), 200, "hello", std::nullopt},
        {post, 200, "", std::nullopt},
        {Get("/scenario/many-headers"), 200, "hello", std::nullopt},
        {Get("/scenario/empty"), 200, "", std::nullopt},
        // The body arrives as sent; the caller inflates the zlib format only, and never past its limit.
        {Get("/scenario/deflate-zlib"), 200, "", PeerImage()},
        {Get("/scenario/deflate-raw"), 200, "", ""},
        {Get("/scenario/deflate-truncated"), 200, "", ""},
        {Get("/scenario/bomb"), 200, "", ""},
        // The peer answers the upgrade and sends a first frame behind it, then closes.
        {Get("/scenario/upgrade"), 101, "", std::nullopt},
    };
    std::vector<CHttpRequest> requests;
    for (const auto& c : cases)
        requests.push_back(c.request);
    requests.back().SetHeader("Connection", "upgrade");
    requests.back().SetHeader("Upgrade", "websocket");

    CLogRecorder log;
    CHttpClient client;
    CRequestChain chain(client, stream.get(), requests);
    ASSERT_TRUE(chain.Start());
    std::vector<Result>& results = chain.Wait();
    ASSERT_EQ(results.size(), std::size(cases));
    EXPECT_FALSE(chain.NextStartFailed());
    for (const int status : {100, 102, 103})
        EXPECT_TRUE(
            log.WaitFor(L"Interim answer " + std::to_wstring(status) + L" to 'GET /scenario/interim' passed over"));
    for (std::size_t i = 0; i < results.size(); ++i)
    {
        SCOPED_TRACE(cases[i].request.GetRequestUri());
        ASSERT_EQ(results[i].error, 0u);
        const CHttpResponse& response = *results[i].response;
        EXPECT_EQ(response.GetStatusCode(), cases[i].status);
        if (!cases[i].inflated)
        {
            if (cases[i].request.GetMethod() != "POST")
            {
                EXPECT_EQ(response.GetContent(), cases[i].body);
            }
            continue;
        }
        EXPECT_TRUE(response.IsContentDeflated());
        std::string out = "kept";
        const bool inflated = response.InflateContent(out);
        EXPECT_EQ(inflated, !cases[i].inflated->empty());
        EXPECT_EQ(out, inflated ? "kept" + *cases[i].inflated : "kept");
    }

    // What h11 received for the POST: the empty Host, the JSON body with its length and type.
    const std::string& echo = results[7].response->GetContent();
    EXPECT_NE(echo.find("\"method\": \"POST\""), std::string::npos) << echo;
    EXPECT_NE(echo.find("[\"host\", \"\"]"), std::string::npos) << echo;
    EXPECT_NE(echo.find("[\"content-length\", \"7\"]"), std::string::npos) << echo;
    EXPECT_NE(echo.find("[\"content-type\", \"application/json\"]"), std::string::npos) << echo;
    EXPECT_NE(echo.find("\"body\": \"{\\\"a\\\":1}\""), std::string::npos) << echo;

    // The frame that followed the 101 answer is handed over, and the parser starts empty.
    EXPECT_EQ(client.TakeReceivedBytes(), std::string("\x81\x02hi"));
    EXPECT_EQ(client.TakeReceivedBytes(), "");
}

TEST_F(HttpClientTest, ResponsesSplitAtEveryByteBoundaryCompleteAlike)
{
    const struct
    {
        const char* scenario;
        std::string body;
    } cases[] = {
        {"hello", "hello"},   {"chunk-extensions", "hello"}, {"chunked-trailers", "hello"},
        {"not-modified", ""}, {"many-headers", "hello"},
    };
    auto stream = ConnectLoopback(m_loop.Service(), m_peer.Port());
    ASSERT_TRUE(stream);
    COneByteReads oneByte(*stream);
    std::vector<CHttpRequest> requests;
    for (const auto& c : cases)
        requests.push_back(Get(std::string("/scenario/") + c.scenario));

    CHttpClient client;
    CRequestChain chain(client, &oneByte, requests);
    ASSERT_TRUE(chain.Start());
    std::vector<Result>& results = chain.Wait();
    ASSERT_EQ(results.size(), std::size(cases));
    for (std::size_t i = 0; i < results.size(); ++i)
    {
        SCOPED_TRACE(cases[i].scenario);
        ASSERT_EQ(results[i].error, 0u);
        EXPECT_EQ(results[i].response->GetContent(), cases[i].body);
    }
    EXPECT_EQ(results[3].response->GetStatusCode(), 304);
    EXPECT_EQ(results[4].response->GetHeader("x-header-099"), "value 99");
}

TEST_F(HttpClientTest, EachResponseEndsInOneOutcome)
{
    constexpr uint32_t kRefused = CHttpClient::ErrorInvalidResponse;
    const struct
    {
        const char* scenario;
        std::size_t bodyLimit;
        uint32_t error;
        std::string body;
    } cases[] = {
        // Bounds and framing the client will not guess at: refused, the connection closed.
        {"big-header", kDefaultBodyLimit, kRefused, ""},
        {"claim-1gb", kDefaultBodyLimit, kRefused, ""},
        {"length-overflow", kDefaultBodyLimit, kRefused, ""},
        {"length-not-digits", kDefaultBodyLimit, kRefused, ""},
        {"length-conflict", kDefaultBodyLimit, kRefused, ""},
        {"gzip-coding", kDefaultBodyLimit, kRefused, ""},
        {"bad-status", kDefaultBodyLimit, kRefused, ""},
        // RFC 9110 §15.2.2: a server switches only to a protocol the request asked for.
        {"upgrade", kDefaultBodyLimit, kRefused, ""},
        // RFC 9112 §4: the reason phrase is optional.
        {"no-reason", kDefaultBodyLimit, 0, ""},
        {"chunked", 4096, kRefused, ""},
        {"hello", 4, kRefused, ""},
        // The peer closes before the announced body is complete; with a limit that lets the
        // 1 GB claim through, only what arrived is held.
        {"close-mid-body", kDefaultBodyLimit, CHttpClient::ErrorPeerClosed, ""},
        {"claim-1gb", std::size_t(2) << 30, CHttpClient::ErrorPeerClosed, ""},
        // HTTP/1.0 without a length: the body runs to the close.
        {"http10-to-close", kDefaultBodyLimit, 0, PeerImage()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.scenario);
        auto stream = ConnectLoopback(m_loop.Service(), m_peer.Port());
        ASSERT_TRUE(stream);
        CHttpClient client;
        CRequestChain chain(client, stream.get(), {Get(std::string("/scenario/") + c.scenario)}, c.bodyLimit);
        ASSERT_TRUE(chain.Start());
        std::vector<Result>& results = chain.Wait();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].error, c.error);
        if (c.error == 0)
        {
            EXPECT_EQ(results[0].response->GetContent(), c.body);
        }
        // The client closes a connection whose bytes it refused, and nothing else.
        EXPECT_EQ(stream->IsClosed(), c.error == kRefused);
    }
}

TEST_F(HttpClientTest, SilentServerEndsByTheTimeOutAndTheHandlerMayDestroyTheClient)
{
    CLoopbackListener listener;
    auto stream = ConnectLoopback(m_loop.Service(), listener.Port());
    ASSERT_TRUE(stream);
    const int server = listener.Accept(); // accepts, reads nothing, answers nothing

    auto* client = new CHttpClient;
    uint32_t error = 0;
    CGate done;
    auto handler = [&](uint32_t e, const CHttpResponse* response, void*) {
        error = e;
        EXPECT_EQ(response, nullptr);
        delete client;
        done.Open();
    };
    client->SetIdleTimeout(200);
    ASSERT_TRUE(
        client->AsyncSendRequest(Get("/silent"), stream.get(), CHttpClient::CompletionHandler(handler), nullptr));
    ASSERT_TRUE(done.WaitOpen());
    EXPECT_EQ(error, CHttpClient::ErrorTimedOut);
    EXPECT_TRUE(stream->IsClosed());
    ::close(server);
}

// An answer begins after its request. Two answers in one write to the first request: the second
// came before the second request went out, so it answers nothing; it is dropped, logged with its
// size, when the second request goes, and the second request takes the answer written after it.
TEST_F(HttpClientTest, BusyClientRefusesASecondRequestAndBytesBeforeARequestAnswerNothing)
{
    CLogRecorder log;
    CLoopbackListener listener;
    auto stream = ConnectLoopback(m_loop.Service(), listener.Port());
    ASSERT_TRUE(stream);
    const int server = listener.Accept();

    CHttpClient client;
    CRequestChain chain(client, stream.get(), {Get("/first"), Get("/second")});
    ASSERT_TRUE(chain.Start());
    ASSERT_TRUE(ReadRequestHead(server)); // the first request is in flight
    EXPECT_FALSE(client.AsyncSendRequest(Get("/refused"), stream.get(),
                                         CHttpClient::CompletionHandler([](uint32_t, const CHttpResponse*, void*) {
                                             ADD_FAILURE() << "a refused request has no completion";
                                         }),
                                         nullptr));
    const std::string early = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nB";
    const std::string answers = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nA" + early;
    ASSERT_EQ(::send(server, answers.data(), answers.size(), MSG_NOSIGNAL), static_cast<ssize_t>(answers.size()));
    ASSERT_TRUE(ReadRequestHead(server)); // the second request went out from the first's handler
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nC";
    ASSERT_EQ(::send(server, answer.data(), answer.size(), MSG_NOSIGNAL), static_cast<ssize_t>(answer.size()));

    std::vector<Result>& results = chain.Wait();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].error, 0u);
    EXPECT_EQ(results[0].response->GetContent(), "A");
    EXPECT_EQ(results[1].error, 0u);
    EXPECT_EQ(results[1].response->GetContent(), "C");
    EXPECT_FALSE(stream->IsClosed());
    EXPECT_TRUE(log.WaitFor(std::to_wstring(early.size()) +
                            L" bytes received after the answer to 'GET /first' dropped: they came before the next "
                            L"request"));
    ::close(server);
}

// What a server sends after an answer belongs to that answer's connection. Behind an answer that
// ends its connection ("Connection: close", HTTP/1.0) a stray CRLF or a whole stray answer is
// dropped and logged with its size; bytes left behind a kept-alive answer stay with their stream.
// Neither is read as the answer to the next request, which goes on a new connection.
TEST_F(HttpClientTest, BytesAfterAnAnswerAreNeverReadOnAnotherConnection)
{
    const std::string stray = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstray";
    const struct
    {
        const char* name;
        std::string answer;
        std::string stray;
        const wchar_t* reason;
    } cases[] = {
        {"close and a CRLF", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nA", "\r\n",
         L"the server ends the connection with that answer"},
        {"close and a whole answer", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nA", stray,
         L"the server ends the connection with that answer"},
        {"HTTP/1.0 and a whole answer", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nA", stray,
         L"the server ends the connection with that answer"},
        {"kept alive and a whole answer", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nA", stray,
         L"the next request goes on another connection"},
    };
    CLoopbackListener listener;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CLogRecorder log;
        CHttpClient client;
        auto first = ConnectLoopback(m_loop.Service(), listener.Port());
        ASSERT_TRUE(first);
        const int firstServer = listener.Accept();
        CRequestChain one(client, first.get(), {Get("/first")});
        ASSERT_TRUE(one.Start());
        ASSERT_TRUE(ReadRequestHead(firstServer));
        // In one write, so that the stray bytes arrive with the answer.
        const std::string bytes = c.answer + c.stray;
        ASSERT_EQ(::send(firstServer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        std::vector<Result>& firstResults = one.Wait();
        ASSERT_EQ(firstResults.size(), 1u);
        ASSERT_EQ(firstResults[0].error, 0u);
        EXPECT_EQ(firstResults[0].response->GetContent(), "A");

        auto second = ConnectLoopback(m_loop.Service(), listener.Port());
        ASSERT_TRUE(second);
        const int secondServer = listener.Accept();
        CRequestChain two(client, second.get(), {Get("/second")});
        ASSERT_TRUE(two.Start());
        ASSERT_TRUE(ReadRequestHead(secondServer));
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nB";
        ASSERT_EQ(::send(secondServer, answer.data(), answer.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(answer.size()));
        std::vector<Result>& secondResults = two.Wait();
        ASSERT_EQ(secondResults.size(), 1u);
        ASSERT_EQ(secondResults[0].error, 0u);
        EXPECT_EQ(secondResults[0].response->GetContent(), "B") << "the answer of the connection before";
        EXPECT_TRUE(log.WaitFor(std::to_wstring(c.stray.size()) +
                                L" bytes received after the answer to 'GET /first' dropped: " + c.reason));
        ::close(firstServer);
        ::close(secondServer);
    }
}

// A request that a server's close or reset ends before any byte of its answer came says so, so
// that its owner may send it again on a new connection; one whose answer had begun, one that found
// no answer within the idle limit and one answered do not.
TEST_F(HttpClientTest, ARequestEndedBeforeItsAnswerSaysSo)
{
    const struct
    {
        const char* name;
        std::string answer; // written once the request is read; then the server closes
        bool reset;         // closes with a reset rather than a FIN
        std::uint32_t error;
        bool closedBeforeAnswer;
    } cases[] = {
        {"closed", "", false, CHttpClient::ErrorPeerClosed, true},
        {"reset", "", true, 0xFFFFFFFF, true},
        {"closed in the head", "HTTP/1.1 200 OK\r\n", false, CHttpClient::ErrorPeerClosed, false},
        {"answered", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nA", false, 0, false},
        {"silent", "", false, CHttpClient::ErrorTimedOut, false},
    };
    CLoopbackListener listener;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto stream = ConnectLoopback(m_loop.Service(), listener.Port());
        ASSERT_TRUE(stream);
        const int server = listener.Accept();
        CHttpClient client;
        client.SetIdleTimeout(300);
        CRequestChain chain(client, stream.get(), {Get("/asked")});
        ASSERT_TRUE(chain.Start());
        ASSERT_TRUE(ReadRequestHead(server));
        if (!c.answer.empty())
        {
            ASSERT_EQ(::send(server, c.answer.data(), c.answer.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(c.answer.size()));
        }
        if (c.reset)
        {
            const linger abort{1, 0}; // RFC 9293 §3.10.7.1: closed with a RST
            ::setsockopt(server, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        if (c.error != CHttpClient::ErrorTimedOut)
            ::close(server);
        std::vector<Result>& results = chain.Wait();
        ASSERT_EQ(results.size(), 1u);
        if (c.error != 0xFFFFFFFF)
        {
            EXPECT_EQ(results[0].error, c.error);
        }
        else
        {
            EXPECT_NE(results[0].error, 0u);
            EXPECT_NE(results[0].error, CHttpClient::ErrorTimedOut);
        }
        EXPECT_EQ(client.ClosedBeforeAnswer(), c.closedBeforeAnswer);
        if (c.error == CHttpClient::ErrorTimedOut)
            ::close(server);
    }
}

TEST_F(HttpClientTest, RequestsThatCannotStartLeaveTheClientIdle)
{
    auto closed = ConnectLoopback(m_loop.Service(), m_peer.Port());
    ASSERT_TRUE(closed);
    closed->Close();
    CHttpRequest injected = Get("/scenario/hello");
    injected.SetHeader("X-Injected", "a\r\nX-Forged: b");

    CHttpClient client;
    const CHttpClient::CompletionHandler never([](uint32_t, const CHttpResponse*, void*) {
        ADD_FAILURE() << "a request that did not start has no completion";
    });
    EXPECT_FALSE(client.AsyncSendRequest(Get("/scenario/hello"), closed.get(), never, nullptr));
    EXPECT_FALSE(client.AsyncSendRequest(Get("/scenario/hello"), nullptr, never, nullptr));

    auto stream = ConnectLoopback(m_loop.Service(), m_peer.Port());
    ASSERT_TRUE(stream);
    EXPECT_FALSE(client.AsyncSendRequest(injected, stream.get(), never, nullptr));
    EXPECT_FALSE(
        client.AsyncSendRequest(Get("/scenario/hello"), stream.get(), CHttpClient::CompletionHandler(), nullptr));
    CRequestChain chain(client, stream.get(), {Get("/scenario/hello")});
    ASSERT_TRUE(chain.Start());
    std::vector<Result>& results = chain.Wait();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error, 0u);
}

TEST_F(HttpClientTest, BlockingSendRequestReadsResponsesInTurn)
{
    auto stream = ConnectLoopback(m_loop.Service(), m_peer.Port());
    ASSERT_TRUE(stream);
    CHttpClient client;
    std::unique_ptr<CHttpResponse> response;
    ASSERT_TRUE(client.SendRequest(Get("/scenario/hello"), stream.get(), response));
    EXPECT_EQ(response->GetContent(), "hello");
    ASSERT_TRUE(client.SendRequest(Get("/scenario/chunked"), stream.get(), response));
    EXPECT_EQ(response->GetContent(), PeerImage());
    EXPECT_FALSE(client.SendRequest(Get("/scenario/big-header"), stream.get(), response));
}

TEST_F(HttpClientTest, TargetsArriveEncodedAndWithoutTheirFragment)
{
    auto stream = ConnectLoopback(m_loop.Service(), m_peer.Port());
    ASSERT_TRUE(stream);
    CHttpClient client;
    std::unique_ptr<CHttpResponse> response;
    // An image name with a '#' of its own and a query, then a fragment.
    ASSERT_TRUE(client.SendRequest(Get("/echo/caf\xc3\xa9 1#.png?v=2&x=a b#top"), stream.get(), response));
    // The target as h11 read it from the request line.
    const std::string& echo = response->GetContent();
    EXPECT_NE(echo.find("\"target\": \"/echo/caf%C3%A9%201%23.png?v=2&x=a%20b\""), std::string::npos) << echo;
}

TEST_F(HttpClientTest, LogsEachRequestAtTrace)
{
    CLogRecorder log;
    {
        auto stream = ConnectLoopback(m_loop.Service(), m_peer.Port());
        ASSERT_TRUE(stream);
        CHttpClient client;
        CHttpRequest post("POST", "/echo?x=a b", "HTTP/1.1");
        post.SetJsonContent("{\"a\":1}");
        CRequestChain chain(client, stream.get(), {post});
        ASSERT_TRUE(chain.Start());
        ASSERT_EQ(chain.Wait().size(), 1u);
    }
    const std::wstring text = log.FileText();
    EXPECT_NE(text.find(L",Trace,"), std::wstring::npos) << WideToUtf8(text);
    EXPECT_NE(
        text.find(L",MoxHttpd::CHttpClient::AsyncSendRequest,Sending request 'POST /echo?x=a b', content length 7"),
        std::wstring::npos)
        << WideToUtf8(text);
}

// The peer's streamed bodies: bytes 0 to 255 over and over.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i & 0xFF);
    return bytes;
}

// Bodies over the limit with Drop: each is read through to its end and dropped, its response
// complete and marked with the body's length, and the next request on the same connection is
// answered; bodies within the limit are kept as ever.
TEST_F(HttpClientTest, BodiesOverTheLimitAreDroppedAndTheConnectionCarriesOn)
{
    constexpr std::size_t kLimit = 4096;
    const struct
    {
        std::string target;
        std::uint64_t dropped; // 0: kept
        std::string body;
    } cases[] = {
        {"/scenario/hello", 0, "hello"},
        {"/big/5000", 5000, ""}, // announced over the limit: nothing is kept
        {"/scenario/chunk-extensions", 0, "hello"},
        {"/scenario/chunked", PeerImage().size(), ""}, // found over the limit while it arrives
        {"/big/4096", 0, Pattern(4096)},               // exactly the limit is kept
        {"/big-chunked/3000000", 3000000, ""},
        {"/big/3000000", 3000000, ""},
        {"/scenario/hello", 0, "hello"},
    };
    auto stream = ConnectLoopback(m_loop.Service(), m_peer.Port());
    ASSERT_TRUE(stream);
    std::vector<CHttpRequest> requests;
    for (const auto& c : cases)
        requests.push_back(Get(c.target));
    CHttpClient client;
    CRequestChain chain(client, stream.get(), requests, kLimit, EBodyOverLimit::Drop);
    ASSERT_TRUE(chain.Start());
    std::vector<Result>& results = chain.Wait();
    ASSERT_EQ(results.size(), std::size(cases));
    for (std::size_t i = 0; i < results.size(); ++i)
    {
        SCOPED_TRACE(cases[i].target);
        ASSERT_EQ(results[i].error, 0u);
        const CHttpResponse& response = *results[i].response;
        EXPECT_EQ(response.GetStatusCode(), 200);
        EXPECT_EQ(response.IsContentDropped(), cases[i].dropped != 0);
        EXPECT_EQ(response.GetDroppedContentLength(), cases[i].dropped);
        EXPECT_EQ(response.GetContent(), cases[i].body);
    }
    EXPECT_FALSE(stream->IsClosed());

    // A body that runs to the close is dropped too, and completes at the close.
    auto toClose = ConnectLoopback(m_loop.Service(), m_peer.Port());
    ASSERT_TRUE(toClose);
    CHttpClient closing;
    CRequestChain last(closing, toClose.get(), {Get("/scenario/http10-to-close")}, 100, EBodyOverLimit::Drop);
    ASSERT_TRUE(last.Start());
    std::vector<Result>& closed = last.Wait();
    ASSERT_EQ(closed.size(), 1u);
    ASSERT_EQ(closed[0].error, 0u);
    EXPECT_TRUE(closed[0].response->IsContentDropped());
    EXPECT_EQ(closed[0].response->GetDroppedContentLength(), PeerImage().size());
}

// The idle limit counts from the last byte moved: a body trickling in for nearly two limits, a
// piece every twelfth of the limit (a loaded machine may hold a piece back for most of a limit),
// completes; a limit counted from the request's start would end it. A body that stops arriving
// fails the request once the limit has passed in silence.
TEST_F(HttpClientTest, IdleLimitIsReArmedByEveryByte)
{
    auto stream = ConnectLoopback(m_loop.Service(), m_peer.Port());
    ASSERT_TRUE(stream);
    CHttpClient client;
    client.SetIdleTimeout(2500);
    EXPECT_EQ(client.GetIdleTimeout(), 2500u);
    const auto started = std::chrono::steady_clock::now();
    CRequestChain chain(client, stream.get(), {Get("/trickle/24/200"), Get("/stall-body")});
    ASSERT_TRUE(chain.Start());
    std::vector<Result>& results = chain.Wait();
    ASSERT_EQ(results.size(), 2u);
    ASSERT_EQ(results[0].error, 0u);
    EXPECT_EQ(results[0].response->GetContent().size(), 2400u);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4800))
        << "the trickle lasted longer than the idle limit";
    EXPECT_EQ(results[1].error, CHttpClient::ErrorTimedOut);
    EXPECT_TRUE(stream->IsClosed());
    EXPECT_EQ(CHttpClient().GetIdleTimeout(), kDefaultIdleTimeoutMs);
}

// The progress floor ends what the idle limit cannot: a body or a head dripping a byte every 300 ms
// is never idle for the limit, an endless chunked body dropped over the request's limit moves all
// the time, and an endless body of one-byte chunks behind long extensions moves far more than the
// floor while it hardly grows. The drips fail at the end of the first window under the floor (the
// head's without a floor would complete after 12 s); the endless body once it is past twice its
// limit and a window has passed since it passed the limit; the padded one at the end of its first
// window too, since only its body counts (its extensions kept it over the floor until the deadline
// of its limit). Their limits are ten times the floor's rate, so that a loaded machine's late look
// does not reach the deadline first (10.5 s in). A body that keeps to the floor (ten times over it, so that a loaded machine
// holding a piece back for most of a window does not bring one under) completes however many
// windows it takes, and a body too large is read through and dropped when it ends within twice its
// limit (however long that takes) or within a window of passing its limit (however much it is).
TEST_F(HttpClientTest, ProgressFloorEndsWhatNeverCompletes)
{
    CLogRecorder log;
    const struct
    {
        const char* target;
        std::size_t bodyLimit;
        std::uint32_t bytesPerSecond;
        std::uint32_t windowMs;
        std::uint32_t error;
        bool dropped;
        double atLeast; // seconds before the outcome
        const wchar_t* logged;
    } cases[] = {
        // 500 bytes a second over windows of 2 s at 50 bytes a second.
        {"/trickle/16/200", kDefaultBodyLimit, 50, 2000, 0, false, 3.0, nullptr},
        // The same 1600 bytes over a limit of 1000: dropped for over a second, within twice the limit.
        {"/trickle/16/200", 1000, 50, 2000, 0, true, 3.0, nullptr},
        // 3 MB over a limit of 4 KiB, dropped well within a window of passing it.
        {"/big-chunked/3000000", 4096, 100, 30000, 0, true, 0.0, nullptr},
        {"/drip/300", kDefaultBodyLimit, 256, 1000, CHttpClient::ErrorTimedOut, false, 0.9,
         L"Request 'GET /drip/300': "},
        {"/drip-head/300", kDefaultBodyLimit, 256, 1000, CHttpClient::ErrorTimedOut, false, 0.9,
         L"Request 'GET /drip-head/300': "},
        {"/endless-chunked", 640 * 1024, 64 * 1024, 500, CHttpClient::ErrorTimedOut, false, 0.45,
         L"Response to 'GET /endless-chunked' refused: body of "},
        {"/padded-chunks", 640 * 1024, 64 * 1024, 500, CHttpClient::ErrorTimedOut, false, 0.45,
         L"Request 'GET /padded-chunks': "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.target) + " within " + std::to_string(c.bodyLimit));
        auto stream = ConnectLoopback(m_loop.Service(), m_peer.Port());
        ASSERT_TRUE(stream);
        CHttpClient client;
        client.SetIdleTimeout(1000);
        client.SetProgressFloor(c.bytesPerSecond, c.windowMs);
        const auto started = std::chrono::steady_clock::now();
        CRequestChain chain(client, stream.get(), {Get(c.target)}, c.bodyLimit, EBodyOverLimit::Drop);
        ASSERT_TRUE(chain.Start());
        std::vector<Result>& results = chain.Wait();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].error, c.error);
        EXPECT_GE(took.count(), c.atLeast);
        EXPECT_EQ(stream->IsClosed(), c.error != 0);
        if (results[0].response)
        {
            EXPECT_EQ(results[0].response->IsContentDropped(), c.dropped);
        }
        if (c.logged != nullptr)
        {
            EXPECT_TRUE(log.WaitFor(c.logged));
        }
    }
    EXPECT_TRUE(log.WaitFor(L"bytes moved in ")) << "the drip fell under the floor";
    EXPECT_FALSE(log.Has(L"not complete after ")) << "a request ended by the deadline of its limit";
}

// The floor judges the whole answer from its first byte: a body that declares its length and keeps
// over the floor through several windows completes, one under it is given up at a window's end long
// before it would complete, its deadline the length's rather than the limit's (for a picture's limit
// that would be hours). The first window begins with the answer's first byte: a server that thinks
// before its answer is judged by the idle limit alone, while one that sends its head and then waits
// has begun its answer, and a window without the body is under the floor. The bodies over the floor
// move four times its rate and those under it an eighth, so that a loaded machine holding the bytes
// back for most of a window turns no outcome; the floor's own figure, a byte over or under it, is
// judged on an injected clock (ProgressFloor_test.cpp). A request given up is given up by the floor
// in every build, by its line (the deadline would end it later, and the body would complete);
// the plain build also judges that it ended before either could.
TEST_F(HttpClientTest, TheFloorJudgesTheAnswerFromItsFirstByte)
{
    constexpr std::uint32_t kRate = 4096;
    constexpr std::uint32_t kWindowMs = 2500;
    constexpr std::uint32_t kOver = 4 * kRate;
    constexpr std::uint32_t kUnder = kRate / 8;
    constexpr std::size_t kLength = 6 * kOver; // six seconds over the floor: two windows are judged
    // The length at the floor's rate, plus the window: the latest the request may end (a time the
    // plain build judges).
    [[maybe_unused]] const double lengthDeadline = kWindowMs / 1000.0 + double(kLength) / kRate;
    CLogRecorder log;
    const struct
    {
        const char* name;
        std::uint32_t bodyRate;
        std::uint32_t error;
        const char* pauses = ""; // before the head and between the head and the body, in ms
    } cases[] = {
        {"over the floor", kOver, 0},
        {"under the floor", kUnder, CHttpClient::ErrorTimedOut},
        // Counted from the request, the thinking would leave the first window empty.
        {"over the floor after thinking for a window and a half before the head", kOver, 0, "/3750/0"},
        // Counted from the body's first byte, the wait would be the idle limit's to judge.
        {"over the floor after waiting for a window and a half behind the head", kOver, CHttpClient::ErrorTimedOut,
         "/0/3750"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto stream = ConnectLoopback(m_loop.Service(), m_peer.Port());
        ASSERT_TRUE(stream);
        CHttpClient client;
        client.SetProgressFloor(kRate, kWindowMs);
        const auto started = std::chrono::steady_clock::now();
        const std::string target = "/paced/" + std::to_string(kLength) + "/" + std::to_string(c.bodyRate) + c.pauses;
        // A picture's limit: its deadline would be 4 h 33 min at this rate.
        CRequestChain chain(client, stream.get(), {Get(target)}, 64u * 1024 * 1024);
        ASSERT_TRUE(chain.Start());
        std::vector<Result>& results = chain.Wait();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].error, c.error);
        if (c.error == 0)
        {
            ASSERT_TRUE(results[0].response);
            EXPECT_EQ(results[0].response->GetContent().size(), kLength);
            EXPECT_GE(took.count(), double(kLength) / c.bodyRate - 0.2) << "paced as asked";
        }
        else
        {
            EXPECT_GE(took.count(), kWindowMs / 1000.0 - 0.05) << "judged before its first window ended";
#if !MOX_ADDRESS_SANITIZER && !MOX_THREAD_SANITIZER
            EXPECT_LT(took.count(), std::min(lengthDeadline, double(kLength) / c.bodyRate))
                << "not given up before its length's deadline, or before it would have completed";
#endif
            const std::wstring request = L"Request 'GET " + Utf8ToWide(target) + L"': ";
            ASSERT_TRUE(log.WaitFor(request));
            std::vector<std::wstring> lines;
            for (const std::wstring& message : log.Messages())
                if (message.rfind(request, 0) == 0)
                    lines.push_back(message);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(L" bytes moved in "), std::wstring::npos)
                << "not given up by the floor: " << WideToUtf8(lines[0]);
        }
    }
}

// A body that declares 10 GB, dropped over its limit as it arrives at one and a half times the
// floor, never ends by itself (it would take 19 days): the request's limits end it, on a quiet
// machine by the deadline of its limit, 7 s in with these figures, before it has passed twice its
// limit (8 s). Which limit ends it depends on how the machine keeps the pace, so this test holds
// the client to ending it, with one of the limits' reasons in the log, and no sooner than a window;
// the moment each limit falls due is judged on an injected clock (RequestPace_test.cpp).
TEST_F(HttpClientTest, ABodyDroppedOverItsLimitThatNeverEndsIsEnded)
{
    constexpr std::uint32_t kRate = 4096;
    constexpr std::uint32_t kWindowMs = 1000;
    constexpr std::size_t kLimit = 6 * kRate;
    CLogRecorder log;
    auto stream = ConnectLoopback(m_loop.Service(), m_peer.Port());
    ASSERT_TRUE(stream);
    CHttpClient client;
    client.SetProgressFloor(kRate, kWindowMs);
    const std::string target = "/paced/10000000000/" + std::to_string(kRate + kRate / 2);
    const auto started = std::chrono::steady_clock::now();
    CRequestChain chain(client, stream.get(), {Get(target)}, kLimit, EBodyOverLimit::Drop);
    ASSERT_TRUE(chain.Start());
    std::vector<Result>& results = chain.Wait();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(results.size(), 1u) << "not ended within 20 s";
    EXPECT_EQ(results[0].error, CHttpClient::ErrorTimedOut);
    EXPECT_GE(took.count(), kWindowMs / 1000.0 - 0.05) << "ended before a window had passed";
    EXPECT_TRUE(stream->IsClosed());
    const std::wstring request = L"'GET " + Utf8ToWide(target) + L"'";
    // Every limit's log line ends so; then which one it was.
    ASSERT_TRUE(log.WaitFor(L"; closing the connection"));
    EXPECT_TRUE(log.Has(L"Request " + request + L": not complete after ") ||
                log.Has(L"Response to " + request + L" refused: body of ") ||
                (log.Has(L"Request " + request + L": ") && log.Has(L"under the floor")));
}

} // namespace
