#pragma once
// Decodes the bytes of an image file into a 32-bit bitmap with premultiplied alpha, once.
//
// The format is taken from the magic bytes (ImageHeader.h) and decoded by the decoding library's
// loader of exactly that format; the size the header declares is checked before the decoder
// runs, and again when the decoder announces the size it is about to allocate. GIF files give
// their first frame only. Embedded orientation (EXIF) is not applied: pixels stay as stored.

#include "window/ImageHeader.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Platform
{
class Bitmap;
}

struct DecodedImage
{
    std::shared_ptr<Platform::Bitmap> bitmap;  // premultiplied 0xAARRGGBB, top-down
    ImageHeader::Format format = ImageHeader::Format::Unknown;
    bool hasAlpha = false;  // the file carried transparency
};

// False (and nothing in image) when the bytes are not a picture of an accepted format, the size
// is refused, or the decoder fails, including on a file cut short.
bool DecodeImage(const std::uint8_t* bytes, std::size_t size, DecodedImage* image);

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
        const std::uint32_t t = value * alpha + 128;  // round(value × alpha / 255), exact for 8 bits
        return (t + (t >> 8)) >> 8;
    };
    return alpha << 24 | channel((pixel >> 16) & 0xFF) << 16 | channel((pixel >> 8) & 0xFF) << 8 | channel(pixel & 0xFF);
}

// Writes the premultiplied form of straight (non-premultiplied) RGB or RGBA rows into a bitmap
// of the same size. channels is 3 or 4.
void PremultiplyRows(const std::uint8_t* rows, std::size_t rowStride, int channels, Platform::Bitmap& bitmap);
