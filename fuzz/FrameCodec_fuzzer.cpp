// The WebSocket frame decoder on any bytes, fed whole and in two pieces: both ways must cut the
// same frames and agree on failure, and every frame must survive an encode-decode round trip.
#include "MoxHttpd/WebSocket/FrameCodec.h"

#include <cstdlib>
#include <vector>

using namespace MoxHttpd::WebSocket;

namespace {

std::vector<CFrame> Run(const char* data, std::size_t size, std::size_t split, bool& failed)
{
    CFrameCodec codec(4096);
    std::vector<CFrame> frames;
    codec.Append(data, split);
    while (CFramePtr f = codec.Decode())
        frames.push_back(std::move(*f));
    codec.Append(data + split, size - split);
    while (CFramePtr f = codec.Decode())
        frames.push_back(std::move(*f));
    failed = codec.HasFailed();
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size)
{
    if (size == 0)
        return 0;
    const char* data = reinterpret_cast<const char*>(bytes + 1);
    std::size_t length = size - 1;
    std::size_t split = length == 0 ? 0 : bytes[0] % (length + 1);

    bool failedWhole = false;
    bool failedSplit = false;
    std::vector<CFrame> whole = Run(data, length, length, failedWhole);
    std::vector<CFrame> pieces = Run(data, length, split, failedSplit);
    if (whole != pieces || failedWhole != failedSplit)
        std::abort();

    for (const CFrame& f : whole)
    {
        if (f.GetPayload().size() > 4096 || (IsControlOpcode(f.GetOpcode()) && f.GetPayload().size() > 125))
            std::abort();
        std::string wire = f.Encode();
        CFrameCodec again;
        again.Append(wire.data(), wire.size());
        CFramePtr back = again.Decode();
        if (!back || !(*back == f) || again.GetBufferedSize() != 0)
            std::abort();
        CFrame one;
        if (CFrameCodec::DecodeFrame(wire.data(), wire.size(), one) != static_cast<long long>(wire.size()) || !(one == f))
            std::abort();
    }
    return 0;
}
