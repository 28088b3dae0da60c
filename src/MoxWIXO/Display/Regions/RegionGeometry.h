#pragma once
// The geometry rules the regions share: compositor rectangles taken to device pixels (side sizes
// scale with WixoUtils.h's ScaleSideSizes).

#include "MoxWIXO/Display/Resources/SideSizes.h"
#include "window/Rectangle.h"
#include "window/Scale.h"

#include <cstdint>

namespace MoxWixo
{

// A rectangle of compositor coordinates in device pixels: offset by the origin, then scaled, each
// side rounded half away from zero.
inline CRectangle ToDevice(const CRectangle& rect, std::int32_t originX, std::int32_t originY, float scaleX,
                           float scaleY)
{
    CRectangle moved = rect;
    moved.Offset(originX, originY);
    return CScale(scaleX, scaleY).ScaleRectangle(moved);
}

// Whether a rectangle covers no pixel (width × height is 0).
inline bool IsEmptyArea(const CRectangle& rect)
{
    return std::int64_t(rect.GetWidth()) * rect.GetHeight() == 0;
}

} // namespace MoxWixo
