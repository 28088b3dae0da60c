// The permessage-deflate receive path: payloads of compressed messages from a peer, inflated in
// turn on one kept stream. Inflating must stay within the message limit, fail without touching
// the output, and say whether a failure was the limit.

#include "FuzzCheck.h"
#include "MoxHttpd/WebSocket/PerMessageDeflate.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{

constexpr std::size_t kLimit = 1 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace MoxHttpd::WebSocket;
    if (size < 1)
        return 0;
    // First byte: the server's window (8 to 15) and whether it keeps its context.
    CPerMessageDeflateOptions options;
    options.serverMaxWindowBitsPresent = true;
    options.serverMaxWindowBits = kMinWindowBits + (data[0] & 7);
    options.serverNoContextTakeover = (data[0] & 8) != 0;
    CPerMessageDeflate extension(options, false, kClientCompressionThreshold, kLimit);
    ++data;
    --size;

    // Messages are separated by the byte pair "M|" so the fuzzer can find the boundaries.
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= input.size())
    {
        std::size_t end = input.find("M|", start);
        if (end == std::string::npos)
            end = input.size();
        const std::string payload = input.substr(start, end - start);
        std::string output = "prefix";
        const bool done = extension.Decompress(payload, output);
        if (!done)
        {
            check(output == "prefix");
            break; // the connection closes on the first failure
        }
        check(!extension.IsMessageTooBig());
        check(output.size() <= kLimit + 6);
        start = end + 2;
    }
    return 0;
}
