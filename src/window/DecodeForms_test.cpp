// JPEG, TIFF and PNG files are decoded by libjpeg, libtiff and libpng with the decoding library's
// loaders' settings, and a GIF's first frame by our own reading of its codes: every form gives, bit
// for bit, what the loader gave (its picture, whether it decoded at all, whether it was whole,
// whether it had alpha), the loader fed the file as the decoder fed it before (in pieces; a GIF up
// to its first frame's end and the trailer, in one piece). Files are written here by libjpeg's,
// libtiff's, libpng's and giflib's encoders and by a GIF writer of our own, in every form the station
// may be sent, whole, cut short and damaged; and by the independent writers of the picture files
// every decoding test shares.

#include "window/ImageDecoder.h"

#include "platform/Bitmap.h"
#include "platform/TestFolder.h"
#include "window/GifFilesTestSupport.h"
#include "window/PictureFilesTestSupport.h"
#include "window/PixelRows.h"
#include "window/TiffFilesTestSupport.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace DecodeFormsTest
{

using Bytes = std::vector<std::uint8_t>;
using MoxPlatform::Testing::TestFolder;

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

void PrintTo(const Result& result, std::ostream* out)
{
    *out << (result.decoded ? "decoded " : "not decoded ") << result.width << " x " << result.height
         << (result.whole ? " whole" : " not whole") << (result.hasAlpha ? " with alpha" : "");
}

bool PngInterlaced(const Bytes& bytes)
{
    return bytes.size() > 28 && bytes[28] == 1;
}

// The loader of the format, fed the file in pieces of `piece` bytes, as the decode fed it before:
// its picture made our bitmap as the decode made it (libtiff's alpha is premultiplied already, and
// only put in our order; the JPEG loader's CMYK pictures have an opaque alpha), and whether it
// reported every row while the bytes were written (an interlaced PNG: every one of its seven
// passes, each reported down to the last row).
Result LoaderResult(const Bytes& bytes, const char* type, std::size_t piece)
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

Result OurResult(const Bytes& bytes, const DecodeThresholds& thresholds = {})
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
// and put in bands), libtiff's buffer made ahead, a strip's bytes read in many steps.
DecodeThresholds Lowered()
{
    DecodeThresholds thresholds;
    thresholds.bandPixels = 64;
    thresholds.releaseConvertedFrom = 1024;
    thresholds.tiffInRowsFrom = 100;
    thresholds.tiffReadBufferFrom = 256;
    thresholds.tiffReadStep = 512;
    return thresholds;
}

// What the loader was given of a GIF: the file up to its first frame's end, then the trailer, in
// one write; nothing when the header found no first frame.
Bytes GifAsTheLoaderWasGivenIt(const Bytes& file)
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
void ExpectAsTheLoader(const Bytes& file, const char* type, bool mustDecode = true)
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
std::vector<std::uint8_t> Samples(int width, int height, int components, int seed = 7)
{
    std::vector<std::uint8_t> samples(std::size_t(width) * height * components);
    std::uint32_t state = 12345u + std::uint32_t(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
            {
                state = state * 1103515245u + 12345u;
                samples[(std::size_t(y) * width + x) * components + c] =
                    std::uint8_t((x * (c + 2) + y * (3 - c % 3)) / 2 + ((state >> 16) & 31) + c * 40);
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

Bytes EncodeJpeg(const JpegForm& form)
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

std::vector<JpegForm> JpegForms()
{
    const std::vector<jpeg_scan_info> sequentialScans = {
        {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    const std::vector<jpeg_scan_info> twoAndOne = {{2, {0, 1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    std::vector<JpegForm> forms;
    auto add = [&](JpegForm form) { forms.push_back(std::move(form)); };
    add({.name = "baseline 4:2:0"});
    add({.name = "baseline 4:2:0 of even size", .width = 64, .height = 48});
    add({.name = "baseline 4:2:2", .sampling = {{2, 1}, {1, 1}, {1, 1}}});
    add({.name = "baseline 4:4:4", .sampling = {{1, 1}, {1, 1}, {1, 1}}});
    add({.name = "baseline 4:1:1", .sampling = {{4, 1}, {1, 1}, {1, 1}}});
    add({.name = "baseline 4:4:0", .sampling = {{1, 2}, {1, 1}, {1, 1}}});
    add({.name = "grey", .input = JCS_GRAYSCALE, .stored = JCS_GRAYSCALE});
    add({.name = "RGB stored as RGB", .stored = JCS_RGB});
    add({.name = "RGB stored as RGB without Adobe marker", .stored = JCS_RGB, .adobeMarker = 0});
    add({.name = "CMYK with Adobe marker", .input = JCS_CMYK, .stored = JCS_CMYK});
    add({.name = "CMYK without Adobe marker", .input = JCS_CMYK, .stored = JCS_CMYK, .adobeMarker = 0});
    add({.name = "YCCK with Adobe marker", .input = JCS_CMYK, .stored = JCS_YCCK});
    add({.name = "YCCK without Adobe marker", .input = JCS_CMYK, .stored = JCS_YCCK, .adobeMarker = 0});
    add({.name = "progressive 4:2:0", .progressive = true});
    add({.name = "progressive 4:4:4", .sampling = {{1, 1}, {1, 1}, {1, 1}}, .progressive = true});
    add({.name = "progressive 4:2:2", .sampling = {{2, 1}, {1, 1}, {1, 1}}, .progressive = true});
    add({.name = "progressive grey", .input = JCS_GRAYSCALE, .stored = JCS_GRAYSCALE, .progressive = true});
    add({.name = "progressive CMYK", .input = JCS_CMYK, .stored = JCS_CMYK, .progressive = true});
    add({.name = "progressive with restarts", .progressive = true, .restartRows = 1});
    add({.name = "restart every row", .restartRows = 1});
    add({.name = "restart every 3 blocks", .restartBlocks = 3});
    add({.name = "sequential of three scans", .scans = sequentialScans});
    add({.name = "sequential of two scans", .scans = twoAndOne});
    add({.name = "EXIF orientation 6, not applied", .exifOrientation = 6});
    add({.name = "ICC over two segments", .icc = true});
    add({.name = "quality 100", .quality = 100});
    add({.name = "quality 5", .quality = 5});
    add({.name = "one pixel", .width = 1, .height = 1});
    add({.name = "one row", .width = 301, .height = 1});
    add({.name = "one column", .width = 1, .height = 97});
    add({.name = "large 4:2:0", .width = 1203, .height = 707});
    add({.name = "large progressive", .width = 1203, .height = 707, .progressive = true});
    return forms;
}

// Every JPEG form, whole, gives the loader's picture.
TEST(DecodeForms, EveryJpegFormGivesTheLoadersPixels)
{
    for (const JpegForm& form : JpegForms())
    {
        SCOPED_TRACE(form.name);
        ExpectAsTheLoader(EncodeJpeg(form), "jpeg");
    }
}

// The file with its frame header saying 1 x 1: a single pixel whose block carries more than its
// DC coefficient, which no encoder writes (it fills a block of one pixel with that pixel).
Bytes OfOnePixel(Bytes file)
{
    for (std::size_t at = 2; at + 9 < file.size(); ++at)
        if (file[at] == 0xFF && file[at + 1] == 0xC0)
        {
            file[at + 5] = file[at + 7] = 0;
            file[at + 6] = file[at + 8] = 1;
            break;
        }
    return file;
}

// Cut short, damaged or followed by other bytes: decoded, made up or refused as the loader did. A
// frame of one scan cut short gives the rows that came and libjpeg's made-up rows after them, the
// last bytes the decoder had not yet taken set aside; a frame of several scans cut short is no
// picture. Pictures smaller than a block or a row of blocks among them, and of a single pixel,
// which the loader decoded at libjpeg's smallest scale (a block's DC coefficient alone: a pixel
// cut short in its block is grey, not what the bits that came make of it).
TEST(DecodeForms, JpegFilesCutShortOrDamagedGiveWhatTheLoaderGave)
{
    const struct
    {
        const char* name;
        Bytes whole;
    } bases[] = {
        {"baseline", EncodeJpeg({.name = "", .width = 301, .height = 203})},
        {"baseline with restarts", EncodeJpeg({.name = "", .width = 301, .height = 203, .restartRows = 2})},
        {"grey",
         EncodeJpeg({.name = "", .width = 301, .height = 203, .input = JCS_GRAYSCALE, .stored = JCS_GRAYSCALE})},
        {"CMYK", EncodeJpeg({.name = "", .width = 301, .height = 203, .input = JCS_CMYK, .stored = JCS_CMYK})},
        {"progressive", EncodeJpeg({.name = "", .width = 301, .height = 203, .progressive = true})},
        {"sequential of three scans",
         EncodeJpeg({.name = "",
                     .width = 301,
                     .height = 203,
                     .scans = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}}})},
        {"one pixel", EncodeJpeg({.name = "", .width = 1, .height = 1})},
        {"one pixel, grey",
         EncodeJpeg({.name = "", .width = 1, .height = 1, .input = JCS_GRAYSCALE, .stored = JCS_GRAYSCALE})},
        {"one pixel, 4:4:4", EncodeJpeg({.name = "", .width = 1, .height = 1, .sampling = {{1, 1}, {1, 1}, {1, 1}}})},
        {"one pixel, progressive", EncodeJpeg({.name = "", .width = 1, .height = 1, .progressive = true})},
        {"one pixel whose block carries detail", OfOnePixel(EncodeJpeg({.name = "", .width = 8, .height = 8}))},
        {"two pixels", EncodeJpeg({.name = "", .width = 2, .height = 1})},
        {"one row", EncodeJpeg({.name = "", .width = 301, .height = 1})},
        {"one column", EncodeJpeg({.name = "", .width = 1, .height = 97})},
        {"smaller than a block", EncodeJpeg({.name = "", .width = 7, .height = 5})},
        {"smaller than a block of 4:2:0 blocks", EncodeJpeg({.name = "", .width = 13, .height = 11})},
    };
    for (const auto& base : bases)
    {
        const Bytes& whole = base.whole;
        const std::size_t size = whole.size();
        auto cut = [&](std::size_t keep) { return Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(keep)); };
        Bytes damaged = whole, zeroed = whole, withEnd = whole, twoEnds = whole;
        for (std::size_t i = size / 3; i < size / 3 + 40; ++i)
            damaged[i] ^= 0x5A;
        std::fill(zeroed.begin() + std::ptrdiff_t(size / 2), zeroed.end() - 2, 0);
        const char after[] = "bytes after the end";
        withEnd.insert(withEnd.end(), after, after + sizeof after);
        twoEnds.insert(twoEnds.end(), whole.begin(), whole.end());
        const struct
        {
            const char* name;
            Bytes file;
        } cases[] = {
            {"cut at a third", cut(size / 3)},          {"cut at nine tenths", cut(size * 9 / 10)},
            {"without its end marker", cut(size - 2)},  {"without its last 9 bytes", cut(size - 9)},
            {"cut in the end marker", cut(size - 1)},   {"damaged in its scans", damaged},
            {"zeros in its second half", zeroed},       {"bytes after the end", withEnd},
            {"another picture after the end", twoEnds}, {"whole", whole},
        };
        for (const auto& one : cases)
        {
            SCOPED_TRACE(std::string(base.name) + ", " + one.name);
            ExpectAsTheLoader(one.file, "jpeg", false);
        }
    }
}

// An arithmetic-coded JPEG, which the loader drew only when it came in one piece (libjpeg's
// arithmetic decoder cannot wait for more bytes: "Suspension not allowed here"), is drawn as
// libjpeg's own djpeg draws it, and as the loader drew it in one piece; cut short, it is refused.
TEST(DecodeForms, AnArithmeticCodedJpegIsDrawnAsLibjpegDrawsIt)
{
    for (const JpegForm& form :
         {JpegForm{.name = "sequential, small", .width = 97, .height = 61, .arithmetic = true},
          JpegForm{.name = "progressive, small", .width = 97, .height = 61, .progressive = true, .arithmetic = true},
          JpegForm{.name = "sequential", .width = 601, .height = 401, .arithmetic = true},
          JpegForm{.name = "progressive", .width = 601, .height = 401, .progressive = true, .arithmetic = true}})
    {
        SCOPED_TRACE(form.name);
        const Bytes file = EncodeJpeg(form);
        TestFolder folder;
        {
            std::ofstream(folder.Path() / "in.jpg", std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        }
        const std::string command = "/usr/bin/djpeg -ppm -outfile '" + (folder.Path() / "out.ppm").string() + "' '" +
                                    (folder.Path() / "in.jpg").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream ppm(folder.Path() / "out.ppm", std::ios::binary);
        std::string magic;
        int width = 0, height = 0, most = 0;
        ppm >> magic >> width >> height >> most;
        ppm.get();
        const std::vector<char> rgb{std::istreambuf_iterator<char>(ppm), {}};
        ASSERT_EQ(rgb.size(), std::size_t(width) * height * 3);
        std::vector<std::uint32_t> expected;
        for (std::size_t i = 0; i < rgb.size(); i += 3)
            expected.push_back(0xFF000000u | std::uint32_t(std::uint8_t(rgb[i])) << 16 |
                               std::uint32_t(std::uint8_t(rgb[i + 1])) << 8 | std::uint8_t(rgb[i + 2]));
        const Result ours = OurResult(file);
        ASSERT_TRUE(ours.decoded);
        EXPECT_EQ(ours.pixels, expected);
        EXPECT_TRUE(ours.whole);
        const Result loader = LoaderResult(file, "jpeg", std::size_t(16) << 10);
        if (file.size() <= (std::size_t(16) << 10))
        {
            EXPECT_EQ(ours, loader);
        }
        else
        {
            EXPECT_FALSE(loader.decoded);
        }
        const Bytes cut(file.begin(), file.begin() + std::ptrdiff_t(file.size() / 2));
        EXPECT_FALSE(OurResult(cut).decoded);
    }
}

// TIFF files by libtiff's encoder.
struct TiffForm
{
    const char* name;
    int width = 61, height = 43;
    int samples = 3, bits = 8;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    int rowsPerStrip = 0;              // 0: one strip
    int tileWidth = 0, tileLength = 0; // tiles: the strips made tiles by libtiff's tiffcp
    int extra = -1;                    // the extra sample's kind, where there is one
    int orientation = 0;
    int predictor = 0;
    bool bigEndian = false;
    int pages = 1;
    int subAcross = 0, subDown = 0; // raw YCbCr of that subsampling, its blocks written as they are
    bool jpegRgb = false;           // JPEG of RGB samples (else YCbCr, converted by the JPEG library)
};

Bytes EncodeTiff(const TiffForm& form)
{
    TestFolder folder;
    const std::string path = (folder.Path() / "out.tiff").string();
    TIFF* tiff = TIFFOpen(path.c_str(), form.bigEndian ? "wb" : "wl");
    for (int page = 0; page < form.pages; ++page)
    {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, form.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, form.height);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, form.samples);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, form.bits);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, form.planar);
        // Strips to be made tiles are written uncompressed: tiffcp compresses the tiles.
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, form.tileWidth ? COMPRESSION_NONE : form.compression);
        if (form.compression == COMPRESSION_JPEG && !form.jpegRgb && !form.tileWidth)
        {
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        else if (form.subAcross)
        {
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, form.subAcross, form.subDown);
        }
        else
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, form.photometric);
        if (form.compression == COMPRESSION_JPEG && !form.tileWidth)
            TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 85);
        if (form.photometric == PHOTOMETRIC_PALETTE)
        {
            std::vector<std::uint16_t> red(std::size_t(1) << form.bits), green(red.size()), blue(red.size());
            for (std::size_t i = 0; i < red.size(); ++i)
            {
                red[i] = std::uint16_t(i * 2731u);
                green[i] = std::uint16_t(65535 - i * 977u);
                blue[i] = std::uint16_t(i * 40503u);
            }
            TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
        }
        if (form.extra >= 0)
        {
            const std::uint16_t extra = std::uint16_t(form.extra);
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (form.photometric == PHOTOMETRIC_SEPARATED)
            TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
        if (form.orientation)
            TIFFSetField(tiff, TIFFTAG_ORIENTATION, form.orientation);
        if (form.predictor)
            TIFFSetField(tiff, TIFFTAG_PREDICTOR, form.predictor);
        const bool separate = form.planar == PLANARCONFIG_SEPARATE;
        const int perPixel = separate ? 1 : form.samples;
        const std::size_t rowBytes = (std::size_t(form.width) * perPixel * form.bits + 7) / 8;
        const std::vector<std::uint8_t> samples = Samples(int(rowBytes), form.height * form.samples, 1, page);
        auto row = [&](int y, int sample) {
            return const_cast<std::uint8_t*>(samples.data() + (std::size_t(sample) * form.height + y) * rowBytes);
        };
        const int planes = separate ? form.samples : 1;
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, form.rowsPerStrip ? form.rowsPerStrip : form.height);
        if (form.subAcross || form.compression == COMPRESSION_JBIG)
        {
            // Raw YCbCr is written as blocks, a strip at a time, as is JBIG (which has no rows).
            const std::uint32_t stripRows = std::uint32_t(form.rowsPerStrip ? form.rowsPerStrip : form.height);
            for (std::uint32_t strip = 0; strip < TIFFNumberOfStrips(tiff); ++strip)
            {
                const std::uint32_t rows = std::min(stripRows, std::uint32_t(form.height) - strip * stripRows);
                const tmsize_t bytes = TIFFVStripSize(tiff, rows);
                const std::vector<std::uint8_t> blocks = Samples(int(bytes), 1, 1, int(strip) + page);
                TIFFWriteEncodedStrip(tiff, strip, const_cast<std::uint8_t*>(blocks.data()), bytes);
            }
        }
        else
            for (int plane = 0; plane < planes; ++plane)
                for (int y = 0; y < form.height; ++y)
                    TIFFWriteScanline(tiff, row(y, plane), std::uint32_t(y), std::uint16_t(plane));
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    if (form.tileWidth)
    {
        const std::string tiled = (folder.Path() / "tiled.tiff").string();
        const char* compression = form.compression == COMPRESSION_LZW             ? "lzw"
                                  : form.compression == COMPRESSION_ADOBE_DEFLATE ? "zip"
                                  : form.compression == COMPRESSION_PACKBITS      ? "packbits"
                                  : form.compression == COMPRESSION_LZMA          ? "lzma"
                                  : form.compression == COMPRESSION_ZSTD          ? "zstd"
                                  : form.compression == COMPRESSION_WEBP          ? "webp:100"
                                  : form.compression == COMPRESSION_JPEG          ? "jpeg"
                                  : form.compression == COMPRESSION_CCITTFAX4     ? "g4"
                                                                                  : "none";
        const std::string command = "/usr/bin/tiffcp -c " + std::string(compression) + " -t -w " +
                                    std::to_string(form.tileWidth) + " -l " + std::to_string(form.tileLength) + " '" +
                                    path + "' '" + tiled + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(tiled, std::ios::binary);
        return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::ifstream in(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<TiffForm> TiffForms()
{
    std::vector<TiffForm> forms;
    auto add = [&](TiffForm form) { forms.push_back(std::move(form)); };
    add({.name = "8-bit RGB"});
    add({.name = "8-bit RGB, big-endian", .bigEndian = true});
    add({.name = "8-bit RGBA, unassociated alpha", .samples = 4, .extra = EXTRASAMPLE_UNASSALPHA});
    add({.name = "8-bit RGBA, associated alpha", .samples = 4, .extra = EXTRASAMPLE_ASSOCALPHA});
    add({.name = "8-bit RGB and an unspecified extra sample", .samples = 4, .extra = EXTRASAMPLE_UNSPECIFIED});
    add({.name = "16-bit RGB", .bits = 16});
    add({.name = "16-bit RGB, big-endian", .bits = 16, .bigEndian = true});
    add({.name = "16-bit RGBA", .samples = 4, .bits = 16, .extra = EXTRASAMPLE_UNASSALPHA});
    add({.name = "8-bit palette", .samples = 1, .photometric = PHOTOMETRIC_PALETTE});
    add({.name = "4-bit palette", .samples = 1, .bits = 4, .photometric = PHOTOMETRIC_PALETTE});
    add({.name = "8-bit grey", .samples = 1, .photometric = PHOTOMETRIC_MINISBLACK});
    add({.name = "8-bit grey, min-is-white", .samples = 1, .photometric = PHOTOMETRIC_MINISWHITE});
    add({.name = "16-bit grey", .samples = 1, .bits = 16, .photometric = PHOTOMETRIC_MINISBLACK});
    add({.name = "1-bit bilevel", .samples = 1, .bits = 1, .photometric = PHOTOMETRIC_MINISWHITE});
    add({.name = "grey and alpha",
         .samples = 2,
         .photometric = PHOTOMETRIC_MINISBLACK,
         .extra = EXTRASAMPLE_UNASSALPHA});
    add({.name = "CMYK", .samples = 4, .photometric = PHOTOMETRIC_SEPARATED});
    add({.name = "separate planes RGB", .planar = PLANARCONFIG_SEPARATE});
    add({.name = "separate planes RGBA",
         .samples = 4,
         .planar = PLANARCONFIG_SEPARATE,
         .extra = EXTRASAMPLE_UNASSALPHA});
    add({.name = "separate planes RGB, LZW", .planar = PLANARCONFIG_SEPARATE, .compression = COMPRESSION_LZW});
    add({.name = "tiled, LZW",
         .width = 100,
         .height = 70,
         .compression = COMPRESSION_LZW,
         .tileWidth = 32,
         .tileLength = 16});
    add({.name = "tiled, PackBits",
         .width = 100,
         .height = 70,
         .compression = COMPRESSION_PACKBITS,
         .tileWidth = 32,
         .tileLength = 16});
    add({.name = "tiled, separate planes, deflate",
         .width = 100,
         .height = 70,
         .planar = PLANARCONFIG_SEPARATE,
         .compression = COMPRESSION_ADOBE_DEFLATE,
         .tileWidth = 32,
         .tileLength = 16});
    add({.name = "tiled, large tiles, LZW",
         .width = 1100,
         .height = 1000,
         .compression = COMPRESSION_LZW,
         .tileWidth = 512,
         .tileLength = 512});
    add({.name = "tiled, oriented bottom-right",
         .width = 100,
         .height = 70,
         .compression = COMPRESSION_LZW,
         .tileWidth = 32,
         .tileLength = 16,
         .orientation = ORIENTATION_BOTRIGHT});
    add({.name = "LZW", .compression = COMPRESSION_LZW});
    add({.name = "LZW, strips of 5 rows", .compression = COMPRESSION_LZW, .rowsPerStrip = 5});
    add({.name = "LZW with differencing", .compression = COMPRESSION_LZW, .predictor = 2});
    add({.name = "deflate", .compression = COMPRESSION_ADOBE_DEFLATE});
    add({.name = "old deflate", .compression = COMPRESSION_DEFLATE});
    add({.name = "PackBits", .compression = COMPRESSION_PACKBITS});
    add({.name = "JPEG", .width = 64, .height = 48, .compression = COMPRESSION_JPEG, .rowsPerStrip = 16});
    add({.name = "JPEG, one strip", .width = 61, .height = 43, .compression = COMPRESSION_JPEG});
    add({.name = "three pages", .compression = COMPRESSION_LZW, .pages = 3});
    for (int orientation = 1; orientation <= 8; ++orientation)
    {
        static const char* names[] = {"",
                                      "orientation 1",
                                      "orientation 2",
                                      "orientation 3",
                                      "orientation 4",
                                      "orientation 5",
                                      "orientation 6",
                                      "orientation 7",
                                      "orientation 8"};
        add({.name = names[orientation], .rowsPerStrip = 7, .orientation = orientation});
    }
    // Strips of more than a million pixels: read a band of rows at a time where the compression
    // allows.
    const int wide = 1100, tall = 1000;
    add({.name = "large strip, LZW", .width = wide, .height = tall, .compression = COMPRESSION_LZW});
    add({.name = "large strip, LZW with differencing",
         .width = wide,
         .height = tall,
         .compression = COMPRESSION_LZW,
         .predictor = 2});
    add({.name = "large strip, 16-bit RGBA deflate",
         .width = wide,
         .height = tall,
         .samples = 4,
         .bits = 16,
         .compression = COMPRESSION_ADOBE_DEFLATE,
         .extra = EXTRASAMPLE_UNASSALPHA});
    add({.name = "large strip, grey min-is-white deflate",
         .width = wide,
         .height = tall,
         .samples = 1,
         .photometric = PHOTOMETRIC_MINISWHITE,
         .compression = COMPRESSION_ADOBE_DEFLATE});
    add({.name = "large strip, palette LZW",
         .width = wide,
         .height = tall,
         .samples = 1,
         .photometric = PHOTOMETRIC_PALETTE,
         .compression = COMPRESSION_LZW});
    add({.name = "large strip, JPEG", .width = 1104, .height = 1008, .compression = COMPRESSION_JPEG});
    add({.name = "large strip, PackBits", .width = wide, .height = tall, .compression = COMPRESSION_PACKBITS});
    add({.name = "large strip, uncompressed", .width = wide, .height = tall});
    add({.name = "large strips, uncompressed, two of them", .width = wide, .height = tall, .rowsPerStrip = 500});
    add({.name = "large strips, separate planes RGBA LZW",
         .width = wide,
         .height = tall,
         .samples = 4,
         .planar = PLANARCONFIG_SEPARATE,
         .compression = COMPRESSION_LZW,
         .extra = EXTRASAMPLE_ASSOCALPHA});
    add({.name = "large strips, separate planes, grey and alpha",
         .width = wide,
         .height = tall,
         .samples = 2,
         .photometric = PHOTOMETRIC_MINISBLACK,
         .planar = PLANARCONFIG_SEPARATE,
         .compression = COMPRESSION_ADOBE_DEFLATE,
         .extra = EXTRASAMPLE_UNASSALPHA});
    for (int orientation : {ORIENTATION_TOPRIGHT, ORIENTATION_BOTRIGHT, ORIENTATION_BOTLEFT, ORIENTATION_LEFTBOT})
        add({.name = "large strip, LZW, oriented",
             .width = wide,
             .height = tall,
             .compression = COMPRESSION_LZW,
             .orientation = orientation});
    return forms;
}

// Every compression libtiff decodes and the layouts read in bands or whole: small, and of over a
// million pixels.
std::vector<TiffForm> TiffFormsOfEveryCompressionAndLayout()
{
    std::vector<TiffForm> forms;
    auto add = [&](TiffForm form) { forms.push_back(std::move(form)); };
    const int wide = 1100, tall = 1000;
    // Every compression, small and in strips of over a million pixels: read by rows where its rows
    // decoded one after another are the strip decoded at once, else whole.
    const struct
    {
        const char* name;
        std::uint16_t compression;
        int samples, bits;
        std::uint16_t photometric;
    } compressions[] = {
        {"LZMA", COMPRESSION_LZMA, 3, 8, PHOTOMETRIC_RGB},
        {"ZSTD", COMPRESSION_ZSTD, 3, 8, PHOTOMETRIC_RGB},
        {"WebP", COMPRESSION_WEBP, 3, 8, PHOTOMETRIC_RGB},
        {"LERC", COMPRESSION_LERC, 3, 8, PHOTOMETRIC_RGB},
        {"PixarLog", COMPRESSION_PIXARLOG, 3, 8, PHOTOMETRIC_RGB},
        {"JBIG", COMPRESSION_JBIG, 1, 1, PHOTOMETRIC_MINISBLACK},
        {"CCITT G4", COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISWHITE},
        {"CCITT G3", COMPRESSION_CCITTFAX3, 1, 1, PHOTOMETRIC_MINISWHITE},
        {"CCITT modified Huffman", COMPRESSION_CCITTRLE, 1, 1, PHOTOMETRIC_MINISWHITE},
    };
    for (const auto& one : compressions)
        for (const bool large : {false, true})
            add({.name = one.name,
                 .width = large ? wide : 61,
                 .height = large ? tall : 43,
                 .samples = one.samples,
                 .bits = one.bits,
                 .photometric = one.photometric,
                 .compression = one.compression});
    // Raw YCbCr, upsampled by libtiff's RGBA interface: read by rows where a block's rows are whole
    // rows as libtiff reads them (2 x 2, 2 x 1, 1 x 2); not 4 x 4 where a row of blocks is 18 bytes
    // a block over 4 rows and the blocks are odd in number.
    for (const auto& [across, down] : std::vector<std::pair<int, int>>{{2, 2}, {2, 1}, {1, 2}, {4, 4}})
        for (const bool large : {false, true})
            add({.name = "raw YCbCr",
                 .width = large ? 1100 - (across == 4 ? 4 : 0) : 57,
                 .height = large ? tall : 44,
                 .compression = std::uint16_t(large ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_LZW),
                 .subAcross = across,
                 .subDown = down});
    add({.name = "raw YCbCr 4 x 4, the image ending inside a block",
         .width = 57,
         .height = 43,
         .compression = COMPRESSION_LZW,
         .subAcross = 4,
         .subDown = 4});
    for (const bool large : {false, true})
        add({.name = "JPEG, separate planes",
             .width = large ? 1104 : 64,
             .height = large ? 1008 : 48,
             .planar = PLANARCONFIG_SEPARATE,
             .compression = COMPRESSION_JPEG,
             .jpegRgb = true});
    // Tiles of over a million pixels: each read a band of rows at a time as a strip of its own, or
    // whole; of a tile larger than the picture, only the rows the picture needs.
    const int tileWidth = 1040, tileLength = 1024;
    for (const std::uint16_t compression :
         {COMPRESSION_ADOBE_DEFLATE, COMPRESSION_LZMA, COMPRESSION_PACKBITS, COMPRESSION_JPEG, COMPRESSION_WEBP})
        add({.name = "large tiles",
             .width = 1500,
             .height = 1100,
             .compression = compression,
             .tileWidth = tileWidth,
             .tileLength = tileLength});
    add({.name = "large tiles, separate planes RGBA",
         .width = 1500,
         .height = 1100,
         .samples = 4,
         .planar = PLANARCONFIG_SEPARATE,
         .compression = COMPRESSION_ADOBE_DEFLATE,
         .tileWidth = tileWidth,
         .tileLength = tileLength,
         .extra = EXTRASAMPLE_UNASSALPHA});
    add({.name = "large tiles, oriented bottom-right",
         .width = 1500,
         .height = 1100,
         .compression = COMPRESSION_LZW,
         .tileWidth = tileWidth,
         .tileLength = tileLength,
         .orientation = ORIENTATION_BOTRIGHT});
    for (const std::uint16_t compression : {COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PACKBITS})
        add({.name = "a tile far larger than its picture",
             .width = 100,
             .height = 70,
             .compression = compression,
             .tileWidth = 2048,
             .tileLength = 1024});
    return forms;
}

TEST(DecodeForms, EveryTiffFormGivesTheLoadersPixels)
{
    for (const TiffForm& form : TiffForms())
    {
        SCOPED_TRACE(std::string(form.name) + " " + std::to_string(form.orientation));
        ExpectAsTheLoader(EncodeTiff(form), "tiff");
    }
}

TEST(DecodeForms, EveryTiffCompressionAndLayoutGivesTheLoadersPixels)
{
    for (const TiffForm& form : TiffFormsOfEveryCompressionAndLayout())
    {
        SCOPED_TRACE(std::string(form.name) + " " + std::to_string(form.compression) + " " +
                     std::to_string(form.width) + " x " + std::to_string(form.height));
        ExpectAsTheLoader(EncodeTiff(form), "tiff");
    }
}

// A directory whose entries have types and counts libtiff's writer never gives them, but which
// libtiff reads: the header is libtiff's own reading of the directory, so each is drawn as the
// loader drew it (the header read by hand refused them).
TEST(DecodeForms, TiffTagsOfEveryTypeAndCountLibtiffReadsGiveTheLoadersPixels)
{
    using namespace TiffFilesTest;
    const int width = 61, height = 43;
    auto picture = [&](int samples) { return Samples(width * samples, height, 1); };
    // An uncompressed picture of one strip, its entries as given after the size.
    auto file = [&](int samples, std::vector<Entry> entries) {
        std::vector<Entry> all = {{256, kShort, {width}}, {257, kShort, {height}}};
        all.insert(all.end(), entries.begin(), entries.end());
        all.push_back({273, kLong, {0}, 0});
        all.push_back({279, kLong, {std::uint32_t(width * height * samples)}});
        return TiffOfEntries(all, {picture(samples)});
    };
    const Entry rgb = {262, kShort, {PHOTOMETRIC_RGB}}, three = {277, kShort, {3}}, none = {259, kShort, {1}},
                bits = {258, kShort, {8, 8, 8}}, strip = {278, kShort, {height}};
    const struct
    {
        const char* name;
        Bytes file;
    } cases[] = {
        {"bits per sample as BYTE", file(3, {{258, kByte, {8, 8, 8}}, none, rgb, three, strip})},
        {"bits per sample as LONG of count 3", file(3, {{258, kLong, {8, 8, 8}}, none, rgb, three, strip})},
        {"bits per sample as LONG of count 4",
         file(4, {{258, kLong, {8, 8, 8, 8}}, none, rgb, {277, kShort, {4}}, strip, {338, kShort, {2}}})},
        {"samples per pixel as BYTE", file(3, {bits, none, rgb, {277, kByte, {3}}, strip})},
        {"compression as BYTE", file(3, {bits, {259, kByte, {1}}, rgb, three, strip})},
        {"compression per sample, of count 3", file(3, {bits, {259, kShort, {1, 1, 1}}, rgb, three, strip})},
        {"compression per sample, of count 2", file(2, {{258, kShort, {8, 8}},
                                                        {259, kShort, {1, 1}},
                                                        {262, kShort, {PHOTOMETRIC_MINISBLACK}},
                                                        {277, kShort, {2}},
                                                        strip,
                                                        {338, kShort, {2}}})},
        {"rows per strip as BYTE", file(3, {bits, none, rgb, three, {278, kByte, {height}}})},
        {"width as BYTE", TiffOfEntries({{256, kByte, {width}},
                                         {257, kShort, {height}},
                                         bits,
                                         none,
                                         rgb,
                                         {273, kLong, {0}, 0},
                                         three,
                                         strip,
                                         {279, kLong, {width * height * 3}}},
                                        {picture(3)})},
    };
    for (const auto& one : cases)
    {
        SCOPED_TRACE(one.name);
        ExpectAsTheLoader(one.file, "tiff");
    }
}

// The old JPEG compression, its JPEG stream in the strip whole, or its tables and frame in the
// stream the directory points at and its scan in the strip: drawn as the loader drew it, also where
// the strip is over a mebibyte (libtiff asserts against the buffer made for such a strip, which
// the decoder may never make for this compression: the station ended).
TEST(DecodeForms, TheOldJpegCompressionGivesTheLoadersPixels)
{
    using namespace TiffFilesTest;
    struct Size
    {
        int width, height, quality;
    };
    for (const Size size : {Size{61, 43, 88}, Size{1600, 1200, 98}})
    {
        const int width = size.width, height = size.height, quality = size.quality;
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const Bytes jpeg = EncodeJpeg({.name = "", .width = width, .height = height, .quality = quality});
        // Where the scan's data begins: after the start-of-scan segment.
        std::size_t scan = 2;
        while (scan + 4 <= jpeg.size() && !(jpeg[scan] == 0xFF && jpeg[scan + 1] == 0xDA))
            scan += 2 + (std::size_t(jpeg[scan + 2]) << 8 | jpeg[scan + 3]);
        ASSERT_LT(scan + 4, jpeg.size());
        scan += 2 + (std::size_t(jpeg[scan + 2]) << 8 | jpeg[scan + 3]);
        auto ojpeg = [&](std::vector<Entry> more, const std::vector<Bytes>& blocks, std::uint32_t stripBytes) {
            std::vector<Entry> entries = OldJpegEntries(std::uint32_t(width), std::uint32_t(height), stripBytes);
            entries.insert(entries.end(), more.begin(), more.end());
            return TiffOfEntries(entries, blocks);
        };
        const Bytes whole = ojpeg({}, {jpeg}, std::uint32_t(jpeg.size()));
        const Bytes split = ojpeg({{513, kLong, {0}, 1}, {514, kLong, {std::uint32_t(scan)}}},
                                  {Bytes(jpeg.begin() + std::ptrdiff_t(scan), jpeg.end()),
                                   Bytes(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(scan))},
                                  std::uint32_t(jpeg.size() - scan));
        if (width > 1000)
        {
            ASSERT_GT(jpeg.size(), std::size_t(1) << 20) << "a strip over a mebibyte";
        }
        for (const Bytes* one : {&whole, &split})
            ExpectAsTheLoader(*one, "tiff");
    }
}

// Cut short or damaged, a TIFF fails or decodes as the loader's did: a strip that cannot be read or
// decoded fails the picture.
TEST(DecodeForms, TiffFilesCutShortOrDamagedGiveWhatTheLoaderGave)
{
    const TiffForm bases[] = {
        {.name = "LZW in strips", .width = 300, .height = 200, .compression = COMPRESSION_LZW, .rowsPerStrip = 16},
        {.name = "large LZW strip", .width = 1100, .height = 1000, .compression = COMPRESSION_LZW},
        {.name = "large deflate strip", .width = 1100, .height = 1000, .compression = COMPRESSION_ADOBE_DEFLATE},
        {.name = "uncompressed", .width = 300, .height = 200},
        {.name = "tiled",
         .width = 300,
         .height = 200,
         .compression = COMPRESSION_LZW,
         .tileWidth = 64,
         .tileLength = 64},
        {.name = "fax tiles",
         .width = 300,
         .height = 200,
         .samples = 1,
         .bits = 1,
         .photometric = PHOTOMETRIC_MINISWHITE,
         .compression = COMPRESSION_CCITTFAX4,
         .tileWidth = 64,
         .tileLength = 64},
        {.name = "a fax strip",
         .width = 300,
         .height = 200,
         .samples = 1,
         .bits = 1,
         .photometric = PHOTOMETRIC_MINISWHITE,
         .compression = COMPRESSION_CCITTFAX3},
    };
    for (const TiffForm& base : bases)
    {
        const Bytes whole = EncodeTiff(base);
        // libtiff writes the directory after the strips: cut the strips, keep the directory.
        const std::uint32_t directory = std::uint32_t(whole[4] | whole[5] << 8 | whole[6] << 16 | whole[7] << 24);
        Bytes damaged = whole, cutEnd(whole.begin(), whole.end() - 1);
        for (std::size_t i = directory / 2; i < directory / 2 + 64; ++i)
            damaged[i] ^= 0xA5;
        Bytes zeroed = whole;
        std::fill(zeroed.begin() + directory / 3, zeroed.begin() + directory * 2 / 3, 0);
        const struct
        {
            const char* name;
            Bytes file;
        } cases[] = {{"damaged in its strips", damaged}, {"zeros in its strips", zeroed}, {"cut by a byte", cutEnd}};
        for (const auto& one : cases)
        {
            SCOPED_TRACE(std::string(base.name) + ", " + one.name);
            ExpectAsTheLoader(one.file, "tiff", false);
        }
    }
    // Uncompressed strips whose byte counts the directory gets wrong: libtiff reads the first
    // strip's bytes as the directory counts them and decodes its rows from them, but each other
    // strip's rows straight from where it starts, whatever its count.
    using namespace TiffFilesTest;
    const int width = 12, height = 8, rowBytes = width * 3;
    const Bytes pixels = Samples(rowBytes, height, 1);
    auto strips = [&](std::vector<std::uint32_t> counts) {
        return TiffOfEntries({{256, kShort, {width}},
                              {257, kShort, {height}},
                              {258, kShort, {8, 8, 8}},
                              {259, kShort, {COMPRESSION_NONE}},
                              {262, kShort, {PHOTOMETRIC_RGB}},
                              {273, kLong, {0, 0}, 0},
                              {277, kShort, {3}},
                              {278, kShort, {height / 2}},
                              {279, kLong, counts}},
                             {Bytes(pixels.begin(), pixels.begin() + pixels.size() / 2),
                              Bytes(pixels.begin() + pixels.size() / 2, pixels.end())});
    };
    const std::uint32_t half = rowBytes * height / 2;
    const struct
    {
        const char* name;
        Bytes file;
    } counts[] = {
        {"the second strip's count of no bytes", strips({half, 0})},
        {"the second strip's count past the file", strips({half, 100000})},
        {"the first strip's count short of its rows", strips({half - 1, half})},
        {"the first strip's count of no bytes", strips({0, half})},
        {"the first strip's count past the file", strips({half + 100000, half})},
    };
    for (const auto& one : counts)
    {
        SCOPED_TRACE(one.name);
        ExpectAsTheLoader(one.file, "tiff", false);
    }
}

// PNG files by libpng's writer, with chunks of our own after the header chunk.
struct PngForm
{
    const char* name;
    int width = 61, height = 43;
    int colourType = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool interlaced = false;
    bool transparency = false; // a tRNS chunk that pixels of the picture match
    int paletteColours = 0;    // 0: as many as the depth allows
    bool flat = false;         // one colour: the picture compresses to almost nothing
    std::vector<std::pair<std::string, Bytes>> chunks = {};
    std::vector<std::pair<std::string, Bytes>> chunksAfterData = {}; // before IEND
};

Bytes Chunk(const std::string& type, const Bytes& data)
{
    Bytes chunk;
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(std::uint8_t(data.size() >> shift));
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uLong crc = crc32(0, chunk.data() + 4, uInt(chunk.size() - 4));
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(std::uint8_t(crc >> shift));
    return chunk;
}

Bytes EncodePng(const PngForm& form)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes out;
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            Bytes* bytes = static_cast<Bytes*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(form.width), png_uint_32(form.height), form.depth, form.colourType,
                 form.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    const int channels = form.colourType == PNG_COLOR_TYPE_GRAY         ? 1
                         : form.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                         : form.colourType == PNG_COLOR_TYPE_RGB        ? 3
                         : form.colourType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                                        : 1;
    const bool palette = form.colourType == PNG_COLOR_TYPE_PALETTE;
    const int range =
        palette ? (form.paletteColours ? form.paletteColours : 1 << form.depth) : 1 << std::min(form.depth, 8);
    // A sample: pixels along diagonals share their colour, so a tRNS colour matches many of them.
    auto value = [&](int x, int y, int c) {
        return form.flat ? (palette ? range - 1 : range / 3) : (x * 3 + y * 5 + c * 11 + (x * y) / 9) % range;
    };
    if (palette)
    {
        std::vector<png_color> colours(static_cast<std::size_t>(range));
        for (int i = 0; i < range; ++i)
            colours[std::size_t(i)] = png_color{png_byte(i * 7), png_byte(255 - i * 3), png_byte(i * 13 + 5)};
        png_set_PLTE(png, info, colours.data(), range);
    }
    std::vector<png_byte> alphas(static_cast<std::size_t>(range));
    png_color_16 colour{};
    if (form.transparency)
    {
        for (int i = 0; i < range; ++i)
            alphas[std::size_t(i)] = png_byte(i * 37);
        const int scale = form.depth == 16 ? 257 : 1;
        colour.gray = png_uint_16(value(0, 0, 0) * scale);
        colour.red = png_uint_16(value(0, 0, 0) * scale);
        colour.green = png_uint_16(value(0, 0, 1) * scale);
        colour.blue = png_uint_16(value(0, 0, 2) * scale);
        png_set_tRNS(png, info, alphas.data(), palette ? std::min(range, 100) : 0, &colour);
    }
    png_write_info(png, info);
    const std::size_t rowBytes = (std::size_t(form.width) * channels * form.depth + 7) / 8;
    std::vector<png_byte> image(rowBytes * std::size_t(form.height));
    for (int y = 0; y < form.height; ++y)
    {
        png_byte* row = &image[std::size_t(y) * rowBytes];
        for (int x = 0; x < form.width; ++x)
            for (int c = 0; c < channels; ++c)
            {
                const int v = value(x, y, c), at = x * channels + c;
                if (form.depth == 16)
                {
                    // The low byte varies too: the loader keeps the high one.
                    row[2 * at] = png_byte(v);
                    row[2 * at + 1] = png_byte(x * 7 + y);
                }
                else if (form.depth == 8)
                    row[at] = png_byte(v);
                else
                {
                    const int bit = at * form.depth;
                    row[bit / 8] |= png_byte(v << (8 - form.depth - bit % 8));
                }
            }
    }
    std::vector<png_bytep> rows(std::size_t(form.height));
    for (int y = 0; y < form.height; ++y)
        rows[std::size_t(y)] = &image[std::size_t(y) * rowBytes];
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The chunks of our own, after the signature and IHDR, and before IEND.
    auto joined = [](const std::vector<std::pair<std::string, Bytes>>& chunks) {
        Bytes bytes;
        for (const auto& [type, data] : chunks)
        {
            const Bytes chunk = Chunk(type, data);
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        }
        return bytes;
    };
    const Bytes after = joined(form.chunksAfterData), extra = joined(form.chunks);
    out.insert(out.end() - 12, after.begin(), after.end());
    out.insert(out.begin() + 33, extra.begin(), extra.end());
    return out;
}

// Where the chunk of that type starts in the file (its length), or 0.
std::size_t ChunkAt(const Bytes& file, const char* type)
{
    for (std::size_t at = 8; at + 12 <= file.size();)
    {
        if (std::memcmp(&file[at + 4], type, 4) == 0)
            return at;
        const std::size_t length = std::size_t(file[at]) << 24 | std::size_t(file[at + 1]) << 16 |
                                   std::size_t(file[at + 2]) << 8 | file[at + 3];
        at += 12 + length;
    }
    return 0;
}

std::vector<PngForm> PngForms()
{
    const Bytes gamma = {0, 0, 0xB1, 0x8F}, gammaOne = {0, 1, 0x86, 0xA0}, intent = {0};
    Bytes icc = {'p', 'r', 'o', 'f', 'i', 'l', 'e', 0, 0};
    {
        // A profile of 200 bytes of no meaning, deflated: libpng checks it and drops it.
        Bytes profile(200);
        for (std::size_t i = 0; i < profile.size(); ++i)
            profile[i] = std::uint8_t(i * 3);
        profile[3] = 200;
        uLongf length = compressBound(uLong(profile.size()));
        Bytes deflated(length);
        compress(deflated.data(), &length, profile.data(), uLong(profile.size()));
        icc.insert(icc.end(), deflated.begin(), deflated.begin() + std::ptrdiff_t(length));
    }
    const Bytes chromaticities = {0, 0, 0x7A, 0x26, 0, 0, 0x80, 0x84, 0, 0, 0xFA, 0,    0, 0, 0x80, 0xE8,
                                  0, 0, 0x75, 0x30, 0, 0, 0xEA, 0x60, 0, 0, 0x3A, 0x98, 0, 0, 0x17, 0x6F};
    std::vector<PngForm> forms;
    auto add = [&](PngForm form) { forms.push_back(std::move(form)); };
    for (int depth : {1, 2, 4, 8, 16})
        add({.name = "grey", .colourType = PNG_COLOR_TYPE_GRAY, .depth = depth});
    for (int depth : {1, 2, 4, 8})
        add({.name = "palette", .colourType = PNG_COLOR_TYPE_PALETTE, .depth = depth});
    for (int depth : {8, 16})
    {
        add({.name = "grey and alpha", .colourType = PNG_COLOR_TYPE_GRAY_ALPHA, .depth = depth});
        add({.name = "RGB", .colourType = PNG_COLOR_TYPE_RGB, .depth = depth});
        add({.name = "RGBA", .colourType = PNG_COLOR_TYPE_RGB_ALPHA, .depth = depth});
        add({.name = "grey with tRNS", .colourType = PNG_COLOR_TYPE_GRAY, .depth = depth, .transparency = true});
        add({.name = "RGB with tRNS", .colourType = PNG_COLOR_TYPE_RGB, .depth = depth, .transparency = true});
    }
    add({.name = "2-bit grey with tRNS", .colourType = PNG_COLOR_TYPE_GRAY, .depth = 2, .transparency = true});
    add({.name = "4-bit palette with tRNS", .colourType = PNG_COLOR_TYPE_PALETTE, .depth = 4, .transparency = true});
    add({.name = "8-bit palette of 200 with tRNS of 100",
         .colourType = PNG_COLOR_TYPE_PALETTE,
         .transparency = true,
         .paletteColours = 200});
    add({.name = "8-bit palette of 20", .colourType = PNG_COLOR_TYPE_PALETTE, .paletteColours = 20});
    for (PngForm form : std::vector<PngForm>(forms))
    {
        form.interlaced = true;
        add(form);
    }
    add({.name = "gAMA 0.45455", .chunks = {{"gAMA", gamma}}});
    add({.name = "gAMA 1.0 and cHRM", .chunks = {{"gAMA", gammaOne}, {"cHRM", chromaticities}}});
    add({.name = "sRGB", .chunks = {{"sRGB", intent}}});
    add({.name = "iCCP", .chunks = {{"iCCP", icc}}});
    add({.name = "RGBA with gAMA and sRGB",
         .colourType = PNG_COLOR_TYPE_RGB_ALPHA,
         .chunks = {{"gAMA", gamma}, {"sRGB", intent}}});
    add({.name = "one pixel", .width = 1, .height = 1});
    add({.name = "one row", .width = 301, .height = 1});
    add({.name = "one column", .width = 1, .height = 97, .interlaced = true});
    add({.name = "large", .width = 1100, .height = 1000});
    add({.name = "large RGBA, interlaced",
         .width = 1100,
         .height = 1000,
         .colourType = PNG_COLOR_TYPE_RGB_ALPHA,
         .interlaced = true});
    add({.name = "flat, interlaced: its passes in one piece",
         .width = 300,
         .height = 200,
         .interlaced = true,
         .flat = true});
    add({.name = "large flat palette",
         .width = 2000,
         .height = 1500,
         .colourType = PNG_COLOR_TYPE_PALETTE,
         .flat = true});
    // The chunks libpng now skips unread, which it read before: none changes the picture, and none
    // refuses it or lets it through where it did not.
    const Bytes text = {'T', 'i', 't', 'l', 'e', 0, 'a', 'b', 'c'};
    Bytes compressedText = {'T', 'i', 't', 'l', 'e', 0, 0},
          internationalText = {'T', 'i', 't', 'l', 'e', 0, 1, 0, 'e', 'n', 0, 0};
    {
        const Bytes words(5000, 'w');
        uLongf length = compressBound(uLong(words.size()));
        Bytes deflated(length);
        compress(deflated.data(), &length, words.data(), uLong(words.size()));
        compressedText.insert(compressedText.end(), deflated.begin(), deflated.begin() + std::ptrdiff_t(length));
        internationalText.insert(internationalText.end(), deflated.begin(), deflated.begin() + std::ptrdiff_t(length));
    }
    Bytes badlyCompressed = compressedText;
    badlyCompressed.back() ^= 0xFF;
    const Bytes time = {0x07, 0xE8, 1, 2, 3, 4, 5}, physical = {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1};
    const Bytes background = {0, 0x10, 0, 0x20, 0, 0x30}, significant = {5, 6, 7};
    const Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    const Bytes suggested = {'s', 'p', 0, 8, 1, 2, 3, 4, 0, 1};
    add({.name = "text, compressed and international text, before the data",
         .chunks = {{"tEXt", text}, {"zTXt", compressedText}, {"iTXt", internationalText}}});
    add({.name = "text, compressed and international text, after the data",
         .interlaced = true,
         .chunksAfterData = {{"tEXt", text}, {"zTXt", compressedText}, {"iTXt", internationalText}}});
    add({.name = "compressed text that does not inflate", .chunks = {{"zTXt", badlyCompressed}}});
    add({.name = "text without its keyword's end", .chunks = {{"tEXt", Bytes(90, 'k')}}});
    add({.name = "bKGD, pHYs, tIME, sBIT, eXIf and sPLT",
         .chunks = {{"bKGD", background},
                    {"pHYs", physical},
                    {"tIME", time},
                    {"sBIT", significant},
                    {"eXIf", exif},
                    {"sPLT", suggested}}});
    add({.name = "bKGD of the wrong length, twice", .chunks = {{"bKGD", {1}}, {"bKGD", {1}}}});
    add({.name = "hIST before PLTE",
         .colourType = PNG_COLOR_TYPE_PALETTE,
         .depth = 2,
         .chunks = {{"hIST", {0, 1, 0, 2, 0, 3, 0, 4}}}});
    add({.name = "a chunk of our own", .chunks = {{"prVt", Bytes(300, 7)}}});
    add({.name = "tIME after the data", .chunksAfterData = {{"tIME", time}}});
    return forms;
}

// Every PNG form gives, bit for bit, the loader's picture, alpha and wholeness: every colour type
// and depth, tRNS, interlaced, and the colour chunks the loader applies none of.
TEST(DecodeForms, EveryPngFormGivesTheLoadersPixels)
{
    for (const PngForm& form : PngForms())
    {
        SCOPED_TRACE(std::string(form.name) + ", " + std::to_string(form.depth) + " bits" +
                     (form.interlaced ? ", interlaced" : ""));
        ExpectAsTheLoader(EncodePng(form), "png");
    }
}

// Cut short, damaged or with CRC errors, a PNG gives what the loader gave: the rows that came and
// the fill colour after them (whole only where every row came, an interlaced one only where the
// seven passes were reported to its last row), or no picture where libpng reported an error.
TEST(DecodeForms, PngFilesCutShortOrDamagedGiveWhatTheLoaderGave)
{
    const PngForm bases[] = {
        {.name = "RGB", .width = 301, .height = 203},
        {.name = "RGBA, interlaced",
         .width = 301,
         .height = 203,
         .colourType = PNG_COLOR_TYPE_RGB_ALPHA,
         .interlaced = true},
        {.name = "4-bit palette with tRNS, interlaced",
         .width = 301,
         .height = 203,
         .colourType = PNG_COLOR_TYPE_PALETTE,
         .depth = 4,
         .interlaced = true,
         .transparency = true},
        {.name = "16-bit grey", .width = 301, .height = 203, .colourType = PNG_COLOR_TYPE_GRAY, .depth = 16},
        {.name = "large RGB", .width = 1100, .height = 1000, .chunks = {{"gAMA", {0, 0, 0xB1, 0x8F}}}},
        {.name = "RGB with text",
         .width = 301,
         .height = 203,
         .chunks = {{"tEXt", {'T', 'i', 't', 'l', 'e', 0, 'a'}}},
         .chunksAfterData = {{"zTXt", {'C', 0, 0, 0x78, 0x9C, 0x4B, 0x04, 0, 0, 0x62, 0, 0x62}}}},
    };
    for (const PngForm& base : bases)
    {
        const Bytes whole = EncodePng(base);
        const std::size_t size = whole.size();
        auto cut = [&](std::size_t keep) { return Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(keep)); };
        auto badCrc = [&](const char* type) {
            Bytes file = whole;
            const std::size_t at = ChunkAt(file, type);
            EXPECT_NE(at, 0u) << type;
            const std::size_t length = std::size_t(file[at]) << 24 | std::size_t(file[at + 1]) << 16 |
                                       std::size_t(file[at + 2]) << 8 | file[at + 3];
            file[at + 8 + length] ^= 0x01;
            return file;
        };
        Bytes damaged = whole, afterEnd = whole;
        const std::size_t data = ChunkAt(whole, "IDAT") + 8;
        for (std::size_t i = data + (size - data) / 2; i < data + (size - data) / 2 + 16; ++i)
            damaged[i] ^= 0x5A;
        const char after[] = "bytes after the end";
        afterEnd.insert(afterEnd.end(), after, after + sizeof after);
        std::vector<std::pair<std::string, Bytes>> cases = {
            {"cut in IHDR", cut(20)},
            {"cut before its data", cut(data - 8)},
            {"cut at a tenth", cut(size / 10)},
            {"cut at a third", cut(size / 3)},
            {"cut at two thirds", cut(size * 2 / 3)},
            {"without IEND", cut(size - 12)},
            {"cut in IEND's CRC", cut(size - 1)},
            {"CRC error in IHDR", badCrc("IHDR")},
            {"CRC error in IDAT", badCrc("IDAT")},
            {"CRC error in IEND", badCrc("IEND")},
            {"damaged data", damaged},
            {"bytes after the end", afterEnd},
        };
        if (ChunkAt(whole, "gAMA"))
            cases.emplace_back("CRC error in gAMA", badCrc("gAMA"));
        if (ChunkAt(whole, "tEXt"))
            cases.emplace_back("CRC error in tEXt", badCrc("tEXt"));
        if (ChunkAt(whole, "tRNS"))
            cases.emplace_back("CRC error in tRNS", badCrc("tRNS"));
        for (const auto& [name, file] : cases)
        {
            SCOPED_TRACE(std::string(base.name) + ", " + name);
            ExpectAsTheLoader(file, "png", false);
        }
    }
}

// The picture's compressed data: its IDAT chunks' bytes, joined.
Bytes PngStream(const Bytes& file)
{
    Bytes stream;
    for (std::size_t at = 8; at + 12 <= file.size();)
    {
        const std::size_t length = std::size_t(file[at]) << 24 | std::size_t(file[at + 1]) << 16 |
                                   std::size_t(file[at + 2]) << 8 | file[at + 3];
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
            stream.insert(stream.end(), file.begin() + std::ptrdiff_t(at + 8),
                          file.begin() + std::ptrdiff_t(at + 8 + length));
        at += 12 + length;
    }
    return stream;
}

// The picture's compressed data made to fail its check (the Adler-32 that ends zlib's stream);
// with `badFilter`, the last row's filter is also one that does not exist (libpng refuses the
// picture if it reaches that row).
Bytes StreamFailingItsCheck(const Bytes& file, bool badFilter)
{
    const Bytes stream = PngStream(file);
    Bytes failing = stream;
    if (!badFilter)
    {
        failing.back() ^= 0x01;
        return failing;
    }
    const int width = int(file[16]) << 24 | int(file[17]) << 16 | int(file[18]) << 8 | file[19];
    const int height = int(file[20]) << 24 | int(file[21]) << 16 | int(file[22]) << 8 | file[23];
    const int channels = file[25] == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
    // Rows of a filter byte and the row's bytes, of each of the seven passes at most.
    Bytes raw(std::size_t(width * channels + 1) * std::size_t(height) + 7 * std::size_t(height));
    uLongf length = uLongf(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &length, stream.data(), uLong(stream.size())), Z_OK);
    raw.resize(length);
    // The last row (the last pass of an interlaced picture has whole rows too).
    raw[raw.size() - std::size_t(width * channels) - 1] = 5;
    length = compressBound(uLong(raw.size()));
    failing.resize(length);
    compress2(failing.data(), &length, raw.data(), uLong(raw.size()), 9);
    failing.resize(length);
    std::copy(stream.end() - 4, stream.end(), failing.end() - 4); // the check of the data before
    return failing;
}

// The PNG with that data in one IDAT, after a chunk of our own long enough that the data ends `past`
// bytes after a multiple of 512 that is not one of 4 096 (or, with `onPiece`, one that is): as the
// decoder was given 512 bytes at a time and the loader 4 096, those ends lay the check's first bytes
// in one of the decoder's slices and its last in the next, where the loader had them all in the
// piece that also ended the last row.
Bytes PngWithDataEndingAt(const Bytes& file, const Bytes& stream, std::size_t past, bool onPiece)
{
    const std::size_t head = ChunkAt(file, "IDAT");
    // The stream's end: head, our chunk (12 bytes and its data), IDAT's length and type, the stream.
    std::size_t end = (head + 12 + 8 + stream.size() + past + 511) / 512 * 512 + past;
    while (((end - past) % 4096 == 0) != onPiece)
        end += 512;
    Bytes out(file.begin(), file.begin() + std::ptrdiff_t(head));
    for (const Bytes& chunk :
         {Chunk("prVt", Bytes(end - head - 12 - 8 - stream.size(), 0x33)), Chunk("IDAT", stream), Chunk("IEND", {})})
        out.insert(out.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(out.size() - 16, end);
    return out;
}

// A PNG whose data fails its check is drawn as the loader drew it: the pieces it was given decide
// whether libpng finds the check wrong before it gives the last row (which then keeps the fill
// colour, and the picture is not whole) or after; given in slices of 512 bytes, such files had
// their last row drawn from the damaged data and were called whole, and one whose last row's filter
// does not exist was refused ("bad adaptive filter value").
TEST(DecodeForms, PngFilesWhoseDataFailsItsCheckGiveWhatTheLoaderGave)
{
    const PngForm bases[] = {
        {.name = "RGB", .width = 301, .height = 203},
        {.name = "RGBA, interlaced",
         .width = 301,
         .height = 203,
         .colourType = PNG_COLOR_TYPE_RGB_ALPHA,
         .interlaced = true},
        {.name = "RGB of a few rows", .width = 61, .height = 3},
    };
    for (const PngForm& base : bases)
    {
        const Bytes whole = EncodePng(base);
        for (const bool badFilter : {false, true})
        {
            const Bytes stream = StreamFailingItsCheck(whole, badFilter);
            for (const bool onPiece : {false, true})
                for (std::size_t past = 0; past <= 5; ++past)
                {
                    SCOPED_TRACE(std::string(base.name) + (badFilter ? ", last row's filter unknown" : "") +
                                 ", its data ending " + std::to_string(past) + " past a multiple of " +
                                 (onPiece ? "4096" : "512"));
                    ExpectAsTheLoader(PngWithDataEndingAt(whole, stream, past, onPiece), "png", false);
                }
        }
    }
}

// GIF files whose frame data ends early, as an encoder cut short or a damaged file leaves them, and
// the whole forms beside them: the frame is drawn up to the last pixel its data gave, the row it
// ended in drawn as far as it got (giflib failed that whole row, leaving it transparent), exactly as
// the loader drew it, with and without a transparent index, interlaced, on part of the screen, with
// its own colour table; minimum code sizes that GIF89a does not allow are drawn as the loader drew
// them, or refused where it refused them.
TEST(DecodeForms, GifFramesWhoseDataEndsEarlyGiveTheLoadersPixels)
{
    using GifFilesTest::CodedGif;
    using Ending = CodedGif::Ending;
    const CodedGif plain{.screenWidth = 61, .screenHeight = 37, .width = 61, .height = 37};
    auto with = [&](auto change) {
        CodedGif spec = plain;
        change(spec);
        return GifFilesTest::WriteCodedGif(spec);
    };
    const long midRow = 61 * 10 + 17;
    // giflib's own files (codes growing to 12 bits, the table full), their data cut in a row: the
    // sub-blocks ended there.
    auto cutData = [](const Bytes& file, std::size_t keep) {
        const std::size_t end = GifFilesTest::FirstFrameEnd(file);
        std::size_t at = end - 1; // the data's terminator
        // The data starts after the code size, which follows the descriptor (and its table).
        std::size_t start = 13 + ((file[10] & 0x80) ? 3u << ((file[10] & 7) + 1) : 0);
        while (file[start] == 0x21)
        {
            start += 2;
            while (file[start] != 0)
                start += 1 + file[start];
            ++start;
        }
        const std::uint8_t flags = file[start + 9];
        start += 10 + ((flags & 0x80) ? 3u << ((flags & 7) + 1) : 0) + 1;
        // Whole sub-blocks up to `keep` bytes of data, the last one shortened.
        Bytes out(file.begin(), file.begin() + std::ptrdiff_t(start));
        std::size_t kept = 0;
        for (std::size_t block = start; block < at && kept < keep; block += 1 + file[block])
        {
            const std::size_t length = std::min<std::size_t>(file[block], keep - kept);
            out.push_back(std::uint8_t(length));
            out.insert(out.end(), file.begin() + std::ptrdiff_t(block + 1),
                       file.begin() + std::ptrdiff_t(block + 1 + length));
            kept += length;
        }
        out.push_back(0);
        out.push_back(0x3B);
        return out;
    };
    const Bytes giflibFrame = GifFilesTest::MakeGif(301, 203, true, {{0, 0, 301, 203}});
    const Bytes giflibInterlaced = GifFilesTest::MakeGif(301, 203, true, {{0, 0, 301, 203, true, 0, 9, 4}});
    const Bytes giflibSmall = GifFilesTest::MakeGif(320, 240, true, {{40, 30, 201, 151, false, 16, 3, 5}});
    const Bytes giflibLarge = GifFilesTest::MakeGif(1200, 900, true, {{0, 0, 1200, 900, false, 0, 17, 6}});
    const struct
    {
        const char* form;
        Bytes file;
    } cases[] = {
        {"whole", with([](CodedGif&) {})},
        {"end code in a row", with([&](CodedGif& g) { g.pixels = midRow; })},
        {"end code at a row's end", with([&](CodedGif& g) { g.pixels = 61 * 10; })},
        {"end code after the first pixel", with([&](CodedGif& g) { g.pixels = 1; })},
        {"end code before any pixel", with([&](CodedGif& g) { g.pixels = 0; })},
        {"sub-blocks ending in a row", with([&](CodedGif& g) {
             g.pixels = midRow;
             g.ending = Ending::NoEndCode;
         })},
        {"sub-blocks ending at the last pixel", with([&](CodedGif& g) { g.ending = Ending::NoEndCode; })},
        {"codes after the last pixel", with([&](CodedGif& g) { g.extraCodes = 40; })},
        {"transparent index, end code in a row", with([&](CodedGif& g) {
             g.pixels = midRow;
             g.transparent = 5;
         })},
        {"transparent index, sub-blocks ending in a row", with([&](CodedGif& g) {
             g.pixels = midRow;
             g.transparent = 0;
             g.ending = Ending::NoEndCode;
         })},
        {"interlaced, end code in the second pass", with([&](CodedGif& g) {
             g.interlace = true;
             g.pixels = 61 * 6 + 30;
         })},
        {"interlaced, sub-blocks ending in the last pass", with([&](CodedGif& g) {
             g.interlace = true;
             g.pixels = 61 * 25 + 3;
             g.ending = Ending::NoEndCode;
         })},
        {"frame smaller than the screen, end code in a row", with([&](CodedGif& g) {
             g.screenWidth = 90;
             g.screenHeight = 70;
             g.left = 13;
             g.top = 9;
             g.pixels = midRow;
         })},
        {"frame partly off the screen, ending in a row", with([&](CodedGif& g) {
             g.screenWidth = 40;
             g.screenHeight = 20;
             g.left = 10;
             g.top = 5;
             g.pixels = midRow;
             g.ending = Ending::NoEndCode;
         })},
        {"own colour table, end code in a row", with([&](CodedGif& g) {
             g.globalColours = 0;
             g.localColours = 16;
             g.minimumCodeSize = 4;
             g.pixels = midRow;
         })},
        {"own table of 8 colours, indexes beyond it", with([&](CodedGif& g) {
             g.localColours = 8;
             g.minimumCodeSize = 5;
             g.seed = 3;
             g.pixels = midRow;
             g.transparent = 6;
         })},
        {"four colours, minimum code size 2", with([&](CodedGif& g) {
             g.globalColours = 4;
             g.minimumCodeSize = 2;
             g.pixels = midRow;
         })},
        {"two colours, minimum code size 1", with([&](CodedGif& g) {
             g.globalColours = 2;
             g.minimumCodeSize = 1;
             g.pixels = midRow;
         })},
        {"minimum code size 9", with([&](CodedGif& g) { g.minimumCodeSize = 9; })},
        {"minimum code size 10, end code in a row", with([&](CodedGif& g) {
             g.minimumCodeSize = 10;
             g.pixels = midRow;
         })},
        {"minimum code size 11", with([&](CodedGif& g) { g.minimumCodeSize = 11; })},
        {"minimum code size 12", with([&](CodedGif& g) { g.minimumCodeSize = 12; })},
        {"giflib's frame", giflibFrame},
        {"giflib's frame, data cut at a tenth", cutData(giflibFrame, 3001)},
        {"giflib's frame, data cut at two thirds", cutData(giflibFrame, 20011)},
        {"giflib's interlaced frame with a transparent index", giflibInterlaced},
        {"giflib's interlaced frame, data cut", cutData(giflibInterlaced, 15555)},
        {"giflib's small frame, own table", giflibSmall},
        {"giflib's small frame, own table, data cut", cutData(giflibSmall, 2500)},
        {"giflib's large frame, data cut past several bands", cutData(giflibLarge, 600001)},
    };
    for (const auto& one : cases)
    {
        SCOPED_TRACE(one.form);
        ExpectAsTheLoader(one.file, "gif", false);
    }
    for (const GifFilesTest::GifForm& one : GifFilesTest::WholeGifForms())
    {
        SCOPED_TRACE(one.form);
        ExpectAsTheLoader(one.file, "gif");
    }
}

// A code the table does not hold yet ends the frame's data: the loader stopped there as well, but
// then drew the rest of the frame from a buffer it had never written (what the allocator held:
// colour 0 for a large frame, anything for a small one). Ours leaves the rest transparent, as for an
// end code; the pixels before the code are the loader's.
TEST(DecodeForms, AGifCodeTheTableDoesNotHoldEndsTheFrameThere)
{
    using GifFilesTest::CodedGif;
    const long given = 61 * 10 + 17;
    const Bytes file = GifFilesTest::WriteCodedGif(CodedGif{.screenWidth = 61,
                                                            .screenHeight = 37,
                                                            .width = 61,
                                                            .height = 37,
                                                            .pixels = given,
                                                            .ending = CodedGif::Ending::BadCode});
    // The data gives one pixel more before the code.
    const Bytes ended = GifFilesTest::WriteCodedGif(
        CodedGif{.screenWidth = 61, .screenHeight = 37, .width = 61, .height = 37, .pixels = given + 1});
    const Result ours = OurResult(file), loader = LoaderResult(GifAsTheLoaderWasGivenIt(file), "gif", SIZE_MAX);
    ASSERT_TRUE(ours.decoded);
    ASSERT_TRUE(loader.decoded);
    EXPECT_EQ(ours, OurResult(ended));
    EXPECT_TRUE(std::equal(ours.pixels.begin(), ours.pixels.begin() + given + 1, loader.pixels.begin()));
    EXPECT_TRUE(
        std::all_of(ours.pixels.begin() + given + 1, ours.pixels.end(), [](std::uint32_t p) { return p == 0; }));
}

// Run-length BMP files (RLE8, RLE4) of our own writing: the runs as given, after the headers and
// a palette.
struct BmpForm
{
    const char* name;
    int width = 61, height = 43;
    bool rle4 = false;
    Bytes runs = {};
    std::uint32_t infoSize = 40;
    std::uint32_t colours = 0; // 0: as many as the depth allows
    int gap = 0;               // bytes between the palette and the runs; below 0, the runs said to start in it
};

void PutLe32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
}

Bytes RunLengthBmpFile(const BmpForm& form)
{
    const std::uint32_t colours = form.colours ? form.colours : (form.rle4 ? 16u : 256u);
    const std::size_t palette = 14 + form.infoSize;
    Bytes file(palette + 4 * colours + std::size_t(std::max(form.gap, 0)), 0);
    file[0] = 'B';
    file[1] = 'M';
    PutLe32(file, 10, std::uint32_t(std::int64_t(palette + 4 * colours) + form.gap));
    PutLe32(file, 14, form.infoSize);
    PutLe32(file, 18, std::uint32_t(form.width));
    PutLe32(file, 22, std::uint32_t(form.height));
    file[26] = 1;
    file[28] = form.rle4 ? 4 : 8;
    file[30] = form.rle4 ? 2 : 1;
    PutLe32(file, 34, std::uint32_t(form.runs.size()));
    PutLe32(file, 46, form.colours);
    for (std::uint32_t i = 0; i < colours; ++i) // blue, green, red, unused
    {
        file[palette + 4 * i] = std::uint8_t(i * 7 + 3);
        file[palette + 4 * i + 1] = std::uint8_t(255 - i * 5);
        file[palette + 4 * i + 2] = std::uint8_t(i * 13);
    }
    for (std::size_t i = palette + 4 * colours; i < file.size(); ++i)
        file[i] = 0x21; // the gap: what a loader that took it for runs would draw
    file.insert(file.end(), form.runs.begin(), form.runs.end());
    PutLe32(file, 2, std::uint32_t(file.size()));
    return file;
}

// Runs, as the escapes of both run-length forms write them.
struct RunWriter
{
    Bytes runs;
    RunWriter& Encoded(int count, int colour)
    {
        runs.insert(runs.end(), {std::uint8_t(count), std::uint8_t(colour)});
        return *this;
    }
    // Pixels one by one: RLE8 a byte each, RLE4 two to a byte; padded to a whole word.
    RunWriter& Absolute(int count, bool rle4, int seed)
    {
        runs.insert(runs.end(), {0, std::uint8_t(count)});
        const int bytes = rle4 ? (count + 1) / 2 : count;
        for (int i = 0; i < bytes; ++i)
            runs.push_back(std::uint8_t(seed + i * 37));
        if (bytes % 2)
            runs.push_back(0);
        return *this;
    }
    RunWriter& EndOfLine()
    {
        runs.insert(runs.end(), {0, 0});
        return *this;
    }
    RunWriter& EndOfBitmap()
    {
        runs.insert(runs.end(), {0, 1});
        return *this;
    }
    RunWriter& Delta(int across, int up)
    {
        runs.insert(runs.end(), {0, 2, std::uint8_t(across), std::uint8_t(up)});
        return *this;
    }
    // Rows of encoded and absolute runs, each ended by an end of line.
    RunWriter& Rows(int width, int rows, bool rle4, int seed = 0)
    {
        for (int y = 0; y < rows; ++y)
        {
            for (int x = 0, i = 0; x < width; ++i)
            {
                const int count = std::min(width - x, 3 + (x * 7 + y * 3 + seed) % 250);
                if (i % 3 == 2)
                    Absolute(count, rle4, x + y + seed);
                else
                    Encoded(count, (x + y * 5 + seed) % 256);
                x += count;
            }
            EndOfLine();
        }
        return *this;
    }
};

// A run-length BMP is drawn as the loader drew it, fed the file as before: every escape, runs past
// the right edge, deltas within a row, across rows and across the bands the decoder gives its
// loaders (of about a million pixels: 64 rows of 16 384), and past the right edge, the runs cut
// short anywhere, headers of every size the loader reads, a palette smaller than the depth's, and
// runs that do not start after the palette (the loader read none of them).
TEST(DecodeForms, RunLengthBmpFormsGiveTheLoadersPixels)
{
    std::vector<BmpForm> forms;
    auto add = [&](BmpForm form) { forms.push_back(std::move(form)); };
    for (const bool rle4 : {false, true})
    {
        const auto rows = [rle4](int width, int rows) { return RunWriter{}.Rows(width, rows, rle4).runs; };
        add({.name = "rows of runs", .rle4 = rle4, .runs = RunWriter{}.Rows(61, 43, rle4).EndOfBitmap().runs});
        add({.name = "rows of runs, without the end escape", .rle4 = rle4, .runs = rows(61, 43)});
        add({.name = "rows of runs, fewer than the picture's", .rle4 = rle4, .runs = rows(61, 20)});
        add({.name = "the end escape half way",
             .rle4 = rle4,
             .runs = RunWriter{}.Rows(61, 20, rle4).EndOfBitmap().runs});
        add({.name = "runs past the right edge",
             .rle4 = rle4,
             .runs =
                 RunWriter{}.Encoded(200, 9).Encoded(5, 3).Absolute(7, rle4, 1).EndOfLine().Rows(61, 2, rle4).runs});
        add({.name = "absolute runs of every length to 9", .rle4 = rle4, .runs = [rle4] {
                 RunWriter writer;
                 for (int count = 3; count <= 9; ++count)
                     writer.Absolute(count, rle4, count).EndOfLine();
                 return writer.runs;
             }()});
        add({.name = "deltas in a row and across rows",
             .rle4 = rle4,
             .runs = RunWriter{}
                         .Encoded(5, 1)
                         .Delta(7, 0)
                         .Encoded(5, 2)
                         .Delta(3, 4)
                         .Encoded(9, 3)
                         .Delta(0, 30)
                         .Encoded(4, 4)
                         .runs});
        add({.name = "a delta past the right edge, then runs",
             .rle4 = rle4,
             .runs = RunWriter{}
                         .Delta(255, 1)
                         .Delta(255, 0)
                         .Encoded(9, 5)
                         .Absolute(5, rle4, 2)
                         .Delta(3, 2)
                         .Encoded(3, 6)
                         .EndOfLine()
                         .Encoded(7, 7)
                         .runs});
        add({.name = "a delta past the last row",
             .rle4 = rle4,
             .runs = RunWriter{}.Encoded(9, 5).Delta(2, 200).Encoded(9, 5).runs});
        add({.name = "an end of line past the last row",
             .width = 9,
             .height = 3,
             .rle4 = rle4,
             .runs = RunWriter{}.Rows(9, 4, rle4).Encoded(9, 1).runs});
        add({.name = "indexes past a palette of 5", .rle4 = rle4, .runs = rows(61, 43), .colours = 5});
        add({.name = "runs after a gap", .rle4 = rle4, .runs = rows(61, 43), .gap = 6});
        add({.name = "runs said to start in the palette", .rle4 = rle4, .runs = rows(61, 43), .gap = -8});
        for (const std::uint32_t infoSize : {52u, 56u, 64u, 108u, 124u})
            add({.name = "another header size", .rle4 = rle4, .runs = rows(61, 43), .infoSize = infoSize});
        // Bands of 64 rows: deltas into the next band, over three, and into the last.
        Bytes wide = RunWriter{}.Rows(16384, 3, rle4).Delta(100, 60).Encoded(200, 7).Delta(20, 3).Encoded(9, 8).runs;
        const Bytes across = RunWriter{}.Delta(255, 255).Encoded(40, 9).Delta(0, 10).Rows(16384, 2, rle4, 5).runs;
        wide.insert(wide.end(), across.begin(), across.end());
        add({.name = "bands of 64 rows, deltas across them",
             .width = 16384,
             .height = 340,
             .rle4 = rle4,
             .runs = wide});
        add({.name = "bands of 64 rows, runs in every row",
             .width = 16384,
             .height = 130,
             .rle4 = rle4,
             .runs = RunWriter{}.Rows(16384, 130, rle4).runs});
        add({.name = "bands of 64 rows, the end escape in the second",
             .width = 16384,
             .height = 200,
             .rle4 = rle4,
             .runs = RunWriter{}.Rows(16384, 70, rle4).EndOfBitmap().Rows(16384, 2, rle4).runs});
        // Deltas past the right edge in a band after the first: the next band starts past it.
        Bytes pastTheEdge = RunWriter{}.Delta(0, 63).Encoded(10, 1).runs;
        for (int i = 0; i < 70; ++i)
            pastTheEdge.insert(pastTheEdge.end(), {0, 2, 255, 0});
        const Bytes intoTheNext = RunWriter{}.Delta(255, 1).Encoded(30, 2).EndOfLine().Encoded(30, 3).runs;
        pastTheEdge.insert(pastTheEdge.end(), intoTheNext.begin(), intoTheNext.end());
        add({.name = "bands of 64 rows, a band begun past the right edge",
             .width = 16384,
             .height = 130,
             .rle4 = rle4,
             .runs = pastTheEdge});
    }
    for (const BmpForm& form : forms)
    {
        const Bytes whole = RunLengthBmpFile(form);
        const std::size_t runs = whole.size() - form.runs.size();
        std::vector<std::pair<std::string, Bytes>> cases = {{"whole", whole}};
        // The pictures of several bands cut once: their cuts elsewhere are the small ones'.
        const bool bands = form.width == 16384;
        for (const std::size_t keep : {runs + 1, runs + form.runs.size() / 3, whole.size() - 1})
            if (keep < whole.size() && (!bands || keep == runs + form.runs.size() / 3))
                cases.emplace_back("cut at " + std::to_string(keep - runs) + " bytes of runs",
                                   Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(keep)));
        // Where the runs are said to start in the palette, the loader reads past the end of a file
        // that ends with its palette.
        if (form.gap >= 0 && !bands)
            cases.emplace_back("ending with its palette", Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(runs)));
        for (const auto& [name, file] : cases)
        {
            SCOPED_TRACE(std::string(form.rle4 ? "RLE4, " : "RLE8, ") + form.name + " (" +
                         std::to_string(form.infoSize) + "), " + name);
            ExpectAsTheLoader(file, "bmp", false);
        }
    }
}

// A palette BMP whose rows do not start where its palette ends (the file's offset of its rows
// past the palette, or inside it) is drawn from its rows, as the same picture written with its rows
// right after its palette. The loader skips what lies between by shortening what is left of the
// piece it is in, never finishes, and drew its fresh memory, a picture that changed from run to
// run; where the rows start inside the palette it read past the end of what it was given.
TEST(DecodeForms, APaletteBmpWhoseRowsDoNotFollowItsPaletteIsDrawnFromItsRows)
{
    const int width = 13, height = 7;
    for (const int depth : {1, 4, 8})
        for (const std::uint32_t infoSize : {12u, 40u})
            for (const int gap : {6, 3000, -2})
            {
                SCOPED_TRACE(std::to_string(depth) + " bits, an info header of " + std::to_string(infoSize) +
                             ", a gap of " + std::to_string(gap));
                const std::size_t colours = std::size_t(1) << depth, entry = infoSize == 12 ? 3 : 4;
                const std::size_t rowBytes = std::size_t((width * depth + 31) / 32 * 4);
                const Bytes palette = Samples(int(colours * entry), 1, 1, depth);
                const Bytes rows = Samples(int(rowBytes), height, 1, depth + 1);
                // Headers, the palette, then `between` and the rows; the rows said to be `gap` bytes
                // past the palette.
                auto bmp = [&](const Bytes& between, const Bytes& picture, int offset) {
                    Bytes file(14 + infoSize, 0);
                    file[0] = 'B';
                    file[1] = 'M';
                    PutLe32(file, 14, infoSize);
                    if (infoSize == 12)
                    {
                        file[18] = width;
                        file[20] = height;
                        file[22] = 1;
                        file[24] = std::uint8_t(depth);
                    }
                    else
                    {
                        PutLe32(file, 18, width);
                        PutLe32(file, 22, height);
                        file[26] = 1;
                        file[28] = std::uint8_t(depth);
                    }
                    file.insert(file.end(), palette.begin(), palette.end());
                    PutLe32(file, 10, std::uint32_t(std::int64_t(file.size()) + offset));
                    file.insert(file.end(), between.begin(), between.end());
                    file.insert(file.end(), picture.begin(), picture.end());
                    PutLe32(file, 2, std::uint32_t(file.size()));
                    return file;
                };
                Bytes file, twin;
                if (gap > 0)
                {
                    file = bmp(Bytes(std::size_t(gap), 0x5A), rows, gap);
                    twin = bmp({}, rows, 0);
                }
                else
                {
                    // The rows begin with the palette's last bytes.
                    file = bmp({}, Bytes(rows.begin(), rows.end() + gap), gap);
                    Bytes shifted(palette.end() + gap, palette.end());
                    shifted.insert(shifted.end(), rows.begin(), rows.end() + gap);
                    twin = bmp({}, shifted, 0);
                }
                const Result loader = LoaderResult(twin, "bmp", std::size_t(16) << 10);
                ASSERT_TRUE(loader.decoded);
                EXPECT_EQ(OurResult(file), loader);
                EXPECT_EQ(OurResult(file, Lowered()), loader);
            }
}

// Deltas that take the loader's column, an int, past its largest value (some 8.4 million of them,
// 34 MB): the loader, given them, drew on where its column had wrapped to (below zero, it takes it
// for inside the row, and draws 4 bytes a column from the row's start in arithmetic that wraps as
// well: here three columns in; with other deltas, anywhere around its picture). Cut at the right
// edge as the loader is given them, they draw what deltas to the edge draw: nothing past it, and the
// runs after the next end of line, as the loader draws a file of one such delta.
TEST(DecodeForms, ARunLengthBmpWhoseDeltasPassTheLoadersLargestColumnDrawsNothingPastTheEdge)
{
    BmpForm form{.name = "", .width = 16, .height = 16};
    // 2^31 + 3 columns: 8 421 504 deltas of 255 and one of 131.
    const std::size_t deltas = 8421504;
    form.runs.assign(4 * deltas, 0);
    for (std::size_t i = 0; i < form.runs.size(); i += 4)
    {
        form.runs[i + 1] = 2;
        form.runs[i + 2] = 255;
    }
    const Bytes after = RunWriter{}.Delta(131, 0).Encoded(9, 7).EndOfLine().Encoded(9, 8).runs;
    form.runs.insert(form.runs.end(), after.begin(), after.end());
    const Result ours = OurResult(RunLengthBmpFile(form));
    form.runs = RunWriter{}.Delta(255, 0).Encoded(9, 7).EndOfLine().Encoded(9, 8).runs;
    const Bytes one = RunLengthBmpFile(form);
    const Result loader = LoaderResult(one, "bmp", std::size_t(16) << 10);
    ASSERT_TRUE(loader.decoded);
    EXPECT_EQ(ours, loader);
    EXPECT_EQ(ours, OurResult(one));
}

// The JPEG, TIFF, GIF and PNG files of independent writers (Pillow, cjpeg, tiffcp), in every form they
// write, whole and cut, give the loader's pictures.
TEST(DecodeForms, TheSharedPictureFilesGiveTheLoadersPixels)
{
    int compared = 0;
    for (const PictureFilesTest::CPictureFile& file : PictureFilesTest::PictureFiles())
    {
        const Bytes bytes(file.bytes.begin(), file.bytes.end());
        const ImageHeader::Format format = ImageHeader::DetectFormat(bytes.data(), bytes.size());
        if (format != ImageHeader::Format::Jpeg && format != ImageHeader::Format::Tiff &&
            format != ImageHeader::Format::Gif && format != ImageHeader::Format::Png)
            continue;
        SCOPED_TRACE(file.name);
        const char* type = format == ImageHeader::Format::Jpeg   ? "jpeg"
                           : format == ImageHeader::Format::Tiff ? "tiff"
                           : format == ImageHeader::Format::Gif  ? "gif"
                                                                 : "png";
        if (file.name == "tiled.tif")
        {
            // Uncompressed tiles of 768 bytes: the loader's libtiff refuses its first tile (it holds
            // the tile's size against the buffer it rounded up to a kibibyte for it). It is the
            // picture of the other files of the same picture, which the loader draws.
            for (const PictureFilesTest::CPictureFile& other : PictureFilesTest::PictureFiles())
            {
                if (other.name == "stripped.tif")
                {
                    EXPECT_EQ(OurResult(bytes),
                              LoaderResult(Bytes(other.bytes.begin(), other.bytes.end()), "tiff", SIZE_MAX));
                }
            }
        }
        else
            ExpectAsTheLoader(bytes, type, false);
        ExpectAsTheLoader(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() * 2 / 3)), type, false);
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

} // namespace DecodeFormsTest
