// The image region's own rules: geometry scaling, the invalidation handlers, what Draw answers,
// and the translucent rounded box composited in one step (corners untouched, inside blended by
// the formula). Pixel references of square boxes, rings, gradients and pictures are in
// tests/RegionDrawingPeer_test.cpp.

#include "MoxWIXO/Display/Regions/ImageRegion.h"

#include "MoxWIXO/Display/Regions/RegionGeometry.h"
#include "MoxWIXO/Display/Regions/WixoImageBlend.h"
#include "MoxWIXO/Display/Resources/WixoImageCache.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/Drawing.h"
#include "window/DibSection.h"
#include "window/GraphicImage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace
{

using MoxWixo::CBackgroundSettings;
using MoxWixo::CImageRegion;
using MoxWixo::CRegion;
using MoxWixo::CSideSizes;

CBackgroundSettings ImageSolid(const CColor& colour, int alpha)
{
    CBackgroundSettings fill;
    fill.kind = CBackgroundSettings::kSolid;
    fill.alpha = alpha;
    fill.colors = {colour};
    return fill;
}

struct ImageCanvas
{
    explicit ImageCanvas(std::uint32_t fill = 0xFF204060)
    {
        bitmap = Platform::Bitmap::Create(64, 48);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                bitmap->Row(y)[x] = fill;
        dc.SelectBitmap(bitmap);
    }
    std::uint32_t At(int x, int y) const { return bitmap->Row(y)[x]; }
    std::shared_ptr<Platform::Bitmap> bitmap;
    Platform::DeviceContext dc;
};

const CRectangle kEverything(0, 0, 1000, 1000);

// The region never decodes: drawn once where nothing is seen, it asks the cache's workers for its
// pixels, which are waited for, so that the next drawing draws the picture.
void Settle(CImageRegion& region, const CRectangle& clip = kEverything, std::int32_t originX = 0,
            std::int32_t originY = 0, float scaleX = 1.0f, float scaleY = 1.0f)
{
    ImageCanvas scratch;
    region.Update(scratch.dc);
    region.Draw(scratch.dc, clip, originX, originY, scaleX, scaleY);
    ASSERT_TRUE(MoxWixo::CWixoImageCache::GetInstance()->WaitUntilIdle(std::chrono::seconds(60)));
}

TEST(ImageRegion, ScalesGeometryButNotTheRadius)
{
    CImageRegion region(7, 3, CRectangle::FromSides(3, 3, 7, 7), CBackgroundSettings(), true);
    region.SetCornerRadius(5);
    region.SetPadding(CSideSizes(1, 3, 1, 3));
    region.SetBorder(CSideSizes(-1, 2, 5, 0));
    region.Scale(2.0f, 0.5f);
    EXPECT_EQ(region.GetBounds(), CRectangle::FromSides(6, 2, 14, 4)); // 1.5 → 2, 3.5 → 4
    EXPECT_EQ(region.GetPadding(), CSideSizes(2, 6, 1, 2));            // 0.5 → 1, 1.5 → 2
    EXPECT_EQ(region.GetBorder(), CSideSizes(-2, 4, 3, 0));            // 2.5 → 3
    EXPECT_EQ(region.GetCornerRadius(), 5);
    EXPECT_EQ(region.GetType(), MoxWixo::RegionTypeImage);
    EXPECT_EQ(region.GetId(), 7);
    EXPECT_EQ(region.GetZOrder(), 3);
}

struct Listener
{
    void OnInvalidated(void* sender, CRegion* region) { calls.push_back({sender, region}); }
    std::vector<std::pair<void*, CRegion*>> calls;
};

TEST(ImageRegion, HandlersAddedTwiceAreCalledTwiceAndRemovedTogether)
{
    CImageRegion region(1, 0, CRectangle(0, 0, 10, 10), CBackgroundSettings(), true);
    CImageRegion other(2, 0, CRectangle(0, 0, 10, 10), CBackgroundSettings(), true);
    Listener listener;
    const MoxWixo::RegionInvalidatedHandler handler(&listener, &Listener::OnInvalidated);
    region.AddInvalidatedHandler(handler);
    region.AddInvalidatedHandler(handler);
    region.AddInvalidatedHandler(MoxWixo::RegionInvalidatedHandler()); // empty: ignored
    region.RaiseInvalidated(&other);
    ASSERT_EQ(listener.calls.size(), 2u);
    EXPECT_EQ(listener.calls[0].first, static_cast<void*>(&region));
    EXPECT_EQ(listener.calls[0].second, &other);
    region.RemoveInvalidatedHandler(handler);
    region.RaiseInvalidated(&region);
    EXPECT_EQ(listener.calls.size(), 2u);
}

TEST(ImageRegion, DrawAnswersWhetherTheContentIsVisible)
{
    ImageCanvas canvas;
    // Content box emptied by padding and border: the ring is drawn, the answer is false.
    CImageRegion crowded(1, 0, CRectangle::FromSides(0, 0, 10, 10), ImageSolid(CColor::Red, 255), false);
    crowded.SetBorder(CSideSizes(2, 2, 2, 2));
    crowded.SetPadding(CSideSizes(3, 3, 3, 3));
    crowded.SetBackground(ImageSolid(CColor::Blue, 255));
    crowded.Update(canvas.dc);
    EXPECT_FALSE(crowded.Draw(canvas.dc, kEverything, 0, 0, 1.0f, 1.0f));
    EXPECT_EQ(canvas.At(0, 0), 0xFF0000FFu);
    EXPECT_EQ(canvas.At(5, 5), 0xFF204060u);

    // Outside the clip: false; kinds without a picture and a solid fill without stops: true,
    // nothing drawn; a zero border with a solid border fill draws no ring.
    CImageRegion solid(2, 0, CRectangle::FromSides(20, 0, 30, 10), ImageSolid(CColor::Green, 255), true);
    solid.SetBackground(ImageSolid(CColor::Blue, 255));
    solid.Update(canvas.dc);
    EXPECT_FALSE(solid.Draw(canvas.dc, CRectangle::FromSides(0, 20, 64, 48), 0, 0, 1.0f, 1.0f));
    EXPECT_FALSE(solid.Draw(canvas.dc, CRectangle::FromSides(30, 0, 64, 48), 0, 0, 1.0f, 1.0f)); // touching only
    CBackgroundSettings noStops;
    noStops.kind = CBackgroundSettings::kSolid;
    CImageRegion empty(3, 0, CRectangle::FromSides(40, 0, 50, 10), noStops, true);
    empty.Update(canvas.dc);
    EXPECT_TRUE(empty.Draw(canvas.dc, kEverything, 0, 0, 1.0f, 1.0f));
    CImageRegion nothing(4, 0, CRectangle::FromSides(40, 20, 50, 30), CBackgroundSettings(), true);
    nothing.Update(canvas.dc);
    EXPECT_TRUE(nothing.Draw(canvas.dc, kEverything, 0, 0, 1.0f, 1.0f));
    CImageRegion missing(5, 0, CRectangle::FromSides(40, 30, 50, 40),
                         CBackgroundSettings(L"not-in-the-cache", 255, CBackgroundSettings::kImageModeStretch), true);
    missing.Update(canvas.dc);
    EXPECT_TRUE(missing.Draw(canvas.dc, kEverything, 0, 0, 1.0f, 1.0f));
    for (int y = 0; y < 48; ++y)
        for (int x = 20; x < 64; ++x)
            ASSERT_EQ(canvas.At(x, y), 0xFF204060u) << x << "," << y;
    EXPECT_EQ(canvas.dc.GetClipRect(), std::nullopt); // the context's clip is as it was
}

TEST(ImageRegion, TranslucentRoundedBoxIsBlendedInOneStep)
{
    ImageCanvas canvas;
    CImageRegion region(1, 0, CRectangle::FromSides(4, 4, 44, 34), ImageSolid(CColor(250, 10, 10), 100), true);
    region.SetCornerRadius(10);
    // Without Update there is no picture yet: nothing drawn, false.
    EXPECT_FALSE(region.Draw(canvas.dc, kEverything, 0, 0, 1.0f, 1.0f));
    region.Update(canvas.dc);
    EXPECT_TRUE(region.Draw(canvas.dc, kEverything, 10, 6, 1.0f, 1.0f));
    // Corners outside the rounded shape keep the background exactly: not darkened to black.
    EXPECT_EQ(canvas.At(14, 10), 0xFF204060u);
    EXPECT_EQ(canvas.At(53, 39), 0xFF204060u);
    EXPECT_EQ(canvas.At(13, 10), 0xFF204060u);
    // Inside, the fill over the background at alpha 100 (±1).
    const double a = 100 / 255.0;
    const std::uint32_t inside = canvas.At(34, 25);
    EXPECT_NEAR(int(inside >> 16 & 0xFF), 250 * a + 0x20 * (1 - a), 1);
    EXPECT_NEAR(int(inside >> 8 & 0xFF), 10 * a + 0x40 * (1 - a), 1);
    EXPECT_NEAR(int(inside & 0xFF), 10 * a + 0x60 * (1 - a), 1);
    EXPECT_EQ(inside >> 24, 0xFFu);

    // A clip through the box draws the same pixels there as drawing it whole did.
    ImageCanvas part;
    ASSERT_TRUE(region.Draw(part.dc, CRectangle::FromSides(20, 10, 30, 40), 10, 6, 1.0f, 1.0f));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(part.At(x, y), x >= 30 && x < 40 && y >= 16 ? canvas.At(x, y) : 0xFF204060u) << x << "," << y;
}

// Sides wider than the box draw nothing outside its bounds: the compositor repaints only those
// when the region moves or goes. A top side that wide covers the box; the bottom and right bands
// of such sides lie before the box and are cut away.
TEST(ImageRegion, ARingWiderThanTheBoxStaysInsideIt)
{
    for (const CSideSizes& border : {CSideSizes(0, 0, 0, 9), CSideSizes(0, 9, 0, 0), CSideSizes(9, 9, 9, 9)})
    {
        ImageCanvas canvas;
        const CRectangle bounds = CRectangle::FromSides(20, 20, 24, 23);
        CImageRegion region(1, 0, bounds, ImageSolid(CColor::Red, 255), true);
        region.SetBorder(border);
        region.SetBackground(ImageSolid(CColor::Blue, 255));
        region.Update(canvas.dc);
        region.Draw(canvas.dc, kEverything, 0, 0, 1.0f, 1.0f);
        int inside = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                if (bounds.Contains(x, y) && x < bounds.right && y < bounds.bottom)
                    inside += canvas.At(x, y) == 0xFF0000FFu;
                else
                    ASSERT_EQ(canvas.At(x, y), 0xFF204060u) << x << "," << y;
        EXPECT_EQ(inside, border.top > 0 ? 12 : 0);
    }
}

TEST(ImageRegion, ZeroSizedRoundedBoxHasNoPicture)
{
    ImageCanvas canvas;
    CImageRegion region(1, 0, CRectangle::FromSides(4, 4, 4, 30), ImageSolid(CColor::Red, 255), true);
    region.SetCornerRadius(3);
    region.Update(canvas.dc);
    EXPECT_FALSE(region.Draw(canvas.dc, kEverything, 0, 0, 1.0f, 1.0f));
}

// A gradient over a box longer than any bitmap (16384 pixels) is drawn, as a solid fill of that
// size is: shrunk onto the canvas it shows the pixels of the same gradient over a box short
// enough for a strip of its own, within a level of rounding.
TEST(ImageRegion, GradientsLongerThanABitmapAreDrawn)
{
    for (const std::int32_t kind : {CBackgroundSettings::kHorizontalGradient, CBackgroundSettings::kVerticalGradient})
    {
        const bool horizontal = kind == CBackgroundSettings::kHorizontalGradient;
        SCOPED_TRACE(horizontal ? "horizontal" : "vertical");
        CBackgroundSettings fill;
        fill.kind = kind;
        fill.colors = {CColor(0, 0, 0), CColor(255, 255, 255), CColor(200, 40, 0)};
        // Onto 40 canvas pixels: a long box and a short one drawn at the scales that fit them there.
        auto draw = [&](std::int32_t length) {
            const CRectangle bounds = horizontal ? CRectangle(0, 0, length, 10) : CRectangle(0, 0, 10, length);
            CImageRegion region(1, 0, bounds, fill, true);
            auto canvas = std::make_unique<ImageCanvas>();
            region.Update(canvas->dc);
            const float along = 40.0f / float(length);
            EXPECT_TRUE(region.Draw(canvas->dc, bounds, 0, 0, horizontal ? along : 1.0f, horizontal ? 1.0f : along));
            std::vector<std::uint32_t> pixels;
            for (int i = 0; i < 40; ++i)
                pixels.push_back(horizontal ? canvas->At(i, 5) : canvas->At(5, i));
            return pixels;
        };
        const std::vector<std::uint32_t> longer = draw(40000), shorter = draw(4000);
        for (int i = 0; i < 40; ++i)
            for (int shift : {0, 8, 16, 24})
                EXPECT_LE(std::abs(int(longer[std::size_t(i)] >> shift & 0xFF) -
                                   int(shorter[std::size_t(i)] >> shift & 0xFF)),
                          1)
                    << "at " << i << std::hex << ": " << longer[std::size_t(i)] << " for " << shorter[std::size_t(i)];
        EXPECT_EQ(longer[0] >> 24, 0xFFu);
        EXPECT_LT(longer[0] & 0xFF, 0x10u); // black at the first stop
        EXPECT_EQ(longer[20] >> 24, 0xFFu);
        EXPECT_GT(longer[20] & 0xFF, 0xF0u); // white at the middle stop
    }
}

// The I/O thread replaces and unloads the picture a region shows while the window thread draws
// it, at full and at partial alpha: every drawing shows one whole picture (one colour all over,
// the colour of a picture that was in the cache), never a freed or half-replaced one.
TEST(ImageRegion, DrawsWholePicturesWhileAnotherThreadReplacesThem)
{
    MoxWixo::CWixoImageCache::CreateInstance();
    auto& cache = *MoxWixo::CWixoImageCache::GetInstance();
    auto picture = [](int size) {
        CDIBSection section;
        section.Create(size, size, 32);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                section.SetPixel(x, y, 0xFF000000u | std::uint32_t(size) << 16 | 0x40);
        return std::make_unique<CGraphicImage>(section);
    };
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread io([&] {
        // The next picture is made before the name is let go, so that the name is without a
        // picture only between the two calls: made in between, it kept the name empty for most
        // of each round, and the drawing found a picture one time in sixteen.
        for (int round = 0; !stop; ++round)
        {
            std::unique_ptr<CGraphicImage> next = picture(1 + round % 16);
            cache.RemoveImage(L"/shown");
            cache.AddImage(L"/shown", std::move(next));
            ++rounds;
        }
    });
    // Painted until each alpha drew 200 pictures, however long a loaded machine takes (a quiet one
    // takes a fraction of a second). The bound only ends a run whose drawing never finds a picture
    // to draw whole, which is what a fault would look like.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int drawn = 0;
    for (int alpha : {255, 128})
    {
        CImageRegion region(1, 0, CRectangle(0, 0, 20, 20),
                            CBackgroundSettings(L"/shown", alpha, CBackgroundSettings::kImageModeStretch), true);
        for (int target = drawn + 200; drawn < target && std::chrono::steady_clock::now() < limit;)
        {
            ImageCanvas canvas(0xFF000000);
            region.Update(canvas.dc);
            if (!region.Draw(canvas.dc, kEverything, 0, 0, 1.0f, 1.0f))
                continue;
            const std::uint32_t first = canvas.At(0, 0);
            if (first == 0xFF000000u)
                continue; // not in the cache at that moment
            const int red = int(first >> 16 & 0xFF);
            EXPECT_TRUE(alpha < 255 || (red >= 1 && red <= 16)) << red;
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 20; ++x)
                    ASSERT_EQ(canvas.At(x, y), first);
            ++drawn;
        }
    }
    stop = true;
    io.join();
    MoxWixo::CWixoImageCache::DestroyInstance();
    EXPECT_EQ(drawn, 400);
    EXPECT_GT(rounds.load(), 0);
}

// A picture shown smaller than it is is drawn from the cache's copy at the size it is shown; every
// pixel must be the one the picture itself gives, drawn as the regions always drew pictures (each
// device pixel the picture's pixel under its centre, OVER at the fill's alpha: AlphaBlendImage),
// whatever the size, scale, origin, clip, alpha and mode, and where the box reaches beyond the
// surface. Regions of one size share one copy, whatever part of it each shows.
TEST(ImageRegion, PicturesShownSmallerAreDrawnFromCopiesWithThePicturesOwnPixels)
{
    // 237 x 151 straight pixels of every kind: colours that change from pixel to pixel, half
    // transparent and transparent ones.
    CDIBSection section;
    ASSERT_TRUE(section.Create(237, 151, 32));
    for (int y = 0; y < 151; ++y)
        for (int x = 0; x < 237; ++x)
            section.SetPixel(x, y,
                             std::uint32_t((x + 2 * y) % 5 == 0 ? 0x00
                                           : (x * y) % 3 == 0   ? 0x80
                                                                : 0xFF)
                                     << 24 |
                                 std::uint32_t(x * 37 + y) % 251 << 16 | std::uint32_t(y * 11 + x * 3) % 253 << 8 |
                                 (std::uint32_t(x ^ y) & 0xFF));
    std::string png;
    ASSERT_TRUE(CGraphicImage(section).SaveToString(CGraphicImage::kFormatPng, png));
    const std::unique_ptr<CGraphicImage> picture = CGraphicImage::FromBytes(png.data(), std::int64_t(png.size()));
    ASSERT_NE(picture, nullptr);
    MoxWixo::CWixoImageCache::CreateInstance();
    auto& cache = *MoxWixo::CWixoImageCache::GetInstance();
    ASSERT_EQ(cache.AddImageFile(L"/photo.png", std::make_shared<const std::string>(png)),
              MoxWixo::CWixoImageCache::EFileAdd::Added);

    struct Case
    {
        CRectangle bounds;
        bool centred;
        int alpha;
        float scaleX, scaleY;
        std::int32_t originX, originY;
        CRectangle clip;
        int inset; // border and padding on every side
    };
    const CRectangle all(-1000, -1000, 3000, 3000);
    const Case cases[] = {
        {CRectangle(10, 8, 100, 72), false, 255, 1.0f, 1.0f, 0, 0, all, 0},
        {CRectangle(10, 8, 100, 72), false, 77, 1.0f, 1.0f, 0, 0, CRectangle(35, 20, 40, 90), 0},
        {CRectangle(3, 5, 150, 33), false, 200, 1.0f, 1.0f, 0, 0, all, 4},
        {CRectangle(20, 20, 100, 70), true, 255, 1.0f, 1.0f, 0, 0, all, 0},
        {CRectangle(20, 20, 100, 70), true, 131, 0.75f, 1.25f, 7, -3, CRectangle(30, 25, 60, 45), 2},
        {CRectangle(0, 0, 173, 101), false, 255, 0.6f, 0.9f, 11, 13, all, 0},
        {CRectangle(5, 9, 120, 95), false, 255, 1.37f, 0.83f, -4, 2, CRectangle(10, 10, 50, 50), 0},
        // Beyond the surface on every side, and larger than the picture: drawn from the picture itself.
        {CRectangle(-60, -45, 400, 300), false, 255, 1.0f, 1.0f, 0, 0, all, 0},
        {CRectangle(-60, -45, 400, 300), true, 99, 1.0f, 1.0f, 0, 0, CRectangle(0, 0, 70, 50), 0},
        {CRectangle(-900, -700, 2000, 1500), false, 255, 0.5f, 0.5f, 0, 0, all, 0},
    };
    int drawnFromCopies = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.bounds.left << "," << c.bounds.top << " " << c.bounds.GetWidth() << "x"
                                          << c.bounds.GetHeight() << (c.centred ? " centred" : "") << " alpha "
                                          << c.alpha << " scale " << c.scaleX << "," << c.scaleY);
        const CBackgroundSettings fill(L"/photo.png", c.alpha,
                                       c.centred ? CBackgroundSettings::kImageModeCenter
                                                 : CBackgroundSettings::kImageModeStretch);
        CImageRegion region(1, 0, c.bounds, fill, false);
        region.SetBorder(CSideSizes(c.inset, c.inset, c.inset, c.inset));
        region.SetPadding(CSideSizes(c.inset, c.inset, c.inset, c.inset));
        // A ground whose pixels differ, so that a pixel blended from the wrong place shows.
        auto ground = [](ImageCanvas& canvas) {
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x)
                    canvas.bitmap->Row(y)[x] =
                        0xFF000000u | std::uint32_t(x * 4) << 16 | std::uint32_t(y * 5) << 8 | 0x40;
        };
        const std::size_t copiesBefore = cache.GetCopyCount();
        ASSERT_NO_FATAL_FAILURE(Settle(region, c.clip, c.originX, c.originY, c.scaleX, c.scaleY));
        drawnFromCopies += cache.GetCopyCount() > copiesBefore;
        ImageCanvas drawn;
        ground(drawn);
        region.Update(drawn.dc);
        region.Draw(drawn.dc, c.clip, c.originX, c.originY, c.scaleX, c.scaleY);

        // The picture itself, drawn as regions always drew it.
        ImageCanvas expected;
        ground(expected);
        const CRectangle content = region.GetContentRect();
        CRectangle visible = content;
        visible.Intersect(c.clip);
        if (!MoxWixo::IsEmptyArea(visible))
        {
            expected.dc.SetClipRect(MoxWixo::ToDevice(visible, c.originX, c.originY, c.scaleX, c.scaleY).ToRect());
            CRectangle source(0, 0, 237, 151);
            if (c.centred)
            {
                const std::int32_t width = std::min(237, content.GetWidth()),
                                   height = std::min(151, content.GetHeight());
                source = CRectangle((237 - width) / 2, (151 - height) / 2, width, height);
            }
            MoxWixo::AlphaBlendImage(&expected.dc, MoxWixo::ToDevice(content, c.originX, c.originY, c.scaleX, c.scaleY),
                                     picture.get(), source, c.alpha);
        }
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(drawn.At(x, y), expected.At(x, y)) << x << "," << y;
    }
    // The first seven cases show the picture smaller than it is, the first two at one size; the last
    // three show it at its size or larger.
    EXPECT_EQ(drawnFromCopies, 6);

    // Two regions of one size share the copy, wherever they lie, partly off the surface too; another
    // size makes another; an unload takes them.
    const std::size_t copies = cache.GetCopyCount();
    for (const CRectangle& bounds : {CRectangle(1, 1, 50, 30), CRectangle(-25, 30, 50, 30), CRectangle(1, 1, 51, 30)})
    {
        CImageRegion region(2, 0, bounds,
                            CBackgroundSettings(L"/photo.png", 255, CBackgroundSettings::kImageModeStretch), true);
        ASSERT_NO_FATAL_FAILURE(Settle(region));
        ImageCanvas canvas;
        region.Update(canvas.dc);
        ASSERT_TRUE(region.Draw(canvas.dc, kEverything, 0, 0, 1.0f, 1.0f));
    }
    EXPECT_EQ(cache.GetCopyCount(), copies + 2);
    EXPECT_TRUE(cache.RemoveImage(L"/photo.png"));
    EXPECT_EQ(cache.GetCopyCount(), 0u);
    EXPECT_EQ(cache.GetDecodedBytes(), 0u);
    MoxWixo::CWixoImageCache::DestroyInstance();
}

} // namespace
