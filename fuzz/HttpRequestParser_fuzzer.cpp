// Request bytes from a client, cut into pieces as reads would deliver them. Whatever the bytes,
// the server side's parser must end in the same state whichever way they were cut and never hold
// a body past its limit; a request built from the same bytes as head text, and its questions
// (method, query parameters), must never crash.

#include "FuzzCheck.h"
#include "MoxHttpd/HttpRequestParser.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace
{

constexpr std::size_t kLimit = 4096;

struct Outcome
{
    int state = 0; // 0 incomplete, 1 complete, 3 failed
    int method = 0;
    std::string uri;
    std::string body;
    std::string leftover;
};

Outcome run(const char* data, std::size_t size, std::size_t piece)
{
    MoxHttpd::CHttpRequestParser parser;
    parser.SetBodyLimit(kLimit);
    Outcome outcome;
    std::size_t pos = 0;
    while (pos < size)
    {
        const std::size_t n = std::min(piece, size - pos);
        parser.GetBuffer().append(data + pos, n);
        pos += n;
        if (parser.Parse(true))
        {
            outcome.state = 1;
            break;
        }
        if (parser.HasFailed())
        {
            outcome.state = 3;
            return outcome;
        }
    }
    if (outcome.state == 0)
        return outcome;
    parser.GetBuffer().append(data + pos, size - pos);
    std::unique_ptr<MoxHttpd::CHttpRequest> request = parser.TakeMessage();
    check(request != nullptr);
    check(request->GetContent().size() <= kLimit);
    check(!request->GetRequestUri().empty());
    outcome.method = request->GetMethod(true);
    outcome.uri = request->GetRequestUri();
    outcome.body = request->GetContent();
    outcome.leftover = parser.GetBuffer();
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t piece = bytes[0] % 17 + 1;
    const char* data = reinterpret_cast<const char*>(bytes + 1);
    --size;
    const Outcome whole = run(data, size, size == 0 ? 1 : size);
    const Outcome cut = run(data, size, piece);
    check(whole.state == cut.state);
    check(whole.method == cut.method);
    check(whole.uri == cut.uri);
    check(whole.body == cut.body);
    check(whole.leftover == cut.leftover);

    MoxHttpd::CHttpRequest fromHead(std::string_view(data, size), nullptr);
    const int method = fromHead.GetMethod(true);
    check(method >= 0 && method <= 9);
    const std::string& query = fromHead.GetQuery();
    const std::string name = query.substr(0, query.find('='));
    if (fromHead.HasQueryParameter(name))
        fromHead.GetQueryParameter(name);
    return 0;
}
