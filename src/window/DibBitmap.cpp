/*
 * Builds the bitmaps behind DIB handles and the size rules they rest on. DibRowLength and
 * DibColorTableSize give the row length and colour table entries a header implies.
 * IsSupportedDibHeader filters headers before anything is allocated. DibBitmap::Create runs that
 * check, then allocates the pixels, normalises its own header and copies only the colour table
 * entries DibColorTableSize allows.
 */
#include "window/DibBitmap.h"

#include "platform/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

// Rounds bits up to whole 32-bit words. For example, 3 pixels at 24 bits give (72 + 31) >> 5 = 3
// words, or 12 bytes; 5 pixels at 1 bit give 1 word, or 4 bytes.
std::int64_t DibRowLength(std::int64_t width, std::int64_t bitsPerPixel)
{
    return ((width * bitsPerPixel + 31) >> 5) * 4;
}

std::uint32_t DibColorTableSize(std::uint32_t bitsPerPixel, std::uint32_t compression, std::uint32_t colorsUsed)
{
    std::uint32_t size = 0;
    switch (bitsPerPixel)
    {
    case 1:
        size = 2;
        break;
    case 4:
        size = 16;
        break;
    case 8:
        size = 256;
        break;
    case 16:
    case 32:
        size = compression == kBiBitfields ? 3 : 0;
        break;
    default:
        break;
    }
    // A count above the depth's table is ignored rather than clamped. At 8 bits, 16 gives 16 but
    // 300 keeps 256. Depths with no table (24 bits, or 16 and 32 without bit-fields) stay at 0
    // whatever biClrUsed says.
    if (colorsUsed != 0 && colorsUsed <= size)
        size = colorsUsed;
    return size;
}

bool IsSupportedDibHeader(const BitmapInfoHeader& header)
{
    const std::uint32_t bits = header.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    if (header.biCompression != kBiRgb && !(header.biCompression == kBiBitfields && (bits == 16 || bits == 32)))
        return false;
    // INT32_MIN is refused because std::abs of it overflows.
    if (header.biPlanes != 1 || header.biHeight == INT32_MIN)
        return false;
    std::size_t bytes = 0;
    return Platform::CheckedBitmapBytes(header.biWidth, std::int64_t(std::abs(header.biHeight)), &bytes);
}

std::shared_ptr<DibBitmap> DibBitmap::Create(const BitmapInfo& info)
{
    const BitmapInfoHeader& given = info.bmiHeader;
    if (!IsSupportedDibHeader(given))
        return nullptr;
    std::shared_ptr<DibBitmap> bitmap(new (std::nothrow) DibBitmap);
    if (!bitmap)
        return nullptr;
    const std::int32_t width = given.biWidth, height = std::abs(given.biHeight);
    // Within the size check, so row length × rows is at most 4 bytes a pixel plus row padding.
    bitmap->m_rowLength = std::size_t(DibRowLength(width, given.biBitCount));
    const std::size_t imageSize = bitmap->m_rowLength * std::size_t(height);
    // Only 32-bit pixels live in a Platform::Bitmap. The other depths get value-initialised
    // memory, so they start zeroed.
    if (given.biBitCount == 32)
    {
        bitmap->m_surface = Platform::Bitmap::Create(width, height);
        if (!bitmap->m_surface)
            return nullptr;
        bitmap->m_bits = reinterpret_cast<std::uint8_t*>(bitmap->m_surface->Pixels());
    }
    else
    {
        bitmap->m_memory.reset(new (std::nothrow) std::uint8_t[imageSize]());
        if (!bitmap->m_memory)
            return nullptr;
        bitmap->m_bits = bitmap->m_memory.get();
    }
    BitmapInfoHeader& header = bitmap->m_info.bmiHeader;
    // The given header's other fields, biClrUsed and biClrImportant among them, carry over
    // unchanged.
    header = given;
    header.biSize = 40;
    header.biHeight = -height;
    header.biSizeImage = std::uint32_t(imageSize);
    // The table size is at most 256, so the copy never runs past either bmiColors array.
    const std::uint32_t entries = DibColorTableSize(given.biBitCount, given.biCompression, given.biClrUsed);
    std::copy_n(info.bmiColors, entries, bitmap->m_info.bmiColors);
    return bitmap;
}

DibBitmap::~DibBitmap() = default;
