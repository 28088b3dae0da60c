#include "platform/Bitmap.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace Platform;

namespace
{

struct Size
{
    std::int32_t width;
    std::int32_t height;
};

// Small bitmaps and bitmaps on both sides of the 2 MiB at which pixels move onto huge pages,
// including one that ends a few bytes into a further huge page.
constexpr Size kSizes[] = {{1, 1}, {17, 3}, {512, 1023}, {512, 1024}, {513, 1024}, {1920, 1080}, {1025, 2049}};

// Every pixel written with a value of its own and read back: a block too small for the pixels
// (or pixels placed outside it) shows under the address sanitizer.
void ExpectEveryPixelKept(Bitmap& bitmap)
{
    for (std::int32_t y = 0; y < bitmap.Height(); ++y)
    {
        std::uint32_t* row = bitmap.Row(y);
        for (std::int32_t x = 0; x < bitmap.Width(); ++x)
            row[x] = std::uint32_t(y) * 65599u + std::uint32_t(x);
    }
    for (std::int32_t y = 0; y < bitmap.Height(); ++y)
    {
        const std::uint32_t* row = bitmap.Row(y);
        for (std::int32_t x = 0; x < bitmap.Width(); ++x)
            if (row[x] != std::uint32_t(y) * 65599u + std::uint32_t(x))
                FAIL() << "pixel " << x << "," << y << " of " << bitmap.Width() << "x" << bitmap.Height();
    }
}

} // namespace

TEST(Bitmap, CreateGivesClearedAlignedPixelsOfEverySize)
{
    for (const Size& size : kSizes)
    {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        auto bitmap = Bitmap::Create(size.width, size.height);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->Stride(), std::ptrdiff_t(size.width) * 4);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bitmap->Pixels()) % 64, 0u);
        bool cleared = true;
        for (std::int32_t y = 0; y < size.height && cleared; ++y)
            for (std::int32_t x = 0; x < size.width; ++x)
                cleared = cleared && bitmap->Row(y)[x] == 0;
        EXPECT_TRUE(cleared);
        ExpectEveryPixelKept(*bitmap);
    }
}

TEST(Bitmap, CreateForOverwriteGivesAlignedWritablePixels)
{
    for (const Size& size : kSizes)
    {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        auto bitmap = Bitmap::CreateForOverwrite(size.width, size.height);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bitmap->Pixels()) % 64, 0u);
        ExpectEveryPixelKept(*bitmap);
    }
}

TEST(Bitmap, SizesOutsideTheLimitsAreRefused)
{
    const Size refused[] = {{0, 1}, {1, 0}, {-1, 5}, {kMaxBitmapSide + 1, 1}, {kMaxBitmapSide, kMaxBitmapSide}};
    for (const Size& size : refused)
    {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        EXPECT_EQ(Bitmap::Create(size.width, size.height), nullptr);
        EXPECT_EQ(Bitmap::CreateForOverwrite(size.width, size.height), nullptr);
    }
}
