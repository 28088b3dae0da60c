#pragma once
// Drawing helpers that the window, the font caches, the regions, the splash screen and the WIXO
// client share: copies and constant-alpha blends of rectangles between device contexts, solid
// fills and frames, the scaling of rectangles, points and side sizes by the rounding rule of
// window/Scale.h (RoundHalfAway), their texts for log lines, and small bitmap and window-point
// helpers. Rectangles come from the display server and can be anything: widths and heights are
// formed in 64 bits and saturated, so no value wraps around.

#include "MoxWIXO/Display/Resources/SideSizes.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/Drawing.h"
#include "window/Rectangle.h"
#include "window/Scale.h"

#include <cstdint>
#include <memory>
#include <string>

namespace MoxWixo
{

// BitBlt of the destination rectangle's width and height from the source point.
bool BitBltRect(Platform::DeviceContext* destination, const CRectangle& destinationRect,
                Platform::DeviceContext* source, const CPoint& sourcePoint, std::uint32_t rasterOperation);

// The source rectangle onto the destination rectangle at a constant alpha (0 to 255; values out of
// that range are taken as its nearest end). An empty rectangle or alpha 0 draws nothing and
// answers true; alpha 255, or a blend that fails, copies with StretchBlt instead.
bool AlphaBlendRect(Platform::DeviceContext* destination, const CRectangle& destinationRect,
                    Platform::DeviceContext* source, const CRectangle& sourceRect, std::int32_t alpha);
// AlphaBlendRect from the bitmap (selected into a memory context for the call); true at once for
// no bitmap.
bool AlphaBlendBitmap(Platform::DeviceContext* destination, const CRectangle& destinationRect,
                      const std::shared_ptr<Platform::Bitmap>& bitmap, const CRectangle& sourceRect,
                      std::int32_t alpha);

// StretchBlt with SRCCOPY from the source rectangle to the destination rectangle.
bool StretchBltRect(Platform::DeviceContext* destination, const CRectangle& destinationRect,
                    Platform::DeviceContext* source, const CRectangle& sourceRect);

bool FillRectangle(Platform::DeviceContext* deviceContext, const CRectangle& rect, const Platform::Brush& brush);
bool FillRectangle(Platform::DeviceContext* deviceContext, const CRectangle& rect, Platform::ColorRef color);
// A border one pixel wide just inside the rectangle.
bool FrameRectangle(Platform::DeviceContext* deviceContext, const CRectangle& rect, const Platform::Brush& brush);
bool FrameRectangle(Platform::DeviceContext* deviceContext, const CRectangle& rect, Platform::ColorRef color);

float Ceil(float value);
float Floor(float value);

// Left and right times x, top and bottom times y, each product in single precision and rounded
// half away from zero.
CRectangle ScaleRect(const CRectangle& rect, float x, float y);
CPoint ScalePoint(const CPoint& point, float x, float y);
CSideSizes ScaleSideSizes(const CSideSizes& sides, float x, float y);

// "(1, 2), (11, 22), 10 x 20"; "(3, 4)"; "640x480".
std::string RectToString(const CRectangle& rect);
std::string PointToString(const CPoint& point);
std::string SizeToString(const CSize& size);

} // namespace MoxWixo

// The bitmap's width and height; both 0 without a bitmap.
CSize GetBitmapSize(const std::shared_ptr<Platform::Bitmap>& bitmap);

// A point of the source window (x in the low, y in the high 16 bits, each read unsigned) moved by
// the difference of the two windows' screen positions into the target window's coordinates, or
// onto the screen without a target; packed the same way, each half cut to 16 bits.
std::uint32_t TranslateWindowPoint(Platform::WindowHandle source, Platform::WindowHandle target, std::uint32_t point);
