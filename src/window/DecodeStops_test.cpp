// A decode ends at its stop and at its processor limit in every format and form, within a band of
// work of either: the work between two of its checks, and after the one that ends it, counted as
// the decoders count it (DecodeWork.h), in every build; and, where no sanitizer weighs on the
// processor's time, within a second of it. A PNG's long chunks cost in proportion to their length.

#include "window/DecodeBoundsTestSupport.h"
#include "window/DecodeStepsTestSupport.h"
#include "window/DecodeWork.h"
#include "window/ImageDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace DecodeBoundsTest
{

// The longest step a form's decode may take between two checks, as its decoders count it: a band
// of rows (DecodeThresholds::bandPixels) gone through by each of the decode's stages (a TIFF's rows
// read for each of up to four planes, put, and made the bitmap's), and a step of a strip's bytes
// read and of a buffer cleared, beside the directory (of a mebibyte at most); or what one call of
// a library decodes at once, where the form is read no other way (WholeStrip).
constexpr std::uint64_t kBandStepPixels = 6 * std::uint64_t(DecodeThresholds{}.bandPixels);
constexpr std::uint64_t kBandStepBytes = 2 * DecodeThresholds{}.tiffReadStep + (std::uint64_t(1) << 20);

// Each form decoded whole, stopped at its middle check, and limited to a moment of the processor's
// time: no step of its decode goes past its form's, and it does no more than a step once told to
// stop or once over its limit. Where no sanitizer weighs on the processor's time, it also ends
// within a second of either.
struct StopForm
{
    const char* form;
    Bytes file;
    std::uint64_t stepPixels = kBandStepPixels;
    std::uint64_t stepBytes = kBandStepBytes;
};

// A strip of `pixels` that libtiff decodes in one call, its bytes read in that call, beside a band.
StopForm WholeStrip(const char* form, Bytes file, std::uint64_t pixels)
{
    const std::uint64_t bytes = file.size();
    return {form, std::move(file), pixels + kBandStepPixels, bytes + kBandStepBytes};
}

// No step between two checks longer than the form's, none after the check that ended it (a step
// under way when a read inside it saw the stop: what the library was given of it then is zeros).
void ExpectStepsWithinTheirForms(const Steps& steps, const StopForm& one, const char* run)
{
    EXPECT_GT(steps.Checks(), 1) << run;
    EXPECT_LE(steps.Longest().pixels, one.stepPixels) << run << ": pixels gone through between two checks";
    EXPECT_LE(steps.Longest().bytes, one.stepBytes) << run << ": bytes gone through between two checks";
    EXPECT_LE(steps.After().pixels, one.stepPixels) << run << ": pixels gone through after the check that ended it";
    EXPECT_LE(steps.After().bytes, one.stepBytes) << run << ": bytes gone through after the check that ended it";
}

void ExpectStoppedAndLimitedWithinTheirSteps(const std::vector<StopForm>& cases)
{
    constexpr double kWanted = 0.02, kWithin = 1.0;
    for (const StopForm& one : cases)
    {
        SCOPED_TRACE(one.form);
        // Decoded whole: every step it takes.
        Steps whole;
        DecodedImage image;
        EXPECT_EQ(whole.Decode(one.file, DecodeLimits{}, &image), DecodeOutcome::Decoded);
        image = DecodedImage{};
        ExpectStepsWithinTheirForms(whole, one, "decoded whole");
        // Stopped at its middle check.
        Steps stopped;
        double stopAt = 0;
        DecodeOutcome outcome =
            stopped.Decode(one.file, DecodeLimits{}, &image, [&, middle = whole.Checks() / 2](const Steps& steps) {
                if (steps.Checks() < middle)
                    return false;
                stopAt = ThreadSeconds();
                return true;
            });
        const double afterStop = ThreadSeconds() - stopAt;
        EXPECT_EQ(outcome, DecodeOutcome::Stopped);
        ExpectStepsWithinTheirForms(stopped, one, "stopped");
        // Limited to a moment of the processor's time.
        Steps limitedSteps;
        DecodeLimits limited;
        limited.cpuTime = std::chrono::milliseconds(int(kWanted * 1000));
        const double limitedStart = ThreadSeconds();
        outcome = limitedSteps.Decode(one.file, limited, &image);
        const double afterLimit = ThreadSeconds() - limitedStart - kWanted;
        EXPECT_EQ(outcome, DecodeOutcome::OverCost) << "decoded within the limit: too small a picture to tell";
        ExpectStepsWithinTheirForms(limitedSteps, one, "limited");
        std::printf("%s: %d checks, steps of %.2f Mpx and %.2f MiB at most; after a stop %.2f Mpx, %.3f s; past "
                    "the limit %.2f Mpx, %.3f s\n",
                    one.form, whole.Checks(), double(whole.Longest().pixels) / 1e6,
                    double(whole.Longest().bytes) / (1 << 20), double(stopped.After().pixels) / 1e6, afterStop,
                    double(limitedSteps.After().pixels) / 1e6, afterLimit);
        if (!kAddressSanitizer && !kThreadSanitizer)
        {
            EXPECT_LT(afterStop, kWithin) << "the decode ran on " << afterStop << " s after the stop was asked for";
            EXPECT_LT(afterLimit, kWithin) << "the decode ran on " << afterLimit << " s past its limit";
        }
    }
}

int StopFormSide()
{
    return kAddressSanitizer || kThreadSanitizer ? 2048 : 4096;
}

// A stop, and the processor-time limit, end a decode within a second of the processor's time in
// every format, at any size: the GIF decode ran its whole frame in one write (a 64-megapixel frame:
// 111 s; the 16-megapixel one here: about 7 s) before it looked at either; a progressive JPEG was
// looked at only between its scans (each of which drew the whole picture again), a TIFF not at all
// while it decoded at close; a PNG given to libpng in the loader's pieces, only between them (the
// first pass of a flat interlaced picture of the largest size, in one piece, writes all its rows:
// 2.8 s here), and a run-length BMP's loader cleared its whole picture in the write that brought
// its headers (1 to 3 s at the largest size).
TEST(DecodeBounds, AStopAndTheProcessorLimitEndEveryFormatsDecodeWithinASecond)
{
    const int side = StopFormSide();
    ExpectStoppedAndLimitedWithinTheirSteps({
        {"GIF", LargeGif(side, side)},
        {"GIF frame over a small screen", LargeGif(side, side, 64, 64)},
        {"PNG", Saved(side, side, true, "png", {"compression"}, {"1"})},
        {"flat interlaced PNG of the largest size", FlatInterlacedPng(2 * side)},
        {"baseline JPEG", Saved(side, side, false, "jpeg", {"quality"}, {"95"})},
        {"progressive JPEG", Cjpeg(side, side, "-quality 95 -sample 1x1 -progressive")},
        {"sequential JPEG of three scans", Cjpeg(side, side, "-quality 95", "0;\n1;\n2;\n")},
        {"arithmetic-coded JPEG", Cjpeg(side, side, "-quality 95 -arithmetic")},
        {"BMP", Saved(side, side, false, "bmp")},
        // The loader cleared the whole picture of one when it read the headers, in one write.
        {"run-length BMP of one delta, of the largest size", RunLengthBmp(4 * side, side, {0, 2, 9, 9, 0, 1})},
        {"run-length BMP of rows of runs, of the largest size",
         RunLengthBmp(4 * side, side, RowsOfRuns(4 * side, side))},
    });
}

// TIFF forms, from strips read by rows to strips and tiles libtiff decodes only at once.
TEST(DecodeBounds, AStopAndTheProcessorLimitEndTheDecodeOfEveryTiffFormWithinASecond)
{
    const int side = StopFormSide();
    ExpectStoppedAndLimitedWithinTheirSteps({
        {"TIFF of one LZW strip", MakeTiff(side, side, 3, 8, COMPRESSION_LZW)},
        // Decoded at once by libtiff (a run that goes past a row's end is cut at the row when read by
        // rows): that call is the decode's longest step.
        WholeStrip("TIFF of one PackBits strip", MakeTiff(side, side, 3, 8, COMPRESSION_PACKBITS),
                   std::uint64_t(side) * side),
        {"16-bit TIFF of one deflate strip", MakeTiff(side, side, 4, 16, COMPRESSION_ADOBE_DEFLATE)},
        // Decoded by libtiff only whole, a tile or strip at a time, before they were read as
        // strips by rows: one call held the stop for seconds at the largest size.
        {"16-bit TIFF of one deflated tile", TiffOfZeroTiles(side, side, side, side)},
        {"TIFF of JPEG in separate planes", MakeTiff(side, side, 3, 8, COMPRESSION_JPEG, {.separate = true})},
        {"TIFF of raw YCbCr in one LZW strip", MakeTiff(side, side, 3, 8, COMPRESSION_LZW, {.ycbcr = true})},
        {"TIFF of one LZMA strip", MakeTiff(side, side, 3, 8, COMPRESSION_LZMA)},
        {"TIFF of one ZSTD strip", MakeTiff(side, side, 3, 8, COMPRESSION_ZSTD)},
        // Decoded only whole by libtiff's reading of it: one strip is one call.
        WholeStrip("TIFF of the old JPEG compression, one strip",
                   TiffOfOldJpeg(Cjpeg(side, side, "-quality 95"), std::uint32_t(side), std::uint32_t(side)),
                   std::uint64_t(side) * side),
    });
}

// A TIFF whose strip is a JPEG stream of several scans: libtiff read all of them in one call (a
// 64-megapixel strip: 5.8 to 7.0 s after a stop asked for at 0.3 s). Under the sanitizers a
// quarter of it, as the other forms are made smaller there: their allocator's giving back of the
// decode's buffers at that size (the bitmap, the strip and the coefficients: over 800 MiB) alone
// takes 0.4 s of the processor, and up to 1.5 s beside other sanitized builds, where the plain
// build's whole decode stops within 30 ms. A quarter is still over every threshold of the decode.
TEST(DecodeBounds, AStopAndTheProcessorLimitEndTheDecodeOfATiffsJpegStreamOfSeveralScansWithinASecond)
{
    const int width = 4 * StopFormSide(), height = StopFormSide();
    ExpectStoppedAndLimitedWithinTheirSteps({
        {"TIFF of a JPEG strip of 97 scans", JpegTiffStrip(JpegScans::NinetySeven, width, height)},
        {"TIFF of a progressive JPEG strip", JpegTiffStrip(JpegScans::Progressive, width, height)},
        {"TIFF of a JPEG strip of three sequential scans", JpegTiffStrip(JpegScans::ThreeSequential, width, height)},
    });
}

// A PNG's long chunks libpng reads none of (text, chunks of our own), before the picture's data and
// after it, one or many, cost time in proportion to their length: each file is decoded, on a thread
// of its own as the client's decoding workers decode, at no more of the processor's time a byte
// than a chunk of a mebibyte takes in the same run (and, where no sanitizer weighs on that time, in
// well under a second), with the decoding library's pixels, its steps between two checks no longer
// than a chunk, and is stopped at its middle check, going through nothing after it. Given to libpng
// in the loader's pieces, such a chunk was joined piece by piece, all of it copied at each: a chunk
// of 30 MB, before the data or after it, ran past the 5 s limit here (4 to 5.5 s on the
// benchmark's thread), thirty times a mebibyte's time a byte. The chunks libpng reads (a palette) or refuses (a critical chunk of
// no type it knows) go on being read by it, as are CRCs, and a file that ends in a chunk.
TEST(DecodeBounds, LongPngChunksCostTimeInProportionToTheirLength)
{
    using CraftedPicturesTest::LongPngChunk;
    using CraftedPicturesTest::Png16x16With;
    const std::size_t whole = DecodeThresholds{}.pngWholeChunkFrom;
    const std::size_t kLong = 30000000;
    // The longest chunk of the forms, and the pieces the file is given in.
    const std::size_t kLongest = kLong + 12, kPiece = std::size_t(4) << 10;
    Bytes endsInIt = Png16x16With({}, {LongPngChunk("tEXt", kLong)});
    endsInIt.resize(endsInIt.size() - 12 - kLong / 3); // the file ends a third before the chunk's end
    Bytes badCrc = Png16x16With({}, {LongPngChunk("tEXt", kLong)});
    badCrc[badCrc.size() - 13] ^= 0x01; // the last byte of the chunk's CRC, before IEND
    const struct
    {
        const char* form;
        Bytes file;
    } forms[] = {
        {"a text chunk of 9 MB after the data", Png16x16With({}, {LongPngChunk("tEXt", 9000000)})},
        {"a text chunk of 30 MB after the data", Png16x16With({}, {LongPngChunk("tEXt", kLong)})},
        {"a chunk of our own of 30 MB before the data", Png16x16With({LongPngChunk("prVt", kLong)}, {})},
        {"60 chunks of 1 MB, before the data and after it",
         Png16x16With(std::vector<Bytes>(30, LongPngChunk("prVt", 1000000)),
                      std::vector<Bytes>(30, LongPngChunk("tEXt", 1000000)))},
        {"3 000 chunks of the length from which a chunk is given whole",
         Png16x16With(std::vector<Bytes>(1500, LongPngChunk("prVt", whole)),
                      std::vector<Bytes>(1500, LongPngChunk("tEXt", whole)))},
        {"3 000 chunks a byte shorter", Png16x16With(std::vector<Bytes>(1500, LongPngChunk("prVt", whole - 1)),
                                                     std::vector<Bytes>(1500, LongPngChunk("tEXt", whole - 1)))},
        {"a text chunk of 30 MB the file ends in", endsInIt},
        {"a text chunk of 30 MB whose CRC is wrong", badCrc},
        {"a palette of 30 MB in an RGB picture", Png16x16With({LongPngChunk("PLTE", kLong)}, {})},
        {"a critical chunk of 30 MB of no type libpng knows", Png16x16With({}, {LongPngChunk("PrVt", kLong)})},
    };
    // The processor's time a byte of a file of one chunk of a mebibyte takes, at its quickest of a few
    // decodes.
    const Bytes reference = Png16x16With({}, {LongPngChunk("tEXt", 1 << 20)});
    double referenceSeconds = 1e9;
    std::thread([&] {
        for (int i = 0; i < 3; ++i)
        {
            DecodedImage image;
            const double start = ThreadSeconds();
            EXPECT_EQ(DecodeImage(reference.data(), reference.size(), &image, DecodeLimits{}), DecodeOutcome::Decoded);
            referenceSeconds = std::min(referenceSeconds, ThreadSeconds() - start);
        }
    }).join();
    const double referenceByte = referenceSeconds / double(reference.size());
    for (const auto& one : forms)
    {
        SCOPED_TRACE(one.form);
        std::int32_t width = 0, height = 0;
        const std::vector<std::uint32_t> expected = LibraryPixels(one.file, "png", &width, &height);
        // Decoded, and counted; then stopped at its middle check.
        DecodeOutcome outcome = DecodeOutcome::NotDecodable, stopped = DecodeOutcome::NotDecodable;
        DecodedImage image;
        double seconds = 0, afterStop = 0;
        Steps whole, stoppedSteps;
        std::thread([&] {
            DecodeLimits limits;
            limits.cpuTime = 5s;
            whole = Steps();
            const double start = ThreadSeconds();
            outcome = whole.Decode(one.file, limits, &image);
            seconds = ThreadSeconds() - start;
            double stopAt = 0;
            stoppedSteps = Steps();
            DecodedImage none;
            stopped =
                stoppedSteps.Decode(one.file, limits, &none, [&, middle = whole.Checks() / 2](const Steps& steps) {
                    if (steps.Checks() < middle)
                        return false;
                    stopAt = ThreadSeconds();
                    return true;
                });
            afterStop = ThreadSeconds() - stopAt;
        }).join();
        EXPECT_EQ(outcome, expected.empty() ? DecodeOutcome::NotDecodable : DecodeOutcome::Decoded);
        if (image.bitmap)
        {
            EXPECT_EQ(Pixels(*image.bitmap), expected);
        }
        const double byByte = seconds / double(one.file.size()) / referenceByte;
        EXPECT_LT(byByte, 4.0) << "a byte took " << byByte << " times a byte of a chunk of a mebibyte";
        EXPECT_GT(whole.Checks(), int(one.file.size() >> 20)) << "a check at least every mebibyte";
        // A step gives libpng a piece of the file, or a chunk whole with the piece that brings its end.
        EXPECT_LE(whole.Longest().bytes, kLongest + 2 * kPiece) << "bytes given between two checks";
        EXPECT_EQ(stopped, DecodeOutcome::Stopped);
        EXPECT_EQ(stoppedSteps.After().bytes, 0u) << "bytes given after the stop";
        if (!kAddressSanitizer && !kThreadSanitizer)
        {
            EXPECT_LT(seconds, 1.0) << "decoded in " << seconds << " s";
            EXPECT_LT(afterStop, 1.0) << "the decode ran on " << afterStop << " s after the stop was asked for";
        }
        std::printf("%s: decoded in %.3f s (%.2f times a byte of a mebibyte's chunk), %d checks, steps of %.2f MiB "
                    "at most; on %.6f s after a stop\n",
                    one.form, seconds, byByte, whole.Checks(), double(whole.Longest().bytes) / (1 << 20), afterStop);
    }
}

} // namespace DecodeBoundsTest
