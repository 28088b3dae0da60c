#pragma once
// Turning fill descriptions into pictures. A region prepares, once per change of its look, a
// 1 × 1 bitmap of a solid fill, a 1-pixel strip of a gradient, or one anti-aliased picture of a
// whole box with rounded corners, and at every paint only stretches or blends those.
//
// Bitmaps are 32-bit bitmaps of our surface. Solid and gradient pixels are opaque; the fill's
// alpha applies when the region blends them. The rounded box's pixels are premultiplied, as every
// picture of a graphic image is.

#include "MoxWIXO/Display/Resources/BackgroundSettings.h"
#include "window/Color.h"
#include "window/Rectangle.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CGraphicImage;
namespace Platform
{
class Bitmap;
class DeviceContext;
} // namespace Platform

namespace MoxWixo
{

// The cached picture of a fill for an area of the rectangle's size: a 1 × 1 pixel of the first
// stop (solid, with at least one stop), a width × 1 strip (horizontal gradient) or a 1 × height
// strip (vertical gradient); null for every other kind (images are drawn from the image cache),
// for a solid fill without stops and for a strip the size check refuses (an empty rectangle).
// The device context is accepted for the callers' sake: our bitmaps need none.
std::shared_ptr<Platform::Bitmap> CreateFillBitmap(Platform::DeviceContext* dc, const CBackgroundSettings& fill,
                                                   const CRectangle& rect);

// Gradients over colour stops (only their colours count; alpha and none are not used): no stop
// fills black, one fills solid, n stops make n − 1 equal segments, segment i from
// left + width × i / (n − 1) to left + width × (i + 1) / (n − 1) (vertically with top and
// height), each running from its first stop's colour to the next one's.
bool HorizontalGradientFill(Platform::DeviceContext* dc, const CRectangle& rect, const std::vector<CColor>& colors);
bool VerticalGradientFill(Platform::DeviceContext* dc, const CRectangle& rect, const std::vector<CColor>& colors);

// A box of width × height with rounded corners, anti-aliased: the shape inset by half the ring
// width on every side, filled in the fill colour (unless it is none) and outlined by a ring of
// ring width centred on the shape's outline (unless the ring colour is none or the width is 0),
// so the ring covers the outer ring width of the box. Outside the shape the picture is
// transparent. A negative ring width counts as 0, a ring wider than half the box's smaller side
// as that half (it covers the box either way); a radius above half the shape's smaller side is
// reduced to that half. Null for a width or height below 1 or one the size check refuses.
std::unique_ptr<CGraphicImage> RenderRoundedBox(std::int32_t width, std::int32_t height, std::int32_t radius,
                                                const CColor& fill, std::int32_t ringWidth, const CColor& ring);
// A part of that box (a rectangle in the box's own coordinates, cut to the box) as a picture of the
// part's size, for boxes of any size: its pixels are those of the whole box's picture there,
// exactly so for boxes whose whole picture could be made. Null for a box below 1 pixel, a part
// outside it, or a part the size check refuses.
std::unique_ptr<CGraphicImage> RenderRoundedBoxPart(std::int32_t width, std::int32_t height, std::int32_t radius,
                                                    const CColor& fill, std::int32_t ringWidth, const CColor& ring,
                                                    const CRectangle& part);

// Painting straight into a context (the display client does not call these): solid fills with
// the first stop, gradients over the rectangle, images from the image cache stretched over it
// (CGraphicImage::Draw, decoded on the calling thread when the cache does not keep it); black for
// a solid fill without stops, an image the cache does not hold, and every other kind.
void PaintBackground(Platform::DeviceContext* dc, const CRectangle& rect, const CBackgroundSettings& fill);
bool FillSolidRect(Platform::DeviceContext* dc, const CRectangle& rect, const CColor& color);
void DrawCachedImage(Platform::DeviceContext* dc, const CRectangle& rect, const std::wstring& imageName);

} // namespace MoxWixo
