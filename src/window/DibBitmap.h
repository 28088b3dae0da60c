#pragma once
// The device-independent bitmap of any depth GDI offers (1, 4, 8, 16, 24 or 32 bits per pixel):
// its header and colour table as BMP files and DIB sections lay them out, and the pixel memory
// a DIB section's handle refers to.
//
// Rows are top-down: the first row in memory is the picture's top row, as in every bitmap of our
// surface. Headers of our bitmaps say so with a negative height. A 32-bit bitmap's pixels are a
// Platform::Bitmap, so it can be selected into a device context and drawn into.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Platform
{
class Bitmap;
}

inline constexpr std::uint32_t kBiRgb = 0;       // BI_RGB: uncompressed
inline constexpr std::uint32_t kBiBitfields = 3; // BI_BITFIELDS: 16 or 32 bits with three channel masks

// BITMAPINFOHEADER, 40 bytes in a file, little-endian.
struct BitmapInfoHeader
{
    std::uint32_t biSize = 0;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0; // negative: top-down rows
    std::uint16_t biPlanes = 0;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};

struct RgbQuad
{
    std::uint8_t rgbBlue = 0;
    std::uint8_t rgbGreen = 0;
    std::uint8_t rgbRed = 0;
    std::uint8_t rgbReserved = 0;
    friend bool operator==(const RgbQuad&, const RgbQuad&) = default;
};

// A header followed by room for the largest colour table (256 entries; with BI_BITFIELDS the
// first three entries hold the red, green and blue masks).
struct BitmapInfo
{
    BitmapInfoHeader bmiHeader;
    RgbQuad bmiColors[256];
};

// Bytes of one row: width × bits rounded up to whole 32-bit words, computed in 64 bits.
std::int64_t DibRowLength(std::int64_t width, std::int64_t bitsPerPixel);

// Entries of a header's colour table: 2, 16 or 256 for 1, 4 or 8 bits; 3 for 16 and 32 bits with
// BI_BITFIELDS, else 0; biClrUsed replaces the number when it is not 0 and not greater.
std::uint32_t DibColorTableSize(std::uint32_t bitsPerPixel, std::uint32_t compression, std::uint32_t colorsUsed);

// Whether a header describes a bitmap we can hold: width above 0, height not 0, one plane, a
// depth of 1, 4, 8, 16, 24 or 32 bits, uncompressed or (16 and 32 bits) with bit-field masks,
// and a size the bitmap size check accepts (at most 4 bytes a pixel, so the check bounds every
// depth).
bool IsSupportedDibHeader(const BitmapInfoHeader& header);

class DibBitmap
{
public:
    // A zeroed bitmap of the header's size and depth, with the header's colour table (its
    // DibColorTableSize entries). Its own header is normalised: biSize 40, top-down height,
    // biSizeImage = row length × rows. Null when the header is not supported or memory is short.
    static std::shared_ptr<DibBitmap> Create(const BitmapInfo& info);

    DibBitmap(const DibBitmap&) = delete;
    DibBitmap& operator=(const DibBitmap&) = delete;
    ~DibBitmap();

    BitmapInfo& Info() { return m_info; }
    const BitmapInfo& Info() const { return m_info; }
    std::int32_t Width() const { return m_info.bmiHeader.biWidth; }
    std::int32_t Height() const { return -m_info.bmiHeader.biHeight; }
    std::int32_t BitsPerPixel() const { return m_info.bmiHeader.biBitCount; }
    std::size_t RowLength() const { return m_rowLength; }
    std::size_t ImageSize() const { return m_rowLength * std::size_t(Height()); }
    std::uint8_t* Bits() { return m_bits; }
    const std::uint8_t* Bits() const { return m_bits; }
    // The pixels as a bitmap of our surface when the depth is 32 bits; null otherwise.
    const std::shared_ptr<Platform::Bitmap>& Surface() const { return m_surface; }

private:
    DibBitmap() = default;

    BitmapInfo m_info;
    std::size_t m_rowLength = 0;
    std::uint8_t* m_bits = nullptr;
    std::shared_ptr<Platform::Bitmap> m_surface; // owns m_bits at 32 bits per pixel
    std::unique_ptr<std::uint8_t[]> m_memory;    // owns m_bits at the other depths
};

// What a DIB section's handle is here: shared ownership of the bitmap.
using DibHandle = std::shared_ptr<DibBitmap>;
