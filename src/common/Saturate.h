#pragma once
// Integer arithmetic on values that come from outside (a display server's positions, sizes and
// radii): computed in 64 bits and saturated into 32, so no server value can wrap a sum around.

#include <cmath>
#include <cstdint>
#include <limits>

inline constexpr std::int32_t SaturateToInt32(std::int64_t value)
{
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(value);
}

inline constexpr std::int32_t SaturatedAdd(std::int32_t a, std::int32_t b)
{
    return SaturateToInt32(std::int64_t(a) + b);
}

inline constexpr std::int32_t SaturatedSubtract(std::int32_t a, std::int32_t b)
{
    return SaturateToInt32(std::int64_t(a) - b);
}

// A float that is already rounded (or is to be truncated) into 32 bits: out-of-range values
// saturate and NaN gives 0, where a plain conversion would be undefined.
inline std::int32_t RoundToInt32Saturated(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(value);
}
