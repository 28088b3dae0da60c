// Image files against an independent encoder and decoder: Pillow (tests/peers/image_peer.py)
// writes one picture in every accepted format, and BMP files of several depths; we decode them
// and compare pixels with Pillow's own. BMP files we write are read back by Pillow.

#include "common/ByteBuffer.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/TestFolder.h"
#include "window/DibSection.h"
#include "window/GraphicImage.h"
#include "window/ImageHeader.h"
#include "window/PixelRows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using MoxPlatform::Testing::TestFolder;

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path)
{
    return MoxPlatform::Testing::ReadWholeFile(path);
}

std::string RunPeer(const std::string& arguments)
{
    const std::string command = "/usr/bin/timeout -k 5 120 "
                                "/usr/bin/python3 '" MOX_SOURCE_DIR "/tests/peers/image_peer.py' " +
                                arguments;
    std::string output;
    FILE* peer = popen(command.c_str(), "r");
    if (!peer)
        return output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, peer)) > 0;)
        output.append(buffer, n);
    EXPECT_EQ(pclose(peer), 0) << output;
    return output;
}

class ImageFilesPeer : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = new TestFolder;
        RunPeer("write '" + s_folder->Path().string() + "'");
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    static std::vector<std::uint8_t> File(const std::string& name) { return ReadAll(s_folder->Path() / name); }

    static TestFolder* s_folder;
};
TestFolder* ImageFilesPeer::s_folder = nullptr;

// Premultiplied 0xAARRGGBB from straight RGBA bytes, by the formula round(c × a / 255).
std::uint32_t Premultiplied(const std::uint8_t* rgba)
{
    const unsigned a = rgba[3];
    auto channel = [a](unsigned c) { return (c * a * 2 + 255) / 510; };
    return a << 24 | channel(rgba[0]) << 16 | channel(rgba[1]) << 8 | channel(rgba[2]);
}

// Largest per-channel difference between the decoded picture and the expected straight pixels.
int LargestDifference(const Platform::Bitmap& bitmap, const std::vector<std::uint8_t>& expected)
{
    int largest = 0;
    for (std::int32_t y = 0; y < bitmap.Height(); ++y)
        for (std::int32_t x = 0; x < bitmap.Width(); ++x)
        {
            const std::uint32_t want = Premultiplied(&expected[4 * (std::size_t(y) * bitmap.Width() + x)]);
            const std::uint32_t got = bitmap.Row(y)[x];
            for (int shift = 0; shift < 32; shift += 8)
                largest = std::max(largest, std::abs(int((want >> shift) & 0xFF) - int((got >> shift) & 0xFF)));
        }
    return largest;
}

struct FormatCase
{
    const char* file;
    int rawFormat;
    int tolerance; // 0 for the lossless formats
};

TEST_F(ImageFilesPeer, TheSamePictureInEveryAcceptedFormatGivesTheSamePixels)
{
    const FormatCase cases[] = {
        {"picture.bmp", CGraphicImage::kFormatBmp, 0},       {"picture.gif", CGraphicImage::kFormatGif, 0},
        {"picture.png", CGraphicImage::kFormatPng, 0},       {"picture.tiff", CGraphicImage::kFormatTiff, 0},
        {"picture-lzw.tiff", CGraphicImage::kFormatTiff, 0}, {"picture.ico", CGraphicImage::kFormatOther, 0},
        {"picture-bmp.ico", CGraphicImage::kFormatOther, 0}, {"picture.jpg", CGraphicImage::kFormatJpeg, 6},
    };
    const std::vector<std::uint8_t> expected = File("picture.rgba");
    ASSERT_EQ(expected.size(), 16u * 16 * 4);
    for (const FormatCase& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::vector<std::uint8_t> bytes = File(c.file);
        auto image = CGraphicImage::FromBytes(bytes.data(), std::int64_t(bytes.size()));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->GetWidth(), 16);
        EXPECT_EQ(image->GetHeight(), 16);
        EXPECT_EQ(image->GetRawFormat(), c.rawFormat);
        EXPECT_LE(LargestDifference(*image->GetBitmap(), expected), c.tolerance);
        // Files are taken by their header before anything decodes them: it promises the size.
        ImageHeader::Header header;
        ASSERT_TRUE(ImageHeader::Read(bytes.data(), bytes.size(), &header));
        EXPECT_EQ(header.width, image->GetWidth());
        EXPECT_EQ(header.height, image->GetHeight());
    }
}

TEST_F(ImageFilesPeer, StraightAlphaIsPremultipliedOnceAtDecode)
{
    const std::vector<std::uint8_t> bytes = File("alpha.png");
    auto image = CGraphicImage::FromBytes(bytes.data(), std::int64_t(bytes.size()));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(LargestDifference(*image->GetBitmap(), File("alpha.rgba")), 0);
    EXPECT_EQ(image->GetBitmap()->Row(0)[1], 0u); // fully transparent white is zero
}

// The TIFF reader hands its pixels over premultiplied: they are not premultiplied again, so a
// picture with alpha gives in a TIFF file the pixels it gives in a PNG file, and white at half
// opacity drawn over black gives half grey (128), not a quarter (64).
TEST_F(ImageFilesPeer, AlphaInTiffFilesGivesThePixelsOfThePng)
{
    for (const char* name : {"alpha.png", "alpha.tiff", "alpha-lzw.tiff"})
    {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> bytes = File(name);
        auto image = CGraphicImage::FromBytes(bytes.data(), std::int64_t(bytes.size()));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(LargestDifference(*image->GetBitmap(), File("alpha.rgba")), 0);
    }
    for (const char* name : {"half-white.png", "half-white.tiff"})
    {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> bytes = File(name);
        auto image = CGraphicImage::FromBytes(bytes.data(), std::int64_t(bytes.size()));
        ASSERT_NE(image, nullptr);
        auto black = Platform::Bitmap::Create(2, 1);
        for (std::int32_t x = 0; x < 2; ++x)
            black->Row(0)[x] = 0xFF000000u;
        Platform::DeviceContext dc;
        dc.SelectBitmap(black);
        ASSERT_TRUE(image->Draw(&dc, 0, 0, 2, 1));
        EXPECT_EQ(black->Row(0)[0], 0xFF808080u);
        EXPECT_EQ(black->Row(0)[1], 0xFF808080u);
    }
}

TEST_F(ImageFilesPeer, AnimatedGifGivesItsFirstFrame)
{
    const std::vector<std::uint8_t> bytes = File("anim.gif");
    auto image = CGraphicImage::FromBytes(bytes.data(), std::int64_t(bytes.size()));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(LargestDifference(*image->GetBitmap(), File("picture.rgba")), 0);
}

TEST_F(ImageFilesPeer, EmbeddedOrientationIsNotApplied)
{
    const std::vector<std::uint8_t> bytes = File("turned.jpg");
    auto image = CGraphicImage::FromBytes(bytes.data(), std::int64_t(bytes.size()));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 16);
    EXPECT_EQ(image->GetHeight(), 8);
}

TEST_F(ImageFilesPeer, BmpFilesOfEveryDepthGiveSectionsOfTheirPixels)
{
    for (const char* name : {"rgb24", "pal8", "mono1"})
    {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> bytes = File(std::string(name) + ".bmp");
        const std::vector<std::uint8_t> expected = File(std::string(name) + ".rgba");
        CDIBSection section;
        ASSERT_TRUE(
            section.CreateFromBitmap(CDIBSection::FromBMPFileBytes(bytes.data(), std::int64_t(bytes.size()), nullptr)));
        ASSERT_EQ(expected.size(), std::size_t(section.GetWidth()) * section.GetHeight() * 4);
        for (std::int32_t y = 0; y < section.GetHeight(); ++y)
            for (std::int32_t x = 0; x < section.GetWidth(); ++x)
            {
                // Pillow's rows run from the top, the section's from the bottom.
                const RgbQuad pixel = section.GetRGBQuad(x, section.GetHeight() - 1 - y);
                const std::uint8_t* want = &expected[4 * (std::size_t(y) * section.GetWidth() + x)];
                EXPECT_EQ((std::vector<int>{pixel.rgbRed, pixel.rgbGreen, pixel.rgbBlue}),
                          (std::vector<int>{want[0], want[1], want[2]}))
                    << "at " << x << "," << y;
            }
    }
}

TEST_F(ImageFilesPeer, BmpFilesWeWriteReadBackUprightInPillow)
{
    struct Depth
    {
        int bits;
        std::uint32_t (*pixel)(int x, int y);
    };
    const Depth depths[] = {
        {32, [](int x, int y) { return std::uint32_t(x * 40) << 16 | std::uint32_t(y * 70) << 8 | 9u; }},
        {24, [](int x, int y) { return std::uint32_t(x * 40) << 16 | std::uint32_t(y * 70) << 8 | 9u; }},
        {8, [](int x, int y) { return std::uint32_t((x + y) % 3); }},
        {1, [](int x, int y) { return std::uint32_t((x ^ y) & 1); }},
    };
    const RgbQuad palette[3] = {{0, 0, 0, 0}, {255, 255, 255, 0}, {10, 20, 30, 0}};
    for (const Depth& depth : depths)
    {
        SCOPED_TRACE(depth.bits);
        CDIBSection section;
        ASSERT_TRUE(section.Create(5, 3, depth.bits));
        if (depth.bits <= 8)
        {
            ASSERT_TRUE(section.SetColorTable(depth.bits == 1 ? 2 : 3, palette));
        }
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                section.SetPixel(x, y, depth.pixel(x, y));
        std::unique_ptr<CByteBuffer> file(section.ToBMPFileBytes());
        ASSERT_NE(file, nullptr);
        TestFolder folder;
        const auto path = folder.Write("written.bmp",
                                       std::vector<std::uint8_t>(file->GetData(), file->GetData() + file->GetLength()));
        std::istringstream lines(RunPeer("read '" + path.string() + "'"));
        int width = 0, height = 0;
        lines >> width >> height;
        ASSERT_EQ(width, 5);
        ASSERT_EQ(height, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
            {
                std::string word;
                lines >> word;
                const std::uint32_t rgba = std::uint32_t(std::stoul(word, nullptr, 16));
                const RgbQuad want = section.GetRGBQuad(x, 2 - y); // row 0 is the bottom row
                EXPECT_EQ(rgba >> 8,
                          std::uint32_t(want.rgbRed) << 16 | std::uint32_t(want.rgbGreen) << 8 | want.rgbBlue)
                    << "at " << x << "," << y;
            }
    }
}

// What Pillow reads from a file: the size and straight 0xRRGGBBAA words, rows from the top.
struct PillowPicture
{
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgba;
};
PillowPicture ReadWithPillow(const std::filesystem::path& path)
{
    PillowPicture picture;
    std::istringstream lines(RunPeer("read '" + path.string() + "'"));
    lines >> picture.width >> picture.height;
    for (std::string word; lines >> word;)
        picture.rgba.push_back(std::uint32_t(std::stoul(word, nullptr, 16)));
    return picture;
}

// Pictures we save in every format, read back by Pillow: the lossless formats give our pixels
// exactly (with alpha where the format keeps it), GIF the same for colours of its palette and
// transparency below half opacity, JPEG within its losses.
TEST_F(ImageFilesPeer, SavedPicturesReadBackInPillow)
{
    // 16 × 8: blocks of 4 × 4 in colours of the GIF palette, some translucent.
    const std::uint32_t colours[8] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF,
                                      0xFF336699, 0xCC99CC33, 0x40FF00FF, 0x00000000};
    auto bitmap = Platform::Bitmap::Create(16, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            bitmap->Row(y)[x] = PremultiplyPixel(colours[(y / 4) * 4 + x / 4]);
    CGraphicImage withAlpha{std::shared_ptr<const Platform::Bitmap>(bitmap)};
    CGraphicImage opaque{std::shared_ptr<const Platform::Bitmap>(bitmap)};
    ASSERT_TRUE(opaque.ConvertPixelFormat(CGraphicImage::kPixelFormat24bppRgb));
    auto stored = [](const CGraphicImage& image, int x, int y) {
        const std::uint32_t argb = UnpremultiplyPixel(image.GetBitmap()->Row(y)[x]);
        return argb << 8 | argb >> 24; // as RRGGBBAA
    };

    struct Case
    {
        const char* name;
        const CGraphicImage* image;
        int format;
        bool keepsAlpha;
        int tolerance; // per channel; for JPEG the mean over the picture
    };
    const Case cases[] = {
        {"alpha.png", &withAlpha, CGraphicImage::kFormatPng, true, 0},
        {"opaque.png", &opaque, CGraphicImage::kFormatPng, false, 0},
        {"alpha.tiff", &withAlpha, CGraphicImage::kFormatTiff, true, 0},
        {"alpha.bmp", &withAlpha, CGraphicImage::kFormatBmp, false, 0}, // Pillow reads no alpha from BI_RGB
        {"opaque.bmp", &opaque, CGraphicImage::kFormatBmp, false, 0},
        {"alpha.gif", &withAlpha, CGraphicImage::kFormatGif, true, 0},
        {"opaque.gif", &opaque, CGraphicImage::kFormatGif, false, 0},
        {"opaque.jpg", &opaque, CGraphicImage::kFormatJpeg, false, 16},
    };
    TestFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = folder.Path() / c.name;
        ASSERT_TRUE(c.image->SaveToFile(path.wstring(), c.format));
        const PillowPicture read = ReadWithPillow(path);
        ASSERT_EQ(read.width, 16);
        ASSERT_EQ(read.height, 8);
        ASSERT_EQ(read.rgba.size(), 16u * 8);
        long total = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
            {
                std::uint32_t want = stored(*c.image, x, y);
                const std::uint32_t got = read.rgba[std::size_t(y) * 16 + std::size_t(x)];
                if (c.format == CGraphicImage::kFormatGif && c.keepsAlpha)
                    want = (want & 0xFF) < 128 ? (got & 0xFFFFFF00) : (want | 0xFF); // transparent: any colour
                else if (!c.keepsAlpha)
                    want |= 0xFF;
                for (int shift : {0, 8, 16, 24})
                {
                    const int difference = std::abs(int(want >> shift & 0xFF) - int(got >> shift & 0xFF));
                    total += difference;
                    if (c.format != CGraphicImage::kFormatJpeg)
                    {
                        ASSERT_LE(difference, c.tolerance)
                            << "at " << x << "," << y << std::hex << ": want " << want << ", got " << got;
                    }
                }
            }
        if (c.format == CGraphicImage::kFormatJpeg)
        {
            EXPECT_LE(total / (16 * 8 * 4), c.tolerance);
        }
    }
    // The BMP of a picture with alpha keeps it in 32 bits; without, 24 bits.
    std::string bmp;
    ASSERT_TRUE(withAlpha.SaveToString(CGraphicImage::kFormatBmp, bmp));
    EXPECT_EQ(bmp[28], 32);
    ASSERT_TRUE(opaque.SaveToString(CGraphicImage::kFormatBmp, bmp));
    EXPECT_EQ(bmp[28], 24);
}

// A section turned a quarter to the left, written as a BMP file, is what Pillow shows turned counter-
// clockwise: the turns go as named on what is seen, and the file's rows run bottom-up.
TEST_F(ImageFilesPeer, TurnedSectionsAreTurnedAsPillowSeesThem)
{
    CDIBSection section;
    ASSERT_TRUE(section.Create(5, 3, 24));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            section.SetPixel(x, y, std::uint32_t(x * 50) << 16 | std::uint32_t(y * 100) << 8 | 7u);
    TestFolder folder;
    auto write = [&](const CDIBSection& picture, const char* name) {
        std::unique_ptr<CByteBuffer> file(picture.ToBMPFileBytes());
        EXPECT_NE(file, nullptr);
        return ReadWithPillow(
            folder.Write(name, std::vector<std::uint8_t>(file->GetData(), file->GetData() + file->GetLength())));
    };
    const PillowPicture original = write(section, "original.bmp");
    const PillowPicture left = write(*section.RotateLeft(), "left.bmp");
    const PillowPicture right = write(*section.RotateRight(), "right.bmp");
    ASSERT_EQ(original.rgba.size(), 15u);
    ASSERT_EQ(left.width, 3);
    ASSERT_EQ(left.height, 5);
    ASSERT_EQ(right.width, 3);
    ASSERT_EQ(right.height, 5);
    auto at = [](const PillowPicture& p, int x, int y) { return p.rgba[std::size_t(y * p.width + x)]; };
    // Counter-clockwise: the original's top-right corner comes to the top-left.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x)
        {
            EXPECT_EQ(at(left, x, y), at(original, 4 - y, x)) << x << "," << y;
            EXPECT_EQ(at(right, x, y), at(original, y, 2 - x)) << x << "," << y;
        }
    // Row 0 of the section is the bottom row Pillow shows.
    EXPECT_EQ(at(original, 4, 2) >> 8, std::uint32_t(section.GetPixel(4, 0)));
}

} // namespace
