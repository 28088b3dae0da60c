// Decoding: what is refused before any decoder runs, and the image's own edge cases. Pictures of
// every accepted format against an independent encoder are in tests/ImageFilesPeer_test.cpp.

#include "window/GraphicImage.h"

#include "common/ByteBuffer.h"
#include "platform/Bitmap.h"
#include "window/DibSection.h"
#include "window/ImageHeader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

Bytes FromText(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

void Append32(Bytes& bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(std::uint8_t(value >> shift));
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

void AppendChunk(Bytes& png, const char* type, const Bytes& data)
{
    Append32(png, std::uint32_t(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    Append32(png, Crc32(&png[start], png.size() - start));
}

// A well-formed PNG of the given size (8-bit RGBA) whose image data is one tiny zlib stream: the
// decoder would have to allocate the declared size before it found the data short.
Bytes DeclaredPng(std::uint32_t width, std::uint32_t height)
{
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    Append32(ihdr, width);
    Append32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    AppendChunk(png, "IHDR", ihdr);
    AppendChunk(png, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    AppendChunk(png, "IEND", {});
    return png;
}

// A 2 × 1 picture as a 32-bit BMP file of our own writer.
Bytes SmallBmp()
{
    CDIBSection section;
    EXPECT_TRUE(section.Create(2, 1, 24));
    section.SetPixel(0, 0, 0x0000FF);
    section.SetPixel(1, 0, 0x00FF00);
    std::unique_ptr<CByteBuffer> file(section.ToBMPFileBytes());
    return Bytes(file->GetData(), file->GetData() + file->GetLength());
}

TEST(GraphicImage, FormatsOtherThanTheStationsAreRefusedBeforeAnyDecoder)
{
    const std::string refused[] = {
        "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>",
        "<svg width=\"4\" height=\"4\"></svg>",
        "/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #FF0000\", \"a\"};\n",
        "#define x_width 1\n#define x_height 1\nstatic char x_bits[] = {0x01};\n",
        std::string("P6\n1 1\n255\n\xFF\x00\x00", 14),
        std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x01\0\x01\0\x18\0\xFF\0\0", 21),  // TGA
        std::string("\0\0\x02\0\x01\0", 6) + std::string(16, '\0'),              // cursor
        "icns\0\0\0\x08",
        "RIFF\x10\0\0\0ACONanih",
        "RIFF\x10\0\0\0WEBPVP8 ",
        std::string("II+\0\x08\0\0\0", 8),  // BigTIFF
        "not a picture at all",
    };
    for (const std::string& text : refused)
    {
        SCOPED_TRACE(text);
        const Bytes bytes = FromText(text);
        ImageHeader::Header header;
        EXPECT_FALSE(ImageHeader::Read(bytes.data(), bytes.size(), &header));
        CGraphicImage image;
        EXPECT_FALSE(image.LoadFromBytes(bytes.data(), std::int64_t(bytes.size())));
        EXPECT_FALSE(image.IsLoaded());
        EXPECT_EQ(CGraphicImage::FromBytes(bytes.data(), std::int64_t(bytes.size())), nullptr);
    }
}

TEST(GraphicImage, DeclaredSizesAboveTheBitmapLimitAreRefusedFromTheHeader)
{
    struct Case
    {
        std::uint32_t width, height;
        bool accepted;
    };
    const Case cases[] = {{65535, 65535, false}, {16385, 1, false}, {1, 16385, false}, {16384, 4097, false},
                          {0, 5, false},         {0x80000000u, 1, false}, {16384, 4096, true}, {1, 1, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const Bytes png = DeclaredPng(c.width, c.height);
        ImageHeader::Header header;
        EXPECT_EQ(ImageHeader::Read(png.data(), png.size(), &header), c.accepted);
        if (!c.accepted)
        {
            EXPECT_EQ(CGraphicImage::FromBytes(png.data(), std::int64_t(png.size())), nullptr);
        }
    }
}

TEST(GraphicImage, HeadersCutShortOrMalformedAreRefused)
{
    const Bytes whole = SmallBmp();
    ASSERT_NE(CGraphicImage::FromBytes(whole.data(), std::int64_t(whole.size())), nullptr);
    // Every prefix of a valid file fails: headers cut short, or rows missing.
    for (std::size_t length = 0; length < whole.size(); ++length)
        EXPECT_EQ(CGraphicImage::FromBytes(whole.data(), std::int64_t(length)), nullptr) << length;

    Bytes jpegWithoutFrame = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0xFF, 0xDA, 0x00, 0x02};
    ImageHeader::Header header;
    EXPECT_FALSE(ImageHeader::Read(jpegWithoutFrame.data(), jpegWithoutFrame.size(), &header));
    Bytes gifWithoutImage = FromText(std::string("GIF89a\x01\0\x01\0\0\0\0;", 14));
    EXPECT_FALSE(ImageHeader::Read(gifWithoutImage.data(), gifWithoutImage.size(), &header));
}

TEST(GraphicImage, NullOrEmptyInputMakesNoImage)
{
    const Bytes bytes = SmallBmp();
    EXPECT_EQ(CGraphicImage::FromBytes(nullptr, 10), nullptr);
    EXPECT_EQ(CGraphicImage::FromBytes(bytes.data(), 0), nullptr);
    EXPECT_EQ(CGraphicImage::FromBytes(bytes.data(), -1), nullptr);
    EXPECT_EQ(CGraphicImage::FromBuffer(nullptr), nullptr);
    EXPECT_EQ(CGraphicImage::FromFile(L""), nullptr);
    EXPECT_EQ(CGraphicImage::FromFile(L"/nonexistent/picture.png"), nullptr);
}

TEST(GraphicImage, LoadsUnloadsAndKeepsHandedOutPixels)
{
    const Bytes bytes = SmallBmp();
    CByteBuffer buffer(bytes.data(), int(bytes.size()));
    CGraphicImage image(&buffer);
    ASSERT_TRUE(image.IsLoaded());
    EXPECT_EQ(image.GetWidth(), 2);
    EXPECT_EQ(image.GetHeight(), 1);
    EXPECT_EQ(image.GetRawFormat(), CGraphicImage::kFormatBmp);
    const std::shared_ptr<const Platform::Bitmap> pixels = image.GetBitmap();
    EXPECT_EQ(pixels->Row(0)[0], 0xFF0000FFu);
    EXPECT_EQ(pixels->Row(0)[1], 0xFF00FF00u);

    // A failed load leaves the picture as it was.
    EXPECT_FALSE(image.LoadFromBytes("junk", 4));
    EXPECT_TRUE(image.IsLoaded());

    image.Unload();
    EXPECT_FALSE(image.IsLoaded());
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(image.GetHeight(), 0);
    EXPECT_EQ(image.GetRawFormat(), CGraphicImage::kFormatOther);
    EXPECT_EQ(pixels->Row(0)[1], 0xFF00FF00u);  // whoever holds the pixels still has them
}

TEST(GraphicImage, FromA32BitSectionPremultipliesItsStraightAlpha)
{
    CDIBSection section;
    ASSERT_TRUE(section.Create(2, 2, 32));
    section.SetPixel(0, 0, 0x80FF8000);
    section.SetPixel(1, 1, 0xFF102030);
    CGraphicImage image(section);
    ASSERT_TRUE(image.IsLoaded());
    EXPECT_EQ(image.GetBitmap()->Row(0)[0], 0x80804000u);
    EXPECT_EQ(image.GetBitmap()->Row(1)[1], 0xFF102030u);
    EXPECT_EQ(image.GetBitmap()->Row(0)[1], 0u);
}

} // namespace
