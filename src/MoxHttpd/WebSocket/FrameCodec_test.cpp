/*
 * Tests for CFrameCodec: frames built with CFrame::Encode are fed to the codec either in pieces
 * through Append or through PrepareRead and CommitRead as a network read would, and what comes out
 * is compared field by field with what was sent. Further cases check how the read offer grows,
 * that in-place views point into the codec's own buffer, how each header form is parsed, that a
 * refused length leaves the codec failed for good, and the bounds of the static DecodeFrame.
 */
#include "MoxHttpd/WebSocket/FrameCodec.h"
#include "MoxHttpd/WebSocket/WebSocketTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace MoxHttpd::WebSocket;

namespace
{

// Takes every frame the buffered bytes complete. Decode returns null both when more bytes are
// needed and when the codec has failed, so callers check HasFailed on their own.
std::vector<CFrame> DecodeAll(CFrameCodec& codec)
{
    std::vector<CFrame> frames;
    while (CFramePtr frame = codec.Decode())
        frames.push_back(std::move(*frame));
    return frames;
}

TEST(FrameCodec, DecodesFramesHoweverTheBytesAreSplit)
{
    const std::vector<CFrame> sent = {
        CFrame(false, false, false, false, OpcodeText, "Hel", false, 0),
        CFrame(true, false, false, false, OpcodePing, "", true, 0),
        CFrame(true, false, false, false, OpcodeContinuation, "lo", true, 0x11223344),
        CFrame(true, true, false, false, OpcodeBinary, std::string(300, 'b'), false, 0),
        CFrame(true, false, false, false, OpcodeBinary, std::string(70000, 'c'), true, 0xDEADBEEF),
        CFrame(true, false, false, false, OpcodeClose, Bytes({0x03, 0xE8}), false, 0),
    };
    std::string wire;
    for (const CFrame& f : sent)
        wire += f.Encode();

    // Pieces of 1, 2 and 3 bytes split every header and masking key across appends, including the
    // 10-byte header of the 70000-byte frame (past 65535, so it takes the 64-bit form). Pieces of
    // 4096 split only payloads, and wire.size() hands everything over in one append.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}, wire.size()})
    {
        CFrameCodec codec;
        std::vector<CFrame> got;
        for (std::size_t at = 0; at < wire.size(); at += piece)
        {
            codec.Append(wire.data() + at, std::min(piece, wire.size() - at));
            for (CFrame& f : DecodeAll(codec))
                got.push_back(std::move(f));
        }
        EXPECT_EQ(got, sent) << "pieces of " << piece;
        // After the last piece every byte belongs to a decoded frame, so nothing stays buffered.
        EXPECT_EQ(codec.GetBufferedSize(), 0u);
        EXPECT_FALSE(codec.HasFailed());
    }
}

// Feeds wire through the codec's own read space, count bytes (at most what is offered) per read,
// decoding in place after each; the frames as owned copies.
std::vector<CFrame> ReadThrough(CFrameCodec& codec, const std::string& wire, std::size_t count)
{
    std::vector<CFrame> frames;
    for (std::size_t at = 0; at < wire.size();)
    {
        std::size_t offered = 0;
        char* space = codec.PrepareRead(offered);
        // The smallest of the chunk size, the space offered and what is left, so a copy never runs
        // past the codec's space.
        const std::size_t n = std::min({count, offered, wire.size() - at});
        std::memcpy(space, wire.data() + at, n);
        codec.CommitRead(n);
        at += n;
        CFrameView view;
        while (codec.DecodeInPlace(view))
            frames.push_back(view.ToFrame());
    }
    return frames;
}

TEST(FrameCodec, ReadsGrowWhileTheyComeBackFullAndAFrameLargerThanAReadArrivesWhole)
{
    std::vector<CFrame> sent;
    for (int i = 0; i < 40; ++i)
        sent.emplace_back(true, false, false, false, OpcodeBinary,
                          std::string(1000 + i, static_cast<char>('a' + i % 26)), false, 0);
    // Larger than the largest read: it grows the buffer as its bytes arrive.
    sent.emplace_back(true, false, false, false, OpcodeBinary, Pattern(3 * 1024 * 1024 + 7), true, 0x0BADF00D);
    sent.emplace_back(true, false, false, false, OpcodeText, "after", false, 0);
    std::string wire;
    for (const CFrame& f : sent)
        wire += f.Encode();

    CFrameCodec codec;
    std::vector<std::size_t> offers;
    std::vector<CFrame> got;
    for (std::size_t at = 0; at < wire.size();)
    {
        std::size_t offered = 0;
        char* space = codec.PrepareRead(offered);
        offers.push_back(offered);
        // Each read fills its whole offer until the wire runs out; full reads are what let the
        // offer double.
        const std::size_t n = std::min(offered, wire.size() - at);
        std::memcpy(space, wire.data() + at, n);
        codec.CommitRead(n);
        at += n;
        CFrameView view;
        while (codec.DecodeInPlace(view))
            got.push_back(view.ToFrame());
        // Never more than one unfinished frame is held.
        EXPECT_LT(codec.GetBufferedSize(), sent[40].GetPayload().size() + 14);
    }
    EXPECT_EQ(got, sent);
    // With 64 KiB doubling to 128 KiB and then to the 256 KiB cap, a stream this long needs at
    // least four reads.
    ASSERT_GE(offers.size(), 4u);
    EXPECT_EQ(offers[0], CFrameCodec::kMinReadSize);
    EXPECT_EQ(offers[1], 2 * CFrameCodec::kMinReadSize);
    // The 3 MiB frame keeps the reads full, so the offer reaches the cap and stays there until the
    // end.
    EXPECT_EQ(offers.back(), CFrameCodec::kMaxReadSize);
    for (std::size_t offer : offers)
        EXPECT_LE(offer, CFrameCodec::kMaxReadSize);

    // Reads that come back short leave the offer where it is.
    CFrameCodec small;
    // Each frame of 1000 + i bytes takes the 16-bit length form, so its header is 4 bytes and the
    // first five frames take 1004 to 1008 bytes. The first four end at byte 4022 and the fifth at
    // 5030, so 5000 bytes yield four frames.
    EXPECT_EQ(ReadThrough(small, wire.substr(0, 5000), 100).size(), 4u);
    std::size_t offered = 0;
    small.PrepareRead(offered);
    // Every 100-byte read fell short of the 64 KiB offer, so the offer never doubled.
    EXPECT_EQ(offered, CFrameCodec::kMinReadSize);
}

TEST(FrameCodec, InPlaceViewsLastUntilTheNextReadAndUnmaskWhereTheyLie)
{
    CFrame masked(true, false, false, false, OpcodeBinary, "masked payload", true, 0x01020304);
    masked.MaskPayload();
    const std::string wire =
        masked.Encode() + CFrame(true, false, false, false, OpcodeText, "plain", false, 0).Encode();
    CFrameCodec codec;
    std::size_t offered = 0;
    // The whole wire is 27 bytes (6 + 14, then 2 + 5) and fits in the first offer.
    char* space = codec.PrepareRead(offered);
    std::memcpy(space, wire.data(), wire.size());
    codec.CommitRead(wire.size());
    CFrameView first;
    CFrameView second;
    ASSERT_TRUE(codec.DecodeInPlace(first));
    ASSERT_TRUE(codec.DecodeInPlace(second));
    // The test relies on a false return leaving second as it was, and on both views staying valid
    // because nothing was written to the codec since.
    EXPECT_FALSE(codec.DecodeInPlace(second)) << "nothing more";
    // ToFrame copies the payload still masked, so it equals the masked frame that was sent.
    EXPECT_EQ(first.ToFrame(), masked);
    // Unmask rewrites the bytes in the codec's buffer, and first.payload keeps pointing at the
    // same place.
    first.Unmask();
    EXPECT_FALSE(first.masked);
    EXPECT_EQ(std::string(first.payload, first.length), "masked payload");
    // A 2-byte header plus a 4-byte masking key puts the payload 6 bytes into the first read's
    // space.
    EXPECT_EQ(first.payload, space + 6) << "where it lies: behind its 6-byte header";
    EXPECT_EQ(std::string(second.payload, second.length), "plain");
    EXPECT_EQ(codec.GetBufferedSize(), 0u);
}

TEST(FrameCodec, UnmasksOnlyWhenThePayloadIsRead)
{
    CFrame sent(true, false, false, false, OpcodeText, "Hello", true, 0x37FA213D);
    sent.MaskPayload();
    CFrameCodec codec;
    std::string wire = sent.Encode();
    codec.Append(wire.data(), wire.size());
    CFramePtr got = codec.Decode();
    ASSERT_TRUE(got);
    // These bytes are "Hello" masked with the key 37 fa 21 3d, as in the RFC 6455 §5.7 example;
    // Decode hands them out untouched.
    EXPECT_EQ(got->GetPayload(), Bytes({0x7F, 0x9F, 0x4D, 0x51, 0x58}));
    std::string text;
    got->AppendPayload(text);
    EXPECT_EQ(text, "Hello");
}

TEST(FrameCodec, HeaderForms)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::size_t headerSize;
        uint64_t length;
    };
    // Every header size is 2, plus 2 for the length marker 126 or 8 for 127, plus 4 when the
    // second byte has the mask bit (0x85 is the mask bit with length 5). Incomplete headers give
    // 0, while a non-shortest form and a length with its top bit set are still read.
    const Case cases[] = {
        {"one byte", Bytes({0x82}), 0, 0},
        {"seven-bit length", Bytes({0x82, 0x05}), 2, 5},
        {"16-bit length, not the shortest form", Bytes({0x82, 126, 0x00, 0x05}), 4, 5},
        {"16-bit length cut short", Bytes({0x82, 126, 0x00}), 0, 0},
        {"64-bit length", Bytes({0x82, 127, 0, 0, 0, 1, 0, 0, 0, 10}), 10, (uint64_t{1} << 32) + 10},
        {"64-bit length with its top bit", Bytes({0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 1}), 10, (uint64_t{1} << 63) + 1},
        {"masked, key cut short", Bytes({0x82, 0x85, 1, 2, 3}), 0, 0},
        {"masked", Bytes({0x82, 0x85, 1, 2, 3, 4}), 6, 5},
    };
    for (const Case& c : cases)
    {
        CFrame header;
        uint64_t length = 0;
        EXPECT_EQ(CFrameCodec::DecodeHeader(c.bytes.data(), c.bytes.size(), header, length), c.headerSize) << c.name;
        // length is read only when a whole header was decoded.
        if (c.headerSize != 0)
        {
            EXPECT_EQ(length, c.length) << c.name;
        }
    }
}

TEST(FrameCodec, RefusesLengthsItWillNotCollectWhenTheHeaderArrives)
{
    struct Case
    {
        const char* name;
        std::string header;
        EFrameDecodeError error;
    };
    // With a limit of 65536, each case is refused from its header alone. Length bytes 00 01 00 01
    // make 65537; 0x89 is FIN with ping and 126 bytes; 0xFE is the mask bit with marker 126,
    // giving a close of 200 bytes.
    const Case cases[] = {
        // Read as 32 bits this would be a 10-byte frame and the stream would lose its framing.
        {"2^32 + 10", Bytes({0x82, 127, 0, 0, 0, 1, 0, 0, 0, 10}), EFrameDecodeError::TooBig},
        {"top bit of the 64-bit length", Bytes({0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 1}),
         EFrameDecodeError::LengthTopBit},
        {"one past the limit", Bytes({0x82, 127, 0, 0, 0, 0, 0, 0x01, 0x00, 0x01}), EFrameDecodeError::TooBig},
        {"ping of 126 bytes", Bytes({0x89, 126, 0x00, 126}), EFrameDecodeError::ControlTooBig},
        {"close of 200 bytes, masked", Bytes({0x88, 0xFE, 0x00, 200, 1, 2, 3, 4}), EFrameDecodeError::ControlTooBig},
    };
    for (const Case& c : cases)
    {
        CFrameCodec codec(65536);
        codec.Append(c.header.data(), c.header.size());
        EXPECT_EQ(codec.Decode(), nullptr) << c.name;
        EXPECT_EQ(codec.GetError(), c.error) << c.name;
        // Sticky: a frame behind it is never cut out of a stream that lost its framing.
        std::string next = CFrame(true, false, false, false, OpcodeBinary, "x", false, 0).Encode();
        // A well-formed frame after the refusal must still not come out.
        codec.Append(next.data(), next.size());
        EXPECT_EQ(codec.Decode(), nullptr) << c.name;
        EXPECT_TRUE(codec.HasFailed()) << c.name;
    }
}

TEST(FrameCodec, AcceptsLengthsUpToTheLimit)
{
    // 65536 is exactly the codec's limit and 125 the largest control payload; the empty frame
    // checks that a header alone can complete a frame.
    const std::vector<CFrame> frames = {
        CFrame(true, false, false, false, OpcodeBinary, std::string(65536, 'z'), false, 0),
        CFrame(true, false, false, false, OpcodePong, std::string(125, 'p'), false, 0),
        CFrame(true, false, false, false, OpcodeBinary, "", false, 0),
    };
    for (const CFrame& f : frames)
    {
        CFrameCodec codec(65536);
        std::string wire = f.Encode();
        // The header alone: an empty payload is handed out at once, others wait.
        codec.Append(wire.data(), wire.size() - f.GetPayload().size());
        CFramePtr got = codec.Decode();
        // Only the frame with an empty payload is complete with its header alone.
        EXPECT_EQ(got != nullptr, f.GetPayload().empty());
        if (!got)
        {
            codec.Append(wire.data() + wire.size() - f.GetPayload().size(), f.GetPayload().size());
            got = codec.Decode();
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, f);
        EXPECT_FALSE(codec.HasFailed());
    }
}

TEST(FrameCodec, DecodeFrameOfABufferInOneGo)
{
    std::string two = CFrame(true, false, false, false, OpcodeBinary, "abc", true, 0x01020304).Encode() + "tail";
    CFrame frame;
    // 9 is the 2-byte header, the 4-byte key and 3 payload bytes; the "tail" behind them is left
    // alone.
    EXPECT_EQ(CFrameCodec::DecodeFrame(two.data(), two.size(), frame), 9);
    EXPECT_EQ(frame, CFrame(true, false, false, false, OpcodeBinary, "abc", true, 0x01020304));

    frame = CFrame(true, true, true, true, OpcodeText, "old", true, 9);
    // 8 bytes are one short of the frame, so the result is 0 and the frame is reset to a default
    // CFrame, even though it held other values before.
    EXPECT_EQ(CFrameCodec::DecodeFrame(two.data(), 8, frame), 0);
    EXPECT_EQ(frame, CFrame());

    struct Case
    {
        const char* name;
        std::string header;
    };
    // Length bytes 00 00 00 00 10 00 00 01 make 2^28 + 1, one past DecodeFrame's own bound, which
    // holds without any codec limit.
    const Case refused[] = {
        {"2^32 + 10", Bytes({0x82, 127, 0, 0, 0, 1, 0, 0, 0, 10})},
        {"2^28 + 1", Bytes({0x82, 127, 0, 0, 0, 0, 0x10, 0, 0, 1})},
    };
    for (const Case& c : refused)
        EXPECT_EQ(CFrameCodec::DecodeFrame(c.header.data(), c.header.size(), frame), -1) << c.name;
}

} // namespace
