// TIFF files read as libtiff reads its own, tried the way each failed: tiles that all point at one
// long JPEG stream (its header read in seconds on the network's thread, a stop kept waiting as
// long), a directory of a million tiles (its header read four times slower than libtiff reads it),
// a tag libtiff's reading of the image uses (left out, a picture drawn opaque), a colour map that
// lies past the file's end (taken from a copy of the directory after it), the largest picture of
// PixarLog (refused by a ceiling short of what libtiff asks for it).

#include "window/DecodeBoundsTestSupport.h"
#include "window/DecodeFormsTestSupport.h"
#include "window/DecodeStepsTestSupport.h"
#include "window/DecodeWork.h"
#include "window/ImageDecoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace DecodeBoundsTest
{
namespace
{

using TiffFilesTest::Entry;
using TiffFilesTest::kLong;
using TiffFilesTest::kShort;
using TiffFilesTest::TiffOfEntries;

// A grey picture with alpha given by the Matteing tag (32995, which libtiff takes for an extra
// sample of associated alpha) in place of ExtraSamples.
Bytes TiffOfMatteing()
{
    Bytes pixels(64 * 64 * 2);
    Noise noise;
    for (std::uint8_t& sample : pixels)
        sample = noise();
    return TiffOfEntries({{256, kShort, {64}},
                          {257, kShort, {64}},
                          {258, kShort, {8, 8}},
                          {259, kShort, {COMPRESSION_NONE}},
                          {262, kShort, {PHOTOMETRIC_MINISBLACK}},
                          {273, kLong, {0}, 0},
                          {277, kShort, {2}},
                          {278, kShort, {64}},
                          {279, kLong, {std::uint32_t(pixels.size())}},
                          {32995, kShort, {1}}},
                         {pixels});
}

// A 2-bit palette picture whose colour map's values begin eight bytes before the file's end: the
// rest of them lie past it, where libtiff cannot read them.
Bytes TiffOfColourMapPastTheEnd()
{
    std::vector<std::uint32_t> colours(3 * 4);
    for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i] = std::uint32_t(i * 5000);
    Bytes file = TiffOfEntries({{256, kShort, {16}},
                                {257, kShort, {16}},
                                {258, kShort, {2}},
                                {259, kShort, {COMPRESSION_NONE}},
                                {262, kShort, {PHOTOMETRIC_PALETTE}},
                                {273, kLong, {0}, 0},
                                {277, kShort, {1}},
                                {278, kShort, {16}},
                                {279, kLong, {64}},
                                {320, kShort, colours}},
                               {Bytes(64, 0x1B)});
    // The colour map's entry is the last; its values' offset after its type and count.
    const std::size_t entry = 8 + 2 + 12 * 9;
    TiffFilesTest::PutLe(file, entry + 8, std::uint32_t(file.size() - 8), 4);
    return file;
}

// The bytes a plain opening of the file by libtiff reads, as its own tools open a file: the
// directory and every array of it that libtiff loads.
std::uint64_t BytesLibtiffOpens(const Bytes& file)
{
    const TiffFilesTest::LibtiffOnBytes libtiff(file);
    EXPECT_NE(libtiff.Tiff(), nullptr);
    return libtiff.BytesRead();
}

// What reading the header may go through beside what libtiff's plain opening reads: the walks of
// the streams' headers (TiffJpeg.h: 4 MiB in all) and a few reads of libtiff's.
constexpr std::uint64_t kHeaderBesideLibtiff = std::uint64_t(5) << 20;

// Each form's header is read in bounded work, no more than libtiff's own opening of the file reads
// beside the walks of its streams (a form of a million tiles was read four times slower than
// libtiff reads it; the tiles of one stream walked it for each tile: 3.0 s for 1 024 tiles, over
// 120 s for 262 144, on the network's thread); its decode stops at its first check, having gone
// through as little. Where no sanitizer weighs on the processor's time, the header takes no more
// than a fraction of a second.
TEST(DecodeTiffReading, AHeaderIsReadInBoundedWorkAndADecodeStopsWhateverItsDirectoryAndStreams)
{
    const struct
    {
        const char* form;
        Bytes file;
    } forms[] = {
        {"1 024 tiles of one stream of a mebibyte of stuffed bytes",
         TiffFilesTest::TiffOfOneStreamForEveryTile(32, 32, TiffFilesTest::StuffedJpegStream())},
        {"262 144 tiles of one stream of a mebibyte of stuffed bytes",
         TiffFilesTest::TiffOfOneStreamForEveryTile(512, 512, TiffFilesTest::StuffedJpegStream())},
        {"a million deflated tiles in separate planes", TiffFilesTest::TiffOfAMillionTiles(COMPRESSION_ADOBE_DEFLATE)},
        {"a million JPEG tiles in separate planes", TiffFilesTest::TiffOfAMillionTiles(COMPRESSION_JPEG)},
    };
    for (const auto& one : forms)
    {
        SCOPED_TRACE(one.form);
        const std::uint64_t libtiff = BytesLibtiffOpens(one.file);
        ImageHeader::Header header;
        const DecodeWork::Counts before = DecodeWork::OnThisThread();
        const double start = ThreadSeconds();
        const bool read = ImageHeader::Read(one.file.data(), one.file.size(), &header);
        const double seconds = ThreadSeconds() - start;
        const std::uint64_t bytes = DecodeWork::OnThisThread().bytes - before.bytes;
        EXPECT_TRUE(read);
        EXPECT_LE(bytes, libtiff + kHeaderBesideLibtiff) << "bytes gone through for the header";
        // Stopped at its first check.
        Steps steps;
        DecodedImage image;
        EXPECT_EQ(steps.Decode(one.file, DecodeLimits{}, &image, [](const Steps&) { return true; }),
                  DecodeOutcome::Stopped);
        EXPECT_LE(steps.Longest().bytes, libtiff + kHeaderBesideLibtiff) << "bytes gone through before the stop";
        EXPECT_EQ(steps.After().pixels, 0u) << "pixels decoded after the stop";
        std::printf("%s (%.1f MB): header in %.3f s of the processor, %.2f MiB gone through (libtiff's opening "
                    "%.2f MiB); %.2f MiB before the first check of its decode\n",
                    one.form, double(one.file.size()) / 1e6, seconds, double(bytes) / (1 << 20),
                    double(libtiff) / (1 << 20), double(steps.Longest().bytes) / (1 << 20));
        if (!kAddressSanitizer && !kThreadSanitizer)
        {
            EXPECT_LT(seconds, 0.5) << "the header took " << seconds << " s of the processor";
        }
    }
}

// Forms whose pixels, or refusal, are libtiff's own reading of them: a tag of libtiff's reading of
// the image, a value past the file's end, and the largest picture of PixarLog, whose decode libtiff
// asks 512 MiB and a row of at once (drawn, where a ceiling of 512 MiB refused it).
TEST(DecodeTiffReading, TagsValuesAndTheLargestAllocationAreLibtiffsOwn)
{
    {
        SCOPED_TRACE("grey with alpha by the Matteing tag");
        DecodeFormsTest::ExpectAsTheLoader(TiffOfMatteing(), "tiff");
    }
    {
        SCOPED_TRACE("a colour map past the file's end");
        const Bytes file = TiffOfColourMapPastTheEnd();
        std::int32_t width = 0, height = 0;
        EXPECT_TRUE(LibraryPixels(file, "tiff", &width, &height).empty()) << "libtiff refuses it";
        DecodeFormsTest::ExpectAsTheLoader(file, "tiff", false);
    }
    {
        SCOPED_TRACE("PixarLog RGBA of the largest size, in one strip");
        // 512 MiB and a row is what libtiff asks for at once to decode it.
        const Bytes file = MakeTiff(16384, 4096, 4, 8, COMPRESSION_PIXARLOG, {.smooth = true});
        DecodedImage image;
        ASSERT_EQ(DecodeImage(file.data(), file.size(), &image, DecodeLimits{}), DecodeOutcome::Decoded);
        EXPECT_EQ(image.bitmap->Width(), 16384);
        EXPECT_EQ(image.bitmap->Height(), 4096);
    }
}

// Strips of progressive JPEG streams, read a band of rows at a time from our decoder where every
// strip's frame has all the rows asked of it, and whole where a frame is shorter than its strip
// (the rows it leaves are what the buffer held, as in libtiff's reading): both as libtiff reads
// them, at the thresholds as they are and lowered so far that these strips are large.
TEST(DecodeTiffReading, ProgressiveStripsReadInBandsOrWholeAreLibtiffsReading)
{
    const Bytes full = Cjpeg(64, 32, "-grayscale -quality 90 -progressive");
    const Bytes shorter = Cjpeg(64, 16, "-grayscale -quality 90 -progressive");
    {
        SCOPED_TRACE("every frame of its strip's rows");
        DecodeFormsTest::ExpectAsTheLoader(TiffFilesTest::TiffOfJpegStrips({full, full, full}, 64, 96, 32, 0), "tiff");
    }
    {
        SCOPED_TRACE("the second strip's frame half its rows");
        DecodeFormsTest::ExpectAsTheLoader(TiffFilesTest::TiffOfJpegStrips({full, shorter, full}, 64, 96, 32, 0),
                                           "tiff");
    }
}

} // namespace
} // namespace DecodeBoundsTest
