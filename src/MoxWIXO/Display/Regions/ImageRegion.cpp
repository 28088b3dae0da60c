#include "MoxWIXO/Display/Regions/ImageRegion.h"

#include "MoxWIXO/Display/Regions/BackgroundPainting.h"
#include "MoxWIXO/Display/Regions/WixoImageBlend.h"
#include "MoxWIXO/Display/Resources/WixoImageCache.h"
#include "MoxWIXO/Display/Resources/WixoUtils.h"
#include "common/Saturate.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/Drawing.h"
#include "window/GraphicImage.h"

#include <algorithm>
#include <cmath>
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

// The size of a cached picture, which the cache knows without decoding it.
bool CachedImageSize(const std::wstring& name, std::int32_t* width, std::int32_t* height)
{
    CWixoImageCache* cache = CWixoImageCache::GetInstance();
    return cache && cache->GetImageSize(name, width, height);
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

// Pictures too large for the budget are made and drawn in squares of this side, none kept.
constexpr std::int32_t kTileSide = 1024;

// How far (in picture pixels) a drawing stretched by the nearest pixel may sample beyond the
// picture pixels under the area it draws: the device area's edges are rounded to whole device
// pixels, which moves a sample by up to half a device pixel (half a picture pixel divided by the
// scale), and the sample itself falls on the nearer pixel.
std::int32_t SamplingMargin(float scaleX, float scaleY)
{
    const double smaller = std::min(scaleX, scaleY);
    if (!(smaller > 0.0) || !std::isfinite(smaller))
        return 2;
    return std::int32_t(std::min(1024.0, std::ceil(1.0 / smaller))) + 2;
}

CRectangle Grown(const CRectangle& rect, std::int32_t margin)
{
    return CRectangle::FromSides(SaturatedSubtract(rect.left, margin), SaturatedSubtract(rect.top, margin),
                                 SaturatedAdd(rect.right, margin), SaturatedAdd(rect.bottom, margin));
}

CRectangle Moved(CRectangle rect, std::int32_t dx, std::int32_t dy)
{
    rect.Offset(dx, dy);
    return rect;
}

// The context's bitmap in compositor coordinates: all that can be seen of what is drawn into it
// with this origin and scale.
CRectangle SurfaceArea(const Platform::DeviceContext& dc, std::int32_t originX, std::int32_t originY, float scaleX,
                       float scaleY)
{
    const std::shared_ptr<Platform::Bitmap>& bitmap = dc.GetBitmap();
    if (!bitmap)
        return CRectangle();
    if (!(scaleX > 0.0f) || !(scaleY > 0.0f) || !std::isfinite(scaleX) || !std::isfinite(scaleY))
        return CRectangle::FromSides(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
    auto side = [](double device, float scale, std::int32_t origin, bool up) {
        const double at = device / double(scale);
        return SaturateToInt32(std::int64_t(std::clamp(up ? std::ceil(at) : std::floor(at), -4e18, 4e18)) - origin);
    };
    return CRectangle::FromSides(side(0, scaleX, originX, false), side(0, scaleY, originY, false),
                                 side(bitmap->Width(), scaleX, originX, true),
                                 side(bitmap->Height(), scaleY, originY, true));
}

} // namespace

CImageRegion::CImageRegion(std::int32_t id, std::int32_t zOrder, const CRectangle& bounds,
                           const CBackgroundSettings& contentFill, bool paddingBox)
    : m_id(id), m_zOrder(zOrder), m_bounds(bounds), m_paddingBox(paddingBox), m_contentFill(contentFill),
      m_picturePin(contentFill.kind == CBackgroundSettings::kImage ? CWixoImageCache::PinPicture(contentFill.imageName)
                                                                   : CWixoImageCache::CPin()),
      m_pictureView([this] { RaiseInvalidated(this); })
{}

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
        std::int32_t width = 0, height = 0;
        if (CachedImageSize(m_contentFill.imageName, &width, &height))
        {
            if (width < content.GetWidth())
            {
                content.SetX(SaturateToInt32(std::int64_t(content.left) + (content.GetWidth() - width) / 2));
                content.SetWidth(width);
            }
            if (height < content.GetHeight())
            {
                content.SetY(SaturateToInt32(std::int64_t(content.top) + (content.GetHeight() - height) / 2));
                content.SetHeight(height);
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
        // The picture is made when the box is next drawn, of what can be seen of it; a picture of
        // the same look is kept (it has the same pixels).
        const RoundedLook look{m_bounds.GetWidth(), m_bounds.GetHeight(), m_cornerRadius, fill, m_border.left, ring};
        if (m_roundedLook != look)
        {
            m_roundedPicture.Release();
            m_roundedLook = look;
            m_roundedMade = false;
        }
        m_ringBitmap.reset();
        m_contentBitmap.reset();
        return;
    }
    m_roundedLook.reset();
    m_roundedPicture.Release();
    m_roundedMade = false;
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

bool CImageRegion::Draw(Platform::DeviceContext& dc, const CRectangle& clip, std::int32_t originX, std::int32_t originY,
                        float scaleX, float scaleY)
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
    // Without Update there is no look yet; a box below a pixel has no picture.
    if (!m_roundedLook || m_roundedLook->width < 1 || m_roundedLook->height < 1)
        return false;
    const RoundedLook& look = *m_roundedLook;
    const CRectangle visible = Intersection(m_bounds, clip);
    if (IsEmptyArea(visible))
        return false;
    // From here on in the box's own coordinates, its top-left corner at (0, 0).
    const CRectangle box(0, 0, look.width, look.height);
    const std::int32_t margin = SamplingMargin(device.scaleX, device.scaleY);
    const CRectangle needed = Intersection(Grown(Moved(visible, -m_bounds.left, -m_bounds.top), margin), box);
    std::shared_ptr<const CGraphicImage> picture = m_roundedPicture.Use();
    if (!picture || !m_roundedPart.Contains(needed))
    {
        // The first picture of a look is made of the part that can be seen on the context's
        // bitmap (and of what this drawing needs, should its clip reach beyond that bitmap), so
        // that later paints of any part of it find it. Once one was made, a picture is missing
        // because the budget let it go (it cannot keep every box's) or because it holds another
        // part: then only what this drawing needs is made, and a paint costs its dirty part, not
        // the whole box again. Either is kept when the budget can hold it.
        picture.reset();
        CRectangle seeable = needed;
        if (!m_roundedMade)
        {
            const CRectangle surface = SurfaceArea(dc, device.originX, device.originY, device.scaleX, device.scaleY);
            seeable =
                Intersection(Grown(Moved(Intersection(m_bounds, surface), -m_bounds.left, -m_bounds.top), margin), box);
            seeable.Union(needed);
        }
        std::size_t bytes = 0;
        if (Platform::CheckedBitmapBytes(seeable.GetWidth(), seeable.GetHeight(), &bytes) &&
            m_roundedPicture.MakeRoom(bytes))
        {
            std::shared_ptr<const CGraphicImage> made = RenderRoundedBoxPart(
                look.width, look.height, look.radius, look.fill, look.ringWidth, look.ring, seeable);
            m_roundedMade = m_roundedMade || made != nullptr;
            if (made && m_roundedPicture.Keep(made, bytes))
            {
                picture = std::move(made);
                m_roundedPart = seeable;
            }
            else if (made)
            {
                // The budget shrank meanwhile: drawn once, kept by none.
                DrawRoundedPart(dc, *made, seeable, visible, device);
                return true;
            }
        }
    }
    if (picture)
    {
        DrawRoundedPart(dc, *picture, m_roundedPart, visible, device);
        return true;
    }
    // More than the budget or one picture can hold: made and drawn square by square.
    const CRectangle own = Moved(visible, -m_bounds.left, -m_bounds.top);
    for (std::int64_t top = own.top; top < own.bottom; top += kTileSide)
        for (std::int64_t left = own.left; left < own.right; left += kTileSide)
        {
            const CRectangle tile =
                CRectangle::FromSides(std::int32_t(left), std::int32_t(top),
                                      std::int32_t(std::min<std::int64_t>(own.right, left + kTileSide)),
                                      std::int32_t(std::min<std::int64_t>(own.bottom, top + kTileSide)));
            const CRectangle part = Intersection(Grown(tile, margin), box);
            if (std::unique_ptr<CGraphicImage> made = RenderRoundedBoxPart(look.width, look.height, look.radius,
                                                                           look.fill, look.ringWidth, look.ring, part))
                DrawRoundedPart(dc, *made, part, Moved(tile, m_bounds.left, m_bounds.top), device);
        }
    return true;
}

void CImageRegion::DrawRoundedPart(Platform::DeviceContext& dc, const CGraphicImage& picture, const CRectangle& part,
                                   const CRectangle& area, const DeviceMapping& device)
{
    const std::int32_t alpha = std::clamp(m_contentFill.alpha, 0, 255);
    const std::shared_ptr<const Platform::Bitmap>& pixels = picture.GetBitmap();
    if (alpha == 0 || !pixels)
        return;
    // One step from the premultiplied picture at the fill's alpha: its transparent corners stay
    // transparent whatever the alpha. The picture is mapped as the box's whole picture would be,
    // so each device pixel takes the sample the whole would give it.
    Clipped(dc, device(area), [&] {
        Platform::DeviceContext pictureContext;
        pictureContext.SelectBitmap(std::const_pointer_cast<Platform::Bitmap>(pixels));
        Platform::BlendFunction blend;
        blend.constantAlpha = std::uint8_t(alpha);
        blend.alphaFormat = Platform::kAcSrcAlpha;
        const RoundedLook& look = *m_roundedLook;
        if (look.width <= Platform::kMaxBitmapSide && look.height <= Platform::kMaxBitmapSide)
        {
            const CRectangle destination = device(m_bounds);
            if (destination.GetWidth() > 0 && destination.GetHeight() > 0)
                Platform::AlphaBlendPart(dc, destination.left, destination.top, destination.GetWidth(),
                                         destination.GetHeight(), pictureContext, 0, 0, look.width, look.height,
                                         part.left, part.top, blend);
            return;
        }
        // A box no whole picture could be made of is mapped part by part.
        const CRectangle destination = device(Moved(part, m_bounds.left, m_bounds.top));
        if (destination.GetWidth() > 0 && destination.GetHeight() > 0)
            Platform::AlphaBlend(dc, destination.left, destination.top, destination.GetWidth(), destination.GetHeight(),
                                 pictureContext, 0, 0, pixels->Width(), pixels->Height(), blend);
    });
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
        case CBackgroundSettings::kImage:
            DrawPicture(dc, content, destination);
            break;
        default:
            break;
        }
    });
    return true;
}

namespace
{

// The part of a picture of width × height that a content box shows: all of it stretched; centred,
// the middle of a picture larger than the box (a smaller one has the box's size already).
CRectangle PictureSource(std::int32_t width, std::int32_t height, const CRectangle& content, bool centred)
{
    if (!centred)
        return CRectangle(0, 0, width, height);
    const std::int32_t shownWidth = std::min(width, content.GetWidth());
    const std::int32_t shownHeight = std::min(height, content.GetHeight());
    return CRectangle((width - shownWidth) / 2, (height - shownHeight) / 2, shownWidth, shownHeight);
}

} // namespace

void CImageRegion::DrawPicture(Platform::DeviceContext& dc, const CRectangle& content, const CRectangle& destination)
{
    CWixoImageCache* cache = CWixoImageCache::GetInstance();
    std::int32_t width = 0, height = 0;
    if (!cache)
        return;
    if (!cache->GetImageSize(m_contentFill.imageName, &width, &height))
    {
        // Not there, or refused: drawn as a picture not loaded yet, and painted again when one
        // comes under the name, whenever that is.
        cache->Watch(m_contentFill.imageName, m_pictureView);
        return;
    }
    const std::int32_t alpha = std::clamp(m_contentFill.alpha, 0, 255);
    if (alpha == 0 || destination.GetWidth() <= 0 || destination.GetHeight() <= 0)
        return; // nothing to draw, as for the picture itself
    CWixoImageCache::CShownSize shown;
    shown.pictureWidth = width;
    shown.pictureHeight = height;
    shown.source =
        PictureSource(width, height, content, m_contentFill.imageMode == CBackgroundSettings::kImageModeCenter);
    shown.width = destination.GetWidth();
    shown.height = destination.GetHeight();
    // Nothing is decoded here: pixels not made yet are drawn as a picture not loaded yet, and the
    // view has the region painted again when they are.
    const CWixoImageCache::CShown pixels = cache->Show(m_contentFill.imageName, shown, m_pictureView);
    if (pixels.picture)
    {
        // The decoded picture is premultiplied: at any alpha it is composited over in one step, its
        // transparent parts showing what lies beneath. One handed for another size (the picture
        // that a replacement is decoded for) is drawn whole over the box: this size's source
        // rectangle is not one of its own.
        const CRectangle source =
            pixels.stretched ? CRectangle(0, 0, pixels.picture->GetWidth(), pixels.picture->GetHeight()) : shown.source;
        AlphaBlendImage(&dc, destination, pixels.picture.get(), source, alpha);
        return;
    }
    if (!pixels.copy)
        return;
    // As the picture itself is blended (AlphaBlendImage): OVER at the fill's alpha, the copy's
    // pixels one to one where the stretched picture's samples lie; the context's clip keeps the
    // drawing to what is painted.
    Platform::DeviceContext copyContext; // only read from
    copyContext.SelectBitmap(std::const_pointer_cast<Platform::Bitmap>(pixels.copy));
    Platform::BlendFunction blend;
    blend.constantAlpha = std::uint8_t(alpha);
    blend.alphaFormat = Platform::kAcSrcAlpha;
    const std::shared_ptr<Platform::Bitmap>& surface = dc.GetBitmap();
    if (!surface)
        return;
    if (pixels.stretched)
    {
        // A copy of another size, until this size's is made: stretched over the whole box, the
        // context's clip keeping the drawing to what is painted.
        Platform::AlphaBlend(dc, destination.left, destination.top, destination.GetWidth(), destination.GetHeight(),
                             copyContext, 0, 0, pixels.copy->Width(), pixels.copy->Height(), blend);
        return;
    }
    CRectangle drawn = Intersection(destination, CRectangle(0, 0, surface->Width(), surface->Height()));
    if (const std::optional<Platform::Rect> clip = dc.GetClipRect())
        drawn.Intersect(CRectangle::FromRect(*clip));
    if (!drawn.HasArea())
        return;
    Platform::AlphaBlend(dc, drawn.left, drawn.top, drawn.GetWidth(), drawn.GetHeight(), copyContext,
                         drawn.left - destination.left, drawn.top - destination.top, drawn.GetWidth(),
                         drawn.GetHeight(), blend);
}

} // namespace MoxWixo
