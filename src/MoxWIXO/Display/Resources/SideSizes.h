#pragma once
// The four side sizes of a box, in the order left, right, top, bottom (the protocol's order):
// the margins, borders and paddings of layout elements and of regions.

#include "common/Saturate.h"
#include "window/Rectangle.h"

#include <cstdint>

namespace MoxWixo
{

class CSideSizes
{
public:
    constexpr CSideSizes() = default;
    constexpr CSideSizes(std::int32_t left, std::int32_t right, std::int32_t top, std::int32_t bottom)
        : left(left), right(right), top(top), bottom(bottom)
    {}

    constexpr bool IsZero() const { return left == 0 && right == 0 && top == 0 && bottom == 0; }

    // Shrinks the rectangle by the sides without ever turning it inside out.
    constexpr CRectangle Inset(const CRectangle& r) const
    {
        const std::int64_t shiftedLeft = std::int64_t(r.left) + left;
        const std::int64_t shiftedTop = std::int64_t(r.top) + top;
        const std::int32_t newLeft = SaturateToInt32(shiftedLeft < r.right ? shiftedLeft : r.right);
        const std::int32_t newTop = SaturateToInt32(shiftedTop < r.bottom ? shiftedTop : r.bottom);
        const std::int64_t width = std::int64_t(r.right) - (shiftedLeft + right);
        const std::int64_t height = std::int64_t(r.bottom) - (shiftedTop + bottom);
        return CRectangle::FromSides(newLeft, newTop, width >= 1 ? SaturateToInt32(newLeft + width) : newLeft,
                                     height >= 1 ? SaturateToInt32(newTop + height) : newTop);
    }
    // Grows the rectangle by the sides, without clamping.
    constexpr CRectangle Outset(const CRectangle& r) const
    {
        return CRectangle::FromSides(SaturatedSubtract(r.left, left), SaturatedSubtract(r.top, top),
                                     SaturatedAdd(r.right, right), SaturatedAdd(r.bottom, bottom));
    }

    friend constexpr bool operator==(const CSideSizes&, const CSideSizes&) = default;

    std::int32_t left = 0;
    std::int32_t right = 0;
    std::int32_t top = 0;
    std::int32_t bottom = 0;
};

} // namespace MoxWixo
