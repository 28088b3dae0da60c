/*
 * Tests CHttpRequestParser by putting request texts into its buffer, either all at once or one
 * byte at a time, and checking what Parse makes of them: a completed request with its method code,
 * path, query and body, a parser still waiting for bytes, or a failure that lasts until Reset. One
 * table of cases drives both runs through CheckCase. After TakeMessage, the buffer must hold
 * exactly the bytes that follow the request, and the parser must hold no message. An exchange test
 * takes a request from a Python peer over loopback, parses it from a CMoxTcpStream, answers it
 * blocking or asynchronously, and checks what the peer printed about the answer.
 */
#include "MoxHttpd/HttpRequestParser.h"

#include "MoxHttpd/HttpResponse.h"
#include "net/MoxTcpStream.h"
#include "net/NetTestSupport.h"
#include "net/SocketHandle.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{

using MoxHttpd::CHttpRequest;
using MoxHttpd::CHttpRequestParser;

enum class RequestOutcome
{
    Complete,
    NeedsMore,
    Fails
};

// method is the code GetMethod(false) returns (1 GET, 3 POST, 4 PUT). path is the percent-decoded
// path. leftover is what must remain in the buffer after TakeMessage.
struct RequestCase
{
    const char* name;
    std::string bytes;
    RequestOutcome outcome;
    int method;
    std::string path, query, body, leftover;
};

// The zero method and empty strings are never compared: CheckCase returns before it looks at them
// for failing or unfinished cases.
RequestCase Fails(const char* name, std::string bytes)
{
    return {name, std::move(bytes), RequestOutcome::Fails, 0, "", "", "", ""};
}

RequestCase NeedsMore(const char* name, std::string bytes)
{
    return {name, std::move(bytes), RequestOutcome::NeedsMore, 0, "", "", "", ""};
}

std::vector<RequestCase> Cases()
{
    // One byte over the default body limit, so that a Content-Length of this size fails while the
    // head is still being read, with no body sent.
    const std::string big = std::to_string(MoxHttpd::kDefaultBodyLimit + 1);
    return {
        {"GET with a decoded target", "GET /img/a%20b.png?w=1 HTTP/1.1\r\nHost: s\r\n\r\n", RequestOutcome::Complete, 1,
         "/img/a b.png", "w=1", "", ""},
        {"POST with Content-Length", "POST /in HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", RequestOutcome::Complete, 3,
         "/in", "", "hello", ""},
        {"Content-Length 0", "PUT /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n", RequestOutcome::Complete, 4, "/x", "", "",
         ""},
        {"the next request stays in the buffer", "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nokGET / HTTP/1.1\r\n\r\n",
         RequestOutcome::Complete, 3, "/", "", "ok", "GET / HTTP/1.1\r\n\r\n"},
        {"no length: no body (RFC 7230 3.3.3 rule 6)", "POST / HTTP/1.1\r\n\r\nrest", RequestOutcome::Complete, 3, "/",
         "", "", "rest"},
        {"chunked",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2;ext=1\r\nlo\r\n0\r\nX-T: 1\r\n\r\n",
         RequestOutcome::Complete, 3, "/", "", "hello", ""},
        // Read as the answers are: empty lines before the request line passed over, LF alone ending
        // a line, optional blanks around values, repeated fields as one list.
        {"empty lines before, bare LFs, no blank, repeated fields",
         "\r\n\nPOST /in HTTP/1.1\nContent-Length:5\nConnection: keep-alive\nConnection:  TE \n\nhello",
         RequestOutcome::Complete, 3, "/in", "", "hello", ""},
        NeedsMore("body still coming", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nhello"),
        NeedsMore("head still coming", "GET / HTTP/1.1\r\nHost: s\r\n"),
        Fails("two parts", "GET /\r\n\r\n"),
        Fails("four parts", "GET / x HTTP/1.1\r\n\r\n"),
        Fails("two blanks", "GET  / HTTP/1.1\r\n\r\n"),
        Fails("empty method", " / HTTP/1.1\r\n\r\n"),
        Fails("undecodable target", "GET /100% HTTP/1.1\r\n\r\n"),
        Fails("one-digit escape", "GET /%4G HTTP/1.1\r\n\r\n"),
        Fails("head past the limit", "GET / HTTP/1.1\r\nX: " + std::string(MoxHttpd::kMaxHeadLength, 'x') + "\r\n\r\n"),
        Fails("head past the limit, unfinished", "GET / HTTP/1.1\r\nX: " + std::string(MoxHttpd::kMaxHeadLength, 'x')),
        Fails("Content-Length not a number", "POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\nhello"),
        Fails("Content-Length negative", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"),
        // RFC 9112 §5.1: a server refuses a request with white space between a field name and its colon.
        Fails("a blank before the colon", "POST / HTTP/1.1\r\nContent-Length : 5\r\n\r\nhello"),
        Fails("two different Content-Lengths",
              "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"),
        Fails("Content-Length past the body limit", "POST / HTTP/1.1\r\nContent-Length: " + big + "\r\n\r\n"),
        Fails("a transfer coding other than chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n"),
        Fails("chunk size not hexadecimal", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
        Fails("chunk past the body limit", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFF\r\n"),
        Fails("chunk data without its CR LF", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokX\r\n"),
    };
}

// Feeds the bytes at once or one at a time and reports what the parser made of them.
void CheckCase(const RequestCase& c, bool byteByByte)
{
    // The table is shared by every run, so the trace names the case and the mode in any failure
    // message.
    SCOPED_TRACE(std::string(c.name) + (byteByByte ? " (byte by byte)" : ""));
    CHttpRequestParser parser;
    bool complete = false;
    if (byteByByte)
    {
        // Feeding stops at completion or failure, so the bytes after a finished request are not
        // parsed here; they are appended after the loop instead.
        for (size_t i = 0; i < c.bytes.size() && !complete && !parser.HasFailed(); ++i)
        {
            parser.GetBuffer().push_back(c.bytes[i]);
            complete = parser.Parse(true);
        }
    }
    else
    {
        parser.GetBuffer() = c.bytes;
        complete = parser.Parse(true);
    }
    if (c.outcome == RequestOutcome::Fails)
    {
        // A failing case must also never report a completed request.
        EXPECT_FALSE(complete);
        EXPECT_TRUE(parser.HasFailed());
        return;
    }
    // GetFailure is streamed so that an unexpected failure shows its reason.
    EXPECT_FALSE(parser.HasFailed()) << parser.GetFailure();
    ASSERT_EQ(complete, c.outcome == RequestOutcome::Complete);
    if (!complete)
        return;
    // Example: "POST / HTTP/1.1\r\n\r\nrest" is 23 bytes and completes after the 19th, so bytes 19
    // to 22 ("rest") are appended, matching the leftover.
    if (byteByByte) // the rest of the bytes arrive after the request is complete
        parser.GetBuffer().append(c.bytes, c.bytes.size() - c.leftover.size());
    std::unique_ptr<CHttpRequest> request = parser.TakeMessage();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->GetMethod(false), c.method);
    EXPECT_EQ(request->GetPath(), c.path);
    EXPECT_EQ(request->GetQuery(), c.query);
    EXPECT_EQ(request->GetContent(), c.body);
    EXPECT_EQ(parser.GetBuffer(), c.leftover);
    // TakeMessage moved the request out, so the parser keeps none.
    EXPECT_EQ(parser.GetMessage(), nullptr);
}

TEST(HttpRequestParser, RequestTexts)
{
    for (const RequestCase& c : Cases())
        CheckCase(c, false);
}

TEST(HttpRequestParser, RequestTextsByteByByte)
{
    for (const RequestCase& c : Cases())
    {
        // Only the two head-limit cases are this long.
        if (c.bytes.size() < 4096) // the long ones prove nothing more one byte at a time
            CheckCase(c, true);
    }
}

// The fields of a request are read as the answers' are (CFieldLines): the repeated list field is
// one list, the values without the blanks around them.
TEST(HttpRequestParser, FieldsAreReadAsAnswersAre)
{
    CHttpRequestParser parser;
    parser.GetBuffer() = "GET / HTTP/1.1\nConnection: keep-alive\nConnection:  TE \nX-Long: a\n\tb\n\n";
    ASSERT_TRUE(parser.Parse(true));
    const std::unique_ptr<CHttpRequest> request = parser.TakeMessage();
    EXPECT_EQ(request->GetHeader("Connection"), "keep-alive, TE");
    // The line "\tb" continues X-Long, and the two parts are joined with one blank.
    EXPECT_EQ(request->GetHeader("X-Long"), "a b");
}

TEST(HttpRequestParser, FailureStaysUntilReset)
{
    CHttpRequestParser parser;
    // "BAD" is one part, not three, so the start line is refused.
    parser.GetBuffer() = "BAD\r\n\r\n";
    EXPECT_FALSE(parser.Parse(true));
    // A valid request added after the failure is still not parsed, because the failed state stays.
    parser.GetBuffer() += "GET / HTTP/1.1\r\n\r\n";
    EXPECT_FALSE(parser.Parse(true));
    EXPECT_TRUE(parser.HasFailed());
    parser.Reset();
    // The buffer is replaced rather than appended to, since the failed bytes are still in it.
    parser.GetBuffer() = "GET / HTTP/1.1\r\n\r\n";
    EXPECT_TRUE(parser.Parse(true));
}

// One request from an h11 client (tools/http_request_peer.py), parsed from our stream and
// answered on it; h11 reads the answer and prints what it understood.
struct ExchangeCase
{
    const char* name;
    std::vector<std::string> request; // the peer's arguments after the port
    // Selects AsyncSendResponse over SendResponse, and also attaches the socket to the loop's I/O
    // service.
    bool async;
    int method;
    std::string path, query, body;
};

void PrintTo(const ExchangeCase& c, std::ostream* out)
{
    *out << c.name;
}

class HttpRequestExchangeTest : public ::testing::TestWithParam<ExchangeCase>
{};

TEST_P(HttpRequestExchangeTest, RequestFromAnH11ClientIsParsedAndAnswered)
{
    const ExchangeCase& c = GetParam();
    CLoopbackListener listener;
    // timeout ends a stuck peer after 120 seconds (killing it 5 seconds later if it remains), so
    // the test cannot hang; each argument is single-quoted for the shell.
    std::string command = "/usr/bin/timeout -k 5 120 "
                          "/usr/bin/python3 " +
                          std::string(MOX_SOURCE_DIR) + "/tools/http_request_peer.py " +
                          std::to_string(listener.Port());
    for (const std::string& a : c.request)
        command += " '" + a + "'";
    // In read mode, popen gives the peer's standard output, which is read once the answer has been
    // sent.
    FILE* peer = popen(command.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    const int fd = listener.Accept();
    ASSERT_GE(fd, 0);

    CLoopThread loop;
    auto socket = std::make_unique<CMoxTcpSocket>(CSocketHandle::Adopt(fd), MoxSockAddr());
    if (c.async)
    {
        // Without the I/O service there is no thread to run the completion handler that the async
        // branch waits for.
        ASSERT_TRUE(socket->AttachIoService(loop.Service()));
    }
    auto stream = CMoxTcpStream::Create(std::move(socket));
    CHttpRequestParser parser(stream.get());
    char block[1024];
    // Reads until a request is complete. A peer that closes too early makes Read return 0 or less,
    // which ends the test.
    while (!parser.Parse(true) && !parser.HasFailed())
    {
        const int n = stream->Read(block, sizeof block);
        ASSERT_GT(n, 0);
        parser.GetBuffer().append(block, static_cast<size_t>(n));
    }
    ASSERT_FALSE(parser.HasFailed()) << parser.GetFailure();
    std::unique_ptr<CHttpRequest> request = parser.TakeMessage();
    EXPECT_EQ(request->GetMethod(false), c.method);
    EXPECT_EQ(request->GetPath(), c.path);
    EXPECT_EQ(request->GetQuery(), c.query);
    EXPECT_EQ(request->GetContent(), c.body);
    EXPECT_EQ(request->GetHeader("host"), "peer");
    // Without the port, only the loopback address is returned.
    EXPECT_EQ(request->GetRemoteAddress(false), L"127.0.0.1");

    MoxHttpd::CHttpResponse response(201);
    response.SetHeader("Content-Type", "text/plain");
    response.SetContent("got " + request->GetPath() + " " + request->GetContent());
    if (c.async)
    {
        CCompletionLog written;
        ASSERT_TRUE(request->AsyncSendResponse(
            response, CHttpRequest::SendHandler(&written, &CCompletionLog::OnTransfer), nullptr));
        // Waits for the single completion that the handler logs.
        ASSERT_TRUE(written.WaitFor(1));
        EXPECT_EQ(written.Entries()[0].error, 0u);
        // The handler reports the full length of the serialised response, so the whole response
        // went out in one completed write.
        EXPECT_EQ(written.Entries()[0].bytes, static_cast<int>(response.Serialize().size()));
        // The completion ran on the loop's thread, not on the test's thread.
        EXPECT_NE(written.Entries()[0].thread, std::this_thread::get_id()); // on the I/O thread
    }
    else
    {
        ASSERT_TRUE(request->SendResponse(response));
    }
    EXPECT_TRUE(request->IsResponseSent());

    std::string printed;
    char chunk[4096];
    size_t n;
    // fread reaches the end of the output only once the peer has exited, and a zero status from
    // pclose means it exited cleanly.
    while ((n = fread(chunk, 1, sizeof chunk, peer)) > 0)
        printed.append(chunk, n);
    EXPECT_EQ(pclose(peer), 0) << printed;
    std::string bodyHex;
    // The peer prints the body as lowercase hex, two digits per byte; for example, "got " becomes
    // "676f7420".
    for (unsigned char b : "got " + c.path + " " + c.body)
    {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        bodyHex += two;
    }
    EXPECT_NE(printed.find("status 201\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("header content-type: text/plain\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("body " + bodyHex + "\n"), std::string::npos) << printed;
}

// The first case answers blocking; the other two answer asynchronously, and in PutChunked the peer
// sends its body chunked. Each test is named after the case's name field.
INSTANTIATE_TEST_SUITE_P(
    Requests, HttpRequestExchangeTest,
    ::testing::Values(ExchangeCase{"Get", {"GET", "/files/a%20b?x=1&y=2"}, false, 1, "/files/a b", "x=1&y=2", ""},
                      ExchangeCase{
                          "PostWithLength", {"POST", "/orders", "{\"id\":7}"}, true, 3, "/orders", "", "{\"id\":7}"},
                      ExchangeCase{"PutChunked",
                                   {"PUT", "/chunked", "kitchen display", "--chunked"},
                                   true,
                                   4,
                                   "/chunked",
                                   "",
                                   "kitchen display"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
