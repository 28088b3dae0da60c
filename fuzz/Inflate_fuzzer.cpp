// Compressed bytes from a peer (HTTP bodies, WebSocket messages): inflating must stay within its
// limit (the output's block included: it never grows past the limit to find an overrun), fail
// without touching the output, and give the same result whatever the step size and the limit.

#include "FuzzCheck.h"
#include "MoxHttpd/ZlibStream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace
{

constexpr std::size_t kLimit = 1 << 20;
// A limit that small inputs pass often, so that overruns are found at every step size.
constexpr std::size_t kTightLimit = 300;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t chunk = data[0] % 64 + 1;
    ++data;
    --size;

    std::string small = "x";
    std::string large = "x";
    const bool okSmall = MoxHttpd::InflateBuffer(data, size, small, chunk, kLimit);
    const bool okLarge = MoxHttpd::InflateBuffer(data, size, large, MoxHttpd::kZlibChunk, kLimit);
    check(okSmall == okLarge);
    check(small == large);
    check(okSmall ? small.size() <= kLimit + 1 : small == "x");

    // Within a tight limit: the same output when it fits, a failure when it does not.
    std::string tight;
    const bool okTight = MoxHttpd::InflateBuffer(data, size, tight, chunk, kTightLimit);
    check(okTight == (okLarge && large.size() - 1 <= kTightLimit));
    check(okTight ? tight == large.substr(1) : tight.empty());

    // The same bytes as raw deflate on a kept stream, in two messages.
    MoxHttpd::CInflateStream stream;
    check(stream.Open(-15));
    std::string out;
    const std::size_t half = size / 2;
    const bool okFirst = stream.Process(data, half, out, chunk, kLimit);
    check(out.capacity() <= std::max<std::size_t>(kLimit, 15));
    if (okFirst)
    {
        const std::size_t before = out.size();
        if (!stream.Process(data + half, size - half, out, chunk, kLimit))
            check(out.size() == before);
        check(out.size() <= 2 * kLimit);
    }
    else
    {
        check(out.empty());
    }
    return 0;
}
