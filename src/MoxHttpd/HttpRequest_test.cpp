/*
 * Tests CHttpRequest built from raw head text, either with no connection or over a stream on a
 * local TCP pair. The table-driven tests build one request per case and check its getters: request
 * line, decoded target split into path and query, merged header map, method codes with the
 * override header, and query parameter lookup. The last two tests check sending: without a stream
 * nothing goes out, and with one the exact response bytes are read back from the peer socket.
 */
#include "MoxHttpd/HttpRequest.h"

#include "MoxHttpd/HttpResponse.h"
#include "net/MoxTcpStream.h"
#include "net/NetTestSupport.h"
#include "net/SocketHandle.h"

#include <gtest/gtest.h>

#include <map>

namespace
{

using MoxHttpd::CHttpRequest;

// One row of the head table: the raw text and what each getter should return, with an empty string
// where nothing is read.
struct HeadCase
{
    const char* name;
    std::string text;
    std::string method, uri, path, query, version;
    // Compared as a whole map, so a line the parser passes over, such as "C" without a colon or "E
    // :e" with a blank before it, must be absent.
    std::map<std::string, std::string> headers; // every header the request holds
};

TEST(HttpRequestFromHead, ReadsTheRequestLineAndHeaderLines)
{
    // The undecodable row holds "%?", which is no valid escape: only URI, path and query empty,
    // while method and version stay. The last row passes kMaxHeadLength by the request line and
    // "X: ", so every getter is empty.
    const HeadCase cases[] = {
        {"decoded target split at '?'",
         "GET /a%20b?x=1&y=%32 HTTP/1.1\r\nHost: station\r\nAccept: */*\r\n",
         "GET",
         "/a b?x=1&y=2",
         "/a b",
         "x=1&y=2",
         "HTTP/1.1",
         {{"Host", "station"}, {"Accept", "*/*"}}},
        {"LF alone ends lines too", "PUT /p HTTP/1.0\nA: 1\n", "PUT", "/p", "/p", "", "HTTP/1.0", {{"A", "1"}}},
        // RFC 9112 §5.1: the name ends at the colon, the blanks around the value are optional.
        {"no blank after the colon, an empty value, no colon, blanks before the colon",
         "GET / HTTP/1.1\r\nA:b\r\nB: \r\nC\r\nD: d: e\r\nE :e\r\nF:\t f \r\n",
         "GET",
         "/",
         "/",
         "",
         "HTTP/1.1",
         {{"A", "b"}, {"B", ""}, {"D", "d: e"}, {"F", "f"}}},
        // RFC 9110 §5.3: repeated lines make one list, in any letter case; a field of one item
        // takes the later line.
        {"repeated lines",
         "GET / HTTP/1.1\r\nX-A: 1\r\nx-a: 2\r\nHost: a\r\nHost: b\r\n",
         "GET",
         "/",
         "/",
         "",
         "HTTP/1.1",
         {{"X-A", "1, 2"}, {"Host", "b"}}},
        {"empty lines before the request line, a folded line",
         "\r\n\nGET / HTTP/1.1\r\nA: 1\r\n  2\r\n",
         "GET",
         "/",
         "/",
         "",
         "HTTP/1.1",
         {{"A", "1 2"}}},
        {"the empty line ends the head: the body is no header",
         "POST / HTTP/1.1\r\nA: 1\r\n\r\nB: 2\r\n",
         "POST",
         "/",
         "/",
         "",
         "HTTP/1.1",
         {{"A", "1"}}},
        {"a short request line takes no word of the next line",
         "GET /\r\nHost: h\r\n",
         "GET",
         "/",
         "/",
         "",
         "",
         {{"Host", "h"}}},
        {"an undecodable target leaves URI, path and query empty",
         "GET /100%?x=1 HTTP/1.1\r\n",
         "GET",
         "",
         "",
         "",
         "HTTP/1.1",
         {}},
        {"an encoded '?' is decoded first, so it splits",
         "GET /a%3Fb HTTP/1.1\r\n",
         "GET",
         "/a?b",
         "/a",
         "b",
         "HTTP/1.1",
         {}},
        {"over the head limit: nothing is read",
         "GET / HTTP/1.1\r\nX: " + std::string(MoxHttpd::kMaxHeadLength, 'x') + "\r\n",
         "",
         "",
         "",
         "",
         "",
         {}},
    };
    for (const HeadCase& c : cases)
    {
        // The same assertions run for every row, so the trace names the row that failed.
        SCOPED_TRACE(c.name);
        // A null stream gives a request that is parsed only and has no connection.
        CHttpRequest request(c.text, nullptr);
        EXPECT_EQ(request.GetMethod(), c.method);
        EXPECT_EQ(request.GetRequestUri(), c.uri);
        EXPECT_EQ(request.GetPath(), c.path);
        EXPECT_EQ(request.GetQuery(), c.query);
        EXPECT_EQ(request.GetVersion(), c.version);
        // Copied into a std::map so the comparison is by name and value, whatever order GetHeaders
        // yields.
        const std::map<std::string, std::string> headers(request.GetHeaders().begin(), request.GetHeaders().end());
        EXPECT_EQ(headers, c.headers);
        // Parsing alone never marks a response as sent.
        EXPECT_FALSE(request.IsResponseSent());
    }
}

TEST(HttpRequestFromHead, MethodCodesAreCaseSensitiveAndMayBeOverridden)
{
    // The table gives code 1 to 9 for GET to PATCH and 0 for an unknown word, so lower-case "get"
    // reads as 0.
    const struct
    {
        const char* method;
        // An empty override ("POST", "") keeps 3, while "delete" gives 0, so the override is
        // matched case-sensitively too.
        const char* override; // null: no header
        int plain;
        // GetMethod(true) applies the override whatever the method line says: "BREW" is 0 alone
        // but 9 with "PATCH".
        int withOverride;
    } cases[] = {
        {"GET", nullptr, 1, 1},    {"HEAD", nullptr, 2, 2},  {"POST", "PUT", 3, 4},      {"PUT", nullptr, 4, 4},
        {"DELETE", nullptr, 5, 5}, {"TRACE", nullptr, 6, 6}, {"OPTIONS", nullptr, 7, 7}, {"CONNECT", nullptr, 8, 8},
        {"PATCH", nullptr, 9, 9},  {"get", nullptr, 0, 0},   {"POST", "", 3, 3},         {"POST", "delete", 3, 0},
        {"BREW", "PATCH", 0, 9},
    };
    for (const auto& c : cases)
    {
        std::string head = std::string(c.method) + " / HTTP/1.1\r\n";
        CHttpRequest request(head, nullptr);
        // Set after construction, so the override is read when GetMethod is called, not while
        // parsing.
        if (c.override != nullptr)
            request.SetHeader("X-HTTP-Method-Override", c.override);
        EXPECT_EQ(request.GetMethod(false), c.plain) << c.method;
        EXPECT_EQ(request.GetMethod(true), c.withOverride) << c.method << " / " << (c.override ? c.override : "-");
    }
}

// Rows show that empty parts ("&&") are skipped, a part without '=' counts as present with an
// empty value, and the value is everything after the first '=' ("x=1=2" gives "1=2").
TEST(HttpRequestFromHead, QueryParametersMatchWholeNames)
{
    const struct
    {
        const char* query;
        const char* name;
        bool has;
        const char* value;
    } cases[] = {
        {"x=1&xy=2", "x", true, "1"},   {"x=1&xy=2", "xy", true, "2"},
        {"xy=2", "x", false, ""},                                  // a prefix of another name is not that name
        {"flag&x=1", "flag", true, ""}, {"x&x=3", "x", true, "3"}, // the first part with a value
        {"x=1=2", "x", true, "1=2"},    {"x=", "x", true, ""},
        {"", "x", false, ""},           {"a=1&&b=2", "b", true, "2"},
    };
    for (const auto& c : cases)
    {
        CHttpRequest request(std::string("GET /p?") + c.query + " HTTP/1.1\r\n", nullptr);
        EXPECT_EQ(request.HasQueryParameter(c.name), c.has) << c.query << " / " << c.name;
        EXPECT_EQ(request.GetQueryParameter(c.name), c.value) << c.query << " / " << c.name;
    }
    CHttpRequest request("GET /p?x=1 HTTP/1.1\r\n", nullptr);
    // SetUri splits path and query again, so the old parameter "x" is gone.
    request.SetUri("/other?y=2");
    EXPECT_EQ(request.GetPath(), "/other");
    EXPECT_EQ(request.GetQueryParameter("y"), "2");
    EXPECT_FALSE(request.HasQueryParameter("x"));
    request.SetUri("/plain");
    EXPECT_EQ(request.GetQuery(), "");
}

TEST(HttpRequestFromHead, WithoutAConnectionNothingIsSent)
{
    // With no stream the remote address is empty and both send forms return false without marking
    // a response sent.
    CHttpRequest request("GET / HTTP/1.1\r\n", nullptr);
    MoxHttpd::CHttpResponse response(200);
    CCompletionLog log;
    EXPECT_EQ(request.GetRemoteAddress(true), L"");
    EXPECT_FALSE(request.SendResponse(response));
    EXPECT_FALSE(
        request.AsyncSendResponse(response, CHttpRequest::SendHandler(&log, &CCompletionLog::OnTransfer), nullptr));
    EXPECT_FALSE(request.IsResponseSent());
}

TEST(HttpRequestFromHead, AnswersOnItsConnection)
{
    CTcpPair pair;
    auto stream =
        CMoxTcpStream::Create(std::make_unique<CMoxTcpSocket>(CSocketHandle::Adopt(pair.TakeOurs()), MoxSockAddr()));
    CHttpRequest request("GET / HTTP/1.1\r\n", stream.get());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // The peer socket's own port is the one our side sees as the remote port.
    ASSERT_EQ(::getsockname(pair.peer, reinterpret_cast<sockaddr*>(&peer), &length), 0);
    EXPECT_EQ(request.GetRemoteAddress(false), L"127.0.0.1");
    EXPECT_EQ(request.GetRemoteAddress(true), L"127.0.0.1:" + std::to_wstring(ntohs(peer.sin_port)));

    // A response that cannot be written as it stands (a line break in a header) is not sent.
    MoxHttpd::CHttpResponse forged(200);
    // The CR LF would write a second header line, so SendResponse refuses the whole response.
    forged.SetHeader("X", "a\r\nSet-Cookie: b");
    EXPECT_FALSE(request.SendResponse(forged));

    MoxHttpd::CHttpResponse response(404);
    response.SetContent("gone");
    ASSERT_TRUE(request.SendResponse(response));
    EXPECT_TRUE(request.IsResponseSent());
    // Status line, Content-Length 4 for "gone", and no other header.
    const std::string expected = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone";
    std::string received(expected.size(), '\0');
    // MSG_WAITALL waits for all expected bytes, so a shorter count means a shorter response on the
    // wire.
    ASSERT_EQ(::recv(pair.peer, received.data(), received.size(), MSG_WAITALL), static_cast<ssize_t>(expected.size()));
    EXPECT_EQ(received, expected);

    // The stream has no I/O service: the asynchronous form cannot start and calls nothing.
    CCompletionLog log;
    EXPECT_FALSE(
        request.AsyncSendResponse(response, CHttpRequest::SendHandler(&log, &CCompletionLog::OnTransfer), nullptr));
    // Failing to start must not call the handler.
    EXPECT_TRUE(log.Entries().empty());
}

} // namespace
