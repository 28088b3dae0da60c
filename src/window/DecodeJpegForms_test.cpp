// JPEG files are decoded by libjpeg with the decoding library's loader's settings: every form gives,
// bit for bit, what the loader gave (its picture, whether it decoded at all, whether it was whole),
// the loader fed the file in pieces as the decoder fed it before. Files are written here by
// libjpeg's encoder in every form the station may be sent, whole, cut short and damaged.

#include "window/DecodeFormsTestSupport.h"

#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace DecodeFormsTest
{

using MoxPlatform::Testing::TestFolder;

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

} // namespace DecodeFormsTest
