#include "window/ImageHeader.h"

#include "platform/Bitmap.h"
#include "window/ImageBytes.h"
#include "window/JpegSegments.h"
#include "window/TiffDecode.h"

#include <algorithm>
#include <cstring>

namespace ImageHeader
{
namespace
{

using ImageBytes::Be16;
using ImageBytes::Be32;
using ImageBytes::Le16;
using ImageBytes::Le32;
using ImageBytes::SkipGifSubBlocks;

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool StartsWith(const std::uint8_t* bytes, std::size_t size, const void* magic, std::size_t length)
{
    return size >= length && std::memcmp(bytes, magic, length) == 0;
}

// The one size check of every bitmap, applied to what a header declares.
bool Acceptable(std::int64_t width, std::int64_t height)
{
    std::size_t bytes = 0;
    return Platform::CheckedBitmapBytes(width, height, &bytes);
}

// The most of a chunk libpng's progressive reader holds at once: it keeps each chunk but IDAT whole
// (its data and CRC, as far as the file holds them) before it reads it (pngpread.c: the chunk is
// saved until all of it has come), reads IDAT as it comes, and nothing after IEND.
std::uint64_t LongestPngChunk(const std::uint8_t* bytes, std::size_t size)
{
    std::uint64_t longest = 0;
    for (std::size_t at = 8; at + 8 <= size && std::memcmp(bytes + at + 4, "IEND", 4) != 0;)
    {
        const std::uint64_t length = Be32(bytes + at), rest = size - at - 8;
        if (std::memcmp(bytes + at + 4, "IDAT", 4) != 0)
            longest = std::max(longest, std::min(length + 4, rest));
        if (length + 4 >= rest)
            break;
        at += std::size_t(length) + 12;
    }
    return longest;
}

bool ReadPng(const std::uint8_t* bytes, std::size_t size, Header* header)
{
    // The first chunk is IHDR, 13 bytes long (the PNG standard, §11.2.2).
    if (size < 24 || Be32(bytes + 8) != 13 || std::memcmp(bytes + 12, "IHDR", 4) != 0)
        return false;
    const std::int64_t width = Be32(bytes + 16), height = Be32(bytes + 20);
    if (!Acceptable(width, height))
        return false;
    header->width = std::int32_t(width);
    header->height = std::int32_t(height);
    header->pngInterlaced = size > 28 && bytes[28] == 1;                // the interlace method, the last byte of IHDR
    header->pngAlpha = size > 25 && (bytes[25] == 4 || bytes[25] == 6); // grey or RGB with alpha
    header->pngChunkBytes = LongestPngChunk(bytes, size);
    return true;
}

// The frame header and the first scan's header as libjpeg reads them (JpegSegments::ReadFrame).
bool ReadJpeg(const std::uint8_t* bytes, std::size_t size, Header* header)
{
    const JpegSegments::Frame frame = JpegSegments::ReadFrame(bytes, size);
    if (!frame.read || !Acceptable(frame.width, frame.height))
        return false;
    header->width = std::int32_t(frame.width);
    header->height = std::int32_t(frame.height);
    header->jpegProgressive = frame.progressive;
    header->jpegArithmetic = frame.arithmetic;
    header->jpegComponents = frame.components;
    header->jpegCoefficientBytes = frame.coefficientBytes;
    header->jpegBuffered = frame.severalScans;
    return true;
}

bool ReadGif(const std::uint8_t* bytes, std::size_t size, Header* header)
{
    if (size < 13)
        return false;
    const std::int64_t screenWidth = Le16(bytes + 6), screenHeight = Le16(bytes + 8);
    std::size_t pos = 13;
    if (bytes[10] & 0x80) // global colour table
        pos += 3u << ((bytes[10] & 7) + 1);
    while (pos < size)
    {
        const std::uint8_t introducer = bytes[pos];
        if (introducer == 0x21) // extension: label, then sub-blocks
        {
            pos += 2;
            if (!SkipGifSubBlocks(bytes, size, pos))
                return false;
            continue;
        }
        if (introducer != 0x2C || size - pos < 10) // trailer or garbage before the first image
            return false;
        const std::int64_t frameWidth = Le16(bytes + pos + 5), frameHeight = Le16(bytes + pos + 7);
        const std::uint8_t flags = bytes[pos + 9];
        pos += 10;
        if (flags & 0x80) // local colour table
            pos += 3u << ((flags & 7) + 1);
        else if (!(bytes[10] & 0x80))
            return false; // no colour table at all
        // The LZW minimum code size: GIF89a allows at most 8 (8-bit pixels); the decoder takes up
        // to 11, drawing the literal codes of 9 to 11 bits by their low eight (GifFirstFrame.h).
        if (pos >= size || bytes[pos] > 11)
            return false;
        pos += 1;
        if (!SkipGifSubBlocks(bytes, size, pos))
            return false;
        // The picture has the logical screen's size, the frame drawn on it where the two meet;
        // a screen of no size has no picture (the decoder refuses it). The frame is decoded
        // whole, whatever part of it lies on the screen.
        if (!Acceptable(frameWidth, frameHeight) || !Acceptable(screenWidth, screenHeight))
            return false;
        header->width = std::int32_t(screenWidth);
        header->height = std::int32_t(screenHeight);
        header->gifFrameWidth = std::int32_t(frameWidth);
        header->gifFrameHeight = std::int32_t(frameHeight);
        return true;
    }
    return false;
}

bool ReadBmp(const std::uint8_t* bytes, std::size_t size, Header* header)
{
    if (size < 14 + 12)
        return false;
    const std::uint32_t infoSize = Le32(bytes + 14);
    // The info header (at most the 124 bytes of its fifth version) and the start of the rows lie
    // inside the file: the decoder allocates what these fields say before it reads them.
    if (infoSize > 124 || infoSize > size - 14 || Le32(bytes + 10) > size)
        return false;
    std::int64_t width = 0, height = 0;
    std::uint32_t bitsPerPixel = 0, compression = 0;
    if (infoSize == 12) // OS/2 core header: unsigned 16-bit sizes, never compressed
    {
        width = Le16(bytes + 18);
        height = Le16(bytes + 20);
        bitsPerPixel = Le16(bytes + 24);
    }
    else
    {
        if (infoSize < 16 || size < 14 + 20)
            return false;
        width = std::int32_t(Le32(bytes + 18));
        height = std::int32_t(Le32(bytes + 22));
        if (height < 0) // top-down rows
            height = -height;
        bitsPerPixel = Le16(bytes + 28);
        compression = infoSize >= 20 ? Le32(bytes + 30) : 0;
        // So does the palette the header declares.
        if (infoSize >= 36 && 14 + std::uint64_t(infoSize) + 4 * std::uint64_t(Le32(bytes + 46)) > size)
            return false;
    }
    if (!Acceptable(width, height))
        return false;
    // Uncompressed rows (plain or with bit-field masks) must all be in the file: the decoder
    // would otherwise hand back a picture with the missing rows blank.
    if (compression == 0 || compression == 3 || compression == 6)
    {
        const std::int64_t rowLength = ((width * bitsPerPixel + 31) >> 5) * 4;
        if (std::int64_t(Le32(bytes + 10)) + rowLength * height > std::int64_t(size))
            return false;
    }
    header->width = std::int32_t(width);
    header->height = std::int32_t(height);
    header->bmpRunLength = compression == 1 || compression == 2;
    // Where the palette of a palette picture ends, as the decoder counts its colours (all the depth
    // allows where the header gives none; three bytes each after the OS/2 header, else four), where
    // the rows do not start there.
    if (bitsPerPixel <= 8 && !header->bmpRunLength)
    {
        const std::uint64_t colours =
            infoSize >= 36 && Le32(bytes + 46) != 0 ? Le32(bytes + 46) : std::uint64_t(1) << bitsPerPixel;
        const std::uint64_t end = 14 + std::uint64_t(infoSize) + colours * (infoSize == 12 ? 3 : 4);
        if (end <= size && end != Le32(bytes + 10))
            header->bmpPaletteEnd = std::size_t(end);
    }
    return true;
}

bool ReadIco(const std::uint8_t* bytes, std::size_t size, Header* header)
{
    const std::size_t count = Le16(bytes + 4);
    if (count == 0 || size < 6 + 16 * count)
        return false;
    // Every icon in the file is checked, though only one is shown.
    std::int64_t bestArea = -1;
    std::uint32_t bestDepth = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::uint8_t* entry = bytes + 6 + 16 * i;
        const std::size_t offset = Le32(entry + 12);
        if (offset > size)
            return false;
        const std::uint8_t* data = bytes + offset;
        const std::size_t available = size - offset;
        std::int64_t width = 0, height = 0;
        std::uint32_t depth = Le16(entry + 6);
        bool pngAlpha = false, pngInterlaced = false;
        const bool png = StartsWith(data, available, kPngSignature, sizeof kPngSignature);
        if (png)
        {
            Header picture;
            if (!ReadPng(data, available, &picture))
                return false;
            width = picture.width;
            height = picture.height;
            pngAlpha = picture.pngAlpha;
            pngInterlaced = picture.pngInterlaced;
        }
        else
        {
            // A BMP info header without file header; its height counts the colour rows and
            // the mask rows.
            // Icons use the 40-byte info header with at most a 256-entry palette.
            if (available < 40 || Le32(data) != 40 || Le32(data + 32) > 256)
                return false;
            width = std::int32_t(Le32(data + 4));
            height = std::int32_t(Le32(data + 8));
            if (height < 0)
                height = -height;
            height = (height + 1) / 2;
            depth = Le16(data + 14);
            if (!Acceptable(width, height))
                return false;
        }
        const std::int64_t area = width * height;
        if (area > bestArea || (area == bestArea && depth > bestDepth))
        {
            bestArea = area;
            bestDepth = depth;
            header->width = std::int32_t(width);
            header->height = std::int32_t(height);
            header->iconEntry = i;
            header->iconOffset = offset;
            header->iconSize = std::min<std::size_t>(Le32(entry + 8), available);
            header->iconIsPng = png;
            header->pngAlpha = pngAlpha;
            header->pngInterlaced = pngInterlaced;
            header->pngChunkBytes = png ? LongestPngChunk(data, header->iconSize) : 0;
        }
    }
    return true;
}

// The first directory as libtiff reads it, by libtiff itself: every type and count of every tag
// it reads, the first of a tag given twice, and the form its RGBA interface converts, so that the
// header and the decoder cannot disagree.
bool ReadTiff(const std::uint8_t* bytes, std::size_t size, Header* header)
{
    TiffDecode::Needs needs;
    if (!TiffDecode::Inspect(bytes, size, header->thresholds, &needs) || !Acceptable(needs.width, needs.height))
        return false;
    header->width = needs.width;
    header->height = needs.height;
    header->tiffHeldBytes = needs.heldBytes;
    header->tiffWorkPixels = needs.workPixels;
    return true;
}

} // namespace

Format DetectFormat(const std::uint8_t* bytes, std::size_t size)
{
    if (!bytes)
        return Format::Unknown;
    if (StartsWith(bytes, size, kPngSignature, sizeof kPngSignature))
        return Format::Png;
    if (StartsWith(bytes, size, "\xFF\xD8\xFF", 3))
        return Format::Jpeg;
    if (StartsWith(bytes, size, "GIF87a", 6) || StartsWith(bytes, size, "GIF89a", 6))
        return Format::Gif;
    if (StartsWith(bytes, size, "BM", 2))
        return Format::Bmp;
    if (StartsWith(bytes, size, "II*\0", 4) || StartsWith(bytes, size, "MM\0*", 4))
        return Format::Tiff;
    // Icons only (resource type 1); cursors (type 2) are not pictures the station shows.
    if (StartsWith(bytes, size, "\0\0\1\0", 4) && size >= 6)
        return Format::Ico;
    return Format::Unknown;
}

const char* LoaderType(Format format)
{
    switch (format)
    {
    case Format::Bmp:
        return "bmp";
    case Format::Jpeg:
        return "jpeg";
    case Format::Png:
        return "png";
    case Format::Gif:
        return "gif";
    case Format::Tiff:
        return "tiff";
    case Format::Ico:
        return "ico";
    case Format::Unknown:
        break;
    }
    return nullptr;
}

bool Read(const std::uint8_t* bytes, std::size_t size, Header* header, const DecodeThresholds& thresholds)
{
    *header = Header{};
    header->thresholds = thresholds;
    const Format format = DetectFormat(bytes, size);
    bool ok = false;
    switch (format)
    {
    case Format::Png:
        ok = ReadPng(bytes, size, header);
        break;
    case Format::Jpeg:
        ok = ReadJpeg(bytes, size, header);
        break;
    case Format::Gif:
        ok = ReadGif(bytes, size, header);
        break;
    case Format::Bmp:
        ok = ReadBmp(bytes, size, header);
        break;
    case Format::Tiff:
        ok = ReadTiff(bytes, size, header);
        break;
    case Format::Ico:
        ok = ReadIco(bytes, size, header);
        break;
    case Format::Unknown:
        break;
    }
    if (!ok)
    {
        *header = Header{};
        header->thresholds = thresholds;
        return false;
    }
    header->format = format;
    header->fileBytes = size;
    return true;
}

} // namespace ImageHeader
