/*
 * Checks CHttpObject through CHttpRequest and CHttpResponse: the exact bytes of serialised
 * messages, how a request URI splits into target, path and query, the order and replacement of
 * headers, when Content-Length lines appear and how GetContentLength reads them, the refusal of
 * CR, LF or NUL in headers, deflated bodies, deep clones, and the empty content during static
 * initialisation.
 */
#include "MoxHttpd/HttpRequest.h"
#include "MoxHttpd/HttpResponse.h"
#include "MoxHttpd/ZlibStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using namespace MoxHttpd;

TEST(HttpMessage, RequestsOfTheDisplayClientByteForByte)
{
    CHttpRequest post("POST", "/WIXO/ClientInfo/", "HTTP/1.1");
    post.SetJsonContent("{\"a\":1}");
    // Headers come out sorted: Content-Length before Content-Type, and a Host line with an empty
    // value although the test sets none.
    EXPECT_EQ("POST /WIXO/ClientInfo/ HTTP/1.1\r\n"
              "Content-Length: 7\r\n"
              "Content-Type: application/json\r\n"
              "Host: \r\n"
              "\r\n"
              "{\"a\":1}",
              post.Serialize());

    CHttpRequest image("GET", "/WIXO/Images/caf\xc3\xa9 1#.png", "HTTP/1.1");
    image.SetHeader("If-Modified-Since", "Sat, 12 Dec 2026 10:00:00 GMT");
    image.SetHeader("Accept-Encoding", "deflate");
    // UTF-8 bytes, the space and '#' in the path are percent-encoded in the start line only.
    EXPECT_EQ("GET /WIXO/Images/caf%C3%A9%201%23.png HTTP/1.1\r\n"
              "Accept-Encoding: deflate\r\n"
              "Host: \r\n"
              "If-Modified-Since: Sat, 12 Dec 2026 10:00:00 GMT\r\n"
              "\r\n",
              image.Serialize());

    // The three forms of Serialize agree.
    std::string into = "old";
    // Serialize replaces "old" rather than appending to it, so all three forms must give the same
    // text.
    ASSERT_TRUE(image.Serialize(into));
    std::ostringstream stream;
    ASSERT_TRUE(image.Serialize(stream));
    EXPECT_EQ(image.Serialize(), into);
    EXPECT_EQ(into, stream.str());
    EXPECT_EQ("GET /WIXO/Images/caf%C3%A9%201%23.png HTTP/1.1\r\n", image.GetStartLine());
}

TEST(HttpMessage, RequestTargets)
{
    const struct
    {
        const char* uri;
        const char* target;
        const char* path;
        const char* query;
    } cases[] = {
        {"/WIXO/ClientInfo/", "/WIXO/ClientInfo/", "/WIXO/ClientInfo/", ""},
        {"/", "/", "/", ""},
        {"", "/", "", ""},
        {"Images/a b.png", "/Images/a%20b.png", "Images/a b.png", ""},
        {"//a", "//a", "//a", ""},
        // RFC 7230 §5.3: the fragment is not part of the target.
        {"/a?x=1&y=2#f g", "/a?x=1&y=2", "/a", "x=1&y=2#f g"},
        {"/a?#f", "/a", "/a", "#f"},
        {"/a?q=/p:@?!$'()*+,;=~%", "/a?q=/p:@?!$'()*+,;=~%25", "/a", "q=/p:@?!$'()*+,;=~%"},
        {"/p:@!$&'()*+,;=-._~/%41\x7f", "/p:@!$&'()*+,;=-._~/%2541%7F", "/p:@!$&'()*+,;=-._~/%41\x7f", ""},
        {"/a?", "/a", "/a", ""},
        {"/a?b?c#d#e", "/a?b?c", "/a", "b?c#d#e"},
        {"/a#b?c#d", "/a%23b?c", "/a#b", "c#d"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.uri);
        CHttpRequest request("GET", c.uri, "HTTP/1.1");
        EXPECT_EQ(c.target, request.GetEncodedUri());
        EXPECT_EQ(c.path, request.GetPath());
        EXPECT_EQ(c.query, request.GetQuery());
        // GetRequestUri always returns the URI as given.
        EXPECT_EQ(c.uri, request.GetRequestUri());
    }
}

TEST(HttpMessage, HeadersAreOneEntryPerNameInCaseInsensitiveOrder)
{
    CHttpResponse response(200);
    response.SetHeader("Content-Type", "text/plain");
    // The value is replaced while the key keeps its first spelling, "Content-Type", as the
    // expected text shows.
    response.SetHeader("content-type", "application/json");
    response.SetHeader("x-b", "2");
    response.SetHeader("X-A", "1");
    response.SetHeader("X-A-", "3");
    response.SetHeader("Empty", "");
    EXPECT_EQ("application/json", response.GetHeader("CONTENT-TYPE"));
    EXPECT_TRUE(response.HasHeader("empty"));
    EXPECT_FALSE(response.HasHeader("missing"));
    EXPECT_EQ("", response.GetHeader("missing"));
    // "X-A" sorts before "X-A-" as its prefix, and "X-A-" before "x-b" since '-' (0x2D) is below
    // 'B' (0x42).
    EXPECT_EQ("HTTP/1.1 200 OK\r\n"
              "Content-Type: application/json\r\n"
              "Empty: \r\n"
              "X-A: 1\r\n"
              "X-A-: 3\r\n"
              "x-b: 2\r\n"
              "\r\n",
              response.Serialize());

    // Bytes past ASCII compare as negative values: they sort before every letter.
    CHttpResponse order(200);
    order.SetHeader("A", "");
    order.SetHeader("\xc3\xa9", "");
    // 0xC3 compares as -61, below 'A' (65).
    EXPECT_EQ("\xc3\xa9", order.GetHeaders().begin()->first);
}

TEST(HttpMessage, ContentLengthLinesAndBodies)
{
    CHttpResponse withoutHeader(200);
    withoutHeader.AppendContent("hello", 5, false);
    withoutHeader.SetHeader("X", "1");
    // The length line is added after the sorted headers because no Content-Length header is held.
    EXPECT_EQ("HTTP/1.1 200 OK\r\nX: 1\r\nContent-Length: 5\r\n\r\nhello", withoutHeader.Serialize());

    CHttpResponse emptyValue(200);
    emptyValue.SetHeader("Content-Length", "");
    emptyValue.SetHeader("Zed", "z");
    emptyValue.AppendContent("hello", 5, false);
    // An empty Content-Length counts as absent, so a second line carries the body's size.
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: \r\nZed: z\r\nContent-Length: 5\r\n\r\nhello",
              emptyValue.Serialize());

    CHttpResponse empty(404);
    EXPECT_EQ("HTTP/1.1 404 Not Found\r\n\r\n", empty.Serialize());
    empty.SetContent("", 0, false);
    EXPECT_EQ("0", empty.GetHeader("Content-Length"));
    EXPECT_EQ("", empty.GetContent());
    // A status with no known reason phrase is written as "Unknown".
    EXPECT_EQ("HTTP/1.1 421 Unknown\r\n", CHttpResponse(421).GetStartLine());

    CHttpResponse appended(200);
    appended.AppendContent("ab", 2, true);
    appended.AppendContent("cd", 2, true);
    EXPECT_EQ("4", appended.GetHeader("Content-Length"));
    EXPECT_EQ("abcd", appended.GetContent());

    const struct
    {
        const char* value;
        std::uint32_t length;
    } lengths[] = {{"5", 5},          {"  42", 42},
                   {"42abc", 42},     {"abc", 0},
                   {"", 0},           {"4294967295", 4294967295u},
                   {"4294967296", 0}, {"99999999999999999999", 0}};
    for (const auto& c : lengths)
    {
        CHttpResponse r(200);
        r.SetHeader("Content-Length", c.value);
        EXPECT_EQ(c.length, r.GetContentLength()) << c.value;
    }
    EXPECT_EQ(0u, CHttpResponse(200).GetContentLength());
}

TEST(HttpMessage, HeadersWithLineBreaksOrNulAreRefused)
{
    const std::string bad[] = {"a\r\nInjected: 1", "a\nb", "a\rb", std::string("a\0b", 3)};
    for (const std::string& text : bad)
    {
        CHttpRequest asValue("GET", "/", "HTTP/1.1");
        asValue.SetHeader("X", text);
        std::string out = "kept";
        // A refused message leaves the caller's string as it was, and the returning form gives "".
        EXPECT_FALSE(asValue.Serialize(out));
        EXPECT_EQ("kept", out);
        EXPECT_EQ("", asValue.Serialize());
        CHttpRequest asName("GET", "/", "HTTP/1.1");
        asName.SetHeader(text, "v");
        EXPECT_FALSE(asName.WriteHeaders(out));
        EXPECT_EQ("kept", out);
    }
}

TEST(HttpMessage, DeflatedBodies)
{
    std::string text;
    // Repetitive text of about 19 KB, so deflating surely shrinks it.
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i) + "\n";
    CHttpRequest request("POST", "/", "HTTP/1.1");
    request.SetContent(text.data(), text.size(), true);
    EXPECT_EQ("deflate", request.GetHeader("Content-Encoding"));
    EXPECT_EQ(std::to_string(request.GetContent().size()), request.GetHeader("Content-Length"));
    EXPECT_LT(request.GetContent().size(), text.size());
    EXPECT_TRUE(request.IsContentDeflated());
    EXPECT_EQ(text, request.CopyContent(true));
    EXPECT_EQ(request.GetContent(), request.CopyContent(false));
    std::string out = "pre:";
    EXPECT_TRUE(request.InflateContent(out));
    EXPECT_EQ("pre:" + text, out);
    // One byte under the inflated size is enough to fail, and CopyContent then returns "".
    EXPECT_EQ("", request.CopyContent(true, text.size() - 1)); // inflated body past the limit

    std::unique_ptr<CHttpRequest> copy(request.Clone());
    // The clone holds its own copy of the body; detaching inflates it and leaves the clone with
    // none, while the method stays.
    std::unique_ptr<std::string> detached = copy->DetachContent(true);
    ASSERT_TRUE(detached);
    EXPECT_EQ(text, *detached);
    EXPECT_EQ("", copy->GetContent());
    EXPECT_EQ("POST", copy->GetMethod());

    // Only the exact value "deflate" counts: a capitalised, padded or different coding leaves
    // CopyContent returning the raw bytes.
    for (const char* encoding : {"Deflate", "deflate ", "gzip", "x-deflate"})
    {
        CHttpResponse response(200);
        response.SetContent(request.GetContent());
        response.SetHeader("Content-Encoding", encoding);
        EXPECT_FALSE(response.IsContentDeflated()) << encoding;
        EXPECT_EQ(request.GetContent(), response.CopyContent(true));
        std::string inflated;
        EXPECT_TRUE(response.InflateContent(inflated)); // does not look at the header
    }

    CHttpResponse broken(200);
    broken.SetHeader("Content-Encoding", "deflate");
    std::string none = "kept";
    // No body fails; so does a body that is not zlib data, with the output string kept as it was.
    EXPECT_FALSE(broken.InflateContent(none)); // no body
    EXPECT_EQ("", broken.CopyContent(true));
    broken.SetContent(std::string("not deflate at all"));
    EXPECT_FALSE(broken.InflateContent(none));
    EXPECT_EQ("kept", none);
    EXPECT_EQ("", broken.CopyContent(true));
    // With inflation failing, DetachContent returns null rather than the raw body.
    EXPECT_EQ(nullptr, broken.DetachContent(true));
}

TEST(HttpMessage, ClonesAreDeepAndKeepTheirType)
{
    CHttpResponse response(403);
    response.SetHeader("A", "1");
    response.SetContent(std::string("body"));
    std::unique_ptr<CHttpObject> clone(response.Clone());
    // Changes made to the source after cloning must not reach the clone.
    response.SetHeader("A", "2");
    response.AppendContent("!", 1, true);
    // Clone returns the most derived type, so the cast succeeds and the status code survives.
    auto* typed = dynamic_cast<CHttpResponse*>(clone.get());
    ASSERT_NE(nullptr, typed);
    EXPECT_EQ(403, typed->GetStatusCode());
    EXPECT_EQ("1", typed->GetHeader("a"));
    EXPECT_EQ("body", typed->GetContent());
}

// Reads the empty content from this file's static initialisation, which may run before or after
// that of the file defining it.
const bool g_emptyContentEarly = GetEmptyHttpContent().empty();

TEST(HttpMessage, TheEmptyContentIsReadyDuringStaticInitialisation)
{
    EXPECT_TRUE(g_emptyContentEarly);
    // A request without a body returns the very object GetEmptyHttpContent gives, not a copy.
    EXPECT_EQ(&CHttpRequest("GET", "/", "HTTP/1.1").GetContent(), &GetEmptyHttpContent());
}
