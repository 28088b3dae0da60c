/*
 * Tests the shared drawing helpers against real device contexts: blends, blits, fills and frames
 * are checked pixel by pixel on small bitmaps, scaling and the log texts against worked numbers,
 * and the window-point translation against two popup windows. Every surface starts as one solid
 * colour, so each expected pixel is either that ground or the colour the helper is meant to put
 * there.
 */
#include "MoxWIXO/Display/Resources/WixoUtils.h"

#include "platform/MessageLoop.h"
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

namespace MoxWixo
{
namespace
{

// A memory device context drawing into its own bitmap of the given size, filled with one colour at
// the start.
struct Surface
{
    Surface(std::int32_t width, std::int32_t height, Platform::ColorRef color)
    {
        dc.SelectBitmap(Platform::Bitmap::Create(width, height));
        Platform::FillRect(dc, Platform::Rect{0, 0, width, height}, Platform::CreateSolidBrush(color));
    }
    // Masks off the top byte so that only the three colour channels are compared.
    std::uint32_t At(std::int32_t x, std::int32_t y) { return dc.GetBitmap()->Row(y)[x] & 0xFFFFFF; }
    Platform::DeviceContext dc;
};

// One 8-bit channel of a pixel: shift 0, 8 or 16.
int channel(std::uint32_t pixel, int shift)
{
    return int((pixel >> shift) & 0xFF);
}

TEST(WixoUtils, AlphaBlendRectBlendsCopiesOrLeavesAlone)
{
    struct Case
    {
        CRectangle destination, source;
        std::int32_t alpha;
        // Red 200, green 100 and blue 50 at alpha 128 over black give about 200·128/255 ≈ 100
        // (0x64), 50 (0x32) and 25 (0x19); a tolerance of 1 absorbs the blend's rounding.
        std::uint32_t expected; // inside the destination rectangle; 0x000000 (the ground) elsewhere
        int tolerance;
        bool drawn;
    };
    // A source of 0xC86432 (red 200, green 100, blue 50) over black.
    const Case cases[] = {
        {CRectangle(2, 2, 4, 4), CRectangle(0, 0, 4, 4), 128, 0x643219, 1, true},
        {CRectangle(2, 2, 4, 4), CRectangle(0, 0, 2, 2), 255, 0xC86432, 0, true}, // copied, stretched
        {CRectangle(2, 2, 4, 4), CRectangle(0, 0, 4, 4), 300, 0xC86432, 0, true}, // beyond 255: 255
        {CRectangle(2, 2, 4, 4), CRectangle(0, 0, 4, 4), 0, 0, 0, false},
        {CRectangle(2, 2, 4, 4), CRectangle(0, 0, 4, 4), -5, 0, 0, false},
        {CRectangle(2, 2, 0, 4), CRectangle(0, 0, 4, 4), 128, 0, 0, false},
        {CRectangle(2, 2, 4, 4), CRectangle(0, 0, 4, -1), 128, 0, 0, false},
        // The source reaches past its bitmap: the blend fails and the copy takes over.
        {CRectangle(2, 2, 4, 4), CRectangle(6, 6, 4, 4), 128, 0xC86432, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(RectToString(c.destination) + " from " + RectToString(c.source) + " at " +
                     std::to_string(c.alpha));
        Surface destination(8, 8, 0);
        Surface source(8, 8, Platform::Rgb(200, 100, 50));
        // Every case answers true, including those that draw nothing and the one whose blend falls
        // back to the copy.
        EXPECT_TRUE(AlphaBlendRect(&destination.dc, c.destination, &source.dc, c.source, c.alpha));
        for (std::int32_t y = 0; y < 8; ++y)
            for (std::int32_t x = 0; x < 8; ++x)
            {
                // A pixel counts as inside only when Contains accepts it and it also lies before
                // the right and bottom edges; a case that draws nothing expects the black ground
                // everywhere.
                bool inside =
                    c.drawn && c.destination.Contains(x, y) && x < c.destination.right && y < c.destination.bottom;
                std::uint32_t want = inside ? c.expected : 0;
                for (int shift : {0, 8, 16})
                    ASSERT_LE(std::abs(channel(destination.At(x, y), shift) - channel(want, shift)), c.tolerance)
                        << x << ", " << y << ": " << std::hex << destination.At(x, y);
            }
    }
}

TEST(WixoUtils, BlitsFillsAndFramesFollowTheirRectangles)
{
    Surface destination(10, 10, 0);
    Surface source(10, 10, 0);
    // The whole source becomes (1, 2, 3), and then one pixel at (5, 5) becomes (9, 9, 9).
    FillRectangle(&source.dc, CRectangle(0, 0, 10, 10), Platform::CreateSolidBrush(Platform::Rgb(1, 2, 3)));
    EXPECT_TRUE(FillRectangle(&source.dc, CRectangle(5, 5, 1, 1), Platform::Rgb(9, 9, 9)));
    // Destination (1, 1) to (3, 3) takes the source from (4, 4) on, so destination (2, 2) reads
    // source (5, 5) and (4, 4) lies outside the copy.
    EXPECT_TRUE(BitBltRect(&destination.dc, CRectangle(1, 1, 3, 3), &source.dc, CPoint(4, 4), Platform::kSrcCopy));
    EXPECT_EQ(destination.At(2, 2), 0x090909u); // source (5, 5)
    EXPECT_EQ(destination.At(1, 1), 0x010203u);
    EXPECT_EQ(destination.At(4, 4), 0x000000u);
    // The frame covers columns and rows 5 to 8: (8, 6) is on its right side, while (6, 6) inside
    // it keeps the ground.
    EXPECT_TRUE(FrameRectangle(&destination.dc, CRectangle(5, 5, 4, 4), Platform::Rgb(255, 0, 0)));
    EXPECT_EQ(destination.At(5, 5), 0xFF0000u);
    EXPECT_EQ(destination.At(8, 6), 0xFF0000u);
    EXPECT_EQ(destination.At(6, 6), 0x000000u);
    // The single (9, 9, 9) pixel stretched over the bottom two rows.
    EXPECT_TRUE(StretchBltRect(&destination.dc, CRectangle(0, 8, 10, 2), &source.dc, CRectangle(5, 5, 1, 1)));
    EXPECT_EQ(destination.At(9, 9), 0x090909u);
    // With no bitmap the helper answers true and draws nothing.
    EXPECT_TRUE(AlphaBlendBitmap(&destination.dc, CRectangle(0, 0, 2, 2), nullptr, CRectangle(0, 0, 2, 2), 128));
    EXPECT_FALSE(FillRectangle(nullptr, CRectangle(0, 0, 1, 1), Platform::Rgb(0, 0, 0)));
    // Sides from a server far apart: the width is saturated, and only the bitmap is filled.
    EXPECT_TRUE(FillRectangle(
        &destination.dc,
        CRectangle::FromSides(std::numeric_limits<std::int32_t>::min(), 0, std::numeric_limits<std::int32_t>::max(), 1),
        Platform::Rgb(0, 255, 0)));
    EXPECT_EQ(destination.At(9, 0), 0x00FF00u);
    EXPECT_EQ(GetBitmapSize(destination.dc.GetBitmap()), CSize(10, 10));
    EXPECT_EQ(GetBitmapSize(nullptr), CSize(0, 0));
}

TEST(WixoUtils, ScalingRoundsHalvesAwayFromZero)
{
    // Halves round away from zero: 0.5 gives 1, 1.5 gives 2, -0.5 gives -1 and -1.5 gives -2.
    EXPECT_EQ(ScaleRect(CRectangle::FromSides(1, 3, -1, -3), 0.5f, 0.5f), CRectangle::FromSides(1, 2, -1, -2));
    // 3 × 0.5 = 1.5 rounds to 2; 149 × 0.01 ≈ 1.49 rounds to 1.
    EXPECT_EQ(ScalePoint(CPoint(3, 149), 0.5f, 0.01f), CPoint(2, 1));
    // The first two sizes are scaled by x (1.5 → 2, 3 → 3) and the last two by y (7.5 → 8, 10 →
    // 10).
    EXPECT_EQ(ScaleSideSizes(CSideSizes(1, 2, 3, 4), 1.5f, 2.5f), CSideSizes(2, 3, 8, 10));
    // 4e9 saturates to the int32 maximum, and a NaN factor gives 0 for the top and bottom.
    EXPECT_EQ(ScaleRect(CRectangle::FromSides(0, 0, 2000000000, 1), 2.0f, std::nanf("")),
              CRectangle::FromSides(0, 0, std::numeric_limits<std::int32_t>::max(), 0));
    EXPECT_EQ(Ceil(1.2f), 2.0f);
    EXPECT_EQ(Floor(-1.2f), -2.0f);
}

TEST(WixoUtils, TextsOfRectanglesPointsAndSizes)
{
    EXPECT_EQ(RectToString(CRectangle::FromSides(1, 2, 11, 22)), "(1, 2), (11, 22), 10 x 20");
    // The width 2^32 − 1 does not fit in 32 bits, yet it prints whole because widths are formed in
    // 64 bits.
    EXPECT_EQ(RectToString(CRectangle::FromSides(-2147483647 - 1, 0, 2147483647, 0)),
              "(-2147483648, 0), (2147483647, 0), 4294967295 x 0");
    EXPECT_EQ(PointToString(CPoint(-3, 4)), "(-3, 4)");
    EXPECT_EQ(SizeToString(CSize(640, 480)), "640x480");
}

TEST(WixoUtils, WindowPointsMoveBetweenWindows)
{
    if (!Platform::GetNativeDisplay())
        GTEST_SKIP() << "no X server";
    // The windows are created, used and destroyed on one thread that is joined before the test
    // ends.
    std::thread([] {
        Platform::RegisterWindowClass(Platform::WindowClass(L"TranslatePoint", Platform::DefWindowProc));
        Platform::WindowCreation creation;
        creation.className = L"TranslatePoint";
        creation.style = Platform::kStylePopup;
        creation.x = 100, creation.y = 50, creation.width = 40, creation.height = 30;
        Platform::WindowHandle source = Platform::CreateWindow(creation);
        creation.x = 10, creation.y = 300;
        Platform::WindowHandle target = Platform::CreateWindow(creation);
        ASSERT_TRUE(source && target);
        // (5, 6) in the source is (95, -244) in the target: -244 cut to 16 bits is 0xFF0C.
        EXPECT_EQ(TranslateWindowPoint(source, target, 5 | 6 << 16), 95u | 0xFF0Cu << 16);
        EXPECT_EQ(TranslateWindowPoint(source, Platform::WindowHandle(), 5 | 6 << 16), 105u | 56u << 16);
        // An x of 0xFFFF is read as 65535; adding 100 gives 65635, which cut to 16 bits is 99,
        // while y 0 becomes 50.
        EXPECT_EQ(TranslateWindowPoint(source, Platform::WindowHandle(), 0xFFFF), 99u | 50u << 16); // x read unsigned
        Platform::DestroyWindow(source);
        Platform::DestroyWindow(target);
    }).join();
}

} // namespace
} // namespace MoxWixo
