// The WebSocket frame decoder on any bytes, fed whole and in two pieces through Append, and in
// small reads through the codec's own read space decoded in place: every way must cut the same
// frames and agree on failure, and every frame must survive an encode-decode round trip.
#include "MoxHttpd/WebSocket/FrameCodec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace MoxHttpd::WebSocket;

namespace
{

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

// The network's way in: reads of at most step bytes into PrepareRead's space.
std::vector<CFrame> ReadInPlace(const char* data, std::size_t size, std::size_t step, bool& failed)
{
    CFrameCodec codec(4096);
    std::vector<CFrame> frames;
    for (std::size_t at = 0; at < size;)
    {
        std::size_t offered = 0;
        char* space = codec.PrepareRead(offered);
        const std::size_t n = std::min({step, offered, size - at});
        std::memcpy(space, data + at, n);
        codec.CommitRead(n);
        at += n;
        CFrameView view;
        while (codec.DecodeInPlace(view))
            frames.push_back(view.ToFrame());
    }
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
    bool failedInPlace = false;
    if (ReadInPlace(data, length, split + 1, failedInPlace) != whole || failedInPlace != failedWhole)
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
        if (CFrameCodec::DecodeFrame(wire.data(), wire.size(), one) != static_cast<long long>(wire.size()) ||
            !(one == f))
            std::abort();
    }
    return 0;
}
