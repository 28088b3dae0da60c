/*
 * Checks the zlib wrappers against zlib's own compress and uncompress, which serve as the
 * reference for the zlib format. The one-shot tests cover appending to existing output and leaving
 * it untouched on every failure. Other tests bound the output's length and capacity against
 * maxOutput, including a highly compressible input. The streaming tests use raw deflate with a
 * sync flush per message and check that the window carries across calls. They also check how the
 * streams behave after a failure and after Close.
 */
#include "MoxHttpd/ZlibStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

using namespace MoxHttpd;

namespace
{

// Repeats six short words chosen by a fixed-seed generator, so every run gets the same highly
// compressible text; the resize trims the last word to exactly length bytes.
std::string someText(std::size_t length)
{
    std::mt19937 random(7);
    std::string text;
    static const char words[][8] = {"order ", "burger ", "fries ", "ready ", "bump ", "table "};
    while (text.size() < length)
        text += words[random() % 6];
    text.resize(length);
    return text;
}

// zlib's own one-shot functions are the reference for the formats.
std::string zlibCompress(const std::string& data)
{
    // compressBound gives the worst-case size for this input, so compress always has room; size
    // then comes back as the bytes actually written.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size());
    out.resize(size);
    return out;
}

std::string zlibUncompress(const std::string& data, std::size_t size)
{
    // The caller passes the expected length, so the buffer is exactly big enough; a smaller one
    // would make uncompress fail and trip the EXPECT.
    std::string out(size, '\0');
    uLongf outSize = size;
    EXPECT_EQ(Z_OK, uncompress(reinterpret_cast<Bytef*>(out.data()), &outSize,
                               reinterpret_cast<const Bytef*>(data.data()), data.size()));
    out.resize(outSize);
    return out;
}

} // namespace

TEST(ZlibStream, OneShotRoundTripsThroughZlibAndAppends)
{
    // Lengths 1 and 3 fall below kMinimumStep, so the deflate step becomes 7 rather than the
    // length (length 1, chunk 16384 gives max(min(1, 16384), 7) = 7). Chunk 1 is likewise raised
    // to a step of 7.
    for (const std::size_t length : {1u, 3u, 16384u, 100u * 1024u})
    {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{16384}})
        {
            SCOPED_TRACE(testing::Message() << "length " << length << " chunk " << chunk);
            const std::string text = someText(length);
            // The "prefix" bytes show that output is appended to; substr(6) hands zlib only the
            // compressed part.
            std::string compressed = "prefix";
            ASSERT_TRUE(DeflateBuffer(text.data(), text.size(), compressed, -1, chunk));
            ASSERT_EQ("prefix", compressed.substr(0, 6));
            EXPECT_EQ(text, zlibUncompress(compressed.substr(6), length));

            std::string inflated = "prefix";
            const std::string reference = zlibCompress(text);
            // The limit equals the text length, so inflation must succeed when the output lands
            // exactly on maxOutput.
            ASSERT_TRUE(InflateBuffer(reference.data(), reference.size(), inflated, chunk, length));
            EXPECT_EQ("prefix" + text, inflated);

            std::vector<std::uint8_t> bytes;
            ASSERT_TRUE(InflateBuffer(reference.data(), reference.size(), bytes, chunk, length));
            EXPECT_EQ(text, std::string(bytes.begin(), bytes.end()));
        }
    }
}

TEST(ZlibStream, FailuresLeaveTheOutputAsItWas)
{
    const std::string text = someText(50000);
    const std::string good = zlibCompress(text);
    std::string corrupt = good;
    corrupt[20] = static_cast<char>(corrupt[20] ^ 0x55);
    corrupt[21] = static_cast<char>(corrupt[21] ^ 0x55);
    std::string raw;
    {
        CDeflateStream deflater;
        ASSERT_TRUE(deflater.Open(-1, -15, 8));
        ASSERT_TRUE(deflater.Process(text.data(), text.size(), raw, Z_FINISH, 16384));
    }
    const struct
    {
        const char* name;
        std::string input;
        std::size_t limit;
    } cases[] = {
        {"empty input", "", 1 << 20},
        {"not a zlib stream", "this is plain text, not deflate", 1 << 20},
        {"corrupt stream", corrupt, 1 << 20},
        {"stream without its end", good.substr(0, good.size() - 4), 1 << 20},
        {"cut in the middle", good.substr(0, good.size() / 2), 1 << 20},
        {"raw deflate where zlib format is expected", raw, 1 << 20},
        {"output past the limit", good, text.size() - 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string out = "kept";
        EXPECT_FALSE(InflateBuffer(c.input.data(), c.input.size(), out, 16384, c.limit));
        EXPECT_EQ("kept", out);
    }
    std::string out = "kept";
    // Both calls are rejected before any zlib stream is set up, so out cannot change.
    EXPECT_FALSE(DeflateBuffer(text.data(), 0, out, -1, 16384));
    EXPECT_FALSE(DeflateBuffer(nullptr, 10, out, -1, 16384));
    EXPECT_EQ("kept", out);
    // Exactly at the limit is still fine.
    EXPECT_TRUE(InflateBuffer(good.data(), good.size(), out, 16384, text.size()));
}

TEST(ZlibStream, InflateBombStopsAtTheLimit)
{
    // Zeros compress to a tiny stream that would expand to 64 MiB; the limit is a quarter of that.
    const std::string zeros(64u * 1024 * 1024, '\0');
    const std::string bomb = zlibCompress(zeros); // about 64 KiB
    std::string out;
    EXPECT_FALSE(InflateBuffer(bomb.data(), bomb.size(), out, 16384, 16u * 1024 * 1024));
    EXPECT_TRUE(out.empty());
    // Even after the failure cuts the size back, the capacity stays near the 16 MiB limit; the
    // small allowance covers allocator rounding.
    EXPECT_LE(out.capacity(), std::size_t{16} * 1024 * 1024 + 16384 + 64);
}

// The output never grows past its limit, not even by the one byte that shows an overrun: a string
// grown past its block doubles it, copying the whole of it (with a 256 MiB limit, 512 MiB held
// while it copies). Whatever the limit (a power of two or not) and the output already held, the
// block stays within what the limit allows, and a stream that ends exactly at the limit passes.
TEST(ZlibStream, OutputStaysWithinItsLimitWhileFindingAnOverrun)
{
    const std::string zeros(24u * 1024 * 1024, '\0');
    std::string raw;
    {
        CDeflateStream deflater;
        ASSERT_TRUE(deflater.Open(9, -15, 8));
        // A sync flush without Z_FINISH means the stream never ends, so inflation finishes as Done
        // and the limit alone decides the outcome.
        ASSERT_TRUE(deflater.Process(zeros.data(), zeros.size(), raw, Z_SYNC_FLUSH, 16384));
    }
    // The limits include values that are not powers of two and one just under the data size. These
    // check that makeRoom clamps its reservation to the bound rather than rounding up by doubling.
    for (const std::size_t limit :
         {std::size_t(1) << 20, std::size_t(4) << 20, std::size_t(5000000), std::size_t(16) << 20, zeros.size() - 1})
    {
        // With 100 bytes already held, the bound becomes held + limit, and the capacity check
        // follows that shift.
        for (const std::size_t held : {std::size_t(0), std::size_t(100)})
        {
            SCOPED_TRACE(testing::Message() << "limit " << limit << ", held " << held);
            CInflateStream inflater;
            ASSERT_TRUE(inflater.Open(-15));
            std::string out(held, 'h');
            EXPECT_FALSE(inflater.Process(raw.data(), raw.size(), out, 16384, limit));
            EXPECT_TRUE(inflater.HasExceededLimit());
            EXPECT_EQ(out, std::string(held, 'h'));
            EXPECT_LE(out.capacity(), held + limit);
        }
    }
    CInflateStream inflater;
    ASSERT_TRUE(inflater.Open(-15));
    std::string out;
    // A limit equal to the data size passes, and the string's block never grew beyond it.
    ASSERT_TRUE(inflater.Process(raw.data(), raw.size(), out, 16384, zeros.size()));
    EXPECT_EQ(out.size(), zeros.size());
    EXPECT_LE(out.capacity(), zeros.size());
}

TEST(ZlibStream, StreamsKeepTheirWindowAcrossMessages)
{
    // The WebSocket extension use: raw streams, sync flush per message, context kept.
    CDeflateStream deflater;
    CInflateStream inflater;
    ASSERT_TRUE(deflater.Open(-1, -15, 8));
    // A second Open fails without disturbing the stream that is already open.
    EXPECT_FALSE(deflater.Open(-1, -15, 8)); // already open, still usable
    ASSERT_TRUE(inflater.Open(-15));
    EXPECT_FALSE(inflater.Open(-15));
    const std::string message = someText(3000);
    std::size_t firstSize = 0;
    for (int i = 0; i < 3; ++i)
    {
        std::string frame;
        ASSERT_TRUE(deflater.Process(message.data(), message.size(), frame, Z_SYNC_FLUSH, 16384));
        // Every sync flush ends with an empty stored block, whose bytes are these four.
        ASSERT_EQ(std::string("\x00\x00\xff\xff", 4), frame.substr(frame.size() - 4));
        if (i == 0)
            firstSize = frame.size();
        else
            EXPECT_LT(frame.size(), firstSize / 4) << "repeat should refer back to the kept window";
        std::string text = "x";
        // A chunk of 7 forces many small inflate steps for each message.
        ASSERT_TRUE(inflater.Process(frame.data(), frame.size(), text, 7, 1 << 20));
        EXPECT_EQ("x" + message, text);
        EXPECT_FALSE(inflater.IsStreamEnd());
    }
    std::string out = "kept";
    EXPECT_FALSE(inflater.Process("garbage!", 8, out, 16384, 1 << 20));
    EXPECT_EQ("kept", out);
    // Zero length is rejected before deflate runs, so out keeps its content.
    EXPECT_FALSE(deflater.Process(message.data(), 0, out, Z_SYNC_FLUSH, 16384));
    // zlib reports Z_DATA_ERROR for a stream ended without Z_FINISH; it is closed all the same.
    EXPECT_FALSE(deflater.Close());
    EXPECT_FALSE(deflater.IsOpen());
    EXPECT_TRUE(deflater.Close()); // closing a closed stream is fine
    EXPECT_FALSE(deflater.Process(message.data(), message.size(), out, Z_SYNC_FLUSH, 16384));
    EXPECT_EQ("kept", out);
}

TEST(ZlibStream, StreamOutputIsCappedPerCall)
{
    const std::string zeros(1u << 20, '\0');
    CDeflateStream deflater;
    ASSERT_TRUE(deflater.Open(9, -15, 8));
    std::string frame;
    ASSERT_TRUE(deflater.Process(zeros.data(), zeros.size(), frame, Z_SYNC_FLUSH, 16384));
    CInflateStream inflater;
    ASSERT_TRUE(inflater.Open(-15));
    std::string out;
    // A limit one byte under the frame's inflated size fails, and out is left empty.
    EXPECT_FALSE(inflater.Process(frame.data(), frame.size(), out, 16384, zeros.size() - 1));
    EXPECT_TRUE(out.empty());
}
