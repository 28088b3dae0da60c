// Image files against an independent encoder and decoder: Pillow (tests/peers/image_peer.py)
// writes one picture in every accepted format, and BMP files of several depths; we decode them
// and compare pixels with Pillow's own. BMP files we write are read back by Pillow.

#include "common/ByteBuffer.h"
#include "platform/Bitmap.h"
#include "platform/TestFolder.h"
#include "window/DibSection.h"
#include "window/GraphicImage.h"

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
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string RunPeer(const std::string& arguments)
{
    const std::string command = "/usr/bin/timeout -k 5 120 "
        "/usr/bin/python3 '" MOX_SOURCE_DIR "/tests/peers/image_peer.py' " + arguments;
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
    int tolerance;  // 0 for the lossless formats
};

TEST_F(ImageFilesPeer, TheSamePictureInEveryAcceptedFormatGivesTheSamePixels)
{
    const FormatCase cases[] = {
        {"picture.bmp", CGraphicImage::kFormatBmp, 0},   {"picture.gif", CGraphicImage::kFormatGif, 0},
        {"picture.png", CGraphicImage::kFormatPng, 0},   {"picture.tiff", CGraphicImage::kFormatTiff, 0},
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
    }
}

TEST_F(ImageFilesPeer, StraightAlphaIsPremultipliedOnceAtDecode)
{
    const std::vector<std::uint8_t> bytes = File("alpha.png");
    auto image = CGraphicImage::FromBytes(bytes.data(), std::int64_t(bytes.size()));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(LargestDifference(*image->GetBitmap(), File("alpha.rgba")), 0);
    EXPECT_EQ(image->GetBitmap()->Row(0)[1], 0u);  // fully transparent white is zero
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
        ASSERT_TRUE(section.CreateFromBitmap(CDIBSection::FromBMPFileBytes(bytes.data(), std::int64_t(bytes.size()), nullptr)));
        ASSERT_EQ(expected.size(), std::size_t(section.GetWidth()) * section.GetHeight() * 4);
        for (std::int32_t y = 0; y < section.GetHeight(); ++y)
            for (std::int32_t x = 0; x < section.GetWidth(); ++x)
            {
                const RgbQuad pixel = section.GetRGBQuad(x, y);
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
        const auto path = folder.Write("written.bmp", std::vector<std::uint8_t>(file->GetData(), file->GetData() + file->GetLength()));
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
                const RgbQuad want = section.GetRGBQuad(x, y);
                EXPECT_EQ(rgba >> 8, std::uint32_t(want.rgbRed) << 16 | std::uint32_t(want.rgbGreen) << 8 | want.rgbBlue)
                    << "at " << x << "," << y;
            }
    }
}

} // namespace
