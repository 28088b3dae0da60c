// The drawing operations on memory bitmaps, each pixel checked against the operation's formula
// computed here independently: fills and copies exactly, constant-alpha blends within 1, gradients
// within 2 per channel.
#include "platform/Drawing.h"

#include "platform/Bitmap.h"
#include "platform/PixelMath.h"
#include "platform/PlatformErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

namespace Platform
{
namespace
{

std::uint32_t channel(std::uint32_t pixel, int shift)
{
    return (pixel >> shift) & 0xFF;
}

// A bitmap of pseudo-random pixels (alpha included), the same for the same seed.
std::shared_ptr<Bitmap> noise(std::int32_t width, std::int32_t height, std::uint32_t seed)
{
    auto bitmap = Bitmap::Create(width, height);
    std::uint32_t state = seed;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
        {
            state = state * 1664525u + 1013904223u;
            bitmap->Row(y)[x] = state;
        }
    return bitmap;
}

std::shared_ptr<Bitmap> clone(const Bitmap& bitmap)
{
    auto copy = Bitmap::Create(bitmap.Width(), bitmap.Height());
    for (std::int32_t y = 0; y < bitmap.Height(); ++y)
        for (std::int32_t x = 0; x < bitmap.Width(); ++x)
            copy->Row(y)[x] = bitmap.Row(y)[x];
    return copy;
}

struct Context
{
    explicit Context(std::shared_ptr<Bitmap> bitmap) { dc.SelectBitmap(std::move(bitmap)); }
    Bitmap& bitmap() { return *dc.GetBitmap(); }
    std::uint32_t at(std::int32_t x, std::int32_t y) { return bitmap().Row(y)[x]; }
    DeviceContext dc;
};

// Compares every pixel with the expectation, each of the four channels within the tolerance;
// reports the first few differences.
void expectPixels(const Bitmap& bitmap, const std::function<std::uint32_t(std::int32_t, std::int32_t)>& expected,
                  int tolerance, bool compareAlpha = true)
{
    int reported = 0;
    for (std::int32_t y = 0; y < bitmap.Height(); ++y)
        for (std::int32_t x = 0; x < bitmap.Width(); ++x)
        {
            std::uint32_t got = bitmap.Row(y)[x], want = expected(x, y);
            for (int shift = 0; shift < (compareAlpha ? 32 : 24); shift += 8)
            {
                int difference = std::abs(int(channel(got, shift)) - int(channel(want, shift)));
                if (difference > tolerance && reported++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << shift / 8 << ": got " << std::hex
                                  << got << ", want " << want;
            }
        }
}

TEST(Drawing, FillAndFrameWriteOpaqueColourInsideTheClip)
{
    Context c(noise(20, 10, 1));
    auto before = clone(c.bitmap());
    c.dc.SetClipRect(Rect{2, 1, 18, 9});
    ASSERT_TRUE(FillRect(c.dc, Rect{-5, -5, 10, 5}, CreateSolidBrush(Rgb(0x12, 0x34, 0x56))));
    ASSERT_TRUE(FrameRect(c.dc, Rect{11, 2, 16, 7}, CreateSolidBrush(Rgb(0xAB, 0xCD, 0xEF))));
    EXPECT_TRUE(FillRect(c.dc, Rect{5, 5, 5, 8}, CreateSolidBrush(0)));     // empty: nothing
    EXPECT_TRUE(FillRect(c.dc, Rect{30, 30, 40, 40}, CreateSolidBrush(0))); // outside: nothing
    expectPixels(
        c.bitmap(),
        [&](std::int32_t x, std::int32_t y) -> std::uint32_t {
            if (x >= 2 && x < 10 && y >= 1 && y < 5)
                return 0xFF123456;
            bool inFrame = x >= 11 && x < 16 && y >= 2 && y < 7;
            bool inside = x >= 12 && x < 15 && y >= 3 && y < 6;
            if (inFrame && !inside)
                return 0xFFABCDEF;
            return before->Row(y)[x];
        },
        0);
}

TEST(Drawing, FramesOfOnePixelAcrossAreFilled)
{
    Context c(Bitmap::Create(4, 4));
    ASSERT_TRUE(FrameRect(c.dc, Rect{1, 0, 2, 4}, CreateSolidBrush(Rgb(255, 0, 0))));
    expectPixels(
        c.bitmap(), [](std::int32_t x, std::int32_t) -> std::uint32_t { return x == 1 ? 0xFFFF0000 : 0; }, 0);
}

TEST(Drawing, BitBltCopiesExactlyAndClipsAtBothBitmaps)
{
    struct Case
    {
        std::int32_t x, y, width, height, sourceX, sourceY;
    };
    const Case cases[] = {
        {3, 4, 10, 6, 5, 2},    // inside both
        {-4, -3, 12, 9, 0, 0},  // off the destination's top left
        {25, 12, 20, 20, 1, 1}, // off the destination's bottom right
        {2, 2, 10, 10, -3, -5}, // starting before the source
        {2, 2, 10, 10, 14, 12}, // running past the source's end
        {0, 0, 5, 5, 40, 40},   // nothing of the source
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.x) + "," + std::to_string(k.y) + " from " + std::to_string(k.sourceX) + "," +
                     std::to_string(k.sourceY));
        Context source(noise(18, 16, 7));
        Context dest(noise(30, 20, 9));
        auto before = clone(dest.bitmap());
        ASSERT_TRUE(BitBlt(dest.dc, k.x, k.y, k.width, k.height, source.dc, k.sourceX, k.sourceY, kSrcCopy));
        expectPixels(
            dest.bitmap(),
            [&](std::int32_t x, std::int32_t y) -> std::uint32_t {
                std::int32_t sx = x - k.x + k.sourceX, sy = y - k.y + k.sourceY;
                bool copied = x >= k.x && x < k.x + k.width && y >= k.y && y < k.y + k.height && sx >= 0 && sx < 18 &&
                              sy >= 0 && sy < 16;
                return copied ? source.at(sx, sy) : before->Row(y)[x];
            },
            0);
    }
}

TEST(Drawing, BitBltWithinOneBitmapReadsTheOriginalPixels)
{
    Context c(noise(16, 16, 3));
    auto before = clone(c.bitmap());
    ASSERT_TRUE(BitBlt(c.dc, 2, 3, 12, 10, c.dc, 0, 1, kSrcCopy)); // overlapping, moving right and down
    expectPixels(
        c.bitmap(),
        [&](std::int32_t x, std::int32_t y) -> std::uint32_t {
            bool copied = x >= 2 && x < 14 && y >= 3 && y < 13;
            return copied ? before->Row(y - 2)[x - 2] : before->Row(y)[x];
        },
        0);
}

// The source pixel under the centre of destination pixel u: the sample (u + ½) × source / dest,
// a sample on a pixel edge belonging to the pixel before it.
std::int32_t nearest(std::int32_t u, std::int32_t sourceSize, std::int32_t destSize)
{
    std::int64_t numerator = (2 * std::int64_t(u) + 1) * sourceSize, denominator = 2 * std::int64_t(destSize);
    return std::int32_t((numerator + denominator - 1) / denominator - 1);
}

// Whether the source pixel index fits destination pixel u. The sample is (u + ½) × source / dest;
// one lying exactly on a pixel edge may go either way when the ratio is not a binary fraction
// (the sampler steps in 16.16 fixed point). Samples past the source's end take its last pixel.
bool nearestFits(std::int32_t index, std::int32_t u, std::int32_t sourceSize, std::int32_t destSize,
                 std::int32_t sourceStart, std::int32_t sourceLimit)
{
    std::int64_t numerator = (2 * std::int64_t(u) + 1) * sourceSize, denominator = 2 * std::int64_t(destSize);
    auto clamp = [&](std::int64_t i) { return std::clamp<std::int64_t>(sourceStart + i, 0, sourceLimit - 1); };
    if (index == clamp(nearest(u, sourceSize, destSize)))
        return true;
    return numerator % denominator == 0 && index == clamp(numerator / denominator);
}

TEST(Drawing, StretchBltTakesTheNearestSourcePixel)
{
    struct Case
    {
        std::int32_t width, height, sourceWidth, sourceHeight;
    };
    // Up, down, by halves, by odd ratios, and a source running past its bitmap's right edge.
    const Case cases[] = {{20, 12, 10, 6}, {5, 3, 10, 6}, {15, 9, 10, 6},
                          {10, 24, 10, 6}, {4, 6, 16, 6}, {7, 6, 10, 6}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height));
        Context source(Bitmap::Create(14, 10));
        for (std::int32_t y = 0; y < 10; ++y)
            for (std::int32_t x = 0; x < 14; ++x)
                source.bitmap().Row(y)[x] = std::uint32_t(y << 8 | x); // each pixel names itself
        Context dest(noise(32, 28, 13));
        auto before = clone(dest.bitmap());
        dest.dc.SetClipRect(Rect{0, 0, 30, 26});
        const std::int32_t x = 2, y = 3, sourceX = 3, sourceY = 2;
        ASSERT_TRUE(StretchBlt(dest.dc, x, y, k.width, k.height, source.dc, sourceX, sourceY, k.sourceWidth,
                               k.sourceHeight, kSrcCopy));
        int reported = 0;
        for (std::int32_t py = 0; py < 28; ++py)
            for (std::int32_t px = 0; px < 32; ++px)
            {
                std::uint32_t got = dest.at(px, py);
                bool drawn = px >= x && px < x + k.width && py >= y && py < y + k.height && px < 30 && py < 26;
                bool fits = drawn
                                ? nearestFits(std::int32_t(got & 0xFF), px - x, k.sourceWidth, k.width, sourceX, 14) &&
                                      nearestFits(std::int32_t(got >> 8), py - y, k.sourceHeight, k.height, sourceY, 10)
                                : got == before->Row(py)[px];
                if (!fits && reported++ < 5)
                    ADD_FAILURE() << "pixel (" << px << ", " << py << ") holds " << std::hex << got;
            }
    }
}

TEST(Drawing, StretchBltOfOnePixelCoversAnyRectangle)
{
    Context source(Bitmap::Create(1, 1));
    source.bitmap().Row(0)[0] = 0xFF102030;
    Context dest(Bitmap::Create(64, 48));
    // A rectangle far larger than the bitmap, from a server's sizes: only the bitmap is drawn.
    ASSERT_TRUE(StretchBlt(dest.dc, -1000000, -2000000, 2000000000, 2100000000, source.dc, 0, 0, 1, 1, kSrcCopy));
    expectPixels(
        dest.bitmap(), [](std::int32_t, std::int32_t) -> std::uint32_t { return 0xFF102030; }, 0);
}

std::uint32_t blendChannel(std::uint32_t source, std::uint32_t dest, int alpha)
{
    return std::uint32_t(std::lround((source * alpha + dest * (255.0 - alpha)) / 255.0));
}

TEST(Drawing, ConstantAlphaBlendIgnoresTheSourceAlpha)
{
    for (int alpha : {0, 1, 64, 128, 200, 254, 255})
    {
        SCOPED_TRACE("alpha " + std::to_string(alpha));
        Context source(noise(12, 10, 21));
        Context dest(noise(20, 16, 23));
        for (std::int32_t y = 0; y < 16; ++y)
            for (std::int32_t x = 0; x < 20; ++x)
                dest.bitmap().Row(y)[x] |= 0xFF000000; // an opaque destination, as the window's
        auto before = clone(dest.bitmap());
        BlendFunction blend;
        blend.constantAlpha = std::uint8_t(alpha);
        ASSERT_TRUE(AlphaBlend(dest.dc, 4, 3, 10, 8, source.dc, 1, 2, 10, 8, blend));
        expectPixels(
            dest.bitmap(),
            [&](std::int32_t x, std::int32_t y) -> std::uint32_t {
                std::uint32_t d = before->Row(y)[x];
                if (x < 4 || x >= 14 || y < 3 || y >= 11)
                    return d;
                std::uint32_t s = source.at(x - 3, y - 1);
                return 0xFF000000 | blendChannel(channel(s, 16), channel(d, 16), alpha) << 16 |
                       blendChannel(channel(s, 8), channel(d, 8), alpha) << 8 |
                       blendChannel(channel(s, 0), channel(d, 0), alpha);
            },
            1);
    }
}

TEST(Drawing, AlphaBlendWithSourceAlphaTakesPremultipliedPixels)
{
    Context source(Bitmap::Create(2, 1));
    source.bitmap().Row(0)[0] = 0x80400000; // red 0x80 at alpha 0x80, premultiplied: 0x40
    source.bitmap().Row(0)[1] = 0x00000000; // transparent
    Context dest(Bitmap::Create(2, 1));
    FillRect(dest.dc, Rect{0, 0, 2, 1}, CreateSolidBrush(Rgb(0, 0, 200)));
    BlendFunction blend;
    blend.constantAlpha = 255;
    blend.alphaFormat = kAcSrcAlpha;
    ASSERT_TRUE(AlphaBlend(dest.dc, 0, 0, 2, 1, source.dc, 0, 0, 2, 1, blend));
    // red 0x40 + 0 × (1 − ½); blue 200 × (1 − 0x80/255)
    std::uint32_t blue = std::uint32_t(std::lround(200 * (1 - 128 / 255.0)));
    expectPixels(
        dest.bitmap(),
        [&](std::int32_t x, std::int32_t) -> std::uint32_t {
            return x == 0 ? (0xFF000000 | 0x40 << 16 | blue) : 0xFF0000C8;
        },
        1);
}

// One source pixel with a constant alpha blends exactly as x × a / 255 rounded to nearest for the
// colour, then destination × (255 − alpha) / 255 rounded: the offline veil's "destination × 159 / 255"
// depends on it, over every destination value.
void expectExactOnePixelBlends();

// Blended eight pixels at a time with AVX2 where the processor has it, four with SSE2 otherwise:
// both give these pixels.
TEST(Drawing, OnePixelBlendWithConstantAlphaIsExact)
{
    expectExactOnePixelBlends();
#if defined(__x86_64__)
    Detail::Avx2Allowed() = false;
    expectExactOnePixelBlends();
    Detail::Avx2Allowed() = true;
#endif
}

void expectExactOnePixelBlends()
{
    const auto scaled = [](std::uint32_t x, std::uint32_t a) { return (x * a + 127) / 255; };
    struct Case
    {
        std::uint32_t pixel;
        bool sourceAlpha;
        int alpha;
    };
    // Rows of 259 pixels: the last three (or seven) blended one by one.
    for (const Case& c : {Case{0xFF000000, false, 96}, Case{0x00000000, false, 96}, Case{0x12C8641E, false, 200},
                          Case{0x80400020, true, 255}, Case{0x80400020, true, 77}, Case{0xFFFFFFFF, false, 1},
                          Case{0xFFFFFFFF, false, 0}, Case{0xFF3C78B4, false, 255}, Case{0x00000000, true, 128},
                          Case{0xFEFEFEFE, true, 254}, Case{0x01010101, true, 128}})
    {
        SCOPED_TRACE(std::to_string(c.pixel) + " alpha " + std::to_string(c.alpha));
        Context source(Bitmap::Create(1, 1));
        source.bitmap().Row(0)[0] = c.pixel;
        Context dest(Bitmap::Create(259, 2));
        for (std::uint32_t i = 0; i < 259; ++i)
        {
            const std::uint32_t x = i & 0xFF;
            dest.bitmap().Row(0)[i] = 0xFF000000 | x << 16 | (255 - x) << 8 | x;
            dest.bitmap().Row(1)[i] = x << 24 | (x / 2) << 16 | (x / 3) << 8 | (x / 4);
        }
        auto before = clone(dest.bitmap());
        BlendFunction blend;
        blend.constantAlpha = std::uint8_t(c.alpha);
        blend.alphaFormat = c.sourceAlpha ? kAcSrcAlpha : 0;
        ASSERT_TRUE(AlphaBlend(dest.dc, 0, 0, 259, 2, source.dc, 0, 0, 1, 1, blend));
        const std::uint32_t sourceA = c.sourceAlpha ? c.pixel >> 24 : 255;
        const std::uint32_t a = scaled(sourceA, std::uint32_t(c.alpha));
        expectPixels(
            dest.bitmap(),
            [&](std::int32_t x, std::int32_t y) -> std::uint32_t {
                const std::uint32_t d = before->Row(y)[x];
                std::uint32_t out = 0;
                for (int shift = 0; shift < 32; shift += 8)
                {
                    const std::uint32_t s = shift == 24 ? sourceA : channel(c.pixel, shift);
                    out |= std::min<std::uint32_t>(255, scaled(s, std::uint32_t(c.alpha)) +
                                                            scaled(channel(d, shift), 255 - a))
                           << shift;
                }
                return out;
            },
            0);
    }
}

TEST(Drawing, AlphaBlendStretchesByTheNearestPixel)
{
    Context source(noise(8, 6, 31));
    Context dest(Bitmap::Create(16, 12));
    FillRect(dest.dc, Rect{0, 0, 16, 12}, CreateSolidBrush(Rgb(10, 20, 30)));
    BlendFunction blend;
    blend.constantAlpha = 96;
    ASSERT_TRUE(AlphaBlend(dest.dc, 0, 0, 16, 12, source.dc, 0, 0, 8, 6, blend));
    expectPixels(
        dest.bitmap(),
        [&](std::int32_t x, std::int32_t y) -> std::uint32_t {
            std::uint32_t s = source.at(nearest(x, 8, 16), nearest(y, 6, 12));
            return 0xFF000000 | blendChannel(channel(s, 16), 10, 96) << 16 | blendChannel(channel(s, 8), 20, 96) << 8 |
                   blendChannel(channel(s, 0), 30, 96);
        },
        1);
}

// A window repaints any part of what it drew: a stretched or blended rectangle drawn through tiles
// of clip gives exactly the pixels it gives drawn whole, at scales that fall between pixels, and a
// one-pixel source blends as its colour.
TEST(Drawing, ScaledDrawingGivesTheSamePixelsDrawnInParts)
{
    struct Source
    {
        std::int32_t width, height;
    };
    // The wide strip is a gradient over a box at a window scale of 1.25: samples fall close to
    // pixel edges all along it.
    for (Source size : {Source{37, 11}, Source{1, 1}, Source{630, 1}, Source{1, 40}})
        for (int mode = 0; mode < 3; ++mode)
        {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " mode " +
                         std::to_string(mode));
            Context source(noise(size.width, size.height, 41));
            auto draw = [&](DeviceContext& dc) {
                BlendFunction blend;
                blend.constantAlpha = 150;
                blend.alphaFormat = mode == 2 ? kAcSrcAlpha : 0;
                if (mode == 0)
                    return StretchBlt(dc, -3, 2, 788, 53, source.dc, 0, 0, size.width, size.height, kSrcCopy);
                return AlphaBlend(dc, -3, 2, 788, 53, source.dc, 0, 0, size.width, size.height, blend);
            };
            Context whole(noise(800, 60, 43)), parts(clone(whole.bitmap()));
            ASSERT_TRUE(draw(whole.dc));
            for (std::int32_t top = 0; top < 60; top += 7)
                for (std::int32_t left = 0; left < 800; left += 13 + left % 5)
                {
                    parts.dc.SetClipRect(Rect{left, top, left + 13 + left % 5, top + 7});
                    ASSERT_TRUE(draw(parts.dc));
                }
            expectPixels(
                parts.bitmap(), [&](std::int32_t x, std::int32_t y) { return whole.at(x, y); }, 0);
            if (size.width == 1 && size.height == 1 && mode == 1)
            {
                const std::uint32_t s = source.at(0, 0);
                const std::uint32_t d = Context(noise(800, 60, 43)).at(10, 10);
                EXPECT_NEAR(int(channel(whole.at(10, 10), 16)), int(blendChannel(channel(s, 16), channel(d, 16), 150)),
                            1);
                EXPECT_NEAR(int(channel(whole.at(10, 10), 0)), int(blendChannel(channel(s, 0), channel(d, 0), 150)), 1);
            }
        }
}

TEST(Drawing, RefusalsDrawNothing)
{
    Context source(noise(8, 8, 41));
    Context dest(noise(8, 8, 43));
    auto before = clone(dest.bitmap());
    BlendFunction blend;
    blend.constantAlpha = 100;
    SetLastError(0);
    EXPECT_FALSE(AlphaBlend(dest.dc, 0, 0, 4, 4, source.dc, 6, 0, 4, 4, blend)); // source past its bitmap
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(AlphaBlend(dest.dc, 0, 0, -4, 4, source.dc, 0, 0, 4, 4, blend));
    EXPECT_FALSE(BitBlt(dest.dc, 0, 0, 4, 4, source.dc, 0, 0, 0x00EE0086));          // SRCPAINT
    EXPECT_FALSE(StretchBlt(dest.dc, 0, 0, -4, 4, source.dc, 0, 0, 2, 2, kSrcCopy)); // mirroring
    DeviceContext empty;
    SetLastError(0);
    EXPECT_FALSE(BitBlt(dest.dc, 0, 0, 4, 4, empty, 0, 0, kSrcCopy));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FillRect(empty, Rect{0, 0, 4, 4}, CreateSolidBrush(0)));
    TriVertex vertices[2] = {};
    GradientRect beyond{0, 2};
    EXPECT_FALSE(GradientFill(dest.dc, vertices, 2, &beyond, 1, kGradientFillRectH));
    expectPixels(
        dest.bitmap(), [&](std::int32_t x, std::int32_t y) { return before->Row(y)[x]; }, 0);
}

TriVertex vertex(std::int32_t x, std::int32_t y, std::uint16_t red, std::uint16_t green, std::uint16_t blue)
{
    return TriVertex{x, y, red, green, blue, 0xFFFF};
}

// c(t) = c1 + (c2 − c1) × (t − t1) / (t2 − t1) on the 16-bit values, whose high byte is the colour.
std::uint32_t gradientAt(const TriVertex& a, const TriVertex& b, double t, double t1, double t2)
{
    auto mix = [&](double c1, double c2) {
        return std::uint32_t(std::lround((c1 + (c2 - c1) * (t - t1) / (t2 - t1)) / 257.0));
    };
    return 0xFF000000 | mix(a.red, b.red) << 16 | mix(a.green, b.green) << 8 | mix(a.blue, b.blue);
}

TEST(Drawing, GradientFillRunsFromVertexToVertex)
{
    Context c(noise(120, 40, 51));
    auto before = clone(c.bitmap());
    // Two horizontal segments side by side (the background painter's three stops), and a clip.
    TriVertex vertices[4] = {vertex(0, 0, 0xFF00, 0x0000, 0x1234), vertex(50, 20, 0x0000, 0xFF00, 0x8000),
                             vertex(50, 0, 0x0000, 0xFF00, 0x8000), vertex(100, 20, 0x4000, 0x4000, 0xFFFF)};
    GradientRect rects[2] = {{0, 1}, {2, 3}};
    c.dc.SetClipRect(Rect{0, 0, 90, 40});
    ASSERT_TRUE(GradientFill(c.dc, vertices, 4, rects, 2, kGradientFillRectH));
    expectPixels(
        c.bitmap(),
        [&](std::int32_t x, std::int32_t y) -> std::uint32_t {
            if (y >= 20 || x >= 90)
                return before->Row(y)[x];
            return x < 50 ? gradientAt(vertices[0], vertices[1], x, 0, 50)
                          : gradientAt(vertices[2], vertices[3], x, 50, 100);
        },
        2);
}

TEST(Drawing, VerticalAndReversedGradients)
{
    Context c(Bitmap::Create(30, 200));
    TriVertex vertices[2] = {vertex(0, 0, 0x1E00, 0x6400, 0xAE00), vertex(1, 200, 0x6600, 0x9500, 0xC700)};
    GradientRect rect{0, 1};
    ASSERT_TRUE(GradientFill(c.dc, vertices, 2, &rect, 1, kGradientFillRectV));
    // The upper-left vertex given to the right of the lower-right one: the ramp runs right to left.
    TriVertex reversed[2] = {vertex(29, 0, 0xFF00, 0xFF00, 0xFF00), vertex(9, 10, 0x0000, 0x0000, 0x0000)};
    ASSERT_TRUE(GradientFill(c.dc, reversed, 2, &rect, 1, kGradientFillRectH));
    expectPixels(
        c.bitmap(),
        [&](std::int32_t x, std::int32_t y) -> std::uint32_t {
            if (x >= 9 && x < 29 && y < 10)
                return gradientAt(reversed[0], reversed[1], x, 29, 9);
            if (x == 0)
                return gradientAt(vertices[0], vertices[1], y, 0, 200);
            return 0;
        },
        2);
}

TEST(Drawing, GradientOverAHugeRectangleShowsItsVisiblePart)
{
    Context c(Bitmap::Create(64, 4));
    TriVertex vertices[2] = {vertex(-1000000000, 0, 0, 0, 0), vertex(1000000000, 4, 0xFFFF, 0xFFFF, 0xFFFF)};
    GradientRect rect{0, 1};
    ASSERT_TRUE(GradientFill(c.dc, vertices, 2, &rect, 1, kGradientFillRectH));
    expectPixels(
        c.bitmap(), [&](std::int32_t x, std::int32_t) { return gradientAt(vertices[0], vertices[1], x, -1e9, 1e9); },
        2);
}

} // namespace
} // namespace Platform
