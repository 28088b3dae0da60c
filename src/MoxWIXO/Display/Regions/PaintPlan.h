#pragma once
// MoxWixo::CPaintPlan: one dirty rectangle painted from the regions of one or more compositors,
// bottom to top, each pixel as few times as the regions allow, with the same pixels as drawing
// every region in turn (and, for a window, filling the rectangle with its ground colour first).
//
// Going from the top region down, the plan notes what the opaque parts of the regions above
// cover; a region is drawn only where nothing above covers it, the ground only where nothing
// covers it at all. Where the last thing a region draws is one opaque fill (a box's content) the
// plan fills that pixel itself, without the region's drawing.
//
// A translucent region that does the same to every pixel and spans the whole rectangle (the
// offline veil over a window) is folded into what lies under it: where that is a fill, the
// veiled pixel is filled at once; only elsewhere (text, pictures, rings) is the region drawn over
// what was painted. Each pixel is then written about once, instead of painted and blended again.
//
// Regions draw only inside their bounds, and give the same pixels whatever part of them is
// drawn: so leaving out what is covered, and drawing a region in parts, changes no pixel.

#include "platform/DeviceContext.h"
#include "platform/PixelRegion.h"
#include "window/Rectangle.h"
#include "window/Scale.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace MoxWixo
{

class CRegion;

// Whether the two rectangles share at least one pixel. A region draws only inside its bounds, so
// one that shares none with a clip draws nothing there: callers with many regions test this first.
inline bool SharesPixels(const CRectangle& a, const CRectangle& b)
{
    return (a.left > b.left ? a.left : b.left) < (a.right < b.right ? a.right : b.right) &&
           (a.top > b.top ? a.top : b.top) < (a.bottom < b.bottom ? a.bottom : b.bottom);
}

class CPaintPlan
{
public:
    // The device pixels of `clip` (window design coordinates, at the window's scale) that the
    // context may draw.
    CPaintPlan(Platform::DeviceContext& dc, const CRectangle& clip, const CScale& windowScale);
    CPaintPlan(const CPaintPlan&) = delete;
    CPaintPlan& operator=(const CPaintPlan&) = delete;

    // The design rectangle being painted.
    const CRectangle& GetClip() const { return m_clip; }
    // Every region drawn wherever it meets the clip, over the ground everywhere: painting as
    // plain as it gets, for checks that the plan changes no pixel.
    void DrawEverything() { m_plain = true; }

    // A region above those added before: drawn with the compositor-relative clip, from the origin
    // (the compositor's corner) at the window's scale. With `useOpaque` false the region is drawn
    // wherever it meets the clip and hides nothing (for checks that the plan changes no pixel).
    void AddRegion(CRegion& region, const CRectangle& relativeClip, std::int32_t originX, std::int32_t originY,
                   const CScale& scale, bool useOpaque);

    // Paints the regions; with a ground pixel, that pixel first where no region covers opaquely.
    void Paint(std::optional<std::uint32_t> ground);

    // The regions that drew (or were filled) in Paint.
    std::size_t GetDrawnCount() const { return m_drawn; }
    // The pixels Paint filled or gave to drawing, counted once for each time.
    std::int64_t GetPaintedArea() const { return m_paintedArea; }

private:
    struct Item
    {
        CRegion* region;
        CRectangle clip; // compositor-relative
        std::int32_t originX, originY;
        CScale scale;
        Platform::Rect device; // device pixels it may draw, within the plan's
        Platform::Rect opaque; // device pixels it covers opaquely (empty: none)
        bool known;            // its opaque part and fills may be used
        bool hasFill;          // the pixel it leaves in `opaque` is `fill`
        std::uint32_t fill;
        Platform::PixelRegion draw;  // where its own drawing runs
        Platform::PixelRegion solid; // where the plan fills its pixel
    };

    std::optional<std::size_t> findFold() const;
    std::uint32_t folded(std::uint32_t pixel);
    void drawItem(Item& item, const Platform::PixelRegion& area, bool exact);
    void fill(const Platform::PixelRegion& area, std::uint32_t pixel);

    Platform::DeviceContext& m_dc;
    CRectangle m_clip;
    Platform::Rect m_device;
    std::vector<Item> m_items;
    const CRegion* m_fold = nullptr;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_foldedPixels;
    std::size_t m_drawn = 0;
    std::int64_t m_paintedArea = 0;
    bool m_plain = false;
};

} // namespace MoxWixo
