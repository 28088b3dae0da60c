#pragma once
// CImageRegion: the region of a box or a picture, and the box part (fills, border ring, rounded
// shape) of text and timer regions. Its content fill covers the content box (bounds less border
// and padding) or, with the padding-box flag, the padding box (bounds less border); the border
// fill paints the ring between bounds and padding box.
//
// Update prepares what Draw only stretches or blends: the 1-pixel bitmaps of solid and gradient
// fills, or, with rounded corners, the look of the box, whose anti-aliased picture the first Draw
// after it makes of the part of the box that can be seen on the context's bitmap and keeps within
// the process's budget for such pictures (RegionPictureBudget.h); a picture the budget let go is
// made again when next drawn, of the part that drawing needs. Every part gives the pixels the
// box's whole picture would give.
// Pictures named by an image fill are drawn from the image cache, each device pixel taking the
// picture's pixel under its centre; a picture shown smaller than it is is drawn from the cache's
// copy at the size it is shown, which gives the same pixels, instead of the whole picture. The
// region never decodes: its view (CWixoImageCache::CView) holds the pixels it draws, and while they
// are being made the region draws the picture as one not loaded yet (nothing) and is invalidated
// when they arrive. For as long as the region lives it holds a pin on the picture's name, which
// keeps the cache from dropping the picture to hold its files within their total (what a region
// names is on the screen, or will be when its tab is shown).

#include "MoxWIXO/Display/Regions/Region.h"
#include "MoxWIXO/Display/Regions/RegionGeometry.h"
#include "MoxWIXO/Display/Regions/RegionPictureBudget.h"
#include "MoxWIXO/Display/Resources/WixoImageCache.h"
#include "common/Event.h"

#include <memory>
#include <optional>

class CGraphicImage;
namespace Platform
{
class Bitmap;
}

namespace MoxWixo
{

class CImageRegion : public CRegion
{
public:
    CImageRegion(std::int32_t id, std::int32_t zOrder, const CRectangle& bounds, const CBackgroundSettings& contentFill,
                 bool paddingBox);
    ~CImageRegion() override;
    CImageRegion(const CImageRegion&) = delete;
    CImageRegion& operator=(const CImageRegion&) = delete;

    std::int32_t GetType() const override { return RegionTypeImage; }
    std::int32_t GetId() const override { return m_id; }
    void Update(Platform::DeviceContext& dc) override;
    bool Draw(Platform::DeviceContext& dc, const CRectangle& clip, std::int32_t originX, std::int32_t originY,
              float scaleX, float scaleY) override;
    CRectangle GetBounds() const override { return m_bounds; }
    void SetBounds(const CRectangle& bounds) override { m_bounds = bounds; }
    std::int32_t GetCornerRadius() const override { return m_cornerRadius; }
    void SetCornerRadius(std::int32_t radius) override { m_cornerRadius = radius; }
    CSideSizes GetPadding() const override { return m_padding; }
    void SetPadding(const CSideSizes& padding) override { m_padding = padding; }
    CSideSizes GetBorder() const override { return m_border; }
    void SetBorder(const CSideSizes& border) override { m_border = border; }
    void Scale(float x, float y) override;
    const CBackgroundSettings& GetBackground() const override { return m_borderFill; }
    void SetBackground(const CBackgroundSettings& fill) override { m_borderFill = fill; }
    std::int32_t GetZOrder() const override { return m_zOrder; }
    void SetZOrder(std::int32_t zOrder) override { m_zOrder = zOrder; }
    void AddInvalidatedHandler(const RegionInvalidatedHandler& handler) override;
    void RemoveInvalidatedHandler(const RegionInvalidatedHandler& handler) override;
    // The content rectangle of a square-cornered region with a solid, fully opaque content fill
    // whose bitmap Update made.
    CRectangle GetOpaqueRect() const override;
    bool GetOpaqueFill(std::uint32_t* pixel) const override;
    bool BlendOverPixel(std::uint32_t* pixel) const override;

    const CBackgroundSettings& GetContentFill() const { return m_contentFill; }
    // Raises the invalidation with this region as sender and the given region as the one changed.
    void RaiseInvalidated(CRegion* region);
    // Where the content fill goes: the padding box or the content box, and for a centred picture
    // smaller than that box the picture's own size in its middle.
    CRectangle GetContentRect() const;
    // Whether a picture of the rounded box is kept now (the budget may have let it go).
    bool HasRoundedPicture() const { return m_roundedPicture.IsKept(); }

private:
    // Compositor rectangles to device pixels with the Draw call's origin and scale.
    struct DeviceMapping
    {
        std::int32_t originX, originY;
        float scaleX, scaleY;
        CRectangle operator()(const CRectangle& rect) const { return ToDevice(rect, originX, originY, scaleX, scaleY); }
    };
    // What the picture of a rounded box is made of; Update notes it, and a kept picture stays
    // while it is the same.
    struct RoundedLook
    {
        std::int32_t width, height, radius;
        CColor fill;
        std::int32_t ringWidth;
        CColor ring;
        bool operator==(const RoundedLook&) const = default;
    };
    bool DrawRounded(Platform::DeviceContext& dc, const CRectangle& clip, const DeviceMapping& device);
    // Draws the area (compositor coordinates) of the box from a picture of the part (the box's own
    // coordinates) that holds every pixel the area samples.
    void DrawRoundedPart(Platform::DeviceContext& dc, const CGraphicImage& picture, const CRectangle& part,
                         const CRectangle& area, const DeviceMapping& device);
    void DrawRing(Platform::DeviceContext& dc, const CRectangle& clip, const DeviceMapping& device);
    bool DrawContent(Platform::DeviceContext& dc, const CRectangle& clip, const DeviceMapping& device);
    void DrawPicture(Platform::DeviceContext& dc, const CRectangle& content, const CRectangle& destination);

    std::int32_t m_id;
    std::int32_t m_zOrder;
    CRectangle m_bounds;
    std::int32_t m_cornerRadius = 0;
    CSideSizes m_padding;
    CSideSizes m_border;
    CBackgroundSettings m_borderFill;
    std::shared_ptr<Platform::Bitmap> m_ringBitmap;
    CEvent<CRegion> m_invalidated;
    bool m_paddingBox;
    CBackgroundSettings m_contentFill;
    CWixoImageCache::CPin m_picturePin;
    CWixoImageCache::CView m_pictureView;
    std::shared_ptr<Platform::Bitmap> m_contentBitmap;
    std::optional<RoundedLook> m_roundedLook;
    CKeptPicture m_roundedPicture;
    CRectangle m_roundedPart; // what the kept picture holds, in the box's own coordinates
    // A picture of the look was made since Update: a missing one is made again of what a drawing
    // needs only, not of all that can be seen.
    bool m_roundedMade = false;
};

} // namespace MoxWixo
