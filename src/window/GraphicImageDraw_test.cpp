// Drawing pictures: DrawRect against the nearest-pixel formula (the source pixel under each
// destination pixel's centre, the left or upper one for a centre on an edge) and the OVER formula, clipping, refusals; Draw's copy at the
// picture's own size, and what its filter must keep when it scales (solid stays solid, edges do
// not fade, shrinking keeps the average, enlarging a step keeps it monotonic).

#include "window/GraphicImage.h"

#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "window/DibSection.h"
#include "window/Rectangle.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

namespace
{

// A picture from straight 0xAARRGGBB pixels given by a function of the position.
std::unique_ptr<CGraphicImage> Picture(std::int32_t width, std::int32_t height,
                                       const std::function<std::uint32_t(int, int)>& pixel)
{
    CDIBSection section;
    if (!section.Create(width, height, 32))
        return nullptr;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            section.SetPixel(x, y, pixel(x, y));
    return std::make_unique<CGraphicImage>(section);
}

struct Canvas
{
    Canvas(std::int32_t width, std::int32_t height, std::uint32_t fill)
    {
        bitmap = Platform::Bitmap::Create(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                bitmap->Row(y)[x] = fill;
        dc.SelectBitmap(bitmap);
    }
    std::uint32_t At(int x, int y) const { return bitmap->Row(y)[x]; }

    std::shared_ptr<Platform::Bitmap> bitmap;
    Platform::DeviceContext dc;
};

int Channel(std::uint32_t pixel, int shift)
{
    return int(pixel >> shift) & 0xFF;
}

// A distinct opaque colour per picture pixel.
std::uint32_t Distinct(int x, int y)
{
    return 0xFF000000u | std::uint32_t(x * 40) << 16 | std::uint32_t(y * 50) << 8 | 7;
}

TEST(GraphicImageDraw, DrawRectTakesTheSourcePixelUnderEachCentre)
{
    auto picture = Picture(6, 5, Distinct);
    Canvas canvas(40, 40, 0xFF000000);
    // Columns 1..4 (4 wide) onto 7 pixels, rows 1..4 (3 high) onto 8: both directions uneven.
    const CRectangle destination = CRectangle::FromSides(5, 6, 12, 14);
    const CRectangle source = CRectangle::FromSides(1, 1, 5, 4);
    ASSERT_TRUE(picture->DrawRect(&canvas.dc, destination, source));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
        {
            std::uint32_t expected = 0xFF000000;
            if (x >= 5 && x < 12 && y >= 6 && y < 14)
            {
                // The pixel holding the centre; a centre on the edge of two takes the left one.
                const int sx = 1 + int(std::ceil((x - 5 + 0.5) * 4.0 / 7.0)) - 1;
                const int sy = 1 + int(std::ceil((y - 6 + 0.5) * 3.0 / 8.0)) - 1;
                expected = Distinct(sx, sy);
            }
            ASSERT_EQ(canvas.At(x, y), expected) << x << "," << y;
        }
}

TEST(GraphicImageDraw, DrawRectCompositesThePicturesAlphaOver)
{
    // Straight (red 200, alpha 100) and fully transparent pixels over an opaque grey.
    auto picture = Picture(2, 1, [](int x, int) { return x == 0 ? 0x64C80000u : 0x00FFFFFFu; });
    Canvas canvas(4, 2, 0xFF808080);
    ASSERT_TRUE(picture->DrawRect(&canvas.dc, CRectangle::FromSides(0, 0, 4, 2), CRectangle::FromSides(0, 0, 2, 1)));
    const double a = 100 / 255.0;
    const int red = int(std::lround(200 * a + 0x80 * (1 - a)));
    const int other = int(std::lround(0x80 * (1 - a)));
    for (int y = 0; y < 2; ++y)
    {
        for (int x = 0; x < 2; ++x)
        {
            EXPECT_NEAR(Channel(canvas.At(x, y), 16), red, 1);
            EXPECT_NEAR(Channel(canvas.At(x, y), 8), other, 1);
            EXPECT_EQ(Channel(canvas.At(x, y), 24), 255);
        }
        EXPECT_EQ(canvas.At(2, y), 0xFF808080u); // transparent: the background shows unchanged
        EXPECT_EQ(canvas.At(3, y), 0xFF808080u);
    }
}

TEST(GraphicImageDraw, DrawingStaysInsideTheClipAndTheBitmap)
{
    auto picture = Picture(3, 3, [](int, int) { return 0xFF123456u; });
    Canvas canvas(10, 10, 0xFF000000);
    canvas.dc.SetClipRect(Platform::Rect{2, 3, 7, 8});
    ASSERT_TRUE(
        picture->DrawRect(&canvas.dc, CRectangle::FromSides(-5, -5, 20, 20), CRectangle::FromSides(0, 0, 3, 3)));
    ASSERT_TRUE(picture->Draw(&canvas.dc, -5, -5, 25, 25));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(canvas.At(x, y), (x >= 2 && x < 7 && y >= 3 && y < 8) ? 0xFF123456u : 0xFF000000u)
                << x << "," << y;
    EXPECT_EQ(canvas.dc.TakeDrawn(), (Platform::Rect{2, 3, 7, 8}));
}

TEST(GraphicImageDraw, RefusalsAndEmptyRectangles)
{
    auto picture = Picture(4, 4, Distinct);
    CGraphicImage empty;
    Canvas canvas(8, 8, 0xFF000000);
    Platform::DeviceContext noBitmap;
    const CRectangle all = CRectangle::FromSides(0, 0, 4, 4);
    EXPECT_FALSE(empty.Draw(&canvas.dc, 0, 0, 4, 4));
    EXPECT_FALSE(empty.DrawRect(&canvas.dc, all, all));
    EXPECT_FALSE(picture->Draw(&noBitmap, 0, 0, 4, 4));
    EXPECT_FALSE(picture->Draw(nullptr, 0, 0, 4, 4));
    EXPECT_FALSE(picture->Draw(&canvas.dc, 0, 0, -4, 4));
    EXPECT_FALSE(picture->DrawRect(&canvas.dc, all, CRectangle::FromSides(1, 1, 5, 4)));  // past the picture
    EXPECT_FALSE(picture->DrawRect(&canvas.dc, all, CRectangle::FromSides(-1, 0, 2, 4))); // before it
    EXPECT_FALSE(picture->DrawRect(&canvas.dc, all, CRectangle::FromSides(2, 0, 2, 4)));  // empty
    EXPECT_FALSE(picture->DrawRect(&canvas.dc, CRectangle::FromSides(4, 0, 0, 4), all));  // turned round
    // An empty destination draws nothing and is no failure.
    EXPECT_TRUE(picture->Draw(&canvas.dc, 0, 0, 0, 4));
    EXPECT_TRUE(picture->DrawRect(&canvas.dc, CRectangle::FromSides(2, 2, 2, 6), all));
    EXPECT_EQ(canvas.dc.TakeDrawn(), std::nullopt);
}

TEST(GraphicImageDraw, DrawAtTheOwnSizeCopiesThePixels)
{
    auto picture = Picture(5, 4, Distinct);
    Canvas canvas(9, 9, 0xFF000000);
    ASSERT_TRUE(picture->Draw(&canvas.dc, 3, 2, 5, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            ASSERT_EQ(canvas.At(3 + x, 2 + y), Distinct(x, y));
    EXPECT_EQ(canvas.At(2, 2), 0xFF000000u);
    EXPECT_EQ(canvas.At(8, 5), 0xFF000000u);
}

TEST(GraphicImageDraw, ScaledSolidStaysSolidToTheEdges)
{
    // Opaque and translucent solids, enlarged and shrunk by uneven factors: every pixel of the
    // rectangle takes the colour exactly (edges take the edge pixels instead of fading).
    for (std::uint32_t colour : {0xFF3366CCu, 0x80FF0000u})
    {
        auto picture = Picture(7, 5, [colour](int, int) { return colour; });
        const std::uint32_t premultiplied = picture->GetBitmap()->Row(0)[0];
        for (auto [width, height] : {std::pair{26, 11}, std::pair{3, 2}, std::pair{7, 19}})
        {
            Canvas canvas(30, 30, 0x00000000);
            ASSERT_TRUE(picture->Draw(&canvas.dc, 1, 2, width, height));
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 30; ++x)
                {
                    const bool inside = x >= 1 && x < 1 + width && y >= 2 && y < 2 + height;
                    ASSERT_EQ(canvas.At(x, y), inside ? premultiplied : 0u)
                        << width << "x" << height << " at " << x << "," << y;
                }
        }
    }
}

TEST(GraphicImageDraw, ShrinkingAveragesAndEnlargingRisesSmoothly)
{
    // A fine checkerboard shrunk four times is an even grey, not a sample of black or white.
    auto board = Picture(16, 16, [](int x, int y) { return (x + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u; });
    Canvas small(4, 4, 0xFF000000);
    ASSERT_TRUE(board->Draw(&small.dc, 0, 0, 4, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_NEAR(Channel(small.At(x, y), 8), 128, 8) << x << "," << y;

    // A black and a white pixel enlarged to 16: black at the left, white at the right, never
    // falling on the way, symmetric about the middle.
    auto step = Picture(2, 1, [](int x, int) { return x ? 0xFFFFFFFFu : 0xFF000000u; });
    Canvas wide(16, 1, 0xFF000000);
    ASSERT_TRUE(step->Draw(&wide.dc, 0, 0, 16, 1));
    EXPECT_LE(Channel(wide.At(0, 0), 16), 8);
    EXPECT_GE(Channel(wide.At(15, 0), 16), 247);
    for (int x = 1; x < 16; ++x)
    {
        EXPECT_GE(Channel(wide.At(x, 0), 16), Channel(wide.At(x - 1, 0), 16)) << x;
        EXPECT_NEAR(Channel(wide.At(x, 0), 16) + Channel(wide.At(15 - x, 0), 16), 255, 2) << x;
    }
}

// A window repaints any part of a picture: through any clip, stretched or shrunk by any factor,
// each pixel is the one the whole drawing puts there, so repaints of parts leave no seams.
TEST(GraphicImageDraw, AnyPartOfTheRectangleGetsThePixelsOfTheWholeDrawing)
{
    auto picture = Picture(97, 61, [](int x, int y) {
        return std::uint32_t((x + y) % 7 == 0 ? 0x80 : 0xFF) << 24 | std::uint32_t(x * 37 + y) % 251 << 16 |
               std::uint32_t(y * 11 + x * 3) % 253 << 8 | (std::uint32_t(x ^ y) & 0xFF);
    });
    for (auto [x, y, width, height] :
         {std::array{-7, 3, 40, 29}, std::array{2, -11, 53, 37}, std::array{-300, -200, 1500, 1100},
          std::array{1, 1, 71, 13}, std::array{-20, 0, 33, 77}})
    {
        Canvas whole(60, 50, 0xFF204060);
        ASSERT_TRUE(picture->Draw(&whole.dc, x, y, width, height));
        for (const Platform::Rect clip : {Platform::Rect{0, 0, 13, 50}, Platform::Rect{13, 7, 41, 29},
                                          Platform::Rect{31, 19, 60, 50}, Platform::Rect{5, 44, 59, 49}})
        {
            Canvas part(60, 50, 0xFF204060);
            part.dc.SetClipRect(clip);
            ASSERT_TRUE(picture->Draw(&part.dc, x, y, width, height));
            for (int py = clip.top; py < clip.bottom; ++py)
                for (int px = clip.left; px < clip.right; ++px)
                    ASSERT_EQ(part.At(px, py), whole.At(px, py))
                        << width << "x" << height << " at " << x << "," << y << ": pixel " << px << "," << py;
        }
    }
}

} // namespace
