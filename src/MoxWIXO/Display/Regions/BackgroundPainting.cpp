/*
 * Turns fill descriptions into pictures and paints fills straight into a device context.
 * GradientFill is the shared core: it splits the stops into equal segments and hands one gradient
 * rectangle per segment to the platform. With fewer than two stops it paints a solid fill instead.
 * GradientStrip runs it into a bitmap of its own for CreateFillBitmap, and PaintBackground picks a
 * painter by fill kind, painting black for any kind it does not handle.
 */
#include "MoxWIXO/Display/Regions/BackgroundPainting.h"

#include "MoxWIXO/Display/Resources/WixoImageCache.h"
#include "common/Saturate.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/Drawing.h"
#include "window/GraphicImage.h"

#include <algorithm>
#include <vector>

namespace MoxWixo
{
namespace
{

// Platform vertex channels are 16 bits wide. Each 8-bit channel goes into the high byte, so 0xFF
// becomes 0xFF00, and alpha is always full.
Platform::TriVertex Vertex(std::int64_t x, std::int64_t y, const CColor& color)
{
    Platform::TriVertex vertex;
    vertex.x = std::int32_t(x);
    vertex.y = std::int32_t(y);
    vertex.red = std::uint16_t(color.GetRed() << 8);
    vertex.green = std::uint16_t(color.GetGreen() << 8);
    vertex.blue = std::uint16_t(color.GetBlue() << 8);
    vertex.alpha = 0xFFFF;
    return vertex;
}

bool GradientFill(Platform::DeviceContext* dc, const CRectangle& rect, const std::vector<CColor>& colors,
                  bool horizontal)
{
    if (!dc)
        return false;
    // No stop paints black and one stop paints that colour, so the segment loop always has at
    // least one segment.
    if (colors.size() < 2)
    {
        const CColor solid = colors.empty() ? CColor::Black : colors.front();
        return Platform::FillRect(*dc, rect.ToRect(), Platform::CreateSolidBrush(solid.GetColorRef()));
    }
    // Segment ends in 64 bits: width × i does not fit 32 bits for wide boxes and many stops.
    const std::int64_t segments = std::int64_t(colors.size()) - 1;
    const std::int64_t length = horizontal ? rect.GetWidth() : rect.GetHeight();
    const std::int64_t start = horizontal ? rect.left : rect.top;
    std::vector<Platform::TriVertex> vertices;
    std::vector<Platform::GradientRect> rects;
    vertices.reserve(std::size_t(segments) * 2);
    rects.reserve(std::size_t(segments));
    // For width 100 and four stops there are three segments, running from left + 0, 33 and 66 to
    // 33, 66 and 100. Neighbouring segments share an edge, and the last one ends exactly at right.
    for (std::int64_t i = 0; i < segments; ++i)
    {
        const std::int64_t from = start + length * i / segments;
        const std::int64_t to = start + length * (i + 1) / segments;
        const CColor& first = colors[std::size_t(i)];
        const CColor& second = colors[std::size_t(i) + 1];
        // Each segment is given by two opposite corners: the first stop's colour at the top-left
        // and the next stop's at the bottom-right. The fill mode sets the axis along which the
        // colour changes.
        if (horizontal)
        {
            vertices.push_back(Vertex(from, rect.top, first));
            vertices.push_back(Vertex(to, rect.bottom, second));
        }
        else
        {
            vertices.push_back(Vertex(rect.left, from, first));
            vertices.push_back(Vertex(rect.right, to, second));
        }
        // Segment i uses vertices 2i and 2i + 1 of the vertex list.
        rects.push_back(Platform::GradientRect{std::uint32_t(2 * i), std::uint32_t(2 * i + 1)});
    }
    return Platform::GradientFill(*dc, vertices.data(), vertices.size(), rects.data(), rects.size(),
                                  horizontal ? Platform::kGradientFillRectH : Platform::kGradientFillRectV);
}

// A strip of the gradient, painted in a context of its own. A box longer than a bitmap can be gets
// a strip of the longest bitmap, which the region stretches over it as it stretches every strip:
// more samples of the gradient than any screen shows of it.
std::shared_ptr<Platform::Bitmap> GradientStrip(std::int32_t width, std::int32_t height,
                                                const std::vector<CColor>& colors, bool horizontal)
{
    width = std::min(width, Platform::kMaxBitmapSide);
    height = std::min(height, Platform::kMaxBitmapSide);
    std::shared_ptr<Platform::Bitmap> strip = Platform::Bitmap::Create(width, height);
    // Creation fails for a size the bitmap size check refuses, such as an empty rectangle's width
    // or height, and the caller then gets null.
    if (!strip)
        return nullptr;
    Platform::DeviceContext painter;
    painter.SelectBitmap(strip);
    // The gradient is painted in the strip's own coordinates from 0, wherever the box itself lies.
    if (!GradientFill(&painter, CRectangle(0, 0, width, height), colors, horizontal))
        return nullptr;
    return strip;
}

} // namespace

std::shared_ptr<Platform::Bitmap> CreateFillBitmap(Platform::DeviceContext*, const CBackgroundSettings& fill,
                                                   const CRectangle& rect)
{
    switch (fill.kind)
    {
    case CBackgroundSettings::kSolid:
    {
        if (fill.colors.empty())
            return nullptr;
        // The single pixel is written outright, so a bitmap without set contents is enough. If
        // creation fails, the null is returned as it is.
        std::shared_ptr<Platform::Bitmap> pixel = Platform::Bitmap::CreateForOverwrite(1, 1);
        if (pixel)
            pixel->Row(0)[0] = Platform::OpaquePixel(fill.colors.front().GetColorRef());
        return pixel;
    }
    case CBackgroundSettings::kHorizontalGradient:
        // A horizontal gradient changes only along x, so one row holds all of it. The vertical
        // case likewise needs only one column.
        return GradientStrip(rect.GetWidth(), 1, fill.colors, true);
    case CBackgroundSettings::kVerticalGradient:
        return GradientStrip(1, rect.GetHeight(), fill.colors, false);
    default:
        return nullptr;
    }
}

bool HorizontalGradientFill(Platform::DeviceContext* dc, const CRectangle& rect, const std::vector<CColor>& colors)
{
    return GradientFill(dc, rect, colors, true);
}

bool VerticalGradientFill(Platform::DeviceContext* dc, const CRectangle& rect, const std::vector<CColor>& colors)
{
    return GradientFill(dc, rect, colors, false);
}

bool FillSolidRect(Platform::DeviceContext* dc, const CRectangle& rect, const CColor& color)
{
    return dc && Platform::FillRect(*dc, rect.ToRect(), Platform::CreateSolidBrush(color.GetColorRef()));
}

void DrawCachedImage(Platform::DeviceContext* dc, const CRectangle& rect, const std::wstring& imageName)
{
    // Decoded on the calling thread when the cache does not keep it: the window draws its pictures
    // through the regions' views, which never decode.
    CWixoImageCache* cache = CWixoImageCache::GetInstance();
    // Without a cache instance, or for a name the cache does not hold, image is null and the
    // rectangle is painted black.
    std::shared_ptr<const CGraphicImage> image = cache ? cache->GetImage(imageName) : nullptr;
    // A found image whose drawing fails also falls back to black.
    if (!image || !image->Draw(dc, rect.left, rect.top, rect.GetWidth(), rect.GetHeight()))
        FillSolidRect(dc, rect, CColor::Black);
}

void PaintBackground(Platform::DeviceContext* dc, const CRectangle& rect, const CBackgroundSettings& fill)
{
    switch (fill.kind)
    {
    case CBackgroundSettings::kSolid:
        // The painters' results are not passed on to the caller.
        FillSolidRect(dc, rect, fill.colors.empty() ? CColor::Black : fill.colors.front());
        return;
    case CBackgroundSettings::kHorizontalGradient:
        HorizontalGradientFill(dc, rect, fill.colors);
        return;
    case CBackgroundSettings::kVerticalGradient:
        VerticalGradientFill(dc, rect, fill.colors);
        return;
    case CBackgroundSettings::kImage:
        DrawCachedImage(dc, rect, fill.imageName);
        return;
    default:
        FillSolidRect(dc, rect, CColor::Black);
        return;
    }
}

} // namespace MoxWixo
