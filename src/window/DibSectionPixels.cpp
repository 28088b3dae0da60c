// Single pixels at every depth, and the quarter and half turns.
#include "window/DibSection.h"

#include <algorithm>
#include <cstring>

namespace
{

// Where pixel x of a row of pixels smaller than a byte sits: its byte, and the shift of its bits
// in that byte. The leftmost pixel of a byte sits in its most significant bits.
struct PackedPixel
{
    std::int64_t byte;
    int shift;
};

// Bits are counted from the row's start, so the byte is bit / 8 and the shift leaves room for the
// pixels to its left in that byte. For 1, 2 and 4 bits, bit % 8 + bits never passes 8, so the
// shift is never negative. Example: x 9 at 1 bit gives bit 9, byte 1 and shift 8 - 1 - 1 = 6, the
// mask 0x40.
PackedPixel packedPixel(std::int32_t x, int bits)
{
    // Widened before the multiply, so that a large x times the depth cannot overflow a 32-bit int.
    const std::int64_t bit = std::int64_t(x) * bits;
    return PackedPixel{bit / 8, 8 - bits - int(bit % 8)};
}

} // namespace

// Example: with a height of 2, y 0 is memory row 1, the last one, and y 1 is memory row 0. The
// result is valid only for a y that IsInside accepts.
std::uint8_t* CDIBSection::PixelRow(std::int32_t y) const
{
    // Rows are counted from the picture's bottom, as in a bottom-up section; the memory runs from
    // the top.
    return m_bits + m_bitmap->RowLength() * std::size_t(GetHeight() - 1 - y);
}

// Every pixel accessor in this file checks this first. A section without bits or bitmap has no
// pixel inside it.
bool CDIBSection::IsInside(std::int32_t x, std::int32_t y) const
{
    return m_bits && m_bitmap && x >= 0 && y >= 0 && x < GetWidth() && y < GetHeight();
}

// Returns the raw value, either a table index or the packed colour bytes read little-endian, or -1
// for a point outside or a depth it does not know.
std::int32_t CDIBSection::GetPixel(std::int32_t x, std::int32_t y) const
{
    if (!IsInside(x, y))
        return -1;
    const std::uint8_t* row = PixelRow(y);
    switch (GetBitsPerPixel())
    {
    case 1:
    case 2:
    case 4:
    {
        const int bits = GetBitsPerPixel();
        const PackedPixel at = packedPixel(x, bits);
        // Masks off the neighbouring pixels that share the byte. Example: a byte of 0xAF at 4 bits
        // gives 0xA for x 0 and 0xF for x 1.
        return (row[at.byte] >> at.shift) & ((1 << bits) - 1);
    }
    case 8:
        return row[x];
    case 16:
        return row[2 * x] | row[2 * x + 1] << 8;
    case 24:
        return row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16;
    case 32:
    {
        // Copied with memcpy because row + 4x need not be aligned for a 32-bit read.
        std::uint32_t value;
        std::memcpy(&value, row + 4 * std::size_t(x), 4);
        return std::int32_t(value);
    }
    default:
        return -1;
    }
}

// Writes the low bits of value that the depth holds and drops the rest. A point outside, or an
// unknown depth, changes nothing.
void CDIBSection::SetPixel(std::int32_t x, std::int32_t y, std::uint32_t value)
{
    if (!IsInside(x, y))
        return;
    std::uint8_t* row = PixelRow(y);
    switch (GetBitsPerPixel())
    {
    case 1:
    case 2:
    case 4:
    {
        const int bits = GetBitsPerPixel();
        const PackedPixel at = packedPixel(x, bits);
        // Only this pixel's bits are replaced. Example: 0xFF at x 0 and 1 bit gives a mask of
        // 0x80, so just that bit is set.
        const std::uint32_t mask = ((1u << bits) - 1) << at.shift;
        std::uint8_t& byte = row[at.byte];
        byte = std::uint8_t((byte & ~mask) | ((value << at.shift) & mask));
        return;
    }
    case 8:
        row[x] = std::uint8_t(value);
        return;
    case 16:
        row[2 * x] = std::uint8_t(value);
        row[2 * x + 1] = std::uint8_t(value >> 8);
        return;
    case 24:
        row[3 * x] = std::uint8_t(value);
        row[3 * x + 1] = std::uint8_t(value >> 8);
        row[3 * x + 2] = std::uint8_t(value >> 16);
        return;
    case 32:
        std::memcpy(row + 4 * std::size_t(x), &value, 4);
        return;
    default:
        return;
    }
}

// Gives an address only for 24- and 32-bit sections without a colour table, where the first three
// bytes are blue, green and red. Any other case gets nullptr.
std::uint8_t* CDIBSection::GetPixelAddress(std::int32_t x, std::int32_t y) const
{
    if (!IsInside(x, y) || m_info.bmiHeader.biClrUsed != 0)
        return nullptr;
    // Only depths whose pixels start with blue, green and red bytes; any other depth would have
    // three bytes a pixel read past its row.
    if (GetBitsPerPixel() == 24)
        return PixelRow(y) + 3 * std::size_t(x);
    if (GetBitsPerPixel() == 32)
        return PixelRow(y) + 4 * std::size_t(x);
    return nullptr;
}

void CDIBSection::SetPixelBgr(std::int32_t x, std::int32_t y, std::uint8_t blue, std::uint8_t green, std::uint8_t red)
{
    if (!IsInside(x, y))
        return;
    // With no table, the bytes are written straight into the pixel. At 16 bits there is no
    // address, so nothing is written.
    if (m_info.bmiHeader.biClrUsed == 0)
    {
        if (std::uint8_t* pixel = GetPixelAddress(x, y))
        {
            pixel[0] = blue;
            pixel[1] = green;
            pixel[2] = red;
        }
        return;
    }
    // With a table, the colour is packed as 0xRRGGBB and replaced by the index of the nearest
    // table entry.
    SetPixel(x, y, GetNearestColorIndex(std::uint32_t(red) << 16 | std::uint32_t(green) << 8 | blue));
}

// Red is taken from the low byte and blue from the third byte. Example: 0x00332211 gives red 0x11
// and blue 0x33, and GetPixel at 24 bits then reads 0x112233.
void CDIBSection::SetPixelColor(std::int32_t x, std::int32_t y, std::uint32_t colorRef)
{
    SetPixelBgr(x, y, std::uint8_t(colorRef >> 16), std::uint8_t(colorRef >> 8), std::uint8_t(colorRef));
}

// The reverse byte order: 0xAABBCC gives blue 0xCC, green 0xBB and red 0xAA.
void CDIBSection::SetPixelRGB(std::int32_t x, std::int32_t y, std::uint32_t rgb)
{
    SetPixelBgr(x, y, std::uint8_t(rgb), std::uint8_t(rgb >> 8), std::uint8_t(rgb >> 16));
}

RgbQuad CDIBSection::GetRGBQuad(std::int32_t x, std::int32_t y) const
{
    if (!IsInside(x, y))
        return RgbQuad{};
    if (m_info.bmiHeader.biClrUsed != 0)
    {
        const std::int32_t index = GetPixel(x, y);
        // The index must lie under both the used count and 256 before bmiColors is read. Anything
        // else gives an all-zero quad.
        if (index < 0 || std::uint32_t(index) >= m_info.bmiHeader.biClrUsed || index >= 256)
            return RgbQuad{};
        return m_info.bmiColors[index];
    }
    const std::uint8_t* pixel = GetPixelAddress(x, y);
    if (!pixel)
        return RgbQuad{};
    return RgbQuad{pixel[0], pixel[1], pixel[2], 0};
}

// Zeroes the whole image, padding included. With no bits it does nothing.
void CDIBSection::Clear()
{
    if (m_bits)
        std::memset(m_bits, 0, m_bitmap->ImageSize());
}

// Makes an empty section of the same depth and the given size, and copies the colour table into
// it. A failed Create returns a section without bits, so each turn checks GetBits before copying
// pixels.
std::unique_ptr<CDIBSection> CDIBSection::MakeTurned(std::int32_t width, std::int32_t height) const
{
    auto turned = std::make_unique<CDIBSection>();
    if (!turned->Create(width, height, GetBitsPerPixel()))
        return turned; // empty, without pixels
    const std::uint32_t used = m_info.bmiHeader.biClrUsed;
    // With no used count, the table size comes from the depth. Example: 8 bits gives 256 entries
    // and is copied, while 24 bits gives 1 << 24 and no table. 64 bits keep 1 << 32 from
    // overflowing.
    const std::uint64_t entries = used ? used : std::uint64_t(1) << GetBitsPerPixel();
    if (entries <= 256)
        turned->SetColorTable(std::uint32_t(entries), m_info.bmiColors);
    return turned;
}

namespace
{

// Side of the square blocks, in target pixels, that TurnPixels visits one at a time.
constexpr std::int32_t kBlock = 64;

// Visits every target pixel in square blocks, so that the column-wise reads of the source stay
// within a few cache lines, and copies it, at any depth, from the source pixel that map names.
template <class Map>
void TurnPixels(const CDIBSection& source, CDIBSection& target, Map map)
{
    const std::int32_t width = target.GetWidth(), height = target.GetHeight();
    for (std::int32_t by = 0; by < height; by += kBlock)
        for (std::int32_t bx = 0; bx < width; bx += kBlock)
            for (std::int32_t y = by; y < std::min(height, by + kBlock); ++y)
                for (std::int32_t x = bx; x < std::min(width, bx + kBlock); ++x)
                {
                    // map gives the source pixel for each target pixel, so every target pixel is
                    // written exactly once.
                    const auto [sx, sy] = map(x, y);
                    // Goes through GetPixel and SetPixel so that every depth, sub-byte packing
                    // included, takes the same path. The cast back to unsigned keeps all 32 bits.
                    target.SetPixel(x, y, std::uint32_t(source.GetPixel(sx, sy)));
                }
}

} // namespace

// Returns nullptr only when this section has no bits. Otherwise it returns a section, which is
// empty if its Create failed.
std::unique_ptr<CDIBSection> CDIBSection::RotateLeft() const
{
    if (!m_bits)
        return nullptr;
    const std::int32_t height = GetHeight();
    auto turned = MakeTurned(height, GetWidth());
    if (turned->GetBits())
        TurnPixels(*this, *turned, [height](std::int32_t x, std::int32_t y) { return std::pair(y, height - 1 - x); });
    return turned;
}

std::unique_ptr<CDIBSection> CDIBSection::RotateRight() const
{
    if (!m_bits)
        return nullptr;
    const std::int32_t width = GetWidth();
    auto turned = MakeTurned(GetHeight(), width);
    if (turned->GetBits())
        TurnPixels(*this, *turned, [width](std::int32_t x, std::int32_t y) { return std::pair(width - 1 - y, x); });
    return turned;
}

// Keeps the size and mirrors both axes. Applying it twice gives back the source.
std::unique_ptr<CDIBSection> CDIBSection::Rotate180() const
{
    if (!m_bits)
        return nullptr;
    const std::int32_t width = GetWidth(), height = GetHeight();
    auto turned = MakeTurned(width, height);
    if (turned->GetBits())
        TurnPixels(*this, *turned, [width, height](std::int32_t x, std::int32_t y) {
            return std::pair(width - 1 - x, height - 1 - y);
        });
    return turned;
}
