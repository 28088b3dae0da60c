#pragma once
// The geometry rules the regions share: side sizes scaled as a region's geometry is, and
// compositor rectangles taken to device pixels.

#include "MoxWIXO/Display/SideSizes.h"
#include "window/Rectangle.h"
#include "window/Scale.h"

#include <cstdint>

namespace MoxWixo
{

// Left and right multiplied by x, top and bottom by y, each rounded half away from zero.
inline CSideSizes ScaleSides(const CSideSizes& sides, float x, float y)
{
    return CSideSizes(CScale::Scale(sides.left, x), CScale::Scale(sides.right, x), CScale::Scale(sides.top, y),
                      CScale::Scale(sides.bottom, y));
}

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
