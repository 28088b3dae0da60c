// BMP files: reading a file's bytes into a new DIB section and writing a section as a file.
#include "window/DibSection.h"

#include "common/ByteBuffer.h"
#include "common/FileUtils.h"
#include "window/DibSectionReport.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace
{

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;

std::uint16_t Le16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}
std::uint32_t Le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void Put16(std::uint8_t*& p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p += 2;
}
void Put32(std::uint8_t*& p, std::uint32_t v)
{
    Put16(p, v & 0xFFFF);
    Put16(p, v >> 16);
}

BitmapInfoHeader ReadInfoHeader(const std::uint8_t* p)
{
    BitmapInfoHeader header;
    header.biSize = Le32(p);
    header.biWidth = std::int32_t(Le32(p + 4));
    header.biHeight = std::int32_t(Le32(p + 8));
    header.biPlanes = Le16(p + 12);
    header.biBitCount = Le16(p + 14);
    header.biCompression = Le32(p + 16);
    header.biSizeImage = Le32(p + 20);
    header.biXPelsPerMeter = std::int32_t(Le32(p + 24));
    header.biYPelsPerMeter = std::int32_t(Le32(p + 28));
    header.biClrUsed = Le32(p + 32);
    header.biClrImportant = Le32(p + 36);
    return header;
}

const wchar_t kCreateFailed[] = L"CDIBSection::FromBMPFileBytes(): ::CreateDIBSection() failed";

// The rows could not be read (they lie outside the file): reported as the drawing of no row.
void ReportRowsFailed()
{
    wchar_t text[128];
    std::swprintf(text, 128, L"CDIBSection::FromBMPFileBytes(): ::SetDIBitsToDevice() failed: result=%#x", 0u);
    ReportDibFailure(text);
}

} // namespace

DibHandle CDIBSection::FromBMPFileBytes(const std::uint8_t* bytes, std::int64_t count, Platform::DeviceContext*)
{
    if (!bytes || count < kFileHeaderSize)
    {
        ReportDibFailure(L"CDIBSection::FromBMPFileBytes(): Size is less than BMP file header size");
        return nullptr;
    }
    if (std::int64_t(Le32(bytes + 2)) != count)
    {
        ReportDibFailure(L"CDIBSection::FromBMPFileBytes(): BMP file header size does not match size");
        return nullptr;
    }
    const std::uint32_t offBits = Le32(bytes + 10);

    // The info header: at least the 40 bytes of BITMAPINFOHEADER (larger versions add fields we
    // do not need), wholly inside the file.
    if (count < kFileHeaderSize + 4)
    {
        ReportDibFailure(kCreateFailed);
        return nullptr;
    }
    const std::uint32_t infoSize = Le32(bytes + kFileHeaderSize);
    if (infoSize < kInfoHeaderSize || infoSize > count - kFileHeaderSize)
    {
        ReportDibFailure(kCreateFailed);
        return nullptr;
    }
    BitmapInfo info{};
    info.bmiHeader = ReadInfoHeader(bytes + kFileHeaderSize);
    const BitmapInfoHeader& header = info.bmiHeader;
    if (!IsSupportedDibHeader(header))
    {
        ReportDibFailure(kCreateFailed);
        return nullptr;
    }
    // The whole colour table, inside the file: bit-field masks follow the first 40 bytes of the
    // header (inside the larger header versions); a palette follows the whole header.
    const std::uint32_t entries = DibColorTableSize(header.biBitCount, header.biCompression, header.biClrUsed);
    const std::int64_t tableStart =
        kFileHeaderSize + (header.biCompression == kBiBitfields ? kInfoHeaderSize : infoSize);
    if (tableStart + 4 * std::int64_t(entries) > count)
    {
        ReportDibFailure(kCreateFailed);
        return nullptr;
    }
    std::memcpy(info.bmiColors, bytes + tableStart, 4 * std::size_t(entries));
    info.bmiHeader.biClrUsed = entries; // the number of entries the section now holds

    DibHandle bitmap = DibBitmap::Create(info);
    if (!bitmap)
    {
        ReportDibFailure(kCreateFailed);
        return nullptr;
    }

    // Every row inside the file, behind the headers.
    const std::int64_t rowLength = std::int64_t(bitmap->RowLength());
    const std::int32_t rows = bitmap->Height();
    if (offBits < kFileHeaderSize + infoSize || offBits + rowLength * rows > count)
    {
        ReportRowsFailed();
        return nullptr;
    }
    for (std::int32_t y = 0; y < rows; ++y)
    {
        const std::int32_t fileRow = header.biHeight > 0 ? rows - 1 - y : y; // bottom-up files
        std::memcpy(bitmap->Bits() + rowLength * y, bytes + offBits + rowLength * fileRow, std::size_t(rowLength));
    }
    return bitmap;
}

DibHandle CDIBSection::LoadBMPFile(const std::wstring& path, Platform::DeviceContext* dc)
{
    std::unique_ptr<CByteBuffer> file(ReadFileToByteBuffer(path));
    if (!file || file->GetLength() <= 0)
        return nullptr;
    return FromBMPFileBytes(file->GetData(), file->GetLength(), dc);
}

std::uint32_t CDIBSection::GetBMPFileSize() const
{
    return GetImageSize() + 4 * m_colorCount + kFileHeaderSize + kInfoHeaderSize;
}

bool CDIBSection::WriteBMPFile(CByteBuffer& buffer) const
{
    const std::uint32_t fileSize = GetBMPFileSize();
    if (buffer.GetLength() < 0 || std::uint32_t(buffer.GetLength()) < fileSize)
        return false;
    std::uint8_t* p = buffer.GetData();
    *p++ = 'B';
    *p++ = 'M';
    Put32(p, fileSize);
    Put32(p, 0); // two reserved words
    Put32(p, kFileHeaderSize + kInfoHeaderSize + 4 * m_colorCount);
    const BitmapInfoHeader& h = m_info.bmiHeader;
    Put32(p, kInfoHeaderSize);
    Put32(p, std::uint32_t(h.biWidth));
    Put32(p, std::uint32_t(GetHeight())); // bottom-up rows, as BMP files usually have them
    Put16(p, h.biPlanes);
    Put16(p, h.biBitCount);
    Put32(p, h.biCompression);
    Put32(p, h.biSizeImage);
    Put32(p, std::uint32_t(h.biXPelsPerMeter));
    Put32(p, std::uint32_t(h.biYPelsPerMeter));
    Put32(p, h.biClrUsed);
    Put32(p, h.biClrImportant);
    for (std::uint32_t i = 0; i < m_colorCount && i < 256; ++i)
    {
        const RgbQuad& entry = m_info.bmiColors[i];
        *p++ = entry.rgbBlue;
        *p++ = entry.rgbGreen;
        *p++ = entry.rgbRed;
        *p++ = entry.rgbReserved;
    }
    // The memory runs from the picture's top row: the file's rows are those in reverse order.
    if (m_bits)
    {
        const std::size_t rowLength = m_bitmap->RowLength();
        const std::int32_t rows = GetHeight();
        for (std::int32_t y = 0; y < rows; ++y)
            std::memcpy(p + rowLength * std::size_t(y), m_bits + rowLength * std::size_t(rows - 1 - y), rowLength);
    }
    return true;
}

CByteBuffer* CDIBSection::ToBMPFileBytes() const
{
    const std::uint32_t size = GetBMPFileSize();
    if (size > 0x7FFFFFFF)
        return nullptr;
    auto buffer = std::make_unique<CByteBuffer>(int(size));
    if (!WriteBMPFile(*buffer))
        return nullptr;
    return buffer.release();
}
