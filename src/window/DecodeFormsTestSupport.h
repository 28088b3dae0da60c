#pragma once
// The decoding tests' comparison with the decoding library's loaders: what a decode gave, ours
// and the loader's of the format, fed the file as the decode fed it before (in pieces; a GIF up to
// its first frame's end and the trailer, in one piece), compared bit for bit at the thresholds as
// they are and lowered; with the deterministic samples and the JPEG files by libjpeg's encoder that
// the tests of several formats write. Only tests include it.

#include "platform/Bitmap.h"
#include "platform/NoiseTestSupport.h"
#include "window/DecodeThresholds.h"
#include "window/GifFilesTestSupport.h"
#include "window/ImageDecoder.h"
#include "window/PixelRows.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

// libjpeg's header wants the standard library's FILE first.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace DecodeFormsTest
{

using Bytes = std::vector<std::uint8_t>;

// What a decode gave: nothing, or a picture with its facts.
struct Result
{
    bool decoded = false;
    std::int32_t width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    bool whole = false;
    bool hasAlpha = false;

    bool operator==(const Result&) const = default;
};

inline void PrintTo(const Result& result, std::ostream* out)
{
    *out << (result.decoded ? "decoded " : "not decoded ") << result.width << " x " << result.height
         << (result.whole ? " whole" : " not whole") << (result.hasAlpha ? " with alpha" : "");
}

inline bool PngInterlaced(const Bytes& bytes)
{
    return bytes.size() > 28 && bytes[28] == 1;
}

// The loader of the format, fed the file in pieces of `piece` bytes, as the decode fed it before:
// its picture made our bitmap as the decode made it (libtiff's alpha is premultiplied already, and
// only put in our order; the JPEG loader's CMYK pictures have an opaque alpha), and whether it
// reported every row while the bytes were written (an interlaced PNG: every one of its seven
// passes, each reported down to the last row).
inline Result LoaderResult(const Bytes& bytes, const char* type, std::size_t piece)
{
    struct Rows
    {
        bool closing = false;
        std::int64_t reported = 0;
        std::vector<int> ends; // where each report ended
    } rows;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
    g_signal_connect(loader, "area-updated",
                     G_CALLBACK(+[](GdkPixbufLoader*, gint, gint y, gint, gint height, gpointer data) {
                         Rows* rows = static_cast<Rows*>(data);
                         if (rows->closing)
                             return;
                         rows->reported += height;
                         rows->ends.push_back(y + height);
                     }),
                     &rows);
    bool written = true;
    for (std::size_t at = 0; at < bytes.size() && written; at += piece)
        written = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(piece, bytes.size() - at), nullptr);
    rows.closing = true;
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    Result result;
    if (written && closed && pixbuf)
    {
        result.decoded = true;
        result.width = gdk_pixbuf_get_width(pixbuf);
        result.height = gdk_pixbuf_get_height(pixbuf);
        const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
        result.hasAlpha = channels == 4;
        const std::uint8_t* pixels = gdk_pixbuf_read_pixels(pixbuf);
        std::vector<std::uint32_t> row(std::size_t(result.width));
        result.pixels.reserve(std::size_t(result.width) * std::size_t(result.height));
        for (std::int32_t y = 0; y < result.height; ++y)
        {
            const std::uint8_t* p = pixels + std::size_t(y) * stride;
            if (channels == 3)
                ConvertRgbRow(p, row.data(), row.size());
            else if (std::string(type) == "tiff")
                ConvertPremultipliedRgbaRow(p, row.data(), row.size());
            else
                PremultiplyRgbaRow(p, row.data(), row.size());
            result.pixels.insert(result.pixels.end(), row.begin(), row.end());
        }
        // A JPEG of several scans, a TIFF or a GIF is whole when it decodes; a JPEG of one scan when
        // it reported every row before its bytes ran out.
        result.whole = std::string(type) == "tiff" || std::string(type) == "gif" || rows.reported >= result.height;
        if (std::string(type) == "png" && PngInterlaced(bytes))
            result.whole = std::count(rows.ends.begin(), rows.ends.end(), result.height) >= 7;
    }
    g_object_unref(loader);
    return result;
}

inline Result OurResult(const Bytes& bytes, const DecodeThresholds& thresholds = {})
{
    DecodedImage image;
    Result result;
    DecodeLimits limits;
    limits.thresholds = thresholds;
    if (DecodeImage(bytes.data(), bytes.size(), &image, limits) != DecodeOutcome::Decoded)
        return result;
    result.decoded = true;
    result.width = image.bitmap->Width();
    result.height = image.bitmap->Height();
    result.pixels.reserve(std::size_t(result.width) * std::size_t(result.height));
    for (std::int32_t y = 0; y < result.height; ++y)
        result.pixels.insert(result.pixels.end(), image.bitmap->Row(y), image.bitmap->Row(y) + result.width);
    result.whole = image.whole;
    result.hasAlpha = image.hasAlpha;
    return result;
}

// The thresholds of the decode's paths lowered so far that these small files take the paths of the
// largest: bands of a few pixels, every TIFF strip or tile read a band of rows at a time (or whole
// and put in bands), libtiff's buffer made ahead, a strip's bytes read in many steps, every PNG
// chunk but IDAT that runs past a piece given to libpng whole.
inline DecodeThresholds Lowered()
{
    DecodeThresholds thresholds;
    thresholds.bandPixels = 64;
    thresholds.releaseConvertedFrom = 1024;
    thresholds.tiffInRowsFrom = 100;
    thresholds.tiffReadBufferFrom = 256;
    thresholds.tiffReadStep = 512;
    thresholds.pngWholeChunkFrom = 0;
    return thresholds;
}

// What the loader was given of a GIF: the file up to its first frame's end, then the trailer, in
// one write; nothing when the header found no first frame.
inline Bytes GifAsTheLoaderWasGivenIt(const Bytes& file)
{
    const std::size_t end = GifFilesTest::FirstFrameEnd(file);
    if (end == 0)
        return {};
    Bytes given(file.begin(), file.begin() + std::ptrdiff_t(end));
    given.push_back(0x3B);
    return given;
}

// Ours against the loader's, for a file of that loader's format. A JPEG of several scans decoded
// whole, whatever its pieces; the loader's picture is the same in pieces of every size.
inline void ExpectAsTheLoader(const Bytes& file, const char* type, bool mustDecode = true)
{
    const Result loader = std::string(type) == "gif"   ? LoaderResult(GifAsTheLoaderWasGivenIt(file), type, SIZE_MAX)
                          : std::string(type) == "png" ? LoaderResult(file, type, std::size_t(4) << 10)
                                                       : LoaderResult(file, type, std::size_t(16) << 10);
    if (mustDecode)
    {
        EXPECT_TRUE(loader.decoded) << "the loader decodes the form";
    }
    // A picture of over a million pixels takes the paths of large pictures at the thresholds as they
    // are; a smaller one also with them lowered.
    const bool large = std::int64_t(loader.width) * loader.height > DecodeThresholds{}.tiffInRowsFrom;
    for (const DecodeThresholds& thresholds : {DecodeThresholds{}, Lowered()})
    {
        if (large && thresholds.bandPixels == Lowered().bandPixels)
            continue;
        SCOPED_TRACE(thresholds.bandPixels == Lowered().bandPixels ? "thresholds lowered" : "thresholds as they are");
        const Result ours = OurResult(file, thresholds);
        EXPECT_EQ(ours.decoded, loader.decoded);
        EXPECT_EQ(ours.width, loader.width);
        EXPECT_EQ(ours.height, loader.height);
        EXPECT_EQ(ours.whole, loader.whole);
        EXPECT_EQ(ours.hasAlpha, loader.hasAlpha);
        if (ours.pixels != loader.pixels)
        {
            std::size_t differ = 0, first = SIZE_MAX;
            for (std::size_t i = 0; i < std::min(ours.pixels.size(), loader.pixels.size()); ++i)
                if (ours.pixels[i] != loader.pixels[i])
                {
                    ++differ;
                    first = std::min(first, i);
                }
            ADD_FAILURE() << differ << " pixels differ, the first at " << first;
        }
    }
}

// A deterministic picture of gradients and noise, `components` bytes a pixel.
inline std::vector<std::uint8_t> Samples(int width, int height, int components, int seed = 7)
{
    std::vector<std::uint8_t> samples(std::size_t(width) * height * components);
    std::uint32_t state = 12345u + std::uint32_t(seed);
    // In the samples' order, through a pointer: the tests' code is compiled unoptimised, where an
    // index a sample cost a call.
    std::uint8_t* next = samples.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
            {
                *next++ = std::uint8_t((x * (c + 2) + y * (3 - c % 3)) / 2 +
                                       ((MoxPlatform::Testing::NextNoise(state) >> 16) & 31) + c * 40);
            }
    return samples;
}

// JPEG files by libjpeg's encoder.
struct JpegForm
{
    const char* name;
    int width = 67, height = 45;
    J_COLOR_SPACE input = JCS_RGB; // 1, 3 or 4 samples: JCS_GRAYSCALE, JCS_RGB, JCS_CMYK
    J_COLOR_SPACE stored = JCS_YCbCr;
    std::vector<std::pair<int, int>> sampling = {}; // per component; empty: the encoder's own
    bool progressive = false;
    bool arithmetic = false;
    int adobeMarker = -1; // -1: as the encoder chooses for the colour space
    int restartRows = 0, restartBlocks = 0;
    bool icc = false;
    int exifOrientation = 0;
    std::vector<jpeg_scan_info> scans = {};
    int quality = 88;
};

inline Bytes EncodeJpeg(const JpegForm& form)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(form.width);
    cinfo.image_height = JDIMENSION(form.height);
    cinfo.input_components = form.input == JCS_GRAYSCALE ? 1 : form.input == JCS_CMYK ? 4 : 3;
    cinfo.in_color_space = form.input;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, form.stored);
    jpeg_set_quality(&cinfo, form.quality, TRUE);
    for (std::size_t i = 0; i < form.sampling.size() && int(i) < cinfo.num_components; ++i)
    {
        cinfo.comp_info[i].h_samp_factor = form.sampling[i].first;
        cinfo.comp_info[i].v_samp_factor = form.sampling[i].second;
    }
    if (form.adobeMarker >= 0)
        cinfo.write_Adobe_marker = form.adobeMarker != 0;
    cinfo.arith_code = form.arithmetic;
    cinfo.restart_in_rows = form.restartRows;
    cinfo.restart_interval = JDIMENSION(form.restartBlocks);
    if (form.progressive)
        jpeg_simple_progression(&cinfo);
    if (!form.scans.empty())
    {
        cinfo.scan_info = form.scans.data();
        cinfo.num_scans = int(form.scans.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    if (form.exifOrientation)
    {
        // A little-endian EXIF block of one entry, the orientation.
        const std::uint8_t exif[] = {'E', 'x',  'i', 'f', 0,
                                     0,   'I',  'I', 42,  0,
                                     8,   0,    0,   0,   1,
                                     0,   0x12, 1,   3,   0,
                                     1,   0,    0,   0,   std::uint8_t(form.exifOrientation),
                                     0,   0,    0,   0,   0,
                                     0,   0};
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif, sizeof exif);
    }
    if (form.icc)
    {
        std::vector<JOCTET> profile(70000); // over two segments
        for (std::size_t i = 0; i < profile.size(); ++i)
            profile[i] = JOCTET(i * 7);
        jpeg_write_icc_profile(&cinfo, profile.data(), unsigned(profile.size()));
    }
    const std::vector<std::uint8_t> samples = Samples(form.width, form.height, cinfo.input_components);
    while (cinfo.next_scanline < cinfo.image_height)
    {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() +
                                            std::size_t(cinfo.next_scanline) * form.width * cinfo.input_components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

} // namespace DecodeFormsTest
