// The row conversions against the formula of a premultiplied pixel, computed here pixel by pixel:
// every channel value at every alpha, rows of every length around the sixteen-byte steps, and the
// conversion in place.

#include "window/PixelRows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{

std::uint32_t Expected(std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha)
{
    auto times = [alpha](std::uint32_t value) { return (value * alpha + 127) / 255; }; // round half up
    return alpha << 24 | times(red) << 16 | times(green) << 8 | times(blue);
}

TEST(PixelRows, PremultipliesEveryValueAtEveryAlpha)
{
    // One row per alpha holding every channel value, red, green and blue shifted apart; the row of
    // 256 pixels runs through the wide steps, and alpha 255 and 0 through their short cuts.
    std::vector<std::uint8_t> source(256 * 4);
    std::vector<std::uint32_t> target(256);
    for (std::uint32_t alpha = 0; alpha < 256; ++alpha)
    {
        for (std::uint32_t v = 0; v < 256; ++v)
        {
            source[4 * v] = std::uint8_t(v);
            source[4 * v + 1] = std::uint8_t(255 - v);
            source[4 * v + 2] = std::uint8_t(v * 7);
            source[4 * v + 3] = std::uint8_t(alpha);
        }
        PremultiplyRgbaRow(source.data(), target.data(), 256);
        for (std::uint32_t v = 0; v < 256; ++v)
            ASSERT_EQ(target[v], Expected(v, 255 - v, std::uint8_t(v * 7), alpha))
                << "alpha " << alpha << " value " << v;
    }
}

TEST(PixelRows, MixedAlphasWithinOneStepAndEveryRowLength)
{
    for (std::size_t width = 0; width <= 21; ++width)
    {
        std::vector<std::uint8_t> rgba(width * 4 + 16, 0xEE), rgb(width * 3 + 16, 0xEE);
        for (std::size_t x = 0; x < width; ++x)
        {
            const std::uint8_t alpha = x % 3 == 0 ? 255 : x % 3 == 1 ? 0 : std::uint8_t(40 + x);
            const std::uint8_t bytes[4] = {std::uint8_t(10 * x), std::uint8_t(200 - x), std::uint8_t(x * x), alpha};
            std::copy(bytes, bytes + 4, &rgba[4 * x]);
            std::copy(bytes, bytes + 3, &rgb[3 * x]);
        }
        std::vector<std::uint32_t> premultiplied(width + 1, 0x12345678), opaque(width + 1, 0x12345678);
        PremultiplyRgbaRow(rgba.data(), premultiplied.data(), width);
        ConvertRgbRow(rgb.data(), opaque.data(), width);
        for (std::size_t x = 0; x < width; ++x)
        {
            EXPECT_EQ(premultiplied[x], Expected(rgba[4 * x], rgba[4 * x + 1], rgba[4 * x + 2], rgba[4 * x + 3]))
                << "width " << width << " x " << x;
            EXPECT_EQ(opaque[x], Expected(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2], 255))
                << "width " << width << " x " << x;
        }
        // Nothing past the row is written.
        EXPECT_EQ(premultiplied[width], 0x12345678u);
        EXPECT_EQ(opaque[width], 0x12345678u);
    }
}

TEST(PixelRows, PremultipliesInPlace)
{
    constexpr std::size_t kWidth = 11;
    std::vector<std::uint32_t> row(kWidth);
    std::vector<std::uint32_t> expected(kWidth);
    auto* bytes = reinterpret_cast<std::uint8_t*>(row.data());
    for (std::size_t x = 0; x < kWidth; ++x)
    {
        const std::uint8_t pixel[4] = {std::uint8_t(23 * x), std::uint8_t(250 - 9 * x), 77, std::uint8_t(x * 25)};
        std::copy(pixel, pixel + 4, bytes + 4 * x);
        expected[x] = Expected(pixel[0], pixel[1], pixel[2], pixel[3]);
    }
    PremultiplyRgbaRow(bytes, row.data(), kWidth);
    EXPECT_EQ(row, expected);
}

// Pixels premultiplied already keep their values, in our byte order, at every row length and in
// place; a colour above its alpha (no premultiplied pixel has one) is brought down to the alpha.
TEST(PixelRows, PremultipliedRowsKeepTheirValues)
{
    for (std::size_t width = 0; width <= 21; ++width)
    {
        std::vector<std::uint8_t> rgba(width * 4);
        std::vector<std::uint32_t> expected(width), converted(width + 1, 0x12345678);
        for (std::size_t x = 0; x < width; ++x)
        {
            const std::uint8_t alpha = x % 4 == 0 ? 255 : x % 4 == 1 ? 0 : std::uint8_t(17 * x);
            const std::uint8_t pixel[4] = {std::uint8_t(alpha / 2), std::uint8_t(13 * x), std::uint8_t(alpha), alpha};
            std::copy(pixel, pixel + 4, &rgba[4 * x]);
            auto kept = [alpha](std::uint32_t c) { return c < alpha ? c : std::uint32_t(alpha); };
            expected[x] = std::uint32_t(alpha) << 24 | kept(pixel[0]) << 16 | kept(pixel[1]) << 8 | kept(pixel[2]);
        }
        ConvertPremultipliedRgbaRow(rgba.data(), converted.data(), width);
        for (std::size_t x = 0; x < width; ++x)
            EXPECT_EQ(converted[x], expected[x]) << "width " << width << " x " << x;
        EXPECT_EQ(converted[width], 0x12345678u);
        std::vector<std::uint32_t> inPlace(width);
        std::copy(rgba.begin(), rgba.end(), reinterpret_cast<std::uint8_t*>(inPlace.data()));
        ConvertPremultipliedRgbaRow(reinterpret_cast<const std::uint8_t*>(inPlace.data()), inPlace.data(), width);
        EXPECT_EQ(inPlace, expected) << "width " << width;
    }
}

TEST(PixelRows, PremultiplyPixelMatchesTheRows)
{
    EXPECT_EQ(PremultiplyPixel(0x80FF8001u), Expected(0xFF, 0x80, 0x01, 0x80));
    EXPECT_EQ(PremultiplyPixel(0x00FFFFFFu), 0u);
    EXPECT_EQ(PremultiplyPixel(0xFF123456u), 0xFF123456u);
}

} // namespace
