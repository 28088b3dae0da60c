/*
 * Wraps a shared DibBitmap handle, keeping its own copy of the header and colour table in m_info,
 * a pointer to the pixels, and a colour count. Every way of creating a section first calls Reset,
 * then builds a DibBitmap through DibBitmap::Create and passes it to Adopt, and only then sets
 * m_colorCount. Detach hands the handle out and leaves the section empty. Because m_info is a
 * copy, changes to the table are written both to it and to the bitmap's own info.
 */
#include "window/DibSection.h"

#include "platform/Bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

CDIBSection::CDIBSection() = default;

// Dropping the handle frees the bitmap only once every other holder of it has let go too.
CDIBSection::~CDIBSection()
{
    Reset();
}

void CDIBSection::Reset()
{
    m_bitmap.reset();
    m_info = BitmapInfo{};
    m_bits = nullptr;
    m_colorUsage = 0;
    m_colorCount = 0;
}

// Dereferences the handle, so callers pass a non-null bitmap. It leaves m_colorCount for the
// caller to set.
void CDIBSection::Adopt(DibHandle bitmap)
{
    m_bitmap = std::move(bitmap);
    m_info = m_bitmap->Info();
    m_bits = m_bitmap->Bits();
    m_colorUsage = 0;
}

std::int32_t CDIBSection::GetHeight() const
{
    return std::abs(m_info.bmiHeader.biHeight);
}

const std::shared_ptr<Platform::Bitmap>& CDIBSection::GetBitmap() const
{
    // A static empty pointer lets a reference be returned even when there is no bitmap.
    static const std::shared_ptr<Platform::Bitmap> none;
    return m_bitmap ? m_bitmap->Surface() : none;
}

bool CDIBSection::Create(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel)
{
    Reset();
    BitmapInfo info{};
    BitmapInfoHeader& header = info.bmiHeader;
    header.biSize = 40;
    header.biWidth = width;
    header.biHeight = -height; // top-down, as every bitmap of our surface
    header.biPlanes = 1;
    header.biBitCount = std::uint16_t(bitsPerPixel);
    header.biCompression = kBiRgb;
    // The header is filled before the range check; 4 bits, for instance, gives 16 entries. Depths
    // inside 1 to 32 that GDI lacks, such as 2 or 12, pass here and are refused by
    // DibBitmap::Create.
    header.biClrUsed = bitsPerPixel >= 1 && bitsPerPixel <= 8 ? 1u << bitsPerPixel : 0;
    if (bitsPerPixel < 1 || bitsPerPixel > 32 || height <= 0)
        return false;
    DibHandle bitmap = DibBitmap::Create(info);
    if (!bitmap)
        return false;
    Adopt(std::move(bitmap));
    m_colorCount = header.biClrUsed;
    return true;
}

DibHandle CDIBSection::Detach()
{
    // The handle is moved out before Reset, which would otherwise release it.
    DibHandle bitmap = std::move(m_bitmap);
    Reset();
    return bitmap;
}

bool CDIBSection::LoadBitmapResource(const std::wstring&, void*)
{
    return false; // an ELF module carries no bitmap resources
}

bool CDIBSection::CreateFromBitmapInfo(const BitmapInfo* info, const void* bits)
{
    Reset();
    if (!info)
        return false;
    // Exactly the table the header describes is copied (never an entry past it), and the image
    // size is our own row length × rows, whatever the given header claims.
    DibHandle bitmap = DibBitmap::Create(*info);
    if (!bitmap)
        return false;
    const BitmapInfoHeader& given = info->bmiHeader;
    Adopt(std::move(bitmap));
    // The count comes from the given header; DibBitmap::Create copies that header's table fields
    // unchanged.
    m_colorCount = DibColorTableSize(given.biBitCount, given.biCompression, given.biClrUsed);
    if (bits)
    {
        // A bottom-up source is turned into our top-down rows.
        const std::size_t rowLength = m_bitmap->RowLength();
        const std::int32_t rows = GetHeight();
        const auto* source = static_cast<const std::uint8_t*>(bits);
        for (std::int32_t y = 0; y < rows; ++y)
        {
            // A positive height marks a bottom-up source. With 3 rows, our row 0 takes source row
            // 2; a negative height copies rows in place.
            const std::int32_t sourceRow = given.biHeight > 0 ? rows - 1 - y : y;
            std::memcpy(m_bits + rowLength * y, source + rowLength * sourceRow, rowLength);
        }
    }
    return true;
}

bool CDIBSection::CopyFrom(const CDIBSection* other)
{
    if (!other)
    {
        Reset();
        return false;
    }
    if (!other->m_bitmap)
    {
        Reset();
        return false;
    }
    // Our sections are top-down, so the other's rows are copied as they lie.
    return CreateFromBitmapInfo(&other->m_info, other->m_bits);
}

bool CDIBSection::CreateFromBitmap(const DibHandle& bitmap)
{
    Reset();
    if (!bitmap)
        return false;
    return CreateFromBitmapInfo(&bitmap->Info(), bitmap->Bits());
}

bool CDIBSection::CreateFromBitmap(const std::shared_ptr<const Platform::Bitmap>& bitmap)
{
    Reset();
    // Create resets again and makes a 32-bit top-down section, so each row is copied as width × 4
    // bytes.
    if (!bitmap || !Create(bitmap->Width(), bitmap->Height(), 32))
        return false;
    for (std::int32_t y = 0; y < bitmap->Height(); ++y)
        std::memcpy(PixelRow(y), bitmap->Row(y), std::size_t(bitmap->Width()) * 4);
    m_colorCount = 0;
    return true;
}

bool CDIBSection::SetColorTable(std::uint32_t count, const RgbQuad* entries)
{
    // A section without a table (m_colorCount 0) refuses entries.
    if (!m_bitmap || m_colorCount == 0 || !entries || count == 0 || count > 256)
        return false;
    // As SetDIBColorTable: only the entries a pixel of this depth can index.
    const std::uint32_t bits = GetBitsPerPixel();
    if (bits > 8)
        return false;
    // For example, 256 entries offered to a 4-bit section copy only 16.
    const std::uint32_t n = std::min(count, 1u << bits);
    std::copy_n(entries, n, m_info.bmiColors);
    std::copy_n(entries, n, m_bitmap->Info().bmiColors);
    return true;
}

std::uint64_t CDIBSection::GetBitmapInfo(Platform::DeviceContext*, const DibHandle& bitmap)
{
    if (!bitmap)
        return 0;
    m_info = bitmap->Info();
    const BitmapInfoHeader& header = m_info.bmiHeader;
    if (header.biClrUsed != 0)
        return header.biClrUsed;
    // Without biClrUsed the count is 2 to the planes × bits; one plane at 8 bits gives 256. The
    // device context is not used.
    return std::uint64_t(1) << (header.biPlanes * header.biBitCount);
}

RgbQuad CDIBSection::GetColorTableEntry(std::uint32_t index) const
{
    const std::uint32_t used = m_info.bmiHeader.biClrUsed;
    if (!m_bits || used == 0 || index >= used)
        return RgbQuad{};
    // The modulo keeps the index inside bmiColors even when biClrUsed claims more than 256
    // entries.
    return m_info.bmiColors[index % 256];
}

std::uint8_t CDIBSection::GetNearestColorIndex(std::uint32_t rgb) const
{
    if (!m_bits || m_info.bmiHeader.biClrUsed == 0)
        return 0;
    std::uint64_t n = m_info.bmiHeader.biClrImportant;
    if (n == 0)
        n = std::uint64_t(1) << std::min<std::uint32_t>(GetBitsPerPixel(), 32);
    n = std::min<std::uint64_t>(n, 256); // never past the table
    const int red = (rgb >> 16) & 0xFF, green = (rgb >> 8) & 0xFF, blue = rgb & 0xFF;
    std::uint32_t best = 0;
    int bestDistance = 200000; // above 3 × 255², so the first entry always starts the search
    // The distance is squared RGB distance. An exact match returns at once, and the strict
    // comparison keeps the earlier of equal entries.
    for (std::uint32_t i = 0; i < n; ++i)
    {
        const RgbQuad& entry = m_info.bmiColors[i];
        const int dr = entry.rgbRed - red, dg = entry.rgbGreen - green, db = entry.rgbBlue - blue;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance == 0)
            return std::uint8_t(i);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = i;
        }
    }
    return std::uint8_t(best);
}

std::uint32_t CDIBSection::SwapRedBlue(std::uint32_t color)
{
    // Bits above 24 are dropped; for example, 0x112233 becomes 0x332211.
    return (color & 0xFF) << 16 | (color & 0xFF00) | ((color >> 16) & 0xFF);
}
