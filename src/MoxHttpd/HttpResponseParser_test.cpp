#include "MoxHttpd/HttpResponseParser.h"
#include "MoxHttpd/HttpTestPeer.h"

#include <gtest/gtest.h>

using namespace MoxHttpd;
using MoxHttpdTest::PeerImage;
using MoxHttpdTest::PeerResponses;

namespace
{

enum class ResponseOutcome
{
    Complete,        // complete while bytes arrive
    CompleteAtClose, // complete only when the peer closes
    Incomplete,      // still waiting when the peer closes
    Failed,
};

struct ResponseResult
{
    ResponseOutcome outcome = ResponseOutcome::Incomplete;
    int status = 0;
    std::string body;
    std::string leftover;
    std::unique_ptr<CHttpResponse> response;
};

// Feeds bytes in the given pieces as a client would: append, parse, until complete or failed.
ResponseResult feed(const std::string& bytes, const std::vector<std::size_t>& cuts,
                    std::size_t limit = kDefaultBodyLimit)
{
    CHttpResponseParser parser;
    parser.SetBodyLimit(limit);
    ResponseResult result;
    std::size_t start = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(bytes.size());
    for (const std::size_t end : ends)
    {
        parser.GetBuffer().append(bytes, start, end - start);
        start = end;
        if (parser.Parse(true))
        {
            result.outcome = ResponseOutcome::Complete;
            break;
        }
        if (parser.HasFailed())
        {
            EXPECT_FALSE(parser.GetFailure().empty());
            result.outcome = ResponseOutcome::Failed;
            return result;
        }
    }
    if (result.outcome == ResponseOutcome::Incomplete && parser.FinishAtClose())
        result.outcome = ResponseOutcome::CompleteAtClose;
    if (result.outcome == ResponseOutcome::Incomplete)
        return result;
    // Bytes received after completion stay in the buffer too.
    parser.GetBuffer().append(bytes, start, std::string::npos);
    result.response = parser.TakeMessage();
    // Only a body that the close ended is marked so: nothing tells it from one cut short.
    EXPECT_EQ(result.response->IsContentEndedByClose(), result.outcome == ResponseOutcome::CompleteAtClose);
    result.status = result.response->GetStatusCode();
    result.body = result.response->GetContent();
    result.leftover = parser.GetBuffer();
    return result;
}

std::vector<std::size_t> everyByte(std::size_t size)
{
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < size; ++i)
        cuts.push_back(i);
    return cuts;
}

struct PeerCase
{
    const char* scenario;
    ResponseOutcome outcome;
    int status;
    std::string body;
    std::string leftover;
};

} // namespace

TEST(HttpResponseParser, ResponsesWrittenByH11InEverySplit)
{
    const std::string image = PeerImage();
    const PeerCase cases[] = {
        {"hello", ResponseOutcome::Complete, 200, "hello", ""},
        {"empty", ResponseOutcome::Complete, 200, "", ""},
        {"chunked", ResponseOutcome::Complete, 200, image, ""},
        {"chunked-trailers", ResponseOutcome::Complete, 200, "hello", ""},
        {"chunk-extensions", ResponseOutcome::Complete, 200, "hello", ""},
        {"forbidden", ResponseOutcome::Complete, 403, "denied", ""},
        {"many-headers", ResponseOutcome::Complete, 200, "hello", ""},
        {"not-modified", ResponseOutcome::Complete, 304, "", ""}, // its Content-Length announces no body
        {"no-content", ResponseOutcome::Complete, 204, "", ""},
        {"upgrade", ResponseOutcome::Complete, 101, "", "\x81\x02hi"},
        {"http10-to-close", ResponseOutcome::CompleteAtClose, 200, image, ""},
        {"close-mid-body", ResponseOutcome::Incomplete, 0, "", ""},
        {"big-header", ResponseOutcome::Failed, 0, "", ""},
        {"claim-1gb", ResponseOutcome::Failed, 0, "", ""},
        {"length-overflow", ResponseOutcome::Failed, 0, "", ""},
        {"length-not-digits", ResponseOutcome::Failed, 0, "", ""},
        {"length-conflict", ResponseOutcome::Failed, 0, "", ""},
        {"gzip-coding", ResponseOutcome::Failed, 0, "", ""},
        {"bad-status", ResponseOutcome::Failed, 0, "", ""},
        {"no-reason", ResponseOutcome::Failed, 0, "", ""},
    };
    for (const PeerCase& c : cases)
    {
        SCOPED_TRACE(c.scenario);
        const std::string& bytes = PeerResponses().at(c.scenario);
        std::vector<std::vector<std::size_t>> splits{{}, everyByte(bytes.size())};
        if (bytes.size() < 4096)
            for (std::size_t i = 1; i < bytes.size(); ++i)
                splits.push_back({i});
        for (const auto& cuts : splits)
        {
            const ResponseResult r = feed(bytes, cuts);
            ASSERT_EQ(c.outcome, r.outcome) << "pieces: " << cuts.size() + 1;
            if (r.outcome == ResponseOutcome::Complete || r.outcome == ResponseOutcome::CompleteAtClose)
            {
                ASSERT_EQ(c.status, r.status);
                ASSERT_EQ(c.body, r.body);
                ASSERT_EQ(c.leftover, r.leftover);
            }
        }
    }
}

TEST(HttpResponseParser, DeflatedBodiesFromH11)
{
    const std::string image = PeerImage();
    const struct
    {
        const char* scenario;
        bool inflates;
    } cases[] = {{"deflate-zlib", true}, {"deflate-raw", false}, {"deflate-truncated", false}, {"bomb", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.scenario);
        ResponseResult r = feed(PeerResponses().at(c.scenario), {});
        ASSERT_EQ(ResponseOutcome::Complete, r.outcome);
        EXPECT_TRUE(r.response->IsContentDeflated());
        std::string out = "kept";
        EXPECT_EQ(c.inflates, r.response->InflateContent(out));
        EXPECT_EQ(c.inflates ? "kept" + image : "kept", out);
    }
}

TEST(HttpResponseParser, HeaderLinesAndFraming)
{
    const struct
    {
        const char* name;
        std::string bytes;
        ResponseOutcome outcome;
        std::string body;
        std::string leftover;
        std::vector<std::pair<std::string, std::string>> headers;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", ResponseOutcome::Complete, "hello", "", {}},
        {"no length on keep-alive: no body",
         "HTTP/1.1 200 OK\r\n\r\nhello",
         ResponseOutcome::Complete,
         "",
         "hello",
         {}},
        {"surplus stays",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello",
         ResponseOutcome::Complete,
         "he",
         "llo",
         {}},
        {"second value wins, no-blank line skipped, two blanks kept",
         "HTTP/1.1 200 OK\r\nX-A: 1\r\nx-a: 2\r\nX-B:3\r\nX-C:  4\r\nX-D: a\nb\r\n\r\n",
         ResponseOutcome::Complete,
         "",
         "",
         {{"X-A", "2"}, {"X-B", "<absent>"}, {"X-C", " 4"}, {"X-D", "a\nb"}}},
        {"same length twice",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\nhi",
         ResponseOutcome::Complete,
         "hi",
         "",
         {}},
        {"length with blanks around",
         "HTTP/1.1 200 OK\r\nContent-Length:  2 \r\n\r\nhi",
         ResponseOutcome::Complete,
         "hi",
         "",
         {}},
        {"chunked overrides length",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\nNEXT",
         ResponseOutcome::Complete,
         "hi",
         "NEXT",
         {}},
        {"connection close reads to the close",
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it",
         ResponseOutcome::CompleteAtClose,
         "all of it",
         "",
         {}},
        {"reason phrase with blanks",
         "HTTP/1.1 404 Not Found Here\r\nContent-Length: 0\r\n\r\n",
         ResponseOutcome::Complete,
         "",
         "",
         {}},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", ResponseOutcome::Failed, "", "", {}},
        {"empty length", "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n", ResponseOutcome::Failed, "", "", {}},
        {"chunk size not hex",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         ResponseOutcome::Failed,
         "",
         "",
         {}},
        {"chunk without CR LF",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhiX\r\n",
         ResponseOutcome::Failed,
         "",
         "",
         {}},
        {"chunk size past the limit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n",
         ResponseOutcome::Failed,
         "",
         "",
         {}},
        {"status 99", "HTTP/1.1 099 Low\r\n\r\n", ResponseOutcome::Failed, "", "", {}},
        {"status 600", "HTTP/1.1 600 High\r\n\r\n", ResponseOutcome::Failed, "", "", {}},
        {"status not a number", "HTTP/1.1 OK 200\r\n\r\n", ResponseOutcome::Failed, "", "", {}},
        {"garbage", "\x16\x03\x01 hello\r\n\r\n", ResponseOutcome::Failed, "", "", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const auto& cuts : {std::vector<std::size_t>{}, everyByte(c.bytes.size())})
        {
            ResponseResult r = feed(c.bytes, cuts);
            ASSERT_EQ(c.outcome, r.outcome);
            if (!r.response)
                continue;
            EXPECT_EQ(c.body, r.body);
            EXPECT_EQ(c.leftover, r.leftover);
            for (const auto& [name, value] : c.headers)
            {
                EXPECT_EQ(value != "<absent>", r.response->HasHeader(name)) << name;
                if (value == "<absent>")
                    continue;
                EXPECT_EQ(value, r.response->GetHeader(name)) << name;
            }
        }
    }
}

TEST(HttpResponseParser, LimitsAndTheSecondMessage)
{
    // A body past the caller's limit fails whichever way it is framed.
    const std::string body(1000, 'x');
    EXPECT_EQ(ResponseOutcome::Failed, feed("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + body, {}, 999).outcome);
    EXPECT_EQ(ResponseOutcome::Complete,
              feed("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + body, {}, 1000).outcome);
    EXPECT_EQ(ResponseOutcome::Failed,
              feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1f4\r\n" + body.substr(0, 500) +
                       "\r\n1f4\r\n" + body.substr(0, 500) + "\r\n0\r\n\r\n",
                   {}, 999)
                  .outcome);
    EXPECT_EQ(ResponseOutcome::Failed, feed("HTTP/1.0 200 OK\r\n\r\n" + body, {}, 999).outcome);

    // A head that never ends fails at the bound, not at the end of memory.
    CHttpResponseParser parser;
    const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
    parser.GetBuffer() = "HTTP/1.1 200 OK\r\n";
    while (!parser.HasFailed() && parser.GetBuffer().size() < 2 * kMaxHeadLength)
    {
        parser.GetBuffer() += line;
        EXPECT_FALSE(parser.Parse(true));
    }
    EXPECT_TRUE(parser.HasFailed());
    EXPECT_FALSE(parser.Parse(true)); // failure is sticky
    parser.Reset();
    EXPECT_FALSE(parser.HasFailed());

    // Two responses back to back: the second parses from what the first left behind.
    parser.GetBuffer() = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\naHTTP/1.1 404 Nope\r\nContent-Length: 1\r\n\r\nb";
    ASSERT_TRUE(parser.Parse(true));
    EXPECT_EQ("a", parser.TakeMessage()->GetContent());
    ASSERT_TRUE(parser.Parse(true));
    EXPECT_EQ(404, parser.GetMessage()->GetStatusCode());
    EXPECT_EQ("b", parser.TakeMessage()->GetContent());
    EXPECT_FALSE(parser.Parse(true));
    EXPECT_EQ(nullptr, parser.GetMessage());

    // withBody false stops after the head and leaves the body bytes.
    parser.GetBuffer() = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    ASSERT_TRUE(parser.Parse(false));
    EXPECT_EQ("hello", parser.GetBuffer());
    ASSERT_TRUE(parser.Parse(true));
    EXPECT_EQ("hello", parser.GetMessage()->GetContent());
}

// Bytes handed to Receive as the client reads them, in every split: a body over the limit with
// Drop is read through and dropped, the response completes marked with the body's length, and the
// next response parses from what follows; without Drop the same body fails the message.
TEST(HttpResponseParser, BodiesOverTheLimitAreDroppedInEverySplit)
{
    const std::string next = "HTTP/1.1 404 Nope\r\nContent-Length: 1\r\n\r\nb";
    const struct
    {
        const char* scenario;
        std::size_t limit;
        std::uint64_t dropped; // 0: kept
        std::string body;
    } cases[] = {
        {"hello", 5, 0, "hello"},
        {"hello", 4, 5, ""},
        {"chunk-extensions", 4, 5, ""},
        {"chunked-trailers", 4, 5, ""},
        {"chunked", 100, PeerImage().size(), ""},
        {"chunked", PeerImage().size(), 0, PeerImage()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.scenario) + " within " + std::to_string(c.limit));
        const std::string bytes = PeerResponses().at(c.scenario) + next;
        for (const auto& cuts : {std::vector<std::size_t>{}, everyByte(bytes.size())})
        {
            for (const EBodyOverLimit overLimit : {EBodyOverLimit::Drop, EBodyOverLimit::Fail})
            {
                CHttpResponseParser parser;
                parser.SetBodyLimit(c.limit, overLimit);
                std::vector<std::unique_ptr<CHttpResponse>> responses;
                std::size_t start = 0;
                std::vector<std::size_t> ends = cuts;
                ends.push_back(bytes.size());
                for (const std::size_t end : ends)
                {
                    parser.Receive(bytes.data() + start, end - start);
                    start = end;
                    while (parser.Parse(true))
                        responses.push_back(parser.TakeMessage());
                }
                if (overLimit == EBodyOverLimit::Fail && c.dropped != 0)
                {
                    EXPECT_TRUE(parser.HasFailed());
                    EXPECT_TRUE(responses.empty());
                    continue;
                }
                ASSERT_EQ(responses.size(), 2u);
                EXPECT_EQ(responses[0]->IsContentDropped(), c.dropped != 0);
                EXPECT_EQ(responses[0]->GetDroppedContentLength(), c.dropped);
                EXPECT_EQ(responses[0]->GetContent(), c.body);
                EXPECT_EQ(responses[1]->GetStatusCode(), 404);
                EXPECT_EQ(responses[1]->GetContent(), "b");
                EXPECT_FALSE(responses[1]->IsContentDropped());
            }
        }
    }

    // A body announced far past the limit and past 32 bits is dropped as it arrives, never held.
    CHttpResponseParser parser;
    parser.SetBodyLimit(10, EBodyOverLimit::Drop);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 8589934592\r\n\r\n";
    parser.Receive(head.data(), head.size());
    EXPECT_FALSE(parser.Parse(true));
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 64; ++i)
    {
        parser.Receive(block.data(), block.size());
        EXPECT_FALSE(parser.Parse(true));
        EXPECT_LT(parser.GetBuffer().capacity(), block.size()) << "body bytes pass by the buffer";
    }
    EXPECT_FALSE(parser.HasFailed());
    EXPECT_TRUE(parser.GetMessage()->GetContent().empty());
}

// Whether the server ends the connection with an answer, as RFC 9112 §9.3 and §9.6 tell it: the
// "close" option, HTTP/1.0 unless it asks for "keep-alive", a body that ran to the close; never a
// 101, which hands the connection on.
TEST(HttpResponseParser, WhetherTheAnswerEndsItsConnection)
{
    const struct
    {
        const char* name;
        std::string bytes;
        bool ends;
    } cases[] = {
        {"HTTP/1.1 kept alive", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", false},
        {"HTTP/1.1 with close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx", true},
        {"close among other options", "HTTP/1.1 304 Not Modified\r\nConnection: Foo, CLOSE\r\n\r\n", true},
        {"HTTP/1.0 with a length", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", true},
        {"HTTP/1.0 not modified", "HTTP/1.0 304 Not Modified\r\n\r\n", true},
        {"HTTP/1.0 kept alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx", false},
        {"HTTP/1.0 kept alive, then closed",
         "HTTP/1.0 200 OK\r\nConnection: keep-alive, close\r\nContent-Length: 1\r\n\r\nx", true},
        {"HTTP/0.9 by its line", "HTTP/0.9 200 OK\r\nContent-Length: 1\r\n\r\nx", true},
        {"a later minor version", "HTTP/1.2 200 OK\r\nContent-Length: 1\r\n\r\nx", false},
        {"a version that does not read as one", "HTTP/1 200 OK\r\nContent-Length: 1\r\n\r\nx", false},
        {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade, close\r\n\r\n", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ResponseResult result = feed(c.bytes, {});
        ASSERT_TRUE(result.response);
        EXPECT_EQ(result.response->EndsConnection(), c.ends);
    }
    // A body that ran to the close ends it whatever the answer says.
    const ResponseResult http10 = feed("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\nall of it", {});
    ASSERT_EQ(http10.outcome, ResponseOutcome::CompleteAtClose);
    EXPECT_TRUE(http10.response->EndsConnection());
    EXPECT_EQ(http10.response->GetVersion(), "HTTP/1.0");
}
