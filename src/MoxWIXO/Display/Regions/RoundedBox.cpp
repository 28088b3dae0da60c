// The anti-aliased box with rounded corners, rendered with Anti-Grain Geometry. AGG's BGRA pixel
// format here keeps its buffer premultiplied (it blends plain colours into premultiplied pixels),
// which is the layout of our bitmaps: the box is rendered straight into the picture's pixels.
#include "MoxWIXO/Display/Regions/BackgroundPainting.h"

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

// AGG's renderer writes spans into a pixel format; this one holds only a part of the picture. Spans
// arrive in the whole picture's coordinates and go to the part's own rows and columns, so the
// whole shape is rasterised exactly as for the whole picture and only what falls in the part is
// kept (the renderer's clip box is the part).
template <class PixelFormat>
class CPartPixels
{
public:
    using color_type = typename PixelFormat::color_type;
    using order_type = typename PixelFormat::order_type;
    using value_type = typename PixelFormat::value_type;
    using row_data = typename PixelFormat::row_data;

    CPartPixels(PixelFormat& pixels, int left, int top) : m_pixels(pixels), m_left(left), m_top(top) {}
    unsigned width() const { return unsigned(m_left) + m_pixels.width(); }
    unsigned height() const { return unsigned(m_top) + m_pixels.height(); }
    void blend_hline(int x, int y, unsigned length, const color_type& color, agg::int8u cover)
    {
        m_pixels.blend_hline(x - m_left, y - m_top, length, color, cover);
    }
    void blend_solid_hspan(int x, int y, unsigned length, const color_type& color, const agg::int8u* covers)
    {
        m_pixels.blend_solid_hspan(x - m_left, y - m_top, length, color, covers);
    }

private:
    PixelFormat& m_pixels;
    int m_left, m_top;
};

// Boxes up to this size are rasterised whole in their own coordinates, the part kept by the
// renderer's clip: a part's pixels are then exactly those of the whole picture. Larger boxes (no
// whole picture of them could be made) are rasterised in the part's coordinates with the
// rasteriser clipping the outline to the part, so neither AGG's fixed-point coordinates nor its
// cell store grow with the box.
constexpr std::int32_t kWholeShapeSide = Platform::kMaxBitmapSide;

// Pictures of a megabyte and more get memory of their own mapping.
constexpr std::int64_t kMappedPixels = 256 * 1024;

template <class Rasterizer, class Renderer>
void RenderShape(Rasterizer& rasterizer, Renderer& renderer, double left, double top, double right, double bottom,
                 double corner, const CColor& fill, double ringSize, const CColor& ring)
{
    agg::scanline_u8 scanline;
    agg::rounded_rect shape(left, top, right, bottom, corner);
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
}

} // namespace

std::unique_ptr<CGraphicImage> RenderRoundedBox(std::int32_t width, std::int32_t height, std::int32_t radius,
                                                const CColor& fill, std::int32_t ringWidth, const CColor& ring)
{
    return RenderRoundedBoxPart(width, height, radius, fill, ringWidth, ring, CRectangle(0, 0, width, height));
}

std::unique_ptr<CGraphicImage> RenderRoundedBoxPart(std::int32_t width, std::int32_t height, std::int32_t radius,
                                                    const CColor& fill, std::int32_t ringWidth, const CColor& ring,
                                                    const CRectangle& part)
{
    if (width < 1 || height < 1)
        return nullptr;
    CRectangle inside = part;
    inside.Intersect(CRectangle(0, 0, width, height));
    if (inside.GetWidth() < 1 || inside.GetHeight() < 1)
        return nullptr;
    // Large pictures come and go under the budget of region pictures: their memory must leave the
    // process when they go.
    const bool large = std::int64_t(inside.GetWidth()) * inside.GetHeight() >= kMappedPixels;
    std::shared_ptr<Platform::Bitmap> pixels =
        large ? Platform::Bitmap::CreateMapped(inside.GetWidth(), inside.GetHeight())
              : Platform::Bitmap::Create(inside.GetWidth(), inside.GetHeight()); // transparent
    if (!pixels)
        return nullptr;

    // A ring reaching the middle of the smaller side covers the whole box; a wider one would turn
    // the shape inside out.
    const double shorter = std::min(width, height);
    const double ringSize = std::clamp(double(ringWidth), 0.0, shorter / 2);
    const double inset = ringSize / 2;
    const double shapeWidth = double(width) - 2 * inset, shapeHeight = double(height) - 2 * inset;
    // Neighbouring corners never overlap: a radius above half the shape's smaller side is reduced.
    const double corner = std::clamp(double(radius), 0.0, std::min(shapeWidth, shapeHeight) / 2);

    agg::rendering_buffer buffer(reinterpret_cast<agg::int8u*>(pixels->Pixels()), unsigned(inside.GetWidth()),
                                 unsigned(inside.GetHeight()), int(pixels->Stride()));
    agg::pixfmt_bgra32 format(buffer);
    if (width <= kWholeShapeSide && height <= kWholeShapeSide)
    {
        CPartPixels<agg::pixfmt_bgra32> partPixels(format, inside.left, inside.top);
        agg::renderer_base<CPartPixels<agg::pixfmt_bgra32>> renderer(partPixels);
        renderer.clip_box(inside.left, inside.top, inside.right - 1, inside.bottom - 1);
        agg::rasterizer_scanline_aa<> rasterizer;
        RenderShape(rasterizer, renderer, inset, inset, width - inset, height - inset, corner, fill, ringSize, ring);
    }
    else
    {
        agg::renderer_base<agg::pixfmt_bgra32> renderer(format);
        agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_dbl> rasterizer;
        // A margin beyond the part, so that the clipped outline's own edges stay outside it.
        rasterizer.clip_box(-4.0, -4.0, inside.GetWidth() + 4.0, inside.GetHeight() + 4.0);
        const double left = inset - inside.left, top = inset - inside.top;
        RenderShape(rasterizer, renderer, left, top, left + shapeWidth, top + shapeHeight, corner, fill, ringSize,
                    ring);
    }
    return std::make_unique<CGraphicImage>(std::move(pixels));
}

} // namespace MoxWixo
