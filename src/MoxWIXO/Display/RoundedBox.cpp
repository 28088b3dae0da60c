// The anti-aliased box with rounded corners, rendered with Anti-Grain Geometry. AGG's BGRA pixel
// format here keeps its buffer premultiplied (it blends plain colours into premultiplied pixels),
// which is the layout of our bitmaps: the box is rendered straight into the picture's pixels.
#include "MoxWIXO/Display/BackgroundPainting.h"

#include "platform/Bitmap.h"
#include "window/GraphicImage.h"

#include <agg_basics.h>
#include <agg_conv_stroke.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_rounded_rect.h>
#include <agg_scanline_u.h>

#include <algorithm>

namespace MoxWixo
{
namespace
{

// Arcs are drawn as polygons whose corners stray from the true arc by at most 1/8 pixel divided by
// this factor: at 1 the corners of a box of a few pixels lose a visible share of their area.
constexpr double kArcPrecision = 4.0;

agg::rgba8 AggColor(const CColor& color)
{
    return agg::rgba8(color.GetRed(), color.GetGreen(), color.GetBlue(), color.GetAlpha());
}

} // namespace

std::unique_ptr<CGraphicImage> RenderRoundedBox(std::int32_t width, std::int32_t height, std::int32_t radius,
                                                const CColor& fill, std::int32_t ringWidth, const CColor& ring)
{
    if (width < 1 || height < 1)
        return nullptr;
    std::shared_ptr<Platform::Bitmap> pixels = Platform::Bitmap::Create(width, height);  // transparent
    if (!pixels)
        return nullptr;

    // A ring reaching the middle of the smaller side covers the whole box; a wider one would turn
    // the shape inside out.
    const double shorter = std::min(width, height);
    const double ringSize = std::clamp(double(ringWidth), 0.0, shorter / 2);
    const double inset = ringSize / 2;
    const double shapeWidth = width - 2 * inset, shapeHeight = height - 2 * inset;
    // Neighbouring corners never overlap: a radius above half the shape's smaller side is reduced.
    const double corner = std::clamp(double(radius), 0.0, std::min(shapeWidth, shapeHeight) / 2);

    agg::rendering_buffer buffer(reinterpret_cast<agg::int8u*>(pixels->Pixels()), unsigned(width), unsigned(height),
                                 int(pixels->Stride()));
    agg::pixfmt_bgra32 format(buffer);
    agg::renderer_base<agg::pixfmt_bgra32> renderer(format);
    agg::rasterizer_scanline_aa<> rasterizer;
    agg::scanline_u8 scanline;
    agg::rounded_rect shape(inset, inset, width - inset, height - inset, corner);
    shape.approximation_scale(kArcPrecision);

    if (!fill.IsNone())
    {
        rasterizer.add_path(shape);
        agg::render_scanlines_aa_solid(rasterizer, scanline, renderer, AggColor(fill));
    }
    if (!ring.IsNone() && ringSize > 0)
    {
        agg::conv_stroke<agg::rounded_rect> outline(shape);
        outline.width(ringSize);
        outline.line_cap(agg::butt_cap);
        outline.line_join(agg::miter_join);
        outline.miter_limit(4.0);
        outline.inner_miter_limit(1.01);
        outline.approximation_scale(kArcPrecision);
        rasterizer.reset();
        rasterizer.add_path(outline);
        agg::render_scanlines_aa_solid(rasterizer, scanline, renderer, AggColor(ring));
    }
    return std::make_unique<CGraphicImage>(std::move(pixels));
}

} // namespace MoxWixo
