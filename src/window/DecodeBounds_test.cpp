// The bounds of a decode in every format, tried the way each failed: a GIF drawn as the decoding
// library draws it but stopped and limited within a second; headers read as their decoders read
// them; what a decode holds measured against what is counted for it, form by form. Pictures are
// made here by giflib, libtiff, the decoding library's savers and libjpeg-turbo's cjpeg.

#include "window/ImageDecoder.h"
#include "window/JpegSegments.h"

#include "common/FreedMemory.h"
#include "platform/Bitmap.h"
#include "platform/NoiseTestSupport.h"
#include "platform/ResidentSetTestSupport.h"
#include "platform/Sanitizers.h"
#include "platform/TestFolder.h"
#include "window/CraftedPicturesTestSupport.h"
#include "window/GifFilesTestSupport.h"
#include "window/ProgressiveJpegTestSupport.h"
#include "window/TiffFilesTestSupport.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <time.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace DecodeBoundsTest
{

using Bytes = std::vector<std::uint8_t>;
using MoxPlatform::Testing::TestFolder;
using namespace std::chrono_literals;
constexpr bool kAddressSanitizer = MOX_ADDRESS_SANITIZER == 1;
constexpr bool kThreadSanitizer = MOX_THREAD_SANITIZER == 1;

double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

using MoxPlatform::Testing::Noise;

// The decoding library's picture of the whole file in one write, premultiplied 0xAARRGGBB.
std::vector<std::uint32_t> LibraryPixels(const Bytes& bytes, const char* type, std::int32_t* width,
                                         std::int32_t* height)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
    const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    std::vector<std::uint32_t> pixels;
    if (written && closed && pixbuf)
    {
        *width = gdk_pixbuf_get_width(pixbuf);
        *height = gdk_pixbuf_get_height(pixbuf);
        const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
        const std::uint8_t* rows = gdk_pixbuf_read_pixels(pixbuf);
        for (std::int32_t y = 0; y < *height; ++y)
            for (std::int32_t x = 0; x < *width; ++x)
            {
                const std::uint8_t* p = rows + std::size_t(y) * stride + std::size_t(x) * channels;
                const unsigned a = channels == 4 ? p[3] : 255;
                auto channel = [a](unsigned c) { return (c * a * 2 + 255) / 510; };
                pixels.push_back(a << 24 | channel(p[0]) << 16 | channel(p[1]) << 8 | channel(p[2]));
            }
    }
    g_object_unref(loader);
    return pixels;
}

std::vector<std::uint32_t> Pixels(const Platform::Bitmap& bitmap)
{
    std::vector<std::uint32_t> pixels;
    for (std::int32_t y = 0; y < bitmap.Height(); ++y)
        pixels.insert(pixels.end(), bitmap.Row(y), bitmap.Row(y) + bitmap.Width());
    return pixels;
}

using CraftedPicturesTest::Deflated;
using CraftedPicturesTest::PngChunk;
using CraftedPicturesTest::PngOfALongTextChunk;
using CraftedPicturesTest::PngOfTextChunks;
using CraftedPicturesTest::PutBe32;
using CraftedPicturesTest::RowsOfRuns;
using CraftedPicturesTest::RunLengthBmp;
using GifFilesTest::LargeGif;
using GifFilesTest::MakeGif;
using TiffFilesTest::TiffOfOldJpeg;
using TiffFilesTest::TiffOfZeroTiles;

// Pictures saved by the decoding library's own savers.
Bytes Saved(int width, int height, bool alpha, const char* type, std::vector<const char*> keys = {},
            std::vector<const char*> values = {})
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    Noise noise;
    guint length = 0;
    guchar* pixels = gdk_pixbuf_get_pixels_with_length(pixbuf, &length);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = alpha ? 4 : 3;
    // Row by row through a pointer: the tests' code is unoptimised.
    for (int y = 0; y < height; ++y)
    {
        guchar* out = pixels + std::size_t(y) * stride;
        for (int x = 0; x < width * channels; ++x)
            *out++ = std::uint8_t((x / channels + y) / 3 + (noise() & 31));
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_bufferv(pixbuf, &buffer, &size, type, const_cast<char**>(keys.data()),
                                           const_cast<char**>(values.data()), nullptr));
    Bytes bytes(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

Bytes ReadFile(const std::filesystem::path& path)
{
    return MoxPlatform::Testing::ReadWholeFile(path);
}

// A JPEG written by libjpeg-turbo's cjpeg from noise, with its options (a scan script, arithmetic
// coding).
Bytes Cjpeg(int width, int height, const std::string& options, const std::string& scanScript = "")
{
    TestFolder folder;
    {
        std::ofstream ppm(folder.Path() / "in.ppm", std::ios::binary);
        ppm << "P6\n" << width << " " << height << "\n255\n";
        // Row by row through a pointer: the tests' code is unoptimised.
        Noise noise;
        std::string row(std::size_t(width) * 3, '\0');
        for (int y = 0; y < height; ++y)
        {
            char* rgb = row.data();
            for (int x = 0; x < width; ++x, rgb += 3)
            {
                rgb[0] = char(x / 4 + (noise() & 63));
                rgb[1] = char(y / 4 + (noise() & 63));
                rgb[2] = char(noise());
            }
            ppm.write(row.data(), std::streamsize(row.size()));
        }
    }
    std::string command = "/usr/bin/cjpeg " + options;
    if (!scanScript.empty())
    {
        std::ofstream(folder.Path() / "scans.txt") << scanScript;
        command += " -scans '" + (folder.Path() / "scans.txt").string() + "'";
    }
    command += " -outfile '" + (folder.Path() / "out.jpg").string() + "' '" + (folder.Path() / "in.ppm").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadFile(folder.Path() / "out.jpg");
}

// TIFF files by libtiff: `pages` directories of width x height, samples of `bits`, one strip
// each, compressed as asked; in separate planes, or raw YCbCr of 2 x 2 blocks (their bytes noise).
struct TiffLayout
{
    int pages = 1;
    bool separate = false;
    bool ycbcr = false;
    // Tiles of this size, where given, in place of the one strip.
    int tileWidth = 0, tileLength = 0;
    // An image description of this many bytes.
    std::size_t description = 0;
};
Bytes MakeTiff(int width, int height, int samples, int bits, int compression, TiffLayout layout = {})
{
    TestFolder folder;
    const std::string path = (folder.Path() / "out.tiff").string();
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    Noise noise;
    for (int page = 0; page < layout.pages; ++page)
    {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                     layout.ycbcr   ? PHOTOMETRIC_YCBCR
                     : samples >= 3 ? PHOTOMETRIC_RGB
                                    : PHOTOMETRIC_MINISBLACK);
        if (layout.ycbcr)
            TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
        if (compression == COMPRESSION_LZMA)
            TIFFSetField(tiff, TIFFTAG_LZMAPRESET, 1); // quick to write
        if (layout.tileWidth)
        {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, layout.tileWidth);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, layout.tileLength);
        }
        else
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
        if (samples == 4)
        {
            const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (layout.description)
            TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, std::string(layout.description, 'd').c_str());
        if (layout.tileWidth)
        {
            // Gradients, each tile its own: quick to write, even under the sanitizers.
            std::vector<std::uint8_t> tile(std::size_t(TIFFTileSize(tiff)));
            for (std::uint32_t index = 0; index < TIFFNumberOfTiles(tiff); ++index)
            {
                std::uint8_t* out = tile.data();
                for (std::size_t i = 0, size = tile.size(); i < size; ++i)
                    *out++ = std::uint8_t((i / 8 + index) / 2);
                TIFFWriteEncodedTile(tiff, index, tile.data(), tmsize_t(tile.size()));
            }
            TIFFWriteDirectory(tiff);
            continue;
        }
        if (layout.ycbcr)
        {
            std::vector<std::uint8_t> blocks(std::size_t(TIFFStripSize(tiff)));
            std::uint8_t* out = blocks.data();
            for (std::size_t i = 0, size = blocks.size(); i < size; ++i)
                *out++ = std::uint8_t(i / 48 + (noise() & 15));
            TIFFWriteEncodedStrip(tiff, 0, blocks.data(), tmsize_t(blocks.size()));
            TIFFWriteDirectory(tiff);
            continue;
        }
        const int planes = layout.separate ? samples : 1;
        const std::size_t rowBytes = std::size_t(width) * (layout.separate ? 1 : samples) * bits / 8;
        std::vector<std::uint8_t> row(rowBytes);
        for (int plane = 0; plane < planes; ++plane)
            for (int y = 0; y < height; ++y)
            {
                std::uint8_t* out = row.data();
                for (std::size_t x = 0; x < rowBytes; ++x)
                    *out++ = std::uint8_t((x / 8 + y) / 2 + (noise() & 15));
                TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), std::uint16_t(plane));
            }
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    return ReadFile(path);
}

// The forms of a JPEG stream of several scans, each in one strip of a TIFF of YCbCr 1 x 1: 97 scans
// (libtiff refuses a hundred), cjpeg's own progression, a sequential frame of one scan for each
// component. libjpeg holds the coefficients of the whole frame while it reads the scans.
enum class JpegScans
{
    NinetySeven,
    Progressive,
    ThreeSequential,
};

// A progression of 97 scans: the DC coefficients of the three components, then each component's AC
// coefficients two at a time.
std::string NinetySevenScans()
{
    std::string script = "0,1,2: 0-0, 0, 0;\n";
    for (int component = 0; component < 3; ++component)
        for (int first = 1; first <= 63; first += 2)
            script += std::to_string(component) + ": " + std::to_string(first) + "-" +
                      std::to_string(std::min(first + 1, 63)) + ", 0, 0;\n";
    return script;
}

Bytes JpegTiffStrip(JpegScans scans, int width, int height)
{
    const Bytes jpeg =
        scans == JpegScans::NinetySeven   ? Cjpeg(width, height, "-quality 90 -sample 1x1", NinetySevenScans())
        : scans == JpegScans::Progressive ? Cjpeg(width, height, "-quality 90 -sample 1x1 -progressive")
                                          : Cjpeg(width, height, "-quality 90 -sample 1x1", "0;\n1;\n2;\n");
    return TiffFilesTest::TiffOfJpegStrip(jpeg, std::uint32_t(width), std::uint32_t(height), 1);
}

// An uncompressed 16 x 16 grey TIFF of `entries` entries, those it needs and the rest of tags
// libtiff does not know, of values of `bytes` bytes in all.
Bytes TiffOfManyEntries(std::size_t entries, std::size_t bytes)
{
    using namespace TiffFilesTest;
    std::vector<Entry> all = {{256, kShort, {16}}, {257, kShort, {16}}, {258, kShort, {8}},
                              {259, kShort, {1}},  {262, kShort, {1}},  {273, kLong, {0}, 0},
                              {277, kShort, {1}},  {278, kShort, {16}}, {279, kLong, {256}}};
    // Each entry's value one block of the file, all of them the same block.
    const std::size_t unknown = entries - all.size();
    while (all.size() < entries)
        all.push_back({std::uint16_t(40000 + all.size()), kByte, {0}});
    Bytes file = TiffOfEntries(all, {Bytes(256, 0x80), Bytes(bytes / unknown + 1, 'v')});
    const std::size_t valueAt = file.size() - (bytes / unknown + 1);
    for (std::size_t i = entries - unknown; i < entries; ++i)
    {
        PutLe(file, 8 + 2 + 12 * i + 4, std::uint32_t(bytes / unknown + 1), 4);
        PutLe(file, 8 + 2 + 12 * i + 8, std::uint32_t(valueAt), 4);
    }
    return file;
}

// An uncompressed grey TIFF whose directory gives its width and its length twice: `first`, then
// `later` (libtiff reads the first and warns of the other).
Bytes TiffOfRepeatedSize(std::uint32_t first, std::uint32_t later)
{
    using namespace TiffFilesTest;
    Bytes pixels(std::size_t(first) * first);
    Noise noise;
    for (std::uint8_t& pixel : pixels)
        pixel = noise();
    return TiffOfEntries({{256, kLong, {first}},
                          {256, kLong, {later}},
                          {257, kLong, {first}},
                          {257, kLong, {later}},
                          {258, kShort, {8}},
                          {259, kShort, {1}},
                          {262, kShort, {1}},
                          {273, kLong, {0}, 0},
                          {277, kShort, {1}},
                          {278, kLong, {first}},
                          {279, kLong, {first * first}}},
                         {pixels});
}

void PutLe16(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    bytes[at] = std::uint8_t(value);
    bytes[at + 1] = std::uint8_t(value >> 8);
}
void PutLe32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    PutLe16(bytes, at, value & 0xFFFF);
    PutLe16(bytes, at + 2, value >> 16);
}

// An icon file of one PNG picture.
Bytes IconOfPng(const Bytes& png, int side)
{
    Bytes icon(6 + 16);
    PutLe16(icon, 2, 1);
    PutLe16(icon, 4, 1);
    icon[6] = icon[7] = side >= 256 ? 0 : std::uint8_t(side);
    PutLe16(icon, 6 + 4, 1);
    PutLe16(icon, 6 + 6, 32);
    PutLe32(icon, 6 + 8, std::uint32_t(png.size()));
    PutLe32(icon, 6 + 12, 22);
    icon.insert(icon.end(), png.begin(), png.end());
    return icon;
}

// A flat interlaced PNG of RGBA, `side` pixels a side, made in milliseconds: a pass's rows are all
// alike, so its data is a deflate block of rows, flushed, repeated (and the check over them all).
Bytes FlatInterlacedPng(int side)
{
    auto deflated = [](const Bytes& raw, int flush) {
        z_stream deflater{};
        deflateInit2(&deflater, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY); // no header of its own
        Bytes out(deflateBound(&deflater, uLong(raw.size())) + 16);
        deflater.next_in = const_cast<Bytef*>(raw.data());
        deflater.avail_in = uInt(raw.size());
        deflater.next_out = out.data();
        deflater.avail_out = uInt(out.size());
        deflate(&deflater, flush);
        out.resize(deflater.total_out);
        deflateEnd(&deflater);
        return out;
    };
    Bytes stream = {0x78, 0x01};
    uLong check = adler32(0, nullptr, 0);
    // Adam7 (the PNG standard, §8.2): each pass's first column and row, and its steps.
    const int left[7] = {0, 4, 0, 2, 0, 1, 0}, across[7] = {8, 8, 4, 4, 2, 2, 1};
    const int top[7] = {0, 0, 4, 0, 2, 0, 1}, down[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int pass = 0; pass < 7; ++pass)
    {
        const int width = (side - left[pass] + across[pass] - 1) / across[pass];
        const int height = (side - top[pass] + down[pass] - 1) / down[pass];
        Bytes row(1 + 4 * std::size_t(width)); // no filter, then the pixels
        for (std::size_t i = 1; i < row.size(); ++i)
            row[i] = std::uint8_t(0x30 * (i % 4) + 0x3F);
        const int perBlock = std::max(1, int((std::size_t(1) << 20) / row.size()));
        Bytes rows;
        for (int i = 0; i < std::min(perBlock, height); ++i)
            rows.insert(rows.end(), row.begin(), row.end());
        const Bytes block = deflated(rows, Z_FULL_FLUSH);
        for (int done = 0; done < height; done += perBlock)
        {
            const Bytes& some =
                height - done >= perBlock
                    ? block
                    : deflated(Bytes(rows.begin(), rows.begin() + std::ptrdiff_t((height - done) * row.size())),
                               Z_FULL_FLUSH);
            stream.insert(stream.end(), some.begin(), some.end());
        }
        for (int y = 0; y < height; ++y)
            check = adler32(check, row.data(), uInt(row.size()));
    }
    const Bytes last = deflated({}, Z_FINISH);
    stream.insert(stream.end(), last.begin(), last.end());
    PutBe32(stream, std::uint32_t(check));
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    PutBe32(header, std::uint32_t(side));
    PutBe32(header, std::uint32_t(side));
    header.insert(header.end(), {8, 6, 0, 0, 1});
    for (const Bytes& chunk : {PngChunk("IHDR", header), PngChunk("IDAT", stream), PngChunk("IEND", {})})
        png.insert(png.end(), chunk.begin(), chunk.end());
    return png;
}

ImageHeader::Header HeaderOf(const Bytes& bytes)
{
    ImageHeader::Header header;
    EXPECT_TRUE(ImageHeader::Read(bytes.data(), bytes.size(), &header));
    return header;
}

// A GIF's first frame is drawn as the decoding library draws it, whatever the frame's form: on the
// logical screen, transparent where the frame does not reach or carries the transparent index,
// interlaced rows in their places, the frame's own colour table before the global one, frames
// after the first left out.
TEST(GifDecode, FirstFramesAreDrawnAsTheDecodingLibraryDrawsThem)
{
    for (const GifFilesTest::GifForm& one : GifFilesTest::WholeGifForms())
    {
        SCOPED_TRACE(one.form);
        std::int32_t width = 0, height = 0;
        const std::vector<std::uint32_t> expected = LibraryPixels(one.file, "gif", &width, &height);
        ASSERT_FALSE(expected.empty());
        const ImageHeader::Header header = HeaderOf(one.file);
        EXPECT_EQ(header.width, width);
        EXPECT_EQ(header.height, height);
        DecodedImage image;
        ASSERT_EQ(DecodeImage(one.file.data(), one.file.size(), &image, DecodeLimits{}), DecodeOutcome::Decoded);
        EXPECT_EQ(Pixels(*image.bitmap), expected);
        EXPECT_TRUE(image.hasAlpha);
        EXPECT_TRUE(image.whole);
    }
}

// A GIF whose screen has no size, or with no colour table, is no picture, for the header as for the
// decoding library; the work of a frame far larger than its screen is the frame's.
TEST(GifDecode, TheHeaderJudgesAGifByWhatItsDecoderMakes)
{
    Bytes noScreen = MakeGif(16, 16, true, {{0, 0, 16, 16}});
    PutLe16(noScreen, 6, 0);
    for (const Bytes* file : {&noScreen})
    {
        std::int32_t width = 0, height = 0;
        EXPECT_TRUE(LibraryPixels(*file, "gif", &width, &height).empty());
        ImageHeader::Header header;
        EXPECT_FALSE(ImageHeader::Read(file->data(), file->size(), &header));
    }
    const Bytes tiny = MakeGif(1, 1, true, {{0, 0, 2048, 1024}});
    const ImageHeader::Header header = HeaderOf(tiny);
    EXPECT_EQ(header.width, 1);
    EXPECT_EQ(DecodeWorkPixels(header), 2048u * 1024u);
    EXPECT_LT(DecodeMemoryBytes(header), std::size_t(64) << 10) << "only the picture and a row are held";
}

// Each form stopped once it has run for a moment, and limited to a moment of the processor's time:
// its decode ends within a second of either, in processor time.
struct StopForm
{
    const char* form;
    Bytes file;
};

void ExpectStoppedAndLimitedWithinASecond(const std::vector<StopForm>& cases)
{
    constexpr double kWanted = 0.02, kWithin = 1.0;
    for (const StopForm& one : cases)
    {
        SCOPED_TRACE(one.form);
        // Stopped once it has run for a moment.
        DecodeLimits limits;
        const double start = ThreadSeconds();
        limits.stopRequested = [&] { return ThreadSeconds() - start >= kWanted; };
        DecodedImage image;
        DecodeOutcome outcome = DecodeImage(one.file.data(), one.file.size(), &image, limits);
        const double afterStop = ThreadSeconds() - start - kWanted;
        EXPECT_EQ(outcome, DecodeOutcome::Stopped) << "decoded before the stop: too small a picture to tell";
        EXPECT_LT(afterStop, kWithin) << "the decode ran on " << afterStop << " s after the stop was asked for";
        // Limited to a moment of the processor's time.
        DecodeLimits limited;
        limited.cpuTime = std::chrono::milliseconds(int(kWanted * 1000));
        const double limitedStart = ThreadSeconds();
        outcome = DecodeImage(one.file.data(), one.file.size(), &image, limited);
        const double afterLimit = ThreadSeconds() - limitedStart - kWanted;
        EXPECT_EQ(outcome, DecodeOutcome::OverCost);
        EXPECT_LT(afterLimit, kWithin) << "the decode ran on " << afterLimit << " s past its limit";
        std::printf("%s: on %.3f s after a stop, %.3f s past the limit\n", one.form, afterStop, afterLimit);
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
    ExpectStoppedAndLimitedWithinASecond({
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
    ExpectStoppedAndLimitedWithinASecond({
        {"TIFF of one LZW strip", MakeTiff(side, side, 3, 8, COMPRESSION_LZW)},
        {"TIFF of one PackBits strip", MakeTiff(side, side, 3, 8, COMPRESSION_PACKBITS)},
        {"16-bit TIFF of one deflate strip", MakeTiff(side, side, 4, 16, COMPRESSION_ADOBE_DEFLATE)},
        // Decoded by libtiff only whole, a tile or strip at a time, before they were read as
        // strips by rows: one call held the stop for seconds at the largest size.
        {"16-bit TIFF of one deflated tile", TiffOfZeroTiles(side, side, side, side)},
        {"TIFF of JPEG in separate planes", MakeTiff(side, side, 3, 8, COMPRESSION_JPEG, {.separate = true})},
        {"TIFF of raw YCbCr in one LZW strip", MakeTiff(side, side, 3, 8, COMPRESSION_LZW, {.ycbcr = true})},
        {"TIFF of one LZMA strip", MakeTiff(side, side, 3, 8, COMPRESSION_LZMA)},
        {"TIFF of one ZSTD strip", MakeTiff(side, side, 3, 8, COMPRESSION_ZSTD)},
        // Decoded only whole by libtiff's reading of it: one strip is one call.
        {"TIFF of the old JPEG compression, one strip",
         TiffOfOldJpeg(Cjpeg(side, side, "-quality 95"), std::uint32_t(side), std::uint32_t(side))},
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
    ExpectStoppedAndLimitedWithinASecond({
        {"TIFF of a JPEG strip of 97 scans", JpegTiffStrip(JpegScans::NinetySeven, width, height)},
        {"TIFF of a progressive JPEG strip", JpegTiffStrip(JpegScans::Progressive, width, height)},
        {"TIFF of a JPEG strip of three sequential scans", JpegTiffStrip(JpegScans::ThreeSequential, width, height)},
    });
}

// A TIFF's directory with a tag of 60 MB the decode has no use for (an image description): its
// header was read by libtiff reading every tag (1.1 to 3.5 s, on the network's thread), and every
// handle of the decode read it again (a handle for each plane, and for each plane of each tile: a
// picture of 16 tiles of four planes took 27.7 s of the processor, and one of 24 is refused at the
// processor limit of 30 s, where the loader drew it). The header is read in milliseconds of the processor, and the tiled picture decoded
// within the limit.
TEST(DecodeBounds, ATiffsHeaderAndDecodeReadNoTagTheyDoNotUse)
{
    constexpr std::size_t kTag = std::size_t(60) << 20;
    const struct
    {
        const char* form;
        Bytes file;
        std::size_t least = kTag; // the file's bytes at least: the tag's there
    } cases[] = {
        {"separate planes in strips",
         MakeTiff(2048, 2048, 4, 8, COMPRESSION_LZW, {.separate = true, .description = kTag})},
        {"separate planes in tiles",
         MakeTiff(6144, 4096, 4, 8, COMPRESSION_LZW,
                  {.separate = true, .tileWidth = 1024, .tileLength = 1040, .description = kTag})},
        {"16 x 16", MakeTiff(16, 16, 3, 8, COMPRESSION_LZW, {.description = kTag})},
        // As many entries as libtiff reads, each compared with every other for a tag given twice.
        {"16 x 16, of 4 096 entries", TiffOfManyEntries(4096, kTag), 0},
    };
    // A tag the decode reads of 60 MB (JPEG tables): libtiff would read it and copy it in the call
    // that opens the file, so it is refused before that, as no picture has such tables.
    const Bytes tables = TiffFilesTest::TiffOfJpegStripWithLargeTables(kTag);
    ImageHeader::Header header;
    const double start = ThreadSeconds();
    EXPECT_FALSE(ImageHeader::Read(tables.data(), tables.size(), &header));
    EXPECT_LT(ThreadSeconds() - start, 0.1);
    for (const auto& one : cases)
    {
        SCOPED_TRACE(one.form);
        ASSERT_GT(one.file.size(), one.least);
        ImageHeader::Header header;
        const double start = ThreadSeconds();
        ASSERT_TRUE(ImageHeader::Read(one.file.data(), one.file.size(), &header));
        const double headerSeconds = ThreadSeconds() - start;
        EXPECT_LT(headerSeconds, 0.1) << "the header took " << headerSeconds << " s of the processor";
        DecodeLimits limits;
        limits.cpuTime = 30s;
        DecodedImage image;
        const double decodeStart = ThreadSeconds();
        EXPECT_EQ(DecodeImage(one.file.data(), one.file.size(), &image, limits), DecodeOutcome::Decoded);
        std::printf("%s: the header %.4f s, the decode %.3f s of the processor\n", one.form, headerSeconds,
                    ThreadSeconds() - decodeStart);
    }
}

// A JPEG's header is read as libjpeg reads it: application and comment segments of length 0 or 1
// and stuffed zero bytes before the frame header are stepped over, and the picture is drawn as
// the same picture without them; a TIFF's width and length are the first its directory gives.
TEST(DecodeBounds, HeadersAreReadAsTheirDecodersReadThem)
{
    const Bytes jpeg = Saved(40, 24, false, "jpeg");
    DecodedImage plain;
    ASSERT_EQ(DecodeImage(jpeg.data(), jpeg.size(), &plain, DecodeLimits{}), DecodeOutcome::Decoded);
    const struct
    {
        const char* form;
        Bytes inserted;
    } jpegCases[] = {
        {"APP1 of length 0", {0xFF, 0xE1, 0x00, 0x00}},
        {"APP0 of length 1", {0xFF, 0xE0, 0x00, 0x01}},
        {"COM of length 0", {0xFF, 0xFE, 0x00, 0x00}},
        {"stuffed zero", {0xFF, 0x00}},
    };
    for (const auto& one : jpegCases)
    {
        SCOPED_TRACE(one.form);
        Bytes file(jpeg.begin(), jpeg.begin() + 2);
        file.insert(file.end(), one.inserted.begin(), one.inserted.end());
        file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
        std::int32_t width = 0, height = 0;
        ASSERT_FALSE(LibraryPixels(file, "jpeg", &width, &height).empty()) << "libjpeg draws it";
        const ImageHeader::Header header = HeaderOf(file);
        EXPECT_EQ(header.width, 40);
        DecodedImage image;
        ASSERT_EQ(DecodeImage(file.data(), file.size(), &image, DecodeLimits{}), DecodeOutcome::Decoded);
        EXPECT_EQ(Pixels(*image.bitmap), Pixels(*plain.bitmap));
    }
    // A reserved marker before the frame header: libjpeg fails, and so does the header.
    Bytes reserved(jpeg.begin(), jpeg.begin() + 2);
    reserved.insert(reserved.end(), {0xFF, 0x02, 0x00, 0x04, 0x00, 0x00});
    reserved.insert(reserved.end(), jpeg.begin() + 2, jpeg.end());
    std::int32_t width = 0, height = 0;
    EXPECT_TRUE(LibraryPixels(reserved, "jpeg", &width, &height).empty());
    ImageHeader::Header header;
    EXPECT_FALSE(ImageHeader::Read(reserved.data(), reserved.size(), &header));

    // Width and length given twice: the first counts, for the header as for libtiff.
    const Bytes tiff = TiffOfRepeatedSize(256, 16);
    EXPECT_EQ(HeaderOf(tiff).width, 256);
    EXPECT_EQ(HeaderOf(tiff).height, 256);
    DecodedImage image;
    ASSERT_EQ(DecodeImage(tiff.data(), tiff.size(), &image, DecodeLimits{}), DecodeOutcome::Decoded);
    EXPECT_EQ(image.bitmap->Width(), 256);
    const std::vector<std::uint32_t> expected = LibraryPixels(tiff, "tiff", &width, &height);
    EXPECT_EQ(width, 256);
    EXPECT_EQ(Pixels(*image.bitmap), expected);
}

// A progressive JPEG of 2 090 scans in a frame with a restart interval, with a reserved marker and
// a length after it early in its scans (libjpeg's resynchronisation steps over it): every scan is
// counted, and the picture refused at once; the walk no longer reads the marker as a segment and
// jumps over the scans its "length" spans. Without a restart interval libjpeg fails on the marker,
// and so does the walk.
TEST(DecodeBounds, AStrayMarkerInTheScansOfAFrameWithARestartIntervalHidesNoScans)
{
    int scans = 0;
    const std::string made = ProgressiveJpegTest::ProgressiveJpegOfManyScans(0x336699, 1920, 1080, &scans);
    ASSERT_EQ(scans, 2090);
    auto withMarker = [&](bool restartInterval) {
        std::string file = made;
        // The marker before the third scan, its "length" spanning the scans after it.
        std::size_t at = 0;
        for (int found = 0; found < 3; ++found)
            at = file.find("\xFF\xDA", at + 1);
        file.insert(at, std::string("\xFF\x02\x7F\xF0", 4));
        if (restartInterval)
            file.insert(2, std::string("\xFF\xDD\x00\x04\x01\x00", 6));
        return Bytes(file.begin(), file.end());
    };
    const Bytes restarted = withMarker(true), plain = withMarker(false);
    const JpegSegments::Walk walk = JpegSegments::WalkSegments(restarted.data(), restarted.size());
    EXPECT_EQ(walk.outcome, JpegSegments::Outcome::Ended);
    EXPECT_EQ(walk.scans, 2090u);
    EXPECT_EQ(JpegSegments::WalkSegments(plain.data(), plain.size()).outcome, JpegSegments::Outcome::Unreadable);
    DecodeLimits limits;
    limits.progressiveScans = kProgressiveScansLimit;
    limits.cpuTime = 30s;
    DecodedImage image;
    const double start = ThreadSeconds();
    EXPECT_EQ(DecodeImage(restarted.data(), restarted.size(), &image, limits), DecodeOutcome::OverScans);
    EXPECT_LT(ThreadSeconds() - start, 1.0) << "refused before decoding";
    EXPECT_EQ(DecodeImage(plain.data(), plain.size(), &image, limits), DecodeOutcome::NotDecodable);
}

// A PNG's long chunks libpng reads none of (text, chunks of our own), before the picture's data and
// after it, one or many, cost time in proportion to their length: each file is decoded, on a thread
// of its own as the client's decoding workers decode, in well under a second of the processor's
// time, with the decoding library's pixels, and is stopped within a second at its middle check.
// Given to libpng in the loader's pieces, such a chunk was joined piece by piece, all of it copied
// at each: a chunk of 30 MB, before the data or after it, ran past the 5 s limit here (4 to 5.5 s
// on the benchmark's thread). The chunks libpng reads (a palette) or refuses (a critical chunk of
// no type it knows) go on being read by it, as are CRCs, and a file that ends in a chunk.
TEST(DecodeBounds, LongPngChunksCostTimeInProportionToTheirLength)
{
    using CraftedPicturesTest::LongPngChunk;
    using CraftedPicturesTest::Png16x16With;
    const std::size_t whole = DecodeThresholds{}.pngWholeChunkFrom;
    const std::size_t kLong = 30000000;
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
    for (const auto& one : forms)
    {
        SCOPED_TRACE(one.form);
        std::int32_t width = 0, height = 0;
        const std::vector<std::uint32_t> expected = LibraryPixels(one.file, "png", &width, &height);
        // Decoded, and counted; then stopped at its middle check.
        DecodeOutcome outcome = DecodeOutcome::NotDecodable, stopped = DecodeOutcome::NotDecodable;
        DecodedImage image;
        double seconds = 0, afterStop = 0;
        int checks = 0;
        std::thread([&] {
            DecodeLimits limits;
            limits.cpuTime = 5s;
            limits.stopRequested = [&checks] {
                ++checks;
                return false;
            };
            const double start = ThreadSeconds();
            outcome = DecodeImage(one.file.data(), one.file.size(), &image, limits);
            seconds = ThreadSeconds() - start;
            int made = 0;
            double stopAt = 0;
            limits.stopRequested = [&, middle = checks / 2] {
                if (++made < middle)
                    return false;
                stopAt = ThreadSeconds();
                return true;
            };
            DecodedImage none;
            stopped = DecodeImage(one.file.data(), one.file.size(), &none, limits);
            afterStop = ThreadSeconds() - stopAt;
        }).join();
        EXPECT_EQ(outcome, expected.empty() ? DecodeOutcome::NotDecodable : DecodeOutcome::Decoded);
        if (image.bitmap)
        {
            EXPECT_EQ(Pixels(*image.bitmap), expected);
        }
        EXPECT_LT(seconds, 1.0) << "decoded in " << seconds << " s";
        EXPECT_GT(checks, int(one.file.size() >> 20)) << "a check at least every mebibyte";
        EXPECT_EQ(stopped, DecodeOutcome::Stopped);
        EXPECT_LT(afterStop, 1.0) << "the decode ran on " << afterStop << " s after the stop was asked for";
        std::printf("%s: decoded in %.3f s, %d checks; on %.6f s after a stop\n", one.form, seconds, checks, afterStop);
    }
}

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
};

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
            const std::size_t counted = DecodeMemoryBytes(HeaderOf(file));
            ReleaseFreedMemory(); // what making the file freed is not taken for the decode's
            const std::size_t before = Platform::Test::ResidentBytes("VmRSS");
            const bool reset = Platform::Test::ResetPeakResident();
            DecodedImage image;
            const bool decoded =
                DecodeImage(file.data(), file.size(), &image, DecodeLimits{}) == DecodeOutcome::Decoded;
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
