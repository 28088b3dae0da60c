#pragma once
// Decodes the bytes of an image file into a 32-bit bitmap with premultiplied alpha, once.
//
// The format is taken from the magic bytes (ImageHeader.h) and decoded by the decoding library's
// loader of exactly that format; the size the header declares is checked before the decoder
// runs, and again when the decoder announces the size it is about to allocate. GIF files give
// their first frame only. Embedded orientation (EXIF) is not applied: pixels stay as stored.

#include "window/ImageHeader.h"
#include "window/PixelRows.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Platform
{
class Bitmap;
}

struct DecodedImage
{
    std::shared_ptr<Platform::Bitmap> bitmap; // premultiplied 0xAARRGGBB, top-down
    ImageHeader::Format format = ImageHeader::Format::Unknown;
    bool hasAlpha = false; // the file carried transparency
};

// False (and nothing in image) when the bytes are not a picture of an accepted format, the size
// is refused, or the decoder fails, including on a file cut short.
bool DecodeImage(const std::uint8_t* bytes, std::size_t size, DecodedImage* image);
