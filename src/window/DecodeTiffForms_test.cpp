// TIFF files are decoded by libtiff with the decoding library's loader's settings: every form gives,
// bit for bit, what the loader gave (its picture, whether it decoded at all), at the thresholds as
// they are and lowered. Files are written here by libtiff's encoder, and entry by entry in the forms
// its writer never makes, whole, cut short and damaged.

#include "window/DecodeFormsTestSupport.h"

#include "platform/TestFolder.h"
#include "window/TiffFilesTestSupport.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace DecodeFormsTest
{

using MoxPlatform::Testing::TestFolder;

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
        return MoxPlatform::Testing::ReadWholeFile(tiled);
    }
    return MoxPlatform::Testing::ReadWholeFile(path);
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

// Tiles whose right column hangs over the picture's edge, of 16-bit grey and of 8-bit grey with
// alpha: libtiff's put of these two forms steps over the overhang at each row's end in pixels
// where its rows are of 2 and 4 bytes a pixel, so that every row of one call after the first was
// drawn from the wrong place, and the picture changed with the bands it was put in. Each is drawn
// as the same picture stored in strips, at the thresholds as they are and lowered.
TEST(DecodeForms, OverhangingTilesOfSixteenBitGreyAndGreyWithAlphaAreDrawnAsTheirTwinsInStrips)
{
    std::vector<TiffForm> forms;
    const TiffForm kinds[] = {
        {.name = "16-bit grey", .samples = 1, .bits = 16, .photometric = PHOTOMETRIC_MINISBLACK},
        {.name = "grey and alpha",
         .samples = 2,
         .photometric = PHOTOMETRIC_MINISBLACK,
         .extra = EXTRASAMPLE_UNASSALPHA},
    };
    for (const TiffForm& kind : kinds)
    {
        const struct
        {
            int width, height, tileWidth, tileLength;
            std::uint16_t compression, planar;
        } layouts[] = {
            {1301, 1101, 1040, 1040, COMPRESSION_LZW, PLANARCONFIG_CONTIG},
            {1100, 1050, 1040, 1040, COMPRESSION_LZW, PLANARCONFIG_CONTIG},
            {100, 70, 32, 16, COMPRESSION_NONE, PLANARCONFIG_CONTIG},
            {100, 70, 32, 16, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG},
            {100, 70, 32, 16, COMPRESSION_PACKBITS, PLANARCONFIG_SEPARATE},
        };
        for (const auto& layout : layouts)
        {
            TiffForm form = kind;
            form.width = layout.width;
            form.height = layout.height;
            form.compression = layout.compression;
            form.planar = layout.planar;
            form.tileWidth = layout.tileWidth;
            form.tileLength = layout.tileLength;
            forms.push_back(form);
        }
    }
    for (const TiffForm& form : forms)
    {
        SCOPED_TRACE(std::string(form.name) + ", " + std::to_string(form.width) + " x " + std::to_string(form.height) +
                     " in tiles of " + std::to_string(form.tileWidth) + ", compression " +
                     std::to_string(form.compression) + ", planar " + std::to_string(form.planar));
        TiffForm inStrips = form;
        inStrips.tileWidth = inStrips.tileLength = 0;
        const Result twin = OurResult(EncodeTiff(inStrips));
        ASSERT_TRUE(twin.decoded);
        const Bytes tiled = EncodeTiff(form);
        for (const DecodeThresholds& thresholds : {DecodeThresholds{}, Lowered()})
        {
            SCOPED_TRACE(thresholds.bandPixels == Lowered().bandPixels ? "thresholds lowered"
                                                                       : "thresholds as they are");
            const Result ours = OurResult(tiled, thresholds);
            ASSERT_TRUE(ours.decoded);
            ASSERT_EQ(ours.pixels.size(), twin.pixels.size());
            std::size_t differ = 0, first = SIZE_MAX;
            for (std::size_t i = 0; i < ours.pixels.size(); ++i)
                if (ours.pixels[i] != twin.pixels[i])
                {
                    ++differ;
                    first = std::min(first, i);
                }
            EXPECT_EQ(differ, 0u) << "the first at (" << first % std::size_t(form.width) << ", "
                                  << first / std::size_t(form.width) << ")";
        }
    }
}

// JPEG tiles whose streams carry tables that later tiles use: the first tile's stream defines an
// all-ones quantisation table (and everything else a tile needs), the second's none, so that it
// decodes with what the first defined, as one handle on the file reads them; where the file also
// gives tables of its own (JPEGTables), the first tile's replace them. A tile read through a handle
// of its own decoded the second with the file's tables, or with none.
TEST(DecodeForms, JpegTilesWhoseStreamsCarryTablesForLaterTilesGiveTheLoadersPixels)
{
    using namespace TiffFilesTest;
    const struct
    {
        std::uint32_t tileWidth, tileLength;
    } sizes[] = {{1024, 1040}, {64, 48}};
    for (const auto& size : sizes)
        for (const bool fileTables : {true, false})
        {
            SCOPED_TRACE(std::to_string(size.tileWidth) + " x " + std::to_string(size.tileLength) +
                         (fileTables ? ", with the file's tables" : ", without the file's tables"));
            const int width = int(size.tileWidth), height = int(size.tileLength);
            std::vector<Bytes> tiles;
            for (int tile = 0; tile < 2; ++tile)
                tiles.push_back(JpegOfRows(Samples(width, height, 3, tile), width, height, 100,
                                           tile == 0 ? JpegPart::Whole : JpegPart::WithoutTables));
            const Bytes tables = fileTables ? JpegOfRows({}, 16, 16, 75, JpegPart::TablesOnly) : Bytes{};
            ExpectAsTheLoader(TiffOfJpegTiles(tiles, size.tileWidth, size.tileLength, 2 * size.tileWidth, tables),
                              "tiff");
        }
}

// A progression of `scans` scans: the DC coefficients of every component, then each component's
// AC coefficients in turn, as many at a time as spread them over the scans.
std::vector<jpeg_scan_info> ScansOf(int components, int scans)
{
    std::vector<jpeg_scan_info> script;
    jpeg_scan_info dc{};
    dc.comps_in_scan = components;
    for (int c = 0; c < components; ++c)
        dc.component_index[c] = c;
    dc.Ss = dc.Se = dc.Ah = dc.Al = 0;
    script.push_back(dc);
    const int perComponent = (scans - 1) / components;
    for (int c = 0; c < components; ++c)
        for (int i = 0; i < perComponent; ++i)
        {
            jpeg_scan_info ac{};
            ac.comps_in_scan = 1;
            ac.component_index[0] = c;
            ac.Ss = 1 + 63 * i / perComponent;
            ac.Se = 63 * (i + 1) / perComponent;
            script.push_back(ac);
        }
    return script;
}

// JPEG streams in separate planes, the first plane's defining tables (an all-ones quantisation
// table, and the file's own replaced) that the other planes' streams use: libtiff's reading of the
// image reads every plane's streams through one decompressor, one plane after another; planes read
// by rows each through a handle of its own decoded the others with the file's tables.
TEST(DecodeForms, JpegPlanesWhoseStreamsCarryTablesForLaterPlanesGiveTheLoadersPixels)
{
    using namespace TiffFilesTest;
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{61, 43}, {1104, 1008}})
    {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        std::vector<Bytes> planes;
        for (int plane = 0; plane < 3; ++plane)
        {
            JpegForm form{
                .name = "", .width = width, .height = height, .input = JCS_GRAYSCALE, .stored = JCS_GRAYSCALE};
            form.quality = 100;
            Bytes stream = EncodeJpeg(form);
            if (plane > 0) // the stream without its tables: the segments before its frame header but SOI
            {
                std::size_t at = 2;
                while (at + 4 <= stream.size() && stream[at + 1] != 0xC0)
                    at += 2 + (std::size_t(stream[at + 2]) << 8 | stream[at + 3]);
                stream.erase(stream.begin() + 2, stream.begin() + std::ptrdiff_t(at));
            }
            planes.push_back(stream);
        }
        std::vector<std::uint32_t> counts;
        for (const Bytes& plane : planes)
            counts.push_back(std::uint32_t(plane.size()));
        const Bytes tables = JpegOfRows({}, 16, 16, 75, JpegPart::TablesOnly);
        ExpectAsTheLoader(TiffOfEntries({{256, kLong, {std::uint32_t(width)}},
                                         {257, kLong, {std::uint32_t(height)}},
                                         {258, kShort, {8, 8, 8}},
                                         {259, kShort, {COMPRESSION_JPEG}},
                                         {262, kShort, {PHOTOMETRIC_RGB}},
                                         {273, kLong, {0, 0, 0}, 0},
                                         {277, kShort, {3}},
                                         {278, kLong, {std::uint32_t(height)}},
                                         {279, kLong, counts},
                                         {284, kShort, {PLANARCONFIG_SEPARATE}},
                                         {347, kByte, std::vector<std::uint32_t>(tables.begin(), tables.end())}},
                                        planes),
                          "tiff");
    }
}

// JPEG streams of several scans in a TIFF's strips and tiles, which libjpeg decodes holding the
// coefficients of their whole frames (libtiff read all their scans in one call, unchecked): drawn
// as the loader draws them, and refused where it refuses them (a stream of 100 scans).
TEST(DecodeForms, TiffJpegStreamsOfSeveralScansGiveTheLoadersPixels)
{
    using namespace TiffFilesTest;
    const std::vector<std::pair<int, int>> full = {{1, 1}, {1, 1}, {1, 1}};
    std::vector<jpeg_scan_info> sequential(3);
    for (int c = 0; c < 3; ++c)
    {
        sequential[std::size_t(c)].comps_in_scan = 1;
        sequential[std::size_t(c)].component_index[0] = c;
        sequential[std::size_t(c)].Se = 63;
    }
    auto stream = [](JpegForm form) { return EncodeJpeg(form); };
    struct Case
    {
        const char* name;
        Bytes file;
        bool decodes = true;
    };
    std::vector<Case> cases;
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{61, 43}, {1104, 1008}})
    {
        const auto w = std::uint32_t(width), h = std::uint32_t(height);
        cases.push_back(
            {"progressive, 4:4:4",
             TiffOfJpegStrip(
                 stream({.name = "", .width = width, .height = height, .sampling = full, .progressive = true}), w, h,
                 1)});
        cases.push_back(
            {"progressive, 4:2:0",
             TiffOfJpegStrip(stream({.name = "", .width = width, .height = height, .progressive = true}), w, h, 2)});
        cases.push_back(
            {"three sequential scans",
             TiffOfJpegStrip(
                 stream({.name = "", .width = width, .height = height, .sampling = full, .scans = sequential}), w, h,
                 1)});
        cases.push_back(
            {"97 scans",
             TiffOfJpegStrip(
                 stream({.name = "", .width = width, .height = height, .sampling = full, .scans = ScansOf(3, 97)}), w,
                 h, 1)});
        cases.push_back(
            {"100 scans, refused",
             TiffOfJpegStrip(
                 stream({.name = "", .width = width, .height = height, .sampling = full, .scans = ScansOf(3, 100)}), w,
                 h, 1),
             false});
        cases.push_back({"grey, progressive", TiffOfJpegStrips({stream({.name = "",
                                                                        .width = width,
                                                                        .height = height,
                                                                        .input = JCS_GRAYSCALE,
                                                                        .stored = JCS_GRAYSCALE,
                                                                        .progressive = true})},
                                                               w, h, h, 0)});
    }
    // Separate planes of RGB, each plane's strip a grey progressive stream.
    {
        std::vector<Bytes> planes;
        for (int plane = 0; plane < 3; ++plane)
            planes.push_back(stream({.name = "",
                                     .width = 61,
                                     .height = 43,
                                     .input = JCS_GRAYSCALE,
                                     .stored = JCS_GRAYSCALE,
                                     .progressive = true,
                                     .quality = 60 + 10 * plane}));
        std::vector<std::uint32_t> counts;
        for (const Bytes& plane : planes)
            counts.push_back(std::uint32_t(plane.size()));
        cases.push_back({"separate planes", TiffOfEntries({{256, kLong, {61}},
                                                           {257, kLong, {43}},
                                                           {258, kShort, {8, 8, 8}},
                                                           {259, kShort, {COMPRESSION_JPEG}},
                                                           {262, kShort, {PHOTOMETRIC_RGB}},
                                                           {273, kLong, {0, 0, 0}, 0},
                                                           {277, kShort, {3}},
                                                           {278, kLong, {43}},
                                                           {279, kLong, counts},
                                                           {284, kShort, {PLANARCONFIG_SEPARATE}}},
                                                          planes)});
    }
    // Strips of 16 rows, each its own progressive stream, the last one's taller than its rows.
    {
        std::vector<Bytes> strips(3, stream({.name = "", .width = 64, .height = 16, .progressive = true}));
        cases.push_back({"strips of 16 rows", TiffOfJpegStrips(strips, 64, 40, 16, 2)});
    }
    // Tiles, and a baseline stream that defines the tables of a progressive one after it.
    for (const auto& [tileWidth, tileLength] :
         std::vector<std::pair<std::uint32_t, std::uint32_t>>{{64, 48}, {1024, 1040}})
    {
        const int tw = int(tileWidth), tl = int(tileLength);
        const Bytes tile = stream({.name = "", .width = tw, .height = tl, .progressive = true});
        cases.push_back({"tiles", TiffOfJpegTiles({tile, tile}, tileWidth, tileLength, 2 * tileWidth, {})});
        const Bytes baseline = JpegOfRows(Samples(tw, tl, 3), tw, tl, 100);
        cases.push_back({"tiles, progressive after baseline",
                         TiffOfJpegTiles({baseline, tile, baseline}, tileWidth, tileLength, 3 * tileWidth, {})});
    }
    for (const Case& one : cases)
    {
        SCOPED_TRACE(one.name);
        ExpectAsTheLoader(one.file, "tiff", one.decodes);
        if (!one.decodes)
        {
            EXPECT_FALSE(OurResult(one.file).decoded);
        }
    }
}

} // namespace DecodeFormsTest
