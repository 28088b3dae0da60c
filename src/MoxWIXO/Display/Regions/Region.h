#pragma once
// A region is the drawable counterpart of one laid-out element inside a compositor (and of one
// tab of the tab strip): it keeps its geometry and fills, prepares its drawing resources when its
// look changed (Update) and draws the part of itself inside a dirty rectangle (Draw). Image,
// text, timer and animation regions implement it; the compositor, its layout manager and the tab
// strip hold regions only through this interface. Regions live on the window thread.

#include "MoxWIXO/Display/Resources/BackgroundSettings.h"
#include "MoxWIXO/Display/Resources/SideSizes.h"
#include "common/Functor.h"
#include "platform/DeviceContext.h"
#include "window/Rectangle.h"

#include <cstdint>

namespace MoxWixo
{

class CRegion;

// Called with the region object that owns the handler list (the sender) and the region whose
// look changed.
using RegionInvalidatedHandler = MoxFunctor::CFunctor<void, MoxTypeList::TypeList<void*, CRegion*>>;

enum RegionType : std::int32_t
{
    RegionTypeImage = 1,
    RegionTypeText = 2,
    RegionTypeTimer = 3,
    RegionTypeAnimation = 4,
};

class CRegion
{
public:
    virtual std::int32_t GetType() const = 0;
    virtual std::int32_t GetId() const = 0;
    // Rebuilds cached drawing resources for the current geometry and fills.
    virtual void Update(Platform::DeviceContext& dc) = 0;
    // Draws the part inside `clip` (compositor coordinates); device coordinates are
    // (compositor coordinate + origin) × scale.
    virtual bool Draw(Platform::DeviceContext& dc, const CRectangle& clip, std::int32_t originX, std::int32_t originY,
                      float scaleX, float scaleY) = 0;
    virtual CRectangle GetBounds() const = 0;
    virtual void SetBounds(const CRectangle& bounds) = 0;
    virtual std::int32_t GetCornerRadius() const = 0;
    virtual void SetCornerRadius(std::int32_t radius) = 0;
    virtual CSideSizes GetPadding() const = 0;
    virtual void SetPadding(const CSideSizes& padding) = 0;
    virtual CSideSizes GetBorder() const = 0;
    virtual void SetBorder(const CSideSizes& border) = 0;
    // Multiplies the geometry by the two factors.
    virtual void Scale(float x, float y) = 0;
    // The fill of the border ring (not of the content).
    virtual const CBackgroundSettings& GetBackground() const = 0;
    virtual void SetBackground(const CBackgroundSettings& background) = 0;
    virtual std::int32_t GetZOrder() const = 0;
    virtual void SetZOrder(std::int32_t z) = 0;
    virtual void AddInvalidatedHandler(const RegionInvalidatedHandler& handler) = 0;
    virtual void RemoveInvalidatedHandler(const RegionInvalidatedHandler& handler) = 0;
    // A rectangle (compositor coordinates) inside which Draw, with the resources of the last
    // Update, covers every pixel with opaque colour, or an empty one. The compositor paints nothing
    // that lies under it. Answering empty is always correct; it only costs painting.
    virtual CRectangle GetOpaqueRect() const { return CRectangle(); }
    // The pixel Draw leaves in every pixel of GetOpaqueRect(), when one opaque fill is the last
    // thing it draws there (whatever it drew there before): true with that pixel. False when it
    // draws anything else there (a text) or cannot tell; answering false only costs painting.
    virtual bool GetOpaqueFill(std::uint32_t* /*pixel*/) const { return false; }
    // For a region whose Draw does the same to every pixel of its bounds, whatever lies there
    // (one solid fill at any alpha, and nothing else): true, with `pixel` (the pixel beneath)
    // replaced by the one Draw leaves there. False, `pixel` untouched, for any other region.
    virtual bool BlendOverPixel(std::uint32_t* /*pixel*/) const { return false; }
    virtual ~CRegion() = default;
};

} // namespace MoxWixo
