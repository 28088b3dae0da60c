// What a decode holds, measured by the resident set in a process of its own, against what is
// counted for it, form by form.

#include "window/DecodeBoundsTestSupport.h"
#include "window/ImageDecoder.h"

#include "common/FreedMemory.h"
#include "platform/ResidentSetTestSupport.h"
#include "window/ProgressiveJpegTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace DecodeBoundsTest
{

// What a decode holds, measured by the resident set in a process of its own, against what is
// counted for it (DecodeMemoryBytes), form by form. Before, each of these was counted far under:
// the coefficients of a sequential JPEG of several scans, a 16-bit TIFF's strip, the size a TIFF
// gives twice (its last), the loader's copy of a TIFF file, an icon's own PNG file, and a GIF's
// frame larger than its screen. The ordinary forms nearest to them are measured beside them, and a
// PNG of a long chunk, which libpng reads from the file's own bytes.
struct MemoryForm
{
    const char* name;
    std::function<Bytes()> make;
    // The decode's thresholds, which what it holds and what is counted for it both follow.
    DecodeThresholds thresholds = {};
};

// A decode that gives nothing back as it converts, and reads no strip by rows: what it holds
// is counted as such.
DecodeThresholds Whole()
{
    DecodeThresholds thresholds;
    thresholds.releaseConvertedFrom = SIZE_MAX;
    thresholds.tiffInRowsFrom = INT64_MAX;
    return thresholds;
}

const std::vector<MemoryForm>& MemoryForms()
{
    static const std::vector<MemoryForm> forms = {
        {"sequential-jpeg-of-3-scans", [] { return Cjpeg(4096, 2048, "-quality 90", "0;\n1;\n2;\n"); }},
        {"baseline-jpeg", [] { return Cjpeg(4096, 2048, "-quality 90"); }},
        {"progressive-jpeg-4:4:4", [] { return Cjpeg(4096, 2048, "-quality 90 -sample 1x1 -progressive"); }},
        {"progressive-jpeg-4:2:0", [] { return Cjpeg(4096, 2048, "-quality 90 -progressive"); }},
        {"arithmetic-jpeg", [] { return Cjpeg(4096, 2048, "-quality 90 -arithmetic"); }},
        {"grey-progressive-jpeg", [] { return Cjpeg(4096, 2048, "-quality 90 -grayscale -progressive"); }},
        {"16-bit-rgba-deflate-tiff", [] { return MakeTiff(2048, 2048, 4, 16, COMPRESSION_ADOBE_DEFLATE); }},
        {"16-bit-rgba-tiff", [] { return MakeTiff(2048, 2048, 4, 16, COMPRESSION_NONE); }},
        {"8-bit-rgba-deflate-tiff", [] { return MakeTiff(2048, 2048, 4, 8, COMPRESSION_ADOBE_DEFLATE); }},
        {"8-bit-rgb-tiff", [] { return MakeTiff(2048, 2048, 3, 8, COMPRESSION_NONE); }},
        {"8-bit-rgb-lzw-tiff", [] { return MakeTiff(2048, 2048, 3, 8, COMPRESSION_LZW); }},
        {"8-bit-rgb-packbits-tiff", [] { return MakeTiff(2048, 2048, 3, 8, COMPRESSION_PACKBITS); }},
        {"tiff-of-repeated-size", [] { return TiffOfRepeatedSize(4096, 16); }},
        {"three-page-lzw-tiff", [] { return MakeTiff(1024, 1024, 3, 8, COMPRESSION_LZW, {.pages = 3}); }},
        // A 16 x 16 picture in one deflated 16-bit RGBA tile of 16384 x 16384: decoded whole, it held
        // 2 GiB; only the rows the picture needs of it are read.
        {"tiff-tile-far-larger-than-its-picture", [] { return TiffOfZeroTiles(16, 16, 16384, 16384); }},
        {"tiff-of-large-deflated-tiles", [] { return TiffOfZeroTiles(2048, 2048, 1040, 1024); }},
        {"zstd-tiff", [] { return MakeTiff(2048, 2048, 3, 8, COMPRESSION_ZSTD); }},
        {"lzma-tiff", [] { return MakeTiff(2048, 2048, 3, 8, COMPRESSION_LZMA); }},
        {"jpeg-tiff-of-separate-planes",
         [] { return MakeTiff(2048, 2048, 3, 8, COMPRESSION_JPEG, {.separate = true}); }},
        {"raw-ycbcr-tiff", [] { return MakeTiff(2048, 2048, 3, 8, COMPRESSION_LZW, {.ycbcr = true}); }},
        {"old-jpeg-tiff", [] { return TiffOfOldJpeg(Cjpeg(2048, 2048, "-quality 95"), 2048, 2048); }},
        // libjpeg held the frame's coefficients, uncounted, while libtiff read it.
        {"tiff-of-a-jpeg-strip-of-97-scans", [] { return JpegTiffStrip(JpegScans::NinetySeven, 4096, 2048); }},
        {"tiff-of-a-progressive-jpeg-strip", [] { return JpegTiffStrip(JpegScans::Progressive, 4096, 2048); }},
        {"tiff-of-a-jpeg-strip-of-three-scans", [] { return JpegTiffStrip(JpegScans::ThreeSequential, 4096, 2048); }},
        // Every handle read the tag again, and held it.
        {"tiff-of-a-60-mb-tag-over-separate-planes",
         [] { return MakeTiff(2048, 2048, 4, 8, COMPRESSION_LZW, {.separate = true, .description = 60 << 20}); }},
        {"tiff-of-a-60-mb-tag-over-separate-plane-tiles",
         [] {
             return MakeTiff(2048, 2048, 4, 8, COMPRESSION_LZW,
                             {.separate = true, .tileWidth = 1024, .tileLength = 1040, .description = 60 << 20});
         }},
        {"tiff-of-a-60-mb-tag-over-16x16",
         [] { return MakeTiff(16, 16, 3, 8, COMPRESSION_LZW, {.description = 60 << 20}); }},
        {"icon-of-png", [] { return IconOfPng(Saved(2048, 2048, true, "png", {"compression"}, {"0"}), 2048); }},
        {"png", [] { return Saved(2048, 2048, true, "png", {"compression"}, {"0"}); }},
        {"gif-frame-over-small-screen", [] { return LargeGif(4096, 4096, 16, 16); }},
        {"png-of-ztxt-chunks", [] { return PngOfTextChunks(20, false); }},
        {"png-of-itxt-chunks", [] { return PngOfTextChunks(20, true); }},
        {"png-of-a-long-text-chunk", [] { return PngOfALongTextChunk(std::size_t(3) << 20); }},
        {"png-of-a-chunk-of-30-mb-after-its-data",
         [] { return CraftedPicturesTest::Png16x16With({}, {CraftedPicturesTest::LongPngChunk("tEXt", 30000000)}); }},
        {"run-length-bmp", [] { return RunLengthBmp(4096, 2048, RowsOfRuns(4096, 2048)); }},
        // The same forms under other thresholds (counted under the defaults, they were counted for
        // another decode: a strip read by rows, a picture given back as it is converted).
        {"8-bit-rgb-lzw-tiff-strip-decoded-whole", [] { return MakeTiff(2048, 2048, 3, 8, COMPRESSION_LZW); }, Whole()},
        {"progressive-jpeg-4:2:0-kept-whole", [] { return Cjpeg(4096, 2048, "-quality 90 -progressive"); }, Whole()},
    };
    return forms;
}

TEST(DecodeMemory, WhatEachFormsDecodeHoldsIsWhatIsCountedForIt)
{
    if (const char* form = std::getenv("MOX_DECODE_FORM_CHILD"))
    {
        for (const MemoryForm& one : MemoryForms())
        {
            if (one.name != std::string(form))
                continue;
            const Bytes file = one.make();
            const std::size_t counted = DecodeMemoryBytes(HeaderOf(file, one.thresholds));
            ReleaseFreedMemory(); // what making the file freed is not taken for the decode's
            const std::size_t before = Platform::Test::ResidentBytes("VmRSS");
            const bool reset = Platform::Test::ResetPeakResident();
            DecodedImage image;
            DecodeLimits limits;
            limits.thresholds = one.thresholds;
            const bool decoded = DecodeImage(file.data(), file.size(), &image, limits) == DecodeOutcome::Decoded;
            const std::size_t peak = Platform::Test::ResidentBytes("VmHWM");
            std::printf("decode-memory %zu %zu %d %d %zu\n", peak > before ? peak - before : 0, counted, reset ? 1 : 0,
                        decoded ? 1 : 0, file.size());
            std::fflush(stdout);
        }
        return;
    }
    if (kAddressSanitizer || kThreadSanitizer)
        GTEST_SKIP() << "the sanitizers' shadow and quarantine are the process's, not the decode's";
    for (const MemoryForm& one : MemoryForms())
    {
        SCOPED_TRACE(one.name);
        const std::string text = Platform::Test::RunTestInChild(
            "DecodeMemory.WhatEachFormsDecodeHoldsIsWhatIsCountedForIt", "MOX_DECODE_FORM_CHILD", one.name);
        const std::size_t at = text.find("decode-memory ");
        ASSERT_NE(at, std::string::npos) << text;
        std::istringstream line(text.substr(at + 14));
        std::size_t growth = 0, counted = 0, fileBytes = 0;
        int reset = 0, decoded = 0;
        ASSERT_TRUE(line >> growth >> counted >> reset >> decoded >> fileBytes) << text;
        ASSERT_EQ(reset, 1) << "the kernel cannot start a new peak of the resident set";
        EXPECT_EQ(decoded, 1);
        std::printf("%s (a file of %.1f MiB): the decode took %.1f MiB, %.1f MiB counted\n", one.name,
                    double(fileBytes) / (1 << 20), double(growth) / (1 << 20), double(counted) / (1 << 20));
        // Beside what is counted: the decoders' rows and tables, the allocator's own.
        EXPECT_LE(growth, counted + (std::size_t(4) << 20)) << "the decode holds more than is counted for it";
        // And no more is counted than is held: a count over what a decode holds refuses pictures
        // that would fit.
        EXPECT_LE(counted, growth + (std::size_t(4) << 20)) << "more is counted than the decode holds";
    }
}

} // namespace DecodeBoundsTest
