#pragma once
// Conversions of decoded pixel rows into the rows of our 32-bit bitmaps (0xAARRGGBB words,
// premultiplied): the one pass every decoded picture takes. The decoder's rows are bytes in the
// order red, green, blue (and alpha, straight). Rows are converted where the processor allows it
// sixteen bytes at a time; the results equal PremultiplyPixel's, pixel for pixel.

#include <cstddef>
#include <cstdint>

// The premultiplied form of a straight 0xAARRGGBB pixel: each colour channel × alpha / 255,
// rounded to nearest.
inline std::uint32_t PremultiplyPixel(std::uint32_t pixel)
{
    const std::uint32_t alpha = pixel >> 24;
    if (alpha == 255)
        return pixel;
    if (alpha == 0)
        return 0;
    auto channel = [alpha](std::uint32_t value) {
        const std::uint32_t t = value * alpha + 128; // round(value × alpha / 255), exact for 8 bits
        return (t + (t >> 8)) >> 8;
    };
    return alpha << 24 | channel((pixel >> 16) & 0xFF) << 16 | channel((pixel >> 8) & 0xFF) << 8 |
           channel(pixel & 0xFF);
}

// The straight form of a premultiplied 0xAARRGGBB pixel: each colour channel × 255 / alpha,
// rounded to nearest and kept within 255; all zero for alpha 0.
inline std::uint32_t UnpremultiplyPixel(std::uint32_t pixel)
{
    const std::uint32_t alpha = pixel >> 24;
    if (alpha == 255)
        return pixel;
    if (alpha == 0)
        return 0;
    auto channel = [alpha](std::uint32_t value) {
        const std::uint32_t straight = (value * 255 + alpha / 2) / alpha;
        return straight > 255 ? 255u : straight;
    };
    return alpha << 24 | channel((pixel >> 16) & 0xFF) << 16 | channel((pixel >> 8) & 0xFF) << 8 |
           channel(pixel & 0xFF);
}

// width pixels of red, green, blue bytes into opaque pixels.
void ConvertRgbRow(const std::uint8_t* source, std::uint32_t* target, std::size_t width);
// width pixels of red, green, blue, straight alpha bytes into premultiplied pixels; source and
// target may be the same memory (the conversion in place of a four-byte picture).
void PremultiplyRgbaRow(const std::uint8_t* source, std::uint32_t* target, std::size_t width);
// width pixels of red, green, blue, alpha bytes whose colours are premultiplied already (what the
// TIFF reader gives) into our pixels: only the byte order changes, and a colour above its alpha,
// which no premultiplied pixel holds, is brought down to it. Source and target may be the same.
void ConvertPremultipliedRgbaRow(const std::uint8_t* source, std::uint32_t* target, std::size_t width);
