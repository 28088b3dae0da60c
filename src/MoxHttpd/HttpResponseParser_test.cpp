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
        {"no-reason", ResponseOutcome::Complete, 200, "", ""},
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
        {"repeated lines make a list, values without the blanks around them, LF ends a line",
         "HTTP/1.1 200 OK\r\nX-A: 1\r\nx-a: 2\r\nX-B:3\r\nX-C:  4 \t\r\nX-D: a\nb\r\nX-E:\r\nx-e: 5\r\n\r\n",
         ResponseOutcome::Complete,
         "",
         "",
         {{"X-A", "1, 2"}, {"X-B", "3"}, {"X-C", "4"}, {"X-D", "a"}, {"b", "<absent>"}, {"X-E", "5"}}},
        {"a field of one item: the later line replaces the earlier",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\ncontent-type: image/png\r\nLast-Modified: Sat, 12 Dec "
         "2026 10:00:00 GMT\r\nLast-Modified: Sun, 13 Dec 2026 10:00:00 GMT\r\n\r\n",
         ResponseOutcome::Complete,
         "",
         "",
         {{"Content-Type", "image/png"}, {"Last-Modified", "Sun, 13 Dec 2026 10:00:00 GMT"}}},
        // RFC 9112 §5.1: a proxy takes the blanks before the colon off the name; §5.2: a folded
        // line continues the value after one blank; lines without a colon or with a name that is
        // no token, and a continuation with nothing before it, are passed over.
        {"blanks before the colon, folded lines, lines that are no field",
         "HTTP/1.1 200 OK\r\n folded first\r\nX-A : 1\r\nX-B: 2\r\n  and more\r\n\tand the last\r\nno colon\r\n"
         "X C: 3\r\n: 4\r\nX-\xc3\xa9: 5\r\nX-D: 6\r\n\r\n",
         ResponseOutcome::Complete,
         "",
         "",
         {{"X-A", "1"},
          {"X-B", "2 and more and the last"},
          {"X C", "<absent>"},
          {"X-\xc3\xa9", "<absent>"},
          {"X-D", "6"}}},
        {"trailers may end their lines with LF alone",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\nX-T: 1\n\nNEXT",
         ResponseOutcome::Complete,
         "hi",
         "NEXT",
         {}},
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
        // RFC 9112 §4: the reason phrase is optional, its blank before it too.
        {"no reason", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nhi", ResponseOutcome::Complete, "hi", "", {}},
        {"empty reason", "HTTP/1.1 200 \r\nContent-Length: 2\r\n\r\nhi", ResponseOutcome::Complete, "hi", "", {}},
        {"no status", "HTTP/1.1\r\n\r\n", ResponseOutcome::Failed, "", "", {}},
        {"blank but no status", "HTTP/1.1 \r\n\r\n", ResponseOutcome::Failed, "", "", {}},
        {"two blanks before the status", "HTTP/1.1  200 OK\r\n\r\n", ResponseOutcome::Failed, "", "", {}},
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

namespace
{

// An answer as the display servers write it: heads in the canonical form ("Name: value", CR LF,
// a reason phrase), then the bytes after the last head.
struct CCanonicalAnswer
{
    const char* name;
    std::vector<std::string> heads; // each with its empty line
    std::string rest;               // body, and what follows the answer
};

// The forms servers and proxies in the field write the same answer in (RFC 9110, RFC 9112), each
// made from the canonical form.
enum AnswerForm : unsigned
{
    kInterimAnswers = 1,  // 100, 102 and 103 before it (RFC 9110 §15.2)
    kEmptyLineBefore = 2, // a CR LF before the status line (RFC 9112 §2.2)
    kNoBlank = 4,         // "Name:value"
    kWideBlanks = 8,      // "Name:   value  " (RFC 9112 §5.1: optional white space)
    kNoReason = 16,       // "HTTP/1.1 200" (RFC 9112 §4)
    kBareLf = 32,         // every line of the heads ended by LF alone (RFC 9112 §2.2)
    kRepeatedFields = 64, // a list field given as one line per element (RFC 9110 §5.3)
    kAllForms = 127,
};

std::string FormName(unsigned forms)
{
    static const char* const names[] = {"interim",   "empty line", "no blank", "wide blanks",
                                        "no reason", "bare LF",    "repeated"};
    std::string text;
    for (unsigned bit = 0; bit < std::size(names); ++bit)
        if (forms & (1u << bit))
            text += std::string(text.empty() ? "" : " + ") + names[bit];
    return text.empty() ? "canonical" : text;
}

std::string InForm(const std::string& head, unsigned forms)
{
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < head.size();)
    {
        const std::size_t end = head.find("\r\n", pos);
        lines.push_back(head.substr(pos, end - pos));
        pos = end + 2;
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        std::string line = lines[i];
        if (i == 0)
        {
            if (forms & kNoReason)
                line = line.substr(0, line.find(' ', line.find(' ') + 1));
            out.push_back(line);
            continue;
        }
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos)
        {
            out.push_back(line);
            continue;
        }
        const std::string name = line.substr(0, colon);
        const std::string value = line.substr(colon + 2);
        std::vector<std::string> values{value};
        if ((forms & kRepeatedFields) && (name == "Connection" || name == "Vary" || name == "Cache-Control"))
        {
            values.clear();
            for (std::size_t pos = 0; pos <= value.size();)
            {
                const std::size_t comma = std::min(value.find(", ", pos), value.size());
                values.push_back(value.substr(pos, comma - pos));
                pos = comma + 2;
            }
        }
        for (const std::string& value : values)
        {
            if (forms & kWideBlanks)
                out.push_back(name + ":   " + value + "  ");
            else if (forms & kNoBlank)
                out.push_back(name + ":" + value);
            else
                out.push_back(name + ": " + value);
        }
    }
    std::string text;
    for (const std::string& line : out)
        text += line + ((forms & kBareLf) ? "\n" : "\r\n");
    return text;
}

std::string InForm(const CCanonicalAnswer& answer, unsigned forms)
{
    std::string bytes = (forms & kEmptyLineBefore) ? "\r\n" : "";
    if (forms & kInterimAnswers)
    {
        for (const char* interim :
             {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 102 Processing\r\n\r\n",
              "HTTP/1.1 103 Early Hints\r\nLink: </a.png>; rel=preload, </b.png>; rel=preload\r\n\r\n"})
            bytes += InForm(interim, forms);
    }
    for (const std::string& head : answer.heads)
        bytes += InForm(head, forms);
    return bytes + answer.rest;
}

} // namespace

// Each answer in every combination of the forms servers and proxies write, in one piece and in
// pieces of every size from one byte, gives the message of its canonical form: status, version,
// headers, body, the bytes after it and whether it ends its connection; the interim answers before
// it are noted in order.
TEST(HttpResponseParser, EveryFormOfAnAnswerGivesTheCanonicalMessage)
{
    const CCanonicalAnswer answers[] = {
        {"the manifest",
         {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\nCache-Control: no-cache, "
          "no-store\r\n\r\n"},
         "{\"Images\": []}\n"},
        {"a picture",
         {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nLast-Modified: Sat, 12 Dec 2026 10:00:00 GMT\r\nVary: "
          "Accept-Encoding, If-Modified-Since\r\n\r\n"},
         "\x89PNG\nHTTP/1.1 404 Next\r\n"},
        {"not modified",
         {"HTTP/1.1 304 Not Modified\r\nLast-Modified: Sat, 12 Dec 2026 10:00:00 GMT\r\nVary: Accept-Encoding, "
          "If-Modified-Since\r\n\r\n"},
         ""},
        {"chunked",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nVary: Accept-Encoding, X-A\r\n\r\n"},
         "5\r\nhello\r\n0\r\n\r\n"},
        {"the connection's last",
         {"HTTP/1.1 200 OK\r\nConnection: close, keep-alive\r\nContent-Length: 2\r\n\r\n"},
         "ok"},
        {"HTTP/1.0 kept alive",
         {"HTTP/1.0 200 OK\r\nConnection: Keep-Alive, X-Hint\r\nContent-Length: 2\r\n\r\n"},
         "ok"},
        {"the upgrade",
         {"HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade, keep-alive\r\nUpgrade: websocket\r\n"
          "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"},
         "\x81\x02hi"},
    };
    for (const CCanonicalAnswer& answer : answers)
    {
        const std::string canonicalBytes = InForm(answer, 0);
        const ResponseResult canonical = feed(canonicalBytes, {});
        ASSERT_TRUE(canonical.response) << answer.name;
        for (unsigned forms = 1; forms <= kAllForms; ++forms)
        {
            SCOPED_TRACE(std::string(answer.name) + ": " + FormName(forms));
            const std::string bytes = InForm(answer, forms);
            ASSERT_NE(bytes, canonicalBytes);
            // Every form alone and all together in every split; the other combinations whole.
            std::vector<std::vector<std::size_t>> splits{{}};
            if ((forms & (forms - 1)) == 0 || forms == kAllForms)
            {
                for (std::size_t piece = 1; piece < 8; ++piece)
                {
                    std::vector<std::size_t> cuts;
                    for (std::size_t at = piece; at < bytes.size(); at += piece)
                        cuts.push_back(at);
                    splits.push_back(cuts);
                }
            }
            for (const auto& cuts : splits)
            {
                CHttpResponseParser parser;
                std::vector<std::uint16_t> interim;
                std::size_t start = 0;
                bool complete = false;
                std::vector<std::size_t> ends = cuts;
                ends.push_back(bytes.size());
                for (std::size_t i = 0; i < ends.size() && !complete; ++i)
                {
                    parser.GetBuffer().append(bytes, start, ends[i] - start);
                    start = ends[i];
                    complete = parser.Parse(true);
                    for (const std::uint16_t status : parser.TakeInterimStatuses())
                        interim.push_back(status);
                    ASSERT_FALSE(parser.HasFailed()) << parser.GetFailure();
                }
                ASSERT_TRUE(complete) << "pieces: " << cuts.size() + 1;
                parser.GetBuffer().append(bytes, start, std::string::npos);
                const std::unique_ptr<CHttpResponse> response = parser.TakeMessage();
                const std::vector<std::uint16_t> interimExpected = (forms & kInterimAnswers)
                                                                       ? std::vector<std::uint16_t>{100, 102, 103}
                                                                       : std::vector<std::uint16_t>{};
                EXPECT_EQ(interim, interimExpected);
                EXPECT_EQ(response->GetStatusCode(), canonical.response->GetStatusCode());
                EXPECT_EQ(response->GetVersion(), canonical.response->GetVersion());
                EXPECT_EQ(response->GetHeaders(), canonical.response->GetHeaders());
                EXPECT_EQ(response->GetContent(), canonical.body);
                EXPECT_EQ(parser.GetBuffer(), canonical.leftover);
                EXPECT_EQ(response->EndsConnection(), canonical.response->EndsConnection());
            }
        }
    }
}

// Interim answers and the empty lines before the start line are part of the head: with the
// answer's own head they are held to kMaxHeadLength together, accepted at it and refused one byte
// over, and they count in the progress of the answer.
TEST(HttpResponseParser, InterimAnswersAndEmptyLinesCountTowardTheHeadBound)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const std::size_t headLength = head.size() - 2;
    const std::size_t room = kMaxHeadLength - headLength;
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::string hintsBase = "HTTP/1.1 103 Early Hints\r\nX-Pad: \r\n\r\n";
    for (const std::size_t extra : {std::size_t(0), std::size_t(1)})
    {
        // CR LFs, and an LF alone where the room is odd.
        std::string emptyLines;
        while (emptyLines.size() + 2 <= room + extra)
            emptyLines += "\r\n";
        if (emptyLines.size() < room + extra)
            emptyLines += "\n";
        // Interim answers, the last one padded to fill the room exactly.
        std::string interims;
        while (interims.size() + interim.size() + hintsBase.size() <= room)
            interims += interim;
        interims += "HTTP/1.1 103 Early Hints\r\nX-Pad: " +
                    std::string(room + extra - interims.size() - hintsBase.size(), 'p') + "\r\n\r\n";
        for (const std::string& before : {emptyLines, interims})
        {
            SCOPED_TRACE(std::string(before == emptyLines ? "empty lines" : "interim answers") + ", " +
                         std::to_string(extra) + " over the bound");
            ASSERT_EQ(before.size(), room + extra);
            const std::string bytes = before + head;
            const ResponseOutcome expected = extra ? ResponseOutcome::Failed : ResponseOutcome::Complete;
            EXPECT_EQ(feed(bytes, {}).outcome, expected);
            EXPECT_EQ(feed(bytes, {before.size() / 2, before.size(), bytes.size() - 1}).outcome, expected);
            if (extra == 0)
            {
                EXPECT_EQ(feed(bytes, {}).body, "ok");
            }
        }
    }

    // Progress: every byte of the heads as it comes, and the body, but not the chunked framing.
    CHttpResponseParser parser;
    std::uint64_t last = 0;
    const std::string answer = "\r\nHTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: "
                               "chunked\r\n\r\n5;ext=long\r\nhello\r\n0\r\nX-T: 1\r\n\r\n";
    const std::size_t heads = answer.find("5;ext");
    for (std::size_t i = 0; i < answer.size(); ++i)
    {
        parser.GetBuffer().push_back(answer[i]);
        const bool complete = parser.Parse(true);
        EXPECT_EQ(complete, i + 1 == answer.size());
        const std::uint64_t progress = parser.GetProgress();
        EXPECT_GE(progress, last) << "at byte " << i;
        if (i < heads)
        {
            EXPECT_EQ(progress, i + 1) << "a head counts as it comes";
        }
        last = progress;
    }
    EXPECT_EQ(last, heads + 5) << "the heads and the body, no chunk line nor trailer";
}

// A 101 answer is final to a request that asked to switch protocols, and refused to one that asked
// for none (RFC 9110 §15.2.2: the server may switch only to a protocol asked for); before either,
// interim answers are passed over.
TEST(HttpResponseParser, A101IsTheAnswerOnlyToAnUpgrade)
{
    const std::string bytes = "HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 101 Switching Protocols\r\nConnection: "
                              "Upgrade\r\nUpgrade: websocket\r\n\r\n\x81\x02hi";
    for (const bool asked : {true, false})
    {
        SCOPED_TRACE(asked ? "asked" : "not asked");
        CHttpResponseParser parser;
        parser.SetUpgradeAsked(asked);
        parser.GetBuffer() = bytes;
        EXPECT_EQ(parser.Parse(true), asked);
        EXPECT_EQ(parser.HasFailed(), !asked);
        EXPECT_EQ(parser.TakeInterimStatuses(), std::vector<std::uint16_t>{103});
        if (asked)
        {
            EXPECT_EQ(parser.TakeMessage()->GetStatusCode(), 101);
            EXPECT_EQ(parser.GetBuffer(), "\x81\x02hi");
        }
        else
        {
            EXPECT_NE(parser.GetFailure().find("101"), std::string::npos) << parser.GetFailure();
        }
    }
}
