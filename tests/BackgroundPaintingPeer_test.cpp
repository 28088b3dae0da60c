// Background painting against references made without our renderer (tests/peers/
// drawing_reference.py): boxes with rounded corners and rings against cairo, gradient strips and
// gradients painted into clipped contexts against the gradient's formula in numpy.

#include "DrawingReference.h"

#include "MoxWIXO/Display/Regions/BackgroundPainting.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "window/GraphicImage.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{

using DrawingReference::Batch;
using DrawingReference::Case;
using DrawingReference::Rgba;
using MoxWixo::CBackgroundSettings;

// A colour of None becomes the JSON null the reference reads as no paint; any other colour becomes
// its four channels as Rgba text.
std::string ColourJson(const CColor& colour)
{
    return colour.IsNone() ? "null" : Rgba(colour.GetRed(), colour.GetGreen(), colour.GetBlue(), colour.GetAlpha());
}

// One row of the rounded-box table: picture size, corner radius, fill, and ring width with its
// colour.
struct BoxCase
{
    const char* name;
    std::int32_t width, height, radius;
    CColor fill;
    std::int32_t ringWidth;
    CColor ring;
};

TEST(BackgroundPaintingPeer, RoundedBoxesMatchCairo)
{
    const CColor none = CColor::None;
    // Besides ordinary boxes, the rows cover None colours, a radius over half the box, a negative
    // ring width, a ring wider than the box and boxes only a few pixels across.
    const BoxCase cases[] = {
        {"opaque_fill_and_ring", 120, 80, 20, CColor(200, 30, 40), 6, CColor(20, 40, 200)},
        {"translucent_fill", 100, 60, 15, CColor(10, 200, 90, 128), 0, CColor(0, 0, 0)},
        {"ring_only", 90, 50, 12, none, 2, CColor(250, 250, 0)},
        {"translucent_ring_over_translucent_fill", 80, 80, 30, CColor(0, 0, 255, 100), 9, CColor(255, 0, 0, 160)},
        {"ring_colour_none", 64, 40, 8, CColor(90, 90, 90), 4, none},
        {"both_none", 30, 30, 10, none, 4, none},
        {"odd_ring_width", 77, 51, 10, CColor(1, 2, 3), 5, CColor(200, 201, 202)},
        {"radius_above_half_reduced", 50, 30, 40, CColor(0, 128, 0), 2, CColor(0, 0, 0)},
        {"negative_ring_counts_as_none", 60, 40, 10, CColor(99, 0, 99), -5, CColor(0, 255, 0)},
        {"ring_wider_than_the_box", 40, 24, 6, CColor(0, 0, 200), 100, CColor(255, 128, 0)},
        {"square_corners", 40, 20, 0, CColor(10, 20, 30, 200), 3, CColor(200, 100, 0)},
        {"small_box", 6, 4, 2, CColor(255, 255, 255), 0, none},
        {"small_box_with_ring", 20, 10, 5, CColor(255, 255, 255), 2, CColor(0, 0, 0)},
    };
    // The batch gathers every case with its picture and compares them all against the reference in
    // one Check.
    Batch batch;
    for (const BoxCase& box : cases)
    {
        // Whatever the radius or ring, the picture must be exactly the requested width by height.
        std::unique_ptr<CGraphicImage> image =
            MoxWixo::RenderRoundedBox(box.width, box.height, box.radius, box.fill, box.ringWidth, box.ring);
        ASSERT_NE(image, nullptr) << box.name;
        ASSERT_EQ(image->GetWidth(), box.width);
        ASSERT_EQ(image->GetHeight(), box.height);
        // Each case sends the reference the parameters it needs to draw the same box with cairo.
        batch.Add(Case(box.name, "rounded")
                      .Set("radius", box.radius)
                      .Set("fill", ColourJson(box.fill))
                      .Set("ring_width", box.ringWidth)
                      .Set("ring", ColourJson(box.ring)),
                  *image->GetBitmap());
    }
    batch.Check();
}

TEST(BackgroundPaintingPeer, BoxesWithoutWidthOrHeightGiveNoPicture)
{
    // A zero, negative or very large side must give no picture rather than an empty or failed one.
    EXPECT_EQ(MoxWixo::RenderRoundedBox(0, 10, 3, CColor::Red, 1, CColor::Blue), nullptr);
    EXPECT_EQ(MoxWixo::RenderRoundedBox(10, 0, 3, CColor::Red, 1, CColor::Blue), nullptr);
    EXPECT_EQ(MoxWixo::RenderRoundedBox(-4, 10, 3, CColor::Red, 1, CColor::Blue), nullptr);
    EXPECT_EQ(MoxWixo::RenderRoundedBox(100000, 100000, 3, CColor::Red, 1, CColor::Blue), nullptr);
}

std::string StopsJson(const std::vector<CColor>& stops)
{
    // Two stops give "[" + first + ", " + second + "]"; no stops give "[]".
    std::string json = "[";
    for (std::size_t i = 0; i < stops.size(); ++i)
        json += (i ? ", " : "") + ColourJson(stops[i]);
    return json + "]";
}

TEST(BackgroundPaintingPeer, GradientStripsFollowTheirFormula)
{
    const std::vector<CColor> two = {CColor(0, 0, 0), CColor(255, 128, 10)};
    const std::vector<CColor> three = {CColor(255, 0, 0), CColor(0, 255, 0), CColor(0, 0, 255)};
    const std::vector<CColor> five = {CColor(9, 9, 9), CColor(200, 50, 0), CColor(0, 0, 0), CColor(33, 66, 99),
                                      CColor(255, 255, 255)};
    // A gradient case: its direction, its length along that direction and its colour stops, which
    // may number none, one or more than there are pixels.
    struct GradientCase
    {
        const char* name;
        std::int32_t kind;
        std::int32_t length;
        std::vector<CColor> stops;
    } cases[] = {
        {"horizontal_two_stops", CBackgroundSettings::kHorizontalGradient, 100, two},
        {"horizontal_three_stops", CBackgroundSettings::kHorizontalGradient, 101, three},
        {"vertical_five_stops", CBackgroundSettings::kVerticalGradient, 67, five},
        {"vertical_two_stops_short", CBackgroundSettings::kVerticalGradient, 3, two},
        {"horizontal_one_stop", CBackgroundSettings::kHorizontalGradient, 20, {CColor(1, 2, 3, 9)}},
        {"horizontal_no_stop", CBackgroundSettings::kHorizontalGradient, 20, {}},
        {"more_stops_than_pixels", CBackgroundSettings::kHorizontalGradient, 3, five},
    };
    Batch batch;
    for (const GradientCase& gradient : cases)
    {
        CBackgroundSettings fill;
        fill.kind = gradient.kind;
        fill.colors = gradient.stops;
        // The length runs along x for a horizontal gradient and along y for a vertical one; the
        // other side is always 40.
        const bool horizontal = gradient.kind == CBackgroundSettings::kHorizontalGradient;
        const CRectangle area =
            horizontal ? CRectangle(0, 0, gradient.length, 40) : CRectangle(0, 0, 40, gradient.length);
        // Without a context the fill comes back as a strip one pixel across, e.g. a horizontal
        // length of 100 gives 100 by 1, dropping the area's other side.
        std::shared_ptr<Platform::Bitmap> strip = MoxWixo::CreateFillBitmap(nullptr, fill, area);
        ASSERT_NE(strip, nullptr) << gradient.name;
        EXPECT_EQ(strip->Width(), horizontal ? gradient.length : 1);
        EXPECT_EQ(strip->Height(), horizontal ? 1 : gradient.length);
        // The reference gets the stops and the direction and computes the same strip by formula.
        batch.Add(Case(gradient.name, "gradient")
                      .Set("stops", StopsJson(gradient.stops))
                      .Set("horizontal", horizontal ? "true" : "false"),
                  *strip);
    }
    batch.Check();
}

TEST(BackgroundPaintingPeer, PaintingIntoAClippedContextStopsExactlyAtTheClip)
{
    // A gradient placed away from the corner, a solid fill and a fill without stops (black), each
    // under a clip: the reference paints the same operations by formula.
    auto canvas = Platform::Bitmap::Create(64, 48);
    Platform::DeviceContext dc;
    dc.SelectBitmap(canvas);
    // The whole canvas is filled first, matching the scene's background of 30, 60, 90 in the
    // reference.
    MoxWixo::FillSolidRect(&dc, CRectangle(0, 0, 64, 48), CColor(30, 60, 90));
    CBackgroundSettings gradient;
    gradient.kind = CBackgroundSettings::kHorizontalGradient;
    gradient.colors = {CColor(255, 0, 0), CColor(0, 0, 255), CColor(0, 255, 0)};
    // The gradient's rectangle runs from 7 to 57 across, wider than the clip's 12 to 50 on both
    // sides, so the clip decides where painting stops.
    dc.SetClipRect(Platform::Rect{12, 5, 50, 30});
    MoxWixo::PaintBackground(&dc, CRectangle::FromSides(7, 3, 57, 20), gradient);
    CBackgroundSettings vertical = gradient;
    vertical.kind = CBackgroundSettings::kVerticalGradient;
    // Under the same clip, this rectangle overlaps it only from 40 to 50 across and 20 to 30 down.
    MoxWixo::PaintBackground(&dc, CRectangle::FromSides(40, 20, 60, 44), vertical);
    dc.SetClipRect(Platform::Rect{0, 25, 20, 48});
    CBackgroundSettings solid;
    solid.kind = CBackgroundSettings::kSolid;
    solid.colors = {CColor(250, 240, 230)};
    MoxWixo::PaintBackground(&dc, CRectangle::FromSides(5, 20, 30, 40), solid);
    // Clearing the clip lets the last fill reach its whole rectangle; a solid fill without colours
    // is expected to paint black.
    dc.SetClipRect(std::nullopt);
    CBackgroundSettings empty;
    empty.kind = CBackgroundSettings::kSolid;
    MoxWixo::PaintBackground(&dc, CRectangle::FromSides(60, 0, 64, 4), empty);

    const std::string stops = StopsJson(gradient.colors);
    // The operations must list the four paints above in the same order, with the same rectangles
    // and clips, for the reference to paint the same scene.
    const std::string operations =
        "[{\"kind\": \"hgradient\", \"rect\": [7, 3, 57, 20], \"clip\": [12, 5, 50, 30], \"stops\": " + stops +
        "}, {\"kind\": \"vgradient\", \"rect\": [40, 20, 60, 44], \"clip\": [12, 5, 50, 30], \"stops\": " + stops +
        "}, {\"kind\": \"fill\", \"rect\": [5, 20, 30, 40], \"clip\": [0, 25, 20, 48], \"color\": [250, 240, 230]}"
        ", {\"kind\": \"fill\", \"rect\": [60, 0, 64, 4], \"color\": [0, 0, 0]}]";
    Batch batch;
    batch.Add(Case("clipped_paints", "scene").Set("background", "[30, 60, 90]").Set("operations", operations), *canvas);
    batch.Check();
}

} // namespace
