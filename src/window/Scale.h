#pragma once
// The rounding rule of every scaled coordinate, and CScale, the two scale factors of a drawing
// surface (the window's client size over its design size; a compositor multiplies its own in).

#include "common/Saturate.h"
#include "window/Rectangle.h"

#include <cmath>
#include <cstdint>

namespace MoxWixo
{

// Halves go away from zero: floor(v + 0.5) above 0, else ceil(v - 0.5), in single precision.
inline float RoundHalfAway(float value)
{
    return value > 0.0f ? std::floor(value + 0.5f) : std::ceil(value - 0.5f);
}

// The same, as a 32-bit integer; values beyond its range saturate and NaN gives 0.
inline std::int32_t RoundHalfAwayToInt(float value)
{
    return RoundToInt32Saturated(RoundHalfAway(value));
}

} // namespace MoxWixo

class CScale
{
public:
    constexpr CScale() = default;
    constexpr CScale(float x, float y) : x(x), y(y) {}

    // Each coordinate times its factor, the product formed in single precision and rounded half
    // away from zero.
    CRectangle ScaleRectangle(const CRectangle& rectangle) const
    {
        return CRectangle::FromSides(Scale(rectangle.left, x), Scale(rectangle.top, y), Scale(rectangle.right, x),
                                     Scale(rectangle.bottom, y));
    }
    CPoint ScalePoint(const CPoint& point) const { return CPoint(Scale(point.x, x), Scale(point.y, y)); }
    CSize ScaleSize(const CSize& size) const { return CSize(Scale(size.width, x), Scale(size.height, y)); }

    static std::int32_t Scale(std::int32_t value, float factor)
    {
        return MoxWixo::RoundHalfAwayToInt(float(value) * factor);
    }

    friend constexpr bool operator==(const CScale&, const CScale&) = default;

    float x = 1.0f;
    float y = 1.0f;
};
