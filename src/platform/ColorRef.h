#pragma once
// A colour as GDI passes it: 0x00BBGGRR, red in the low byte.

#include <cstdint>

namespace Platform
{

using ColorRef = std::uint32_t;

constexpr ColorRef Rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return ColorRef(red) | (ColorRef(green) << 8) | (ColorRef(blue) << 16);
}

// The same colour as an opaque pixel of a 32-bit bitmap (0xAARRGGBB).
constexpr std::uint32_t OpaquePixel(ColorRef color)
{
    return 0xFF000000u | ((color & 0xFFu) << 16) | (color & 0xFF00u) | ((color >> 16) & 0xFFu);
}

} // namespace Platform
