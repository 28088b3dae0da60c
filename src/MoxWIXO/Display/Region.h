#pragma once
// CRegion: the drawable counterpart of one layout element in a compositor (or of a tab in the tab
// strip). The compositor asks a region whose look changed to prepare its drawing resources
// (Update) and draws every region that meets a dirty rectangle (Draw). Image regions (boxes and
// pictures), text, timer and animation regions implement it.
//
// Geometry is in compositor coordinates; Draw maps it to device pixels as
// (coordinate + origin) × scale, rounded half away from zero. Regions are used on the window
// thread only; their invalidation handlers are called outside the handler list's lock.

#include "MoxWIXO/Display/BackgroundSettings.h"
#include "MoxWIXO/Display/SideSizes.h"
#include "common/Functor.h"
#include "window/Rectangle.h"
#include "window/Scale.h"

#include <cstdint>

namespace Platform
{
class DeviceContext;
}

namespace MoxWixo
{

class CRegion
{
public:
    static constexpr std::int32_t kImageRegion = 1;
    static constexpr std::int32_t kTextRegion = 2;
    static constexpr std::int32_t kTimerRegion = 3;
    static constexpr std::int32_t kAnimationRegion = 4;

    // Called with the object that owns the handler list as sender and the region whose look
    // changed.
    using InvalidatedHandler = MoxFunctor::CFunctor<void, MoxTypeList::TypeList<void*, CRegion*>>;

    virtual std::int32_t GetType() const = 0;
    virtual std::int32_t GetId() const = 0;
    // Rebuilds the cached drawing resources for the current geometry and fills.
    virtual void Update(Platform::DeviceContext* dc) = 0;
    // Draws the part inside the clip (compositor coordinates); false when nothing of the region's
    // content lies inside it.
    virtual bool Draw(Platform::DeviceContext* dc, const CRectangle& clip, const CPoint& origin, const CScale& scale) = 0;
    virtual CRectangle GetBounds() const = 0;
    virtual void SetBounds(const CRectangle& bounds) = 0;
    virtual std::int32_t GetCornerRadius() const = 0;  // 0: square corners
    virtual void SetCornerRadius(std::int32_t radius) = 0;
    virtual CSideSizes GetPadding() const = 0;
    virtual void SetPadding(const CSideSizes& padding) = 0;
    virtual CSideSizes GetBorder() const = 0;
    virtual void SetBorder(const CSideSizes& border) = 0;
    // Multiplies the geometry by the factors (the corner radius stays).
    virtual void Scale(float x, float y) = 0;
    // The border fill: what fills the border ring, not the content.
    virtual const CBackgroundSettings& GetBackground() const = 0;
    virtual void SetBackground(const CBackgroundSettings& fill) = 0;
    virtual std::int32_t GetZOrder() const = 0;
    virtual void SetZOrder(std::int32_t zOrder) = 0;
    // An empty handler is ignored; a handler added twice is called twice.
    virtual void AddInvalidatedHandler(const InvalidatedHandler& handler) = 0;
    // Removes every copy equal to the handler.
    virtual void RemoveInvalidatedHandler(const InvalidatedHandler& handler) = 0;
    virtual ~CRegion() = default;
};

// The side sizes multiplied as a region's geometry is: left and right by x, top and bottom by y,
// each rounded half away from zero.
inline CSideSizes ScaleSides(const CSideSizes& sides, float x, float y)
{
    return CSideSizes(CScale::Scale(sides.left, x), CScale::Scale(sides.right, x), CScale::Scale(sides.top, y),
                      CScale::Scale(sides.bottom, y));
}

// A rectangle of compositor coordinates in device pixels: offset by the origin, then scaled.
inline CRectangle ToDevice(const CRectangle& rect, const CPoint& origin, const CScale& scale)
{
    CRectangle moved = rect;
    moved.Offset(origin.x, origin.y);
    return scale.ScaleRectangle(moved);
}

} // namespace MoxWixo
