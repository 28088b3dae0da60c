// Image regions drawn offscreen against references computed by formula with numpy (tests/peers/
// drawing_reference.py): every expected rectangle below is worked out by hand from the region's
// geometry (bands of the border ring, content box, clip, origin, scale), and the script paints
// the same fills, gradients and pictures by their formulas. Fills and clip edges must match
// exactly, constant-alpha blends within 1, gradients within 2.

#include "DrawingReference.h"

#include "MoxWIXO/Display/Regions/ImageRegion.h"
#include "MoxWIXO/Display/Resources/WixoImageCache.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/Drawing.h"
#include "window/DibSection.h"
#include "window/GraphicImage.h"

#include <gtest/gtest.h>

#include <chrono>

#include <string>
#include <vector>

namespace
{

using DrawingReference::Batch;
using DrawingReference::Case;
using DrawingReference::Rect;
using MoxWixo::CBackgroundSettings;
using MoxWixo::CImageRegion;
using MoxWixo::CSideSizes;

constexpr int kBackgroundRed = 30, kBackgroundGreen = 60, kBackgroundBlue = 90;

struct Canvas
{
    Canvas()
    {
        bitmap = Platform::Bitmap::Create(80, 60);
        dc.SelectBitmap(bitmap);
        Platform::FillRect(
            dc, Platform::Rect{0, 0, 80, 60},
            Platform::CreateSolidBrush(Platform::Rgb(kBackgroundRed, kBackgroundGreen, kBackgroundBlue)));
    }
    std::shared_ptr<Platform::Bitmap> bitmap;
    Platform::DeviceContext dc;
};

CBackgroundSettings Solid(const CColor& colour, int alpha)
{
    CBackgroundSettings fill;
    fill.kind = CBackgroundSettings::kSolid;
    fill.alpha = alpha;
    fill.colors = {colour};
    return fill;
}

CBackgroundSettings Gradient(std::int32_t kind, std::vector<CColor> stops, int alpha)
{
    CBackgroundSettings fill;
    fill.kind = kind;
    fill.alpha = alpha;
    fill.colors = std::move(stops);
    return fill;
}

std::string Fill(const std::string& rect, const std::string& rgb, int alpha = 255, const std::string& clip = "null")
{
    return "{\"kind\": \"fill\", \"rect\": " + rect + ", \"color\": " + rgb + ", \"alpha\": " + std::to_string(alpha) +
           ", \"clip\": " + clip + "}";
}

std::string Scene(const std::vector<std::string>& operations)
{
    std::string json = "[";
    for (std::size_t i = 0; i < operations.size(); ++i)
        json += (i ? ", " : "") + operations[i];
    return json + "]";
}

Case SceneCase(const std::string& name, const std::vector<std::string>& operations)
{
    return Case(name, "scene")
        .Set("background", '[' + std::to_string(kBackgroundRed) + ", " + std::to_string(kBackgroundGreen) + ", " +
                               std::to_string(kBackgroundBlue) + "]")
        .Set("operations", Scene(operations));
}

// A picture of straight pixels, given as rows of 0xAARRGGBB, and its JSON for the script.
struct Picture
{
    std::vector<std::vector<std::uint32_t>> rows;

    std::unique_ptr<CGraphicImage> Image() const
    {
        CDIBSection section;
        section.Create(std::int32_t(rows[0].size()), std::int32_t(rows.size()), 32);
        for (std::size_t y = 0; y < rows.size(); ++y)
            for (std::size_t x = 0; x < rows[y].size(); ++x)
                section.SetPixel(std::int32_t(x), std::int32_t(y), rows[y][x]);
        return std::make_unique<CGraphicImage>(section);
    }
    std::string Json() const
    {
        std::string json = "[";
        for (std::size_t y = 0; y < rows.size(); ++y)
        {
            json += y ? ", [" : "[";
            for (std::size_t x = 0; x < rows[y].size(); ++x)
            {
                const std::uint32_t p = rows[y][x];
                json += (x ? ", " : "") +
                        DrawingReference::Rgba(int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF), int(p >> 24));
            }
            json += "]";
        }
        return json + "]";
    }
};

std::string ImageOp(const std::string& rect, const std::string& source, const Picture& picture, int alpha,
                    const std::string& clip = "null")
{
    return "{\"kind\": \"image\", \"rect\": " + rect + ", \"source\": " + source + ", \"pixels\": " + picture.Json() +
           ", \"alpha\": " + std::to_string(alpha) + ", \"clip\": " + clip + "}";
}

// The region never decodes: drawn once where nothing is seen, it asks the image cache's workers
// for its pixels, which are waited for, so that the drawing that follows draws the picture.
void Settle(CImageRegion& region, const CRectangle& clip)
{
    Canvas scratch;
    region.Update(scratch.dc);
    region.Draw(scratch.dc, clip, 0, 0, 1.0f, 1.0f);
    EXPECT_TRUE(MoxWixo::CWixoImageCache::GetInstance()->WaitUntilIdle(std::chrono::seconds(60)));
}

class RegionDrawingPeer : public ::testing::Test
{
protected:
    void SetUp() override { MoxWixo::CWixoImageCache::CreateInstance(); }
    void TearDown() override { MoxWixo::CWixoImageCache::DestroyInstance(); }
};

TEST_F(RegionDrawingPeer, SquareBoxesTheirRingsAndFills)
{
    Batch batch;
    {
        // Opaque: a ring of 2, 3, 4, 5 around the padding box, drawn at origin (5, 3).
        Canvas canvas;
        CImageRegion region(1, 0, CRectangle::FromSides(10, 8, 50, 40), Solid(CColor(200, 30, 40), 255), true);
        region.SetBorder(CSideSizes(2, 3, 4, 5));
        region.SetPadding(CSideSizes(7, 7, 7, 7)); // the padding box ignores the padding
        region.SetBackground(Solid(CColor(250, 250, 0), 255));
        region.Update(canvas.dc);
        EXPECT_TRUE(region.Draw(canvas.dc, CRectangle(0, 0, 80, 60), 5, 3, 1.0f, 1.0f));
        const std::string yellow = "[250, 250, 0]";
        batch.Add(
            SceneCase("opaque_ring_and_fill", {Fill(Rect(15, 11, 55, 15), yellow), Fill(Rect(15, 15, 17, 38), yellow),
                                               Fill(Rect(52, 15, 55, 38), yellow), Fill(Rect(15, 38, 55, 43), yellow),
                                               Fill(Rect(17, 15, 52, 38), "[200, 30, 40]")}),
            *canvas.bitmap);
    }
    {
        // Translucent ring and content box, clipped at x = 20 and scaled by (2, 1.5): bands top
        // (4,4,20,7), left (4,7,7,21), bottom (4,21,20,24), the right band clipped away; content
        // (9,9,25,19) clipped to (9,9,20,19). Halves round away from zero (10.5 → 11).
        Canvas canvas;
        CImageRegion region(2, 0, CRectangle::FromSides(4, 4, 30, 24), Solid(CColor(255, 0, 255), 120), false);
        region.SetBorder(CSideSizes(3, 3, 3, 3));
        region.SetPadding(CSideSizes(2, 2, 2, 2));
        region.SetBackground(Solid(CColor(0, 255, 0), 200));
        region.Update(canvas.dc);
        EXPECT_TRUE(region.Draw(canvas.dc, CRectangle::FromSides(0, 0, 20, 30), 0, 0, 2.0f, 1.5f));
        const std::string green = "[0, 255, 0]";
        batch.Add(SceneCase("translucent_clipped_scaled",
                            {Fill(Rect(8, 6, 40, 11), green, 200), Fill(Rect(8, 11, 14, 32), green, 200),
                             Fill(Rect(8, 32, 40, 36), green, 200), Fill(Rect(18, 14, 40, 29), "[255, 0, 255]", 120)}),
                  *canvas.bitmap);
    }
    {
        // Gradients: horizontal over the content box (4,4,36,16) at origin (2, 2), clipped from
        // x = 10; vertical over a padding box at alpha 180.
        Canvas canvas;
        const std::vector<CColor> three = {CColor(255, 0, 0), CColor(0, 0, 255), CColor(0, 255, 0)};
        CImageRegion horizontal(3, 0, CRectangle::FromSides(0, 0, 40, 20),
                                Gradient(CBackgroundSettings::kHorizontalGradient, three, 255), false);
        horizontal.SetPadding(CSideSizes(4, 4, 4, 4));
        horizontal.Update(canvas.dc);
        EXPECT_TRUE(horizontal.Draw(canvas.dc, CRectangle::FromSides(10, 0, 40, 20), 2, 2, 1.0f, 1.0f));
        const std::vector<CColor> two = {CColor(10, 20, 30), CColor(250, 200, 150)};
        CImageRegion vertical(4, 0, CRectangle::FromSides(45, 5, 65, 55),
                              Gradient(CBackgroundSettings::kVerticalGradient, two, 180), true);
        vertical.SetPadding(CSideSizes(3, 3, 3, 3));
        vertical.Update(canvas.dc);
        EXPECT_TRUE(vertical.Draw(canvas.dc, CRectangle(0, 0, 80, 60), 0, 0, 1.0f, 1.0f));
        batch.Add(
            SceneCase("gradients", {"{\"kind\": \"hgradient\", \"rect\": [6, 6, 38, 18], \"clip\": [12, 0, 80, 60], "
                                    "\"stops\": [[255, 0, 0, 255], [0, 0, 255, 255], [0, 255, 0, 255]]}",
                                    "{\"kind\": \"vgradient\", \"rect\": [45, 5, 65, 55], \"alpha\": 180, "
                                    "\"stops\": [[10, 20, 30, 255], [250, 200, 150, 255]]}"}),
            *canvas.bitmap);
    }
    batch.Check();
}

TEST_F(RegionDrawingPeer, PicturesStretchedCentredAndCropped)
{
    // Opaque, half-transparent and transparent pixels; transparent parts must show what lies
    // beneath at any alpha.
    const Picture small{{{0xFFFF0000, 0x80FFFFFF, 0x00000000, 0xFF00FF00},
                         {0xFF0000FF, 0xFF808080, 0x40FF00FF, 0x00FFFFFF},
                         {0xFFFFFF00, 0x00000000, 0xFF000000, 0xC0102030}}};
    const Picture opaque{{{0xFF110000, 0xFF220000, 0xFF330000, 0xFF440000, 0xFF550000, 0xFF660000},
                          {0xFF001100, 0x00000000, 0xFF003300, 0xFF004400, 0xFF005500, 0xFF006600},
                          {0xFF000011, 0xFF000022, 0xFF000033, 0xFF000044, 0xFF000055, 0xFF000066},
                          {0xFF111111, 0xFF222222, 0xFF333333, 0xFF444444, 0xFF555555, 0xFF666666}}};
    auto* cache = MoxWixo::CWixoImageCache::GetInstance();
    ASSERT_TRUE(cache->AddImage(L"small.png", small.Image()));
    ASSERT_TRUE(cache->AddImage(L"opaque.png", opaque.Image()));

    Batch batch;
    {
        // Stretched: 4 × 3 over the 20 × 15 content box at alpha 128, and again at alpha 255
        // through a clip that cuts it.
        Canvas canvas;
        CImageRegion translucent(1, 0, CRectangle::FromSides(10, 10, 30, 25),
                                 CBackgroundSettings(L"small.png", 128, CBackgroundSettings::kImageModeStretch), false);
        Settle(translucent, CRectangle(0, 0, 80, 60));
        translucent.Update(canvas.dc);
        EXPECT_TRUE(translucent.Draw(canvas.dc, CRectangle(0, 0, 80, 60), 0, 0, 1.0f, 1.0f));
        CImageRegion clipped(2, 0, CRectangle::FromSides(40, 10, 72, 34),
                             CBackgroundSettings(L"small.png", 255, CBackgroundSettings::kImageModeStretch), false);
        Settle(clipped, CRectangle::FromSides(0, 0, 56, 22));
        clipped.Update(canvas.dc);
        EXPECT_TRUE(clipped.Draw(canvas.dc, CRectangle::FromSides(0, 0, 56, 22), 0, 0, 1.0f, 1.0f));
        batch.Add(
            SceneCase("stretched", {ImageOp(Rect(10, 10, 30, 25), Rect(0, 0, 4, 3), small, 128),
                                    ImageOp(Rect(40, 10, 72, 34), Rect(0, 0, 4, 3), small, 255, Rect(0, 0, 56, 22))}),
            *canvas.bitmap);
    }
    {
        // Centred: 6 × 4 in a 10 × 8 content box sits at its own size two pixels in; in a 4 × 2
        // box its middle (1, 1, 5, 3) shows.
        Canvas canvas;
        CImageRegion larger(1, 0, CRectangle::FromSides(5, 5, 15, 13),
                            CBackgroundSettings(L"opaque.png", 255, CBackgroundSettings::kImageModeCenter), false);
        Settle(larger, CRectangle(0, 0, 80, 60));
        larger.Update(canvas.dc);
        EXPECT_EQ(larger.GetContentRect(), CRectangle::FromSides(7, 7, 13, 11));
        EXPECT_TRUE(larger.Draw(canvas.dc, CRectangle(0, 0, 80, 60), 0, 0, 1.0f, 1.0f));
        CImageRegion smaller(2, 0, CRectangle::FromSides(30, 30, 36, 34),
                             CBackgroundSettings(L"opaque.png", 255, CBackgroundSettings::kImageModeCenter), false);
        smaller.SetBorder(CSideSizes(1, 1, 1, 1));
        Settle(smaller, CRectangle(0, 0, 80, 60));
        smaller.Update(canvas.dc);
        EXPECT_TRUE(smaller.Draw(canvas.dc, CRectangle(0, 0, 80, 60), 0, 0, 1.0f, 1.0f));
        batch.Add(SceneCase("centred", {ImageOp(Rect(7, 7, 13, 11), Rect(0, 0, 6, 4), opaque, 255),
                                        ImageOp(Rect(31, 31, 35, 33), Rect(1, 1, 5, 3), opaque, 255)}),
                  *canvas.bitmap);
    }
    batch.Check();
}

} // namespace
