// Response bytes from a peer, cut into pieces as reads would deliver them. Whatever the bytes,
// the parser must end in the same state whichever way they were cut (empty lines, interim answers
// and line ends split anywhere), never hold a body past its
// limit, mark a body as ended by the close exactly when the close completed it, and never crash;
// the same holds when the bytes are handed over as the client does (Receive) and a body past the
// limit is dropped instead of failing the message.

#include "FuzzCheck.h"
#include "MoxHttpd/HttpResponseParser.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace
{

constexpr std::size_t kLimit = 4096;

struct Outcome
{
    int state = 0; // 0 incomplete, 1 complete, 2 complete at close, 3 failed
    int status = 0;
    std::string body;
    std::string leftover;
    bool dropped = false;
    std::uint64_t droppedLength = 0;
};

Outcome run(const std::uint8_t* data, std::size_t size, std::size_t piece, bool twoMessages, bool drop = false)
{
    MoxHttpd::CHttpResponseParser parser;
    parser.SetBodyLimit(kLimit, drop ? MoxHttpd::EBodyOverLimit::Drop : MoxHttpd::EBodyOverLimit::Fail);
    Outcome outcome;
    std::size_t pos = 0;
    while (pos < size || pos == 0)
    {
        const std::size_t n = std::min(piece, size - pos);
        if (drop)
            parser.Receive(reinterpret_cast<const char*>(data) + pos, n);
        else
            parser.GetBuffer().append(reinterpret_cast<const char*>(data) + pos, n);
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
        if (n == 0)
            break;
    }
    if (outcome.state == 0 && parser.FinishAtClose())
        outcome.state = 2;
    if (outcome.state == 0)
        return outcome;
    parser.GetBuffer().append(reinterpret_cast<const char*>(data) + pos, size - pos);
    std::unique_ptr<MoxHttpd::CHttpResponse> response = parser.TakeMessage();
    check(response != nullptr);
    check(response->GetContent().size() <= kLimit);
    // Interim answers are passed over: only a final status or the upgrade's 101 completes.
    check((response->GetStatusCode() >= 200 && response->GetStatusCode() <= 599) || response->GetStatusCode() == 101);
    check(response->IsContentEndedByClose() == (outcome.state == 2));
    outcome.status = response->GetStatusCode();
    outcome.body = response->GetContent();
    outcome.dropped = response->IsContentDropped();
    outcome.droppedLength = response->GetDroppedContentLength();
    check(!outcome.dropped || (outcome.body.empty() && outcome.droppedLength > kLimit));
    if (twoMessages)
    {
        // The rest as a second response, to a request that asked for no upgrade: only must not
        // crash, and never complete with an interim status or a 101.
        parser.SetUpgradeAsked(false);
        if (parser.Parse(true))
            check(parser.GetMessage()->GetStatusCode() >= 200);
    }
    outcome.leftover = twoMessages ? std::string() : parser.GetBuffer();
    std::string inflated;
    response->InflateContent(inflated, kLimit);
    check(inflated.size() <= kLimit);
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t piece = data[0] % 17 + 1;
    ++data;
    --size;
    const Outcome whole = run(data, size, size == 0 ? 1 : size, false);
    const Outcome cut = run(data, size, piece, false);
    check(whole.state == cut.state);
    check(whole.status == cut.status);
    check(whole.body == cut.body);
    check(whole.leftover == cut.leftover);
    run(data, size, piece, true);

    const Outcome dropWhole = run(data, size, size == 0 ? 1 : size, false, true);
    const Outcome dropCut = run(data, size, piece, false, true);
    check(dropWhole.state == dropCut.state);
    check(dropWhole.status == dropCut.status);
    check(dropWhole.body == dropCut.body);
    check(dropWhole.dropped == dropCut.dropped && dropWhole.droppedLength == dropCut.droppedLength);
    check(dropWhole.leftover == dropCut.leftover);
    // Dropping changes nothing for a message that kept within the limit.
    if (whole.state == 1 || whole.state == 2)
        check(dropWhole.state == whole.state && dropWhole.body == whole.body && !dropWhole.dropped);
    return 0;
}
