#include "window/ImageFileEnd.h"

#include "window/ImageBytes.h"
#include "window/ImageHeader.h"

#include <cstring>

namespace ImageFileEnd
{
namespace
{

using ImageBytes::Be32;
using ImageBytes::Le16;
using ImageBytes::Le32;
using ImageBytes::SkipGifSubBlocks;

// The PNG standard, §5.3: each chunk is its length, its type, its data and a CRC; IEND is last.
bool PngIsWhole(const std::uint8_t* bytes, std::size_t size)
{
    std::size_t pos = 8; // after the signature
    while (size - pos >= 12)
    {
        const std::uint32_t length = Be32(bytes + pos);
        if (length > size - pos - 12)
            return false;
        if (std::memcmp(bytes + pos + 4, "IEND", 4) == 0)
            return true;
        pos += 12 + std::size_t(length);
    }
    return false;
}

// GIF89a, §27: extensions and images follow the screen descriptor until the trailer (0x3B).
bool GifIsWhole(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 13)
        return false;
    std::size_t pos = 13;
    if (bytes[10] & 0x80) // global colour table
        pos += 3u << ((bytes[10] & 7) + 1);
    while (pos < size)
    {
        const std::uint8_t introducer = bytes[pos];
        if (introducer == 0x3B)
            return true;
        if (introducer == 0x21) // extension: label, then sub-blocks
            pos += 2;
        else if (introducer == 0x2C && size - pos >= 10) // image descriptor
        {
            const std::uint8_t flags = bytes[pos + 9];
            pos += 10;
            if (flags & 0x80) // local colour table
                pos += 3u << ((flags & 7) + 1);
            pos += 1; // LZW minimum code size
        }
        else
            return false;
        if (pos > size || !SkipGifSubBlocks(bytes, size, pos))
            return false;
    }
    return false;
}

// Every icon's data lies within the file.
bool IcoIsWhole(const std::uint8_t* bytes, std::size_t size)
{
    const std::size_t count = Le16(bytes + 4);
    if (count == 0 || (size - 6) / 16 < count)
        return false;
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::uint8_t* entry = bytes + 6 + 16 * i;
        const std::size_t length = Le32(entry + 8), offset = Le32(entry + 12);
        if (offset > size || length > size - offset)
            return false;
    }
    return true;
}

} // namespace

bool IsWhole(const std::uint8_t* bytes, std::size_t size)
{
    switch (ImageHeader::DetectFormat(bytes, size))
    {
    case ImageHeader::Format::Png:
        return PngIsWhole(bytes, size);
    case ImageHeader::Format::Gif:
        return GifIsWhole(bytes, size);
    case ImageHeader::Format::Jpeg:
        // ITU T.81 §B.2.1: the image ends with the EOI marker; only a cut exactly after an
        // embedded thumbnail's own EOI could pass for whole.
        return size >= 4 && bytes[size - 2] == 0xFF && bytes[size - 1] == 0xD9;
    case ImageHeader::Format::Bmp:
    {
        // The file header's size of the whole file (0 in some writers: then not known).
        const std::uint32_t declared = size >= 6 ? Le32(bytes + 2) : 0;
        return declared != 0 && declared <= size;
    }
    case ImageHeader::Format::Ico:
        return IcoIsWhole(bytes, size);
    case ImageHeader::Format::Tiff:
    case ImageHeader::Format::Unknown:
        break;
    }
    return false;
}

} // namespace ImageFileEnd
