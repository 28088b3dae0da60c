#pragma once
// What the decoding bounds' tests share: pictures made by giflib, libtiff, the decoding library's
// savers and libjpeg-turbo's cjpeg, of every form whose decode once went past its bounds, and the
// decoding library's own pixels of a file to compare with.
//
// Include it after gtest.

#include "window/ImageDecoder.h"
#include "window/ImageHeader.h"

#include "platform/Bitmap.h"
#include "platform/NoiseTestSupport.h"
#include "platform/Sanitizers.h"
#include "platform/TestFolder.h"
#include "window/CraftedPicturesTestSupport.h"
#include "window/GifFilesTestSupport.h"
#include "window/TiffFilesTestSupport.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <tiffio.h>
#include <zlib.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace DecodeBoundsTest
{

using Bytes = std::vector<std::uint8_t>;
using MoxPlatform::Testing::TestFolder;
using namespace std::chrono_literals;
constexpr bool kAddressSanitizer = MOX_ADDRESS_SANITIZER == 1;
constexpr bool kThreadSanitizer = MOX_THREAD_SANITIZER == 1;

inline double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

using MoxPlatform::Testing::Noise;

// The decoding library's picture of the whole file in one write, premultiplied 0xAARRGGBB.
inline std::vector<std::uint32_t> LibraryPixels(const Bytes& bytes, const char* type, std::int32_t* width,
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

inline std::vector<std::uint32_t> Pixels(const Platform::Bitmap& bitmap)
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
inline Bytes Saved(int width, int height, bool alpha, const char* type, std::vector<const char*> keys = {},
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

inline Bytes ReadFile(const std::filesystem::path& path)
{
    return MoxPlatform::Testing::ReadWholeFile(path);
}

// A JPEG written by libjpeg-turbo's cjpeg from noise, with its options (a scan script, arithmetic
// coding).
inline Bytes Cjpeg(int width, int height, const std::string& options, const std::string& scanScript = "")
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
    // Gradients alone, without noise: a picture that compresses to little.
    bool smooth = false;
};
inline Bytes MakeTiff(int width, int height, int samples, int bits, int compression, TiffLayout layout = {})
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
                    *out++ = std::uint8_t((x / 8 + y) / 2 + (layout.smooth ? 0 : noise() & 15));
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
inline std::string NinetySevenScans()
{
    std::string script = "0,1,2: 0-0, 0, 0;\n";
    for (int component = 0; component < 3; ++component)
        for (int first = 1; first <= 63; first += 2)
            script += std::to_string(component) + ": " + std::to_string(first) + "-" +
                      std::to_string(std::min(first + 1, 63)) + ", 0, 0;\n";
    return script;
}

inline Bytes JpegTiffStrip(JpegScans scans, int width, int height)
{
    const Bytes jpeg =
        scans == JpegScans::NinetySeven   ? Cjpeg(width, height, "-quality 90 -sample 1x1", NinetySevenScans())
        : scans == JpegScans::Progressive ? Cjpeg(width, height, "-quality 90 -sample 1x1 -progressive")
                                          : Cjpeg(width, height, "-quality 90 -sample 1x1", "0;\n1;\n2;\n");
    return TiffFilesTest::TiffOfJpegStrip(jpeg, std::uint32_t(width), std::uint32_t(height), 1);
}

// An uncompressed 16 x 16 grey TIFF of `entries` entries, those it needs and the rest of tags
// libtiff does not know, of values of `bytes` bytes in all.
inline Bytes TiffOfManyEntries(std::size_t entries, std::size_t bytes)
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
inline Bytes TiffOfRepeatedSize(std::uint32_t first, std::uint32_t later)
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

inline void PutLe16(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    bytes[at] = std::uint8_t(value);
    bytes[at + 1] = std::uint8_t(value >> 8);
}
inline void PutLe32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    PutLe16(bytes, at, value & 0xFFFF);
    PutLe16(bytes, at + 2, value >> 16);
}

// An icon file of one PNG picture.
inline Bytes IconOfPng(const Bytes& png, int side)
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
inline Bytes FlatInterlacedPng(int side)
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

inline ImageHeader::Header HeaderOf(const Bytes& bytes, const DecodeThresholds& thresholds = {})
{
    ImageHeader::Header header;
    EXPECT_TRUE(ImageHeader::Read(bytes.data(), bytes.size(), &header, thresholds));
    return header;
}

} // namespace DecodeBoundsTest
