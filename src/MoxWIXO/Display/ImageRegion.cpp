#include "MoxWIXO/Display/ImageRegion.h"

#include "MoxWIXO/Display/BackgroundPainting.h"
#include "MoxWIXO/Display/WixoImageBlend.h"
#include "MoxWIXO/Display/WixoImageCache.h"
#include "MoxWIXO/Display/WixoUtils.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/Drawing.h"
#include "window/GraphicImage.h"

#include <algorithm>
#include <optional>

namespace MoxWixo
{
namespace
{

CRectangle Intersection(CRectangle rect, const CRectangle& clip)
{
    rect.Intersect(clip);
    return rect;
}

std::shared_ptr<const CGraphicImage> CachedImage(const std::wstring& name)
{
    CWixoImageCache* cache = CWixoImageCache::GetInstance();
    return cache ? cache->GetImage(name) : nullptr;
}

// Runs the drawing with the context's clip narrowed to the device rectangle, then puts the clip
// back. Fills and pictures are always mapped over their whole rectangle and only their drawing is
// clipped: a region repainted through any dirty rectangle gives the same pixels as drawn whole,
// so repaints of parts leave no seams where a stretched picture or gradient would otherwise be
// sampled from a differently rounded source rectangle.
template <class Draw>
void Clipped(Platform::DeviceContext& dc, const CRectangle& deviceClip, Draw draw)
{
    const std::optional<Platform::Rect> saved = dc.GetClipRect();
    Platform::Rect clip = deviceClip.ToRect();
    if (saved)
        clip = Platform::IntersectRect(clip, *saved);
    if (Platform::IsRectEmpty(clip))
        return;
    dc.SetClipRect(clip);
    draw();
    dc.SetClipRect(saved);
}

} // namespace

CImageRegion::CImageRegion(std::int32_t id, std::int32_t zOrder, const CRectangle& bounds,
                           const CBackgroundSettings& contentFill, bool paddingBox)
    : m_id(id), m_zOrder(zOrder), m_bounds(bounds), m_paddingBox(paddingBox), m_contentFill(contentFill)
{
}

CImageRegion::~CImageRegion() = default;

void CImageRegion::Scale(float x, float y)
{
    m_bounds = CScale(x, y).ScaleRectangle(m_bounds);
    m_padding = ScaleSideSizes(m_padding, x, y);
    m_border = ScaleSideSizes(m_border, x, y);
}

void CImageRegion::AddInvalidatedHandler(const RegionInvalidatedHandler& handler)
{
    if (!handler.IsEmpty())
        m_invalidated.AddHandler(handler);
}

void CImageRegion::RemoveInvalidatedHandler(const RegionInvalidatedHandler& handler)
{
    m_invalidated.RemoveHandler(handler);
}

void CImageRegion::RaiseInvalidated(CRegion* region)
{
    m_invalidated.Raise(this, region);
}

CRectangle CImageRegion::GetOpaqueRect() const
{
    // Draw stretches the 1 × 1 bitmap of an opaque colour over the content rectangle at alpha 255,
    // which copies that colour into every pixel; a rounded box leaves its corners, a lower alpha or
    // another kind of fill lets what lies beneath show.
    if (m_cornerRadius > 0 || m_contentFill.kind != CBackgroundSettings::kSolid || m_contentFill.alpha < 255 ||
        !m_contentBitmap)
        return CRectangle();
    return GetContentRect();
}

bool CImageRegion::GetOpaqueFill(std::uint32_t* pixel) const
{
    // The content is drawn last, over the ring: inside it the fill's one pixel is what stays.
    if (IsEmptyArea(GetOpaqueRect()))
        return false;
    *pixel = m_contentBitmap->Row(0)[0];
    return true;
}

bool CImageRegion::BlendOverPixel(std::uint32_t* pixel) const
{
    // Without ring or rounded corners a solid fill over the whole box is all Draw does; what it
    // makes of one pixel is found by the same blend, into a bitmap of that one pixel.
    if (m_cornerRadius > 0 || !m_border.IsZero() || m_contentFill.kind != CBackgroundSettings::kSolid ||
        !m_contentBitmap || GetContentRect() != m_bounds)
        return false;
    std::shared_ptr<Platform::Bitmap> beneath = Platform::Bitmap::CreateForOverwrite(1, 1);
    if (!beneath)
        return false;
    beneath->Row(0)[0] = *pixel;
    Platform::DeviceContext dc;
    dc.SelectBitmap(beneath);
    if (!AlphaBlendBitmap(&dc, CRectangle(0, 0, 1, 1), m_contentBitmap, CRectangle(0, 0, 1, 1), m_contentFill.alpha))
        return false;
    *pixel = beneath->Row(0)[0];
    return true;
}

CRectangle CImageRegion::GetContentRect() const
{
    CRectangle content = m_border.Inset(m_bounds);
    if (!m_paddingBox)
        content = m_padding.Inset(content);
    if (m_contentFill.kind == CBackgroundSettings::kImage &&
        m_contentFill.imageMode == CBackgroundSettings::kImageModeCenter)
    {
        if (std::shared_ptr<const CGraphicImage> image = CachedImage(m_contentFill.imageName))
        {
            if (image->GetWidth() < content.GetWidth())
            {
                content.SetX(SaturateToInt32(std::int64_t(content.left) + (content.GetWidth() - image->GetWidth()) / 2));
                content.SetWidth(image->GetWidth());
            }
            if (image->GetHeight() < content.GetHeight())
            {
                content.SetY(SaturateToInt32(std::int64_t(content.top) + (content.GetHeight() - image->GetHeight()) / 2));
                content.SetHeight(image->GetHeight());
            }
        }
    }
    return content;
}

void CImageRegion::Update(Platform::DeviceContext& dc)
{
    if (m_cornerRadius > 0)
    {
        // Stops carry alpha 255 from the protocol: the fill's own alpha applies when drawing.
        const CColor fill = m_contentFill.colors.empty() ? CColor::None : m_contentFill.colors.front();
        const CColor ring = m_borderFill.kind == CBackgroundSettings::kSolid && !m_borderFill.colors.empty()
            ? m_borderFill.colors.front()
            : CColor::None;
        m_roundedImage = RenderRoundedBox(m_bounds.GetWidth(), m_bounds.GetHeight(), m_cornerRadius, fill, m_border.left, ring);
        m_ringBitmap.reset();
        m_contentBitmap.reset();
        return;
    }
    m_roundedImage.reset();
    m_ringBitmap.reset();
    const CRectangle content = GetContentRect();
    if (!m_border.IsZero())
    {
        CRectangle outer = m_paddingBox ? content : m_padding.Outset(content);
        outer = m_border.Outset(outer);
        m_ringBitmap = CreateFillBitmap(&dc, m_borderFill, outer);
    }
    m_contentBitmap = CreateFillBitmap(&dc, m_contentFill, content);
}

bool CImageRegion::Draw(Platform::DeviceContext& dc, const CRectangle& clip, std::int32_t originX,
                        std::int32_t originY, float scaleX, float scaleY)
{
    const DeviceMapping device{originX, originY, scaleX, scaleY};
    if (m_cornerRadius > 0)
        return DrawRounded(dc, clip, device);
    if (!m_border.IsZero())
        DrawRing(dc, clip, device);
    return DrawContent(dc, clip, device);
}

bool CImageRegion::DrawRounded(Platform::DeviceContext& dc, const CRectangle& clip, const DeviceMapping& device)
{
    if (!m_roundedImage)
        return false;
    const CRectangle visible = Intersection(m_bounds, clip);
    if (IsEmptyArea(visible))
        return false;
    // One step from the cached premultiplied picture, at the fill's alpha: its transparent
    // corners stay transparent whatever the alpha.
    Clipped(dc, device(visible), [&] {
        AlphaBlendImage(&dc, device(m_bounds), m_roundedImage.get(),
                        CRectangle(0, 0, m_roundedImage->GetWidth(), m_roundedImage->GetHeight()), m_contentFill.alpha);
    });
    return true;
}

void CImageRegion::DrawRing(Platform::DeviceContext& dc, const CRectangle& clip, const DeviceMapping& device)
{
    // Only a solid border fill paints the ring; gradients and pictures leave it unpainted.
    if (m_borderFill.kind != CBackgroundSettings::kSolid || !m_ringBitmap)
        return;
    const std::int32_t l = m_bounds.left, t = m_bounds.top, r = m_bounds.right, b = m_bounds.bottom;
    const std::int64_t w = m_bounds.GetWidth(), h = m_bounds.GetHeight();
    const std::int64_t span = std::max<std::int64_t>(0, h - m_border.top - m_border.bottom);
    auto at = [](std::int64_t v) { return SaturateToInt32(v); };
    const CRectangle bands[4] = {
        CRectangle::FromSides(l, t, r, at(t + std::min<std::int64_t>(h, m_border.top))),
        CRectangle::FromSides(l, at(std::int64_t(t) + m_border.top), at(l + std::min<std::int64_t>(w, m_border.left)),
                              at(std::int64_t(t) + m_border.top + span)),
        CRectangle::FromSides(at(std::int64_t(r) - m_border.right), at(std::int64_t(t) + m_border.top),
                              at(std::int64_t(r) - m_border.right + std::min<std::int64_t>(w, m_border.right)),
                              at(std::int64_t(t) + m_border.top + span)),
        CRectangle::FromSides(l, at(std::int64_t(b) - m_border.bottom), r,
                              at(std::int64_t(b) - m_border.bottom + std::min<std::int64_t>(h, m_border.bottom))),
    };
    // A side wider than the box would put the bottom or right band outside it: the ring stays
    // inside the bounds, which are all the compositor repaints when the region changes or goes.
    for (const CRectangle& band : bands)
    {
        const CRectangle visible = Intersection(Intersection(band, m_bounds), clip);
        if (IsEmptyArea(visible))
            continue;
        AlphaBlendBitmap(&dc, device(visible), m_ringBitmap, CRectangle(0, 0, 1, 1), m_borderFill.alpha);
    }
}

bool CImageRegion::DrawContent(Platform::DeviceContext& dc, const CRectangle& clip, const DeviceMapping& device)
{
    const CRectangle content = GetContentRect();
    const CRectangle visible = Intersection(content, clip);
    if (IsEmptyArea(visible))
        return false;
    const CRectangle destination = device(content);
    const std::int32_t alpha = m_contentFill.alpha;
    Clipped(dc, device(visible), [&] {
        switch (m_contentFill.kind)
        {
        case CBackgroundSettings::kSolid:
            AlphaBlendBitmap(&dc, destination, m_contentBitmap, CRectangle(0, 0, 1, 1), alpha);
            break;
        case CBackgroundSettings::kHorizontalGradient:
        case CBackgroundSettings::kVerticalGradient:
            if (m_contentBitmap)
                AlphaBlendBitmap(&dc, destination, m_contentBitmap,
                                CRectangle(0, 0, m_contentBitmap->Width(), m_contentBitmap->Height()), alpha);
            break;
        case CBackgroundSettings::kImage: DrawPicture(dc, content, destination); break;
        default: break;
        }
    });
    return true;
}

void CImageRegion::DrawPicture(Platform::DeviceContext& dc, const CRectangle& content, const CRectangle& destination)
{
    std::shared_ptr<const CGraphicImage> image = CachedImage(m_contentFill.imageName);
    if (!image || !image->IsLoaded())
        return;
    // Stretched over the content box; centred, the middle of a larger picture shows (a smaller
    // one has the content box's size already).
    CRectangle source(0, 0, image->GetWidth(), image->GetHeight());
    if (m_contentFill.imageMode == CBackgroundSettings::kImageModeCenter)
    {
        const std::int32_t width = std::min(image->GetWidth(), content.GetWidth());
        const std::int32_t height = std::min(image->GetHeight(), content.GetHeight());
        source = CRectangle((image->GetWidth() - width) / 2, (image->GetHeight() - height) / 2, width, height);
    }
    // The decoded picture is premultiplied: at any alpha it is composited over in one step, its
    // transparent parts showing what lies beneath.
    AlphaBlendImage(&dc, destination, image.get(), source, m_contentFill.alpha);
}

} // namespace MoxWixo
