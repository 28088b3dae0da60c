#include "MoxWIXO/Display/Regions/PaintPlan.h"

#include "MoxWIXO/Display/Regions/Region.h"
#include "MoxWIXO/Display/Regions/RegionGeometry.h"
#include "platform/Drawing.h"

#include <algorithm>

namespace MoxWixo
{
namespace
{

using Platform::PixelRegion;
using Platform::Rect;

bool IsEmpty(const Rect& rect)
{
    return Platform::IsRectEmpty(rect);
}

bool Contains(const Rect& outer, const Rect& inner)
{
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
           outer.bottom >= inner.bottom;
}

std::int64_t Area(const Rect& rect)
{
    return IsEmpty(rect) ? 0 : std::int64_t(rect.right - rect.left) * (rect.bottom - rect.top);
}

// The part of the rectangle that `covered` does not hold.
PixelRegion Uncovered(const Rect& rect, const PixelRegion& covered)
{
    switch (covered.Meets(rect))
    {
    case PixelRegion::Overlap::All:
        return PixelRegion();
    case PixelRegion::Overlap::None:
        return PixelRegion(rect);
    default:
        break;
    }
    PixelRegion part(rect);
    part.Subtract(covered);
    return part;
}

// A region whose parts, drawn one by one, would cost more calls than the pixels of the whole it
// covers: one draw over the whole is cheaper.
bool DrawWhole(const PixelRegion& area)
{
    const std::size_t count = area.Count();
    if (count <= 1)
        return true;
    std::int64_t pixels = 0;
    for (std::size_t i = 0; i < count; ++i)
        pixels += Area(area.At(i));
    return Area(area.Extents()) <= 2 * pixels;
}

} // namespace

CPaintPlan::CPaintPlan(Platform::DeviceContext& dc, const CRectangle& clip, const CScale& windowScale)
    : m_dc(dc), m_clip(clip)
{
    m_device = Platform::IntersectRect(windowScale.ScaleRectangle(clip).ToRect(), Platform::DrawableArea(dc));
}

void CPaintPlan::AddRegion(CRegion& region, const CRectangle& relativeClip, std::int32_t originX, std::int32_t originY,
                           const CScale& scale, bool useOpaque)
{
    if (!SharesPixels(region.GetBounds(), relativeClip))
        return;
    CRectangle bounds = region.GetBounds();
    bounds.Intersect(relativeClip);
    const Rect device =
        Platform::IntersectRect(ToDevice(bounds, originX, originY, scale.x, scale.y).ToRect(), m_device);
    if (IsEmpty(device))
        return;
    useOpaque = useOpaque && !m_plain;
    Item item{&region, relativeClip, originX, originY, scale, device, Rect{}, useOpaque, false, 0, {}, {}};
    if (useOpaque)
    {
        CRectangle opaque = region.GetOpaqueRect();
        opaque.Intersect(bounds);
        if (!IsEmptyArea(opaque))
        {
            item.opaque =
                Platform::IntersectRect(ToDevice(opaque, originX, originY, scale.x, scale.y).ToRect(), device);
            item.hasFill = !IsEmpty(item.opaque) && region.GetOpaqueFill(&item.fill);
        }
    }
    m_items.push_back(std::move(item));
}

// The topmost region that spans the whole rectangle, when it is a uniform translucent one (a
// region that covers everything opaquely hides all beneath it anyway).
std::optional<std::size_t> CPaintPlan::findFold() const
{
    for (std::size_t i = m_items.size(); i-- > 0;)
    {
        const Item& item = m_items[i];
        if (!Contains(item.device, m_device))
            continue;
        if (!item.known || !IsEmpty(item.opaque))
            return std::nullopt;
        std::uint32_t probe = 0;
        if (!item.region->BlendOverPixel(&probe))
            return std::nullopt;
        return i;
    }
    return std::nullopt;
}

std::uint32_t CPaintPlan::folded(std::uint32_t pixel)
{
    for (const auto& [under, over] : m_foldedPixels)
        if (under == pixel)
            return over;
    std::uint32_t result = pixel;
    m_fold->BlendOverPixel(&result);
    m_foldedPixels.emplace_back(pixel, result);
    return result;
}

void CPaintPlan::Paint(std::optional<std::uint32_t> ground)
{
    m_drawn = 0;
    m_paintedArea = 0;
    if (IsEmpty(m_device))
        return;
    const std::optional<std::size_t> fold = findFold();
    m_fold = fold ? m_items[*fold].region : nullptr;
    const std::size_t foldIndex = fold.value_or(0);

    // Top down: what each region leaves visible, and which of it is one fill. Below the fold,
    // `touched` holds what the regions above have drawn: a fill there is drawn over, so it is not
    // veiled at once.
    PixelRegion covered, touched, foldArea;
    for (std::size_t i = m_items.size(); i-- > 0;)
    {
        Item& item = m_items[i];
        PixelRegion visible = Uncovered(item.device, covered);
        if (visible.IsEmpty())
            continue;
        ++m_drawn;
        if (fold && i == foldIndex)
        {
            foldArea = std::move(visible);
            continue;
        }
        const bool below = fold && i < foldIndex;
        if (item.hasFill)
        {
            item.solid = Uncovered(item.opaque, covered);
            if (below && touched.Meets(item.opaque) != PixelRegion::Overlap::None)
                item.solid.Subtract(touched);
        }
        item.draw = std::move(visible);
        if (!item.solid.IsEmpty())
            item.draw.Subtract(item.solid);
        // What a region fills is covered opaquely from here down: only its drawing is noted.
        if (below)
            touched.Add(item.draw);
        if (!IsEmpty(item.opaque))
            covered.Add(item.opaque);
    }

    // The ground where nothing covers; below the fold, veiled at once where nothing is drawn over
    // it. The fold's region itself is drawn only where something was drawn beneath it, or where
    // nothing covers without a ground (what lies there is not known): everywhere else it lies over
    // a fill (or the ground) veiled at once.
    PixelRegion groundArea, groundVeiled;
    if (ground)
    {
        groundArea = Uncovered(m_device, covered);
        if (fold)
        {
            groundVeiled = groundArea;
            groundVeiled.Subtract(touched);
            groundArea.Subtract(groundVeiled);
        }
    }
    if (fold)
    {
        if (!ground)
            touched.Add(Uncovered(m_device, covered));
        foldArea.Intersect(touched);
    }

    // Bottom up.
    if (ground)
    {
        fill(groundArea, *ground);
        if (!groundVeiled.IsEmpty())
            fill(groundVeiled, folded(*ground));
    }
    for (std::size_t i = 0; i < m_items.size(); ++i)
    {
        Item& item = m_items[i];
        if (fold && i == foldIndex)
        {
            drawItem(item, foldArea, true);
            continue;
        }
        drawItem(item, item.draw, false);
        if (!item.solid.IsEmpty())
            fill(item.solid, fold && i < foldIndex ? folded(item.fill) : item.fill);
    }
}

// Draws the region inside the area. Unless the area must be kept to exactly (a blend), a region
// whose parts lie close together is drawn once over all of them: what it draws between them is
// covered by regions above or by its own fill, both painted after it.
void CPaintPlan::drawItem(Item& item, const PixelRegion& area, bool exact)
{
    if (area.IsEmpty())
        return;
    const std::optional<Rect> saved = m_dc.GetClipRect();
    auto drawIn = [&](const Rect& rect) {
        m_paintedArea += Area(rect);
        m_dc.SetClipRect(rect);
        item.region->Draw(m_dc, item.clip, item.originX, item.originY, item.scale.x, item.scale.y);
    };
    if (!exact && DrawWhole(area))
        drawIn(area.Extents());
    else
        for (std::size_t i = 0, count = area.Count(); i < count; ++i)
            drawIn(area.At(i));
    m_dc.SetClipRect(saved);
}

void CPaintPlan::fill(const PixelRegion& area, std::uint32_t pixel)
{
    for (std::size_t i = 0, count = area.Count(); i < count; ++i)
    {
        const Rect rect = area.At(i);
        m_paintedArea += Area(rect);
        Platform::FillPixels(m_dc, rect, pixel);
    }
}

} // namespace MoxWixo
