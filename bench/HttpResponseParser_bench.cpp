// Response parsing, ours against http-parser 2.9.4 on the same bytes, delivered in reads of the
// client's 1024 bytes. Both sides produce the same thing, a CHttpResponse with its headers and
// body, so the comparison is of the parsing and not of who skips more work.

#include "MoxHttpd/HttpResponseParser.h"

#include <benchmark/benchmark.h>
#include <http_parser.h>

#include <memory>
#include <string>
#include <vector>

using MoxHttpd::CHttpResponse;

namespace
{

constexpr std::size_t kRead = 1024;

// The header's Content-Length is taken from body.size(), so it stays correct if the JSON text is
// edited.
std::string smallJson()
{
    const std::string body =
        R"({"Images":["logo.png","burger.png","fries.png"],"Fonts":[{"Face":"Roboto","Metrics":[12,14,16]}],)"
        R"("ClientInstallation":"","WebSocketUri":"/WIXO/WebSocket","UpdateInterval":300})";
    return "HTTP/1.1 200 OK\r\n"
           "Server: Kestrel\r\n"
           "Date: Sat, 12 Dec 2026 10:00:00 GMT\r\n"
           "Content-Type: application/json; charset=utf-8\r\n"
           "Cache-Control: no-cache\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The body is sixteen chunks whose size line "4000" is hexadecimal for 16384, matching
// chunk.size(), so the body is 262144 bytes, closed by the zero-size last chunk.
std::string largeChunked()
{
    std::string text = "HTTP/1.1 200 OK\r\nServer: Kestrel\r\nContent-Type: image/png\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n";
    std::string chunk(16384, '\0');
    // Since 131 is odd, i * 131 + 7 taken modulo 256 passes through every byte value, so the chunk
    // data also holds NUL, CR and LF bytes that the parser must take as data.
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(i * 131 + 7);
    for (int i = 0; i < 16; ++i)
        text += "4000\r\n" + chunk + "\r\n";
    return text + "0\r\n\r\n";
}

// Sixty distinct headers stress header storage, and the five-byte body "hello" matches its
// Content-Length.
std::string manyHeaders()
{
    std::string text = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 60; ++i)
        text += "X-Station-Header-" + std::to_string(i) + ": value number " + std::to_string(i * 7919) + "\r\n";
    return text + "Content-Length: 5\r\n\r\nhello";
}

// The corpora are built once, on the first call, and shared by both benchmarks; which must be 0, 1
// or 2, the values DenseRange(0, 2) supplies.
const std::string& corpus(int which)
{
    static const std::vector<std::string> texts{smallJson(), largeChunked(), manyHeaders()};
    return texts[static_cast<std::size_t>(which)];
}

const char* corpusName(int which)
{
    static const char* names[] = {"small_json", "large_chunked", "many_headers"};
    return names[which];
}

// One parser serves every iteration; each iteration feeds the corpus in steps of at most kRead
// bytes and stops feeding as soon as Parse reports the message done.
void BM_Ours(benchmark::State& state)
{
    const std::string& text = corpus(static_cast<int>(state.range(0)));
    state.SetLabel(corpusName(static_cast<int>(state.range(0))));
    MoxHttpd::CHttpResponseParser parser;
    for (auto _ : state)
    {
        bool done = false;
        for (std::size_t pos = 0; pos < text.size() && !done; pos += kRead)
        {
            // This form of append copies only what is left when fewer than kRead bytes remain past
            // pos, so the last read is short.
            parser.GetBuffer().append(text, pos, kRead);
            done = parser.Parse(true);
        }
        std::unique_ptr<CHttpResponse> response = parser.TakeMessage();
        if (!done || !response)
            state.SkipWithError("incomplete");
        benchmark::DoNotOptimize(response->GetContent().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// http_parser may report a header name or value in several callbacks when it is split across
// reads, so the pieces are gathered here until the header is known to be whole.
struct CBaseline
{
    std::unique_ptr<CHttpResponse> response;
    std::string field;
    std::string value;
    // inValue is set once a value has begun, so a following field callback means the previous
    // header has ended.
    bool inValue = false;
    bool complete = false;

    void flushHeader()
    {
        // The pair is stored only if a value was seen, so a name with no value callback is
        // dropped.
        if (inValue)
            response->SetHeader(field, value);
        field.clear();
        value.clear();
        inValue = false;
    }
};

// A field callback after a value starts a new header, so the previous one is stored first;
// otherwise this continues a split name.
int onHeaderField(http_parser* p, const char* at, std::size_t length)
{
    auto* b = static_cast<CBaseline*>(p->data);
    if (b->inValue)
        b->flushHeader();
    b->field.append(at, length);
    return 0;
}

int onHeaderValue(http_parser* p, const char* at, std::size_t length)
{
    auto* b = static_cast<CBaseline*>(p->data);
    b->inValue = true;
    b->value.append(at, length);
    return 0;
}

int onHeadersComplete(http_parser* p)
{
    auto* b = static_cast<CBaseline*>(p->data);
    // The last header has no field callback after it, so it is stored here.
    b->flushHeader();
    b->response->SetStatusCode(static_cast<std::uint16_t>(p->status_code));
    return 0;
}

int onBody(http_parser* p, const char* at, std::size_t length)
{
    static_cast<CBaseline*>(p->data)->response->AppendContent(at, length, false);
    return 0;
}

int onMessageComplete(http_parser* p)
{
    static_cast<CBaseline*>(p->data)->complete = true;
    http_parser_pause(p, 1); // one message per run, as the client takes one
    return 0;
}

// The settings are filled once, while each iteration starts a fresh parser and response.
void BM_HttpParser(benchmark::State& state)
{
    const std::string& text = corpus(static_cast<int>(state.range(0)));
    state.SetLabel(corpusName(static_cast<int>(state.range(0))));
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_header_field = onHeaderField;
    settings.on_header_value = onHeaderValue;
    settings.on_headers_complete = onHeadersComplete;
    settings.on_body = onBody;
    settings.on_message_complete = onMessageComplete;
    for (auto _ : state)
    {
        CBaseline baseline;
        baseline.response = std::make_unique<CHttpResponse>(0);
        http_parser parser;
        http_parser_init(&parser, HTTP_RESPONSE);
        parser.data = &baseline;
        for (std::size_t pos = 0; pos < text.size() && !baseline.complete; pos += kRead)
        {
            // The last read is shorter: for 2500 bytes the reads are 1024, 1024 and 452.
            const std::size_t n = std::min(kRead, text.size() - pos);
            http_parser_execute(&parser, &settings, text.data() + pos, n);
        }
        if (!baseline.complete)
            state.SkipWithError("incomplete");
        benchmark::DoNotOptimize(baseline.response->GetContent().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

} // namespace

// DenseRange(0, 2) runs each benchmark with range(0) set to 0, 1 and 2, one run per corpus.
BENCHMARK(BM_Ours)->DenseRange(0, 2);
BENCHMARK(BM_HttpParser)->DenseRange(0, 2);
BENCHMARK_MAIN();
