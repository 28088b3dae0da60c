/*
 * Wraps the platform's blit, blend, fill and frame calls so callers pass rectangles and possibly
 * null contexts. It also adds scaling and float rounding helpers, and formats rectangles, points
 * and sizes as text. AlphaBlendBitmap selects a bitmap into a memory context and hands it to
 * AlphaBlendRect, which chooses between a true blend and a plain stretched copy. The color
 * overloads of FillRectangle and FrameRectangle make a solid brush and pass it to the brush
 * overloads. TranslateWindowPoint moves a packed 16-bit point from one window's screen position to
 * another's.
 */
#include "MoxWIXO/Display/Resources/WixoUtils.h"

#include <algorithm>
#include <cmath>

namespace MoxWixo
{

bool BitBltRect(Platform::DeviceContext* destination, const CRectangle& destinationRect,
                Platform::DeviceContext* source, const CPoint& sourcePoint, std::uint32_t rasterOperation)
{
    // A null context is reported as failure without calling the platform.
    if (!destination || !source)
        return false;
    // The copied source area has the destination rectangle's size and starts at sourcePoint.
    return Platform::BitBlt(*destination, destinationRect.left, destinationRect.top, destinationRect.GetWidth(),
                            destinationRect.GetHeight(), *source, sourcePoint.x, sourcePoint.y, rasterOperation);
}

bool StretchBltRect(Platform::DeviceContext* destination, const CRectangle& destinationRect,
                    Platform::DeviceContext* source, const CRectangle& sourceRect)
{
    if (!destination || !source)
        return false;
    return Platform::StretchBlt(*destination, destinationRect.left, destinationRect.top, destinationRect.GetWidth(),
                                destinationRect.GetHeight(), *source, sourceRect.left, sourceRect.top,
                                sourceRect.GetWidth(), sourceRect.GetHeight(), Platform::kSrcCopy);
}

bool AlphaBlendRect(Platform::DeviceContext* destination, const CRectangle& destinationRect,
                    Platform::DeviceContext* source, const CRectangle& sourceRect, std::int32_t alpha)
{
    // Alpha outside 0..255 is clamped first: 300 becomes 255 and −5 becomes 0.
    alpha = std::clamp(alpha, 0, 255);
    // Empty rectangles and full transparency return true before the null checks, so nothing is
    // drawn and null contexts are not an error in these cases.
    if (destinationRect.GetWidth() <= 0 || destinationRect.GetHeight() <= 0 || sourceRect.GetWidth() <= 0 ||
        sourceRect.GetHeight() <= 0 || alpha == 0)
        return true;
    if (!destination || !source)
        return false;
    // Only a partial alpha goes through AlphaBlend; 255 is treated as an opaque copy.
    if (alpha < 255)
    {
        Platform::BlendFunction blend;
        blend.constantAlpha = std::uint8_t(alpha);
        if (Platform::AlphaBlend(*destination, destinationRect.left, destinationRect.top, destinationRect.GetWidth(),
                                 destinationRect.GetHeight(), *source, sourceRect.left, sourceRect.top,
                                 sourceRect.GetWidth(), sourceRect.GetHeight(), blend))
            return true;
    }
    // This is reached for alpha 255 and also when AlphaBlend fails, so a failed blend is drawn
    // fully opaque instead.
    return StretchBltRect(destination, destinationRect, source, sourceRect);
}

bool AlphaBlendBitmap(Platform::DeviceContext* destination, const CRectangle& destinationRect,
                      const std::shared_ptr<Platform::Bitmap>& bitmap, const CRectangle& sourceRect, std::int32_t alpha)
{
    // A null bitmap draws nothing and counts as success.
    if (!bitmap)
        return true;
    Platform::DeviceContext memory;
    // The memory context is local, so the bitmap stays selected only for this one blend.
    memory.SelectBitmap(bitmap);
    return AlphaBlendRect(destination, destinationRect, &memory, sourceRect, alpha);
}

bool FillRectangle(Platform::DeviceContext* deviceContext, const CRectangle& rect, const Platform::Brush& brush)
{
    // The && short-circuits, so a null context returns false without filling.
    return deviceContext && Platform::FillRect(*deviceContext, rect.ToRect(), brush);
}

bool FillRectangle(Platform::DeviceContext* deviceContext, const CRectangle& rect, Platform::ColorRef color)
{
    // The brush is a temporary made for this call only.
    return FillRectangle(deviceContext, rect, Platform::CreateSolidBrush(color));
}

bool FrameRectangle(Platform::DeviceContext* deviceContext, const CRectangle& rect, const Platform::Brush& brush)
{
    return deviceContext && Platform::FrameRect(*deviceContext, rect.ToRect(), brush);
}

bool FrameRectangle(Platform::DeviceContext* deviceContext, const CRectangle& rect, Platform::ColorRef color)
{
    return FrameRectangle(deviceContext, rect, Platform::CreateSolidBrush(color));
}

float Ceil(float value)
{
    return std::ceil(value);
}

float Floor(float value)
{
    return std::floor(value);
}

CRectangle ScaleRect(const CRectangle& rect, float x, float y)
{
    return CScale(x, y).ScaleRectangle(rect);
}

CPoint ScalePoint(const CPoint& point, float x, float y)
{
    return CScale(x, y).ScalePoint(point);
}

CSideSizes ScaleSideSizes(const CSideSizes& sides, float x, float y)
{
    return CSideSizes(CScale::Scale(sides.left, x), CScale::Scale(sides.right, x), CScale::Scale(sides.top, y),
                      CScale::Scale(sides.bottom, y));
}

// Example: left 0, top 0, right 10, bottom 5 gives "(0, 0), (10, 5), 10 x 5".
std::string RectToString(const CRectangle& rect)
{
    // The true width and height, which a rectangle from a server may hold beyond 32 bits.
    return '(' + std::to_string(rect.left) + ", " + std::to_string(rect.top) + "), (" + std::to_string(rect.right) +
           ", " + std::to_string(rect.bottom) + "), " + std::to_string(std::int64_t(rect.right) - rect.left) + " x " +
           std::to_string(std::int64_t(rect.bottom) - rect.top);
}

std::string PointToString(const CPoint& point)
{
    return '(' + std::to_string(point.x) + ", " + std::to_string(point.y) + ")";
}

std::string SizeToString(const CSize& size)
{
    // The size has no spaces, e.g. "10x5", unlike the " x " in RectToString.
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

} // namespace MoxWixo

CSize GetBitmapSize(const std::shared_ptr<Platform::Bitmap>& bitmap)
{
    // A null bitmap gives a default-constructed size.
    return bitmap ? CSize(bitmap->Width(), bitmap->Height()) : CSize();
}

std::uint32_t TranslateWindowPoint(Platform::WindowHandle source, Platform::WindowHandle target, std::uint32_t point)
{
    Platform::Rect from, to;
    // A window whose rectangle cannot be read, or a null target, is treated as sitting at the
    // origin.
    if (!Platform::GetWindowRect(source, &from))
        from = Platform::Rect{};
    if (!target || !Platform::GetWindowRect(target, &to))
        to = Platform::Rect{};
    // The point holds x in the low 16 bits and y in the high 16, both read as unsigned. Example: x
    // 10, y 20, source at (100, 50) and target at (30, 40) give x 80, y 30.
    const std::int64_t x = std::int64_t(point & 0xFFFF) + from.left - to.left;
    const std::int64_t y = std::int64_t(point >> 16) + from.top - to.top;
    // Each result is wrapped to 16 bits, so an x of −5 is stored as 0xFFFB.
    return std::uint32_t(x & 0xFFFF) | (std::uint32_t(y & 0xFFFF) << 16);
}
