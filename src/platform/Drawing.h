#pragma once
// Drawing on the software surface, the GDI and MSIMG32 operations the display code uses: solid
// fills and frames, BitBlt, StretchBlt, AlphaBlend with a constant alpha and GradientFill of
// rectangles. Each draws into the bitmap selected into the destination context, clipped to the
// bitmap and to the context's clip rectangle, and answers as GDI does: false when nothing could
// be drawn for a reason GDI also refuses (no bitmap selected, a raster operation other than
// SRCCOPY, an AlphaBlend source outside its bitmap), with the reason as the last error.
//
// Pixels written by fills, frames and gradients are opaque (alpha 0xFF) so that the bitmap stays a
// valid premultiplied picture for later per-pixel blending; GDI itself leaves that byte 0. Copies
// keep the source's bytes as they are.

#include "platform/ColorRef.h"
#include "platform/DeviceContext.h"
#include "platform/Window.h"

#include <cstddef>
#include <cstdint>

namespace Platform
{

// A solid brush: the only kind the display code paints with.
struct Brush
{
    ColorRef color = 0;
};
inline constexpr Brush CreateSolidBrush(ColorRef color)
{
    return Brush{color};
}

// The raster operation of a plain copy; the only one offered.
inline constexpr std::uint32_t kSrcCopy = 0x00CC0020;

// The part of the context's bitmap that drawing may change: the bitmap's bounds within the clip
// rectangle. Empty without a bitmap.
Rect DrawableArea(const DeviceContext& dc);
// The common part of two rectangles; empty (all zero) when they do not overlap.
Rect IntersectRect(const Rect& a, const Rect& b);
inline bool IsRectEmpty(const Rect& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

// FillRect: the rectangle (right and bottom excluded) in the brush's colour. An empty rectangle
// draws nothing and answers true.
bool FillRect(DeviceContext& dc, const Rect& rect, const Brush& brush);
// The rectangle filled with the pixel as it is (premultiplied BGRA, its alpha kept): a fill of
// the colour some drawing left, copied.
bool FillPixels(DeviceContext& dc, const Rect& rect, std::uint32_t pixel);
// FrameRect: a border one pixel wide just inside the rectangle.
bool FrameRect(DeviceContext& dc, const Rect& rect, const Brush& brush);

// BitBlt with SRCCOPY: width × height pixels from (sourceX, sourceY) of the source context's
// bitmap to (x, y). The part of the source rectangle outside the source bitmap copies nothing.
// Source and destination may be the same bitmap, overlapping.
bool BitBlt(DeviceContext& destination, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
            const DeviceContext& source, std::int32_t sourceX, std::int32_t sourceY, std::uint32_t rasterOperation);

// StretchBlt with SRCCOPY: the source rectangle scaled onto the destination rectangle, each
// destination pixel taking the source pixel under its centre (nearest neighbour, in every stretch
// mode). Sizes must be positive (mirroring is not offered); samples that fall outside the source
// bitmap take its nearest edge pixel.
bool StretchBlt(DeviceContext& destination, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                const DeviceContext& source, std::int32_t sourceX, std::int32_t sourceY, std::int32_t sourceWidth,
                std::int32_t sourceHeight, std::uint32_t rasterOperation);

// AlphaBlend's BLENDFUNCTION. kAcSrcOver is the only operation; with flags 0 and format 0 each
// pixel becomes source × a + destination × (1 − a), a = constantAlpha / 255, the source's own
// alpha not used. With kAcSrcAlpha the source is premultiplied and its alpha weighs in as well:
// source × a + destination × (1 − sourceAlpha × a).
inline constexpr std::uint8_t kAcSrcOver = 0;
inline constexpr std::uint8_t kAcSrcAlpha = 1;
struct BlendFunction
{
    std::uint8_t operation = kAcSrcOver;
    std::uint8_t flags = 0;
    std::uint8_t constantAlpha = 255;
    std::uint8_t alphaFormat = 0;
};
// Sizes must be positive and the source rectangle must lie within the source bitmap, as GDI
// requires; a different size stretches by the nearest pixel.
bool AlphaBlend(DeviceContext& destination, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                const DeviceContext& source, std::int32_t sourceX, std::int32_t sourceY, std::int32_t sourceWidth,
                std::int32_t sourceHeight, BlendFunction blend);
// AlphaBlend from a picture of which the source context's bitmap holds only a part, the part
// that starts at (partX, partY) of the whole: the source rectangle is given in the whole's
// coordinates, and each destination pixel takes the sample that AlphaBlend from the whole would
// take, so a part gives the same pixels as the whole where its samples fall inside the part; the
// caller chooses the part and the destination's clip so that every sample does. Sizes must be
// positive.
bool AlphaBlendPart(DeviceContext& destination, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                    const DeviceContext& source, std::int32_t sourceX, std::int32_t sourceY, std::int32_t sourceWidth,
                    std::int32_t sourceHeight, std::int32_t partX, std::int32_t partY, BlendFunction blend);

// GradientFill of rectangles: TRIVERTEX (16-bit channels; the high byte is the 8-bit colour) and
// GRADIENT_RECT. Each rectangle spans its two vertices (right and bottom excluded); in the
// horizontal mode the colour runs from the upper-left vertex's at its x to the lower-right
// vertex's at its x, c(x) = c1 + (c2 − c1) × (x − x1) / (x2 − x1), and likewise down y in the
// vertical mode. The vertices' alpha is not used: gradients are opaque.
struct TriVertex
{
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint16_t red = 0;
    std::uint16_t green = 0;
    std::uint16_t blue = 0;
    std::uint16_t alpha = 0;
};
struct GradientRect
{
    std::uint32_t upperLeft = 0;
    std::uint32_t lowerRight = 0;
};
inline constexpr std::uint32_t kGradientFillRectH = 0;
inline constexpr std::uint32_t kGradientFillRectV = 1;
// False (ERROR_INVALID_PARAMETER) for another mode or a vertex index beyond the vertices.
bool GradientFill(DeviceContext& dc, const TriVertex* vertices, std::size_t vertexCount, const GradientRect* rects,
                  std::size_t rectCount, std::uint32_t mode);

} // namespace Platform
