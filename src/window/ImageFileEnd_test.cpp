#include "window/ImageFileEnd.h"

#include "platform/Bitmap.h"
#include "window/GraphicImage.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// A picture of seeded noise, so that no encoder makes it trivially short.
std::unique_ptr<CGraphicImage> Noise(std::int32_t width, std::int32_t height)
{
    std::shared_ptr<Platform::Bitmap> bitmap = Platform::Bitmap::Create(width, height);
    std::uint32_t state = 12345;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
        {
            state = state * 1664525u + 1013904223u;
            bitmap->Row(y)[x] = state | 0xFF000000u; // opaque, so premultiplied as it stands
        }
    return std::make_unique<CGraphicImage>(std::shared_ptr<const Platform::Bitmap>(bitmap));
}

// An icon file holding one PNG picture: the directory (reserved, type 1, one entry), then the
// entry (32 x 32, no palette, one plane of 32 bits, the data's size and its offset after these
// 22 bytes), then the data.
std::string IconOf(const std::string& png)
{
    auto le32 = [](std::size_t value) {
        std::string bytes;
        for (int shift : {0, 8, 16, 24})
            bytes.push_back(static_cast<char>(value >> shift));
        return bytes;
    };
    return std::string("\0\0\1\0\1\0", 6) + std::string("\x20\x20\0\0\1\0\x20\0", 8) + le32(png.size()) + le32(22) +
           png;
}

bool IsWhole(const std::string& bytes, std::size_t size)
{
    return ImageFileEnd::IsWhole(reinterpret_cast<const std::uint8_t*>(bytes.data()), size);
}

// Each format's file is whole as its encoder wrote it, and no cut of it is, wherever it falls;
// TIFF, which marks no end, is never known whole.
TEST(ImageFileEnd, WholeFilesPassAndEveryCutFails)
{
    auto image = Noise(40, 30);
    const struct
    {
        const char* name;
        int format;
        bool whole;
    } cases[] = {
        {"png", CGraphicImage::kFormatPng, true}, {"jpeg", CGraphicImage::kFormatJpeg, true},
        {"gif", CGraphicImage::kFormatGif, true}, {"bmp", CGraphicImage::kFormatBmp, true},
        {"ico", CGraphicImage::kFormatPng, true}, {"tiff", CGraphicImage::kFormatTiff, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string bytes;
        ASSERT_TRUE(image->SaveToString(c.format, bytes));
        if (std::string(c.name) == "ico")
            bytes = IconOf(bytes);
        EXPECT_EQ(IsWhole(bytes, bytes.size()), c.whole);
        std::size_t cutsPassing = 0;
        for (std::size_t cut = 0; cut < bytes.size(); ++cut)
            cutsPassing += IsWhole(bytes, cut);
        EXPECT_EQ(cutsPassing, 0u) << "of " << bytes.size() << " bytes";
    }
    EXPECT_FALSE(ImageFileEnd::IsWhole(nullptr, 0));
    EXPECT_FALSE(IsWhole("not a picture at all", 20));
}

} // namespace
