// Decoding 64 KiB unmasked binary frames out of an in-memory buffer. Goal: 2 GB/s or more.
// BM_DecodeFrames takes owned copies (Append, Decode: two copies of every byte); BM_DecodeInPlace
// goes the receive path's way, one copy into the codec's read space (what the network does) and
// frames decoded where they lie. Beside them, copying the same bytes twice is the floor of the
// first.

#include "MoxHttpd/WebSocket/FrameCodec.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using namespace MoxHttpd::WebSocket;

// Every payload is filled with its own letter. The mask key is 0x12345678 when masking and 0
// otherwise, and MaskPayload runs before Encode for every frame.
std::string MakeWire(std::size_t payloadSize, int frames, bool masked)
{
    std::string wire;
    for (int i = 0; i < frames; ++i)
    {
        CFrame frame(true, false, false, false, OpcodeBinary, std::string(payloadSize, static_cast<char>('a' + i)),
                     masked, masked ? 0x12345678u : 0u);
        frame.MaskPayload();
        wire += frame.Encode();
    }
    return wire;
}

void BM_DecodeFrames(benchmark::State& state)
{
    const std::size_t payloadSize = static_cast<std::size_t>(state.range(0));
    const bool masked = state.range(1) != 0;
    const int frames = 16;
    const std::string wire = MakeWire(payloadSize, frames, masked);
    CFrameCodec codec;
    std::string unmasked;
    for (auto _ : state)
    {
        // The whole wire is appended each iteration, and Decode is drained until it yields
        // nothing, so the codec starts the next iteration empty. Any count other than 16 frames is
        // reported as an error.
        codec.Append(wire.data(), wire.size());
        int n = 0;
        while (CFramePtr frame = codec.Decode())
        {
            if (masked)
            {
                // The payload is cleared first so the single string is reused. AppendPayload adds
                // the payload's bytes to it, giving this case an extra copy.
                unmasked.clear();
                frame->AppendPayload(unmasked);
            }
            benchmark::DoNotOptimize(frame->GetPayload().data());
            ++n;
        }
        if (n != frames)
            state.SkipWithError("lost frames");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(wire.size()));
}
BENCHMARK(BM_DecodeFrames)->Args({65536, 0})->Args({65536, 1})->Args({1024, 0});

void BM_DecodeInPlace(benchmark::State& state)
{
    const std::size_t payloadSize = static_cast<std::size_t>(state.range(0));
    const bool masked = state.range(1) != 0;
    const int frames = 16;
    const std::string wire = MakeWire(payloadSize, frames, masked);
    CFrameCodec codec;
    for (auto _ : state)
    {
        int n = 0;
        // The wire is fed in chunks of whatever PrepareRead offers, with min clamping the last
        // chunk. Decoding after each commit yields a frame that spans chunks once its final bytes
        // arrive.
        for (std::size_t at = 0; at < wire.size();)
        {
            std::size_t offered = 0;
            char* space = codec.PrepareRead(offered);
            const std::size_t count = std::min(offered, wire.size() - at);
            std::memcpy(space, wire.data() + at, count);
            codec.CommitRead(count);
            at += count;
            CFrameView frame;
            while (codec.DecodeInPlace(frame))
            {
                // Unmask is called on every frame the same way, whichever wire is being decoded.
                frame.Unmask();
                benchmark::DoNotOptimize(frame.payload);
                ++n;
            }
        }
        if (n != frames)
            state.SkipWithError("lost frames");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(wire.size()));
}
BENCHMARK(BM_DecodeInPlace)->Args({65536, 0})->Args({65536, 1})->Args({1024, 0});

void BM_CopyTwiceFloor(benchmark::State& state)
{
    const std::size_t payloadSize = static_cast<std::size_t>(state.range(0));
    // The wire here is always unmasked and always 16 frames.
    const std::string wire = MakeWire(payloadSize, 16, false);
    std::string buffer;
    std::string payload;
    for (auto _ : state)
    {
        buffer.assign(wire);
        // The slices step by payloadSize and ignore frame headers, so they drift off frame
        // boundaries. The total copied still equals the wire size, with the last slice clamped by
        // min.
        for (std::size_t at = 0; at < buffer.size(); at += payloadSize)
        {
            payload.assign(buffer.data() + at, std::min(payloadSize, buffer.size() - at));
            benchmark::DoNotOptimize(payload.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(wire.size()));
}
BENCHMARK(BM_CopyTwiceFloor)->Arg(65536);

} // namespace

BENCHMARK_MAIN();
