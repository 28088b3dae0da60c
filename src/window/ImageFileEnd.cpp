#include "window/ImageFileEnd.h"

#include "window/ImageBytes.h"
#include "window/ImageHeader.h"
#include "window/JpegSegments.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ImageFileEnd
{
namespace
{

using ImageBytes::Be16;
using ImageBytes::Be32;
using ImageBytes::Le16;
using ImageBytes::Le32;
using ImageBytes::SkipGifSubBlocks;

// Whether a part of `length` bytes at `offset` lies within the bytes (64-bit sums: no part's end
// wraps).
bool Within(std::uint64_t offset, std::uint64_t length, std::size_t size)
{
    return offset <= size && length <= size - offset;
}

// The PNG standard, §5.3: each chunk is its length, its type, its data and a CRC; IEND is last.
Verdict JudgePng(const std::uint8_t* bytes, std::size_t size)
{
    std::size_t pos = 8; // after the signature
    while (size - pos >= 12)
    {
        const std::uint32_t length = Be32(bytes + pos);
        if (length > 0x7FFFFFFFu) // §5.3: a chunk's length is at most 2^31 - 1
            return Verdict::NotJudged;
        if (length > size - pos - 12)
            return Verdict::Cut;
        if (std::memcmp(bytes + pos + 4, "IEND", 4) == 0)
            return Verdict::Whole;
        pos += 12 + std::size_t(length);
    }
    return Verdict::Cut;
}

// GIF89a, §27: extensions and images follow the screen descriptor until the trailer (0x3B).
Verdict JudgeGif(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 13)
        return Verdict::Cut;
    std::size_t pos = 13;
    if (bytes[10] & 0x80) // global colour table
        pos += 3u << ((bytes[10] & 7) + 1);
    while (pos < size)
    {
        const std::uint8_t introducer = bytes[pos];
        if (introducer == 0x3B)
            return Verdict::Whole;
        if (introducer == 0x21) // extension: label, then sub-blocks
            pos += 2;
        else if (introducer == 0x2C) // image descriptor
        {
            if (size - pos < 10)
                return Verdict::Cut;
            const std::uint8_t flags = bytes[pos + 9];
            pos += 10;
            if (flags & 0x80) // local colour table
                pos += 3u << ((flags & 7) + 1);
            pos += 1; // LZW minimum code size
        }
        else
            return Verdict::NotJudged; // no block of GIF89a
        if (pos > size || !SkipGifSubBlocks(bytes, size, pos))
            return Verdict::Cut;
    }
    return Verdict::Cut;
}

// ITU T.81 §B.2.1: the image ends with the EOI marker, found by stepping over every segment and
// every scan's entropy-coded data; what follows it belongs to the file, not to the image.
Verdict JudgeJpeg(const std::uint8_t* bytes, std::size_t size)
{
    switch (JpegSegments::WalkSegments(bytes, size).outcome)
    {
    case JpegSegments::Outcome::Ended:
        return Verdict::Whole;
    case JpegSegments::Outcome::Cut:
        return Verdict::Cut;
    case JpegSegments::Outcome::Unreadable:
    case JpegSegments::Outcome::Stopped:
        break;
    }
    return Verdict::NotJudged;
}

// Where the pixel rows of a BMP end, from its headers (the BMP file format's BITMAPFILEHEADER,
// BITMAPCOREHEADER, BITMAPINFOHEADER and its later versions): 0 when the headers give no such end
// (a compression whose rows declare no size, an unknown header), with `cut` set when the bytes end
// inside the headers themselves.
std::uint64_t BmpPixelsEnd(const std::uint8_t* bytes, std::size_t size, bool& cut)
{
    cut = false;
    if (size < 14 + 4)
    {
        cut = true;
        return 0;
    }
    const std::uint32_t infoSize = Le32(bytes + 14);
    const std::uint64_t rowsStart = Le32(bytes + 10);
    std::uint64_t width = 0, height = 0;
    std::uint32_t bitsPerPixel = 0, compression = 0, imageSize = 0;
    if (infoSize == 12) // OS/2 core header: unsigned 16-bit sizes, never compressed
    {
        if (size < 14 + 12)
        {
            cut = true;
            return 0;
        }
        width = Le16(bytes + 18);
        height = Le16(bytes + 20);
        bitsPerPixel = Le16(bytes + 24);
        if (width == 0 || height == 0)
            return 0;
    }
    else if (infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 108 || infoSize == 124)
    {
        if (size < 14 + std::size_t(infoSize))
        {
            cut = true;
            return 0;
        }
        const std::int32_t signedWidth = std::int32_t(Le32(bytes + 18));
        const std::int32_t signedHeight = std::int32_t(Le32(bytes + 22));
        if (signedWidth <= 0 || signedHeight == 0 || signedHeight == INT32_MIN)
            return 0;
        width = std::uint64_t(signedWidth);
        height = std::uint64_t(signedHeight < 0 ? -std::int64_t(signedHeight) : signedHeight); // top-down rows
        bitsPerPixel = Le16(bytes + 28);
        compression = Le32(bytes + 30);
        imageSize = Le32(bytes + 34);
    }
    else
        return 0; // the OS/2 2.x header, whose compressions differ, or no known header at all
    if (rowsStart < 14 + std::uint64_t(infoSize))
        return 0; // rows that would overlap the headers
    std::uint64_t end = 0;
    if (compression == 0 || compression == 3 || compression == 6) // BI_RGB, BI_BITFIELDS, BI_ALPHABITFIELDS
    {
        if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 &&
            bitsPerPixel != 32)
            return 0;
        // Each row padded to 4 bytes. Past the bytes there are, the sum no longer matters: it only
        // has to stay past them.
        const std::uint64_t rowLength = (width * bitsPerPixel + 31) / 32 * 4;
        if (height > (std::uint64_t(size) + 1) / rowLength + 1)
            return std::uint64_t(size) + 1;
        end = rowsStart + rowLength * height;
    }
    else if (imageSize != 0) // RLE8, RLE4, JPEG or PNG rows: the header gives their size
        end = rowsStart + imageSize;
    else
        return 0;
    // An ICC profile embedded after the rows (BITMAPV5HEADER: 'MBED', its offset from the info
    // header's start and its size) is part of the file too.
    if (infoSize == 124 && Le32(bytes + 14 + 56) == 0x4D424544)
        end = std::max(end, 14 + std::uint64_t(Le32(bytes + 14 + 112)) + Le32(bytes + 14 + 116));
    return end;
}

// The file's size as its header declares it, where it does, and the end of its pixel rows: both
// must lie within the bytes. A size of 0 (some writers leave it so) leaves the rows alone.
Verdict JudgeBmp(const std::uint8_t* bytes, std::size_t size)
{
    const std::uint32_t declared = size >= 6 ? Le32(bytes + 2) : 0;
    if (size < 6 || declared > size)
        return Verdict::Cut;
    bool headersCut = false;
    const std::uint64_t rowsEnd = BmpPixelsEnd(bytes, size, headersCut);
    if (headersCut)
        return Verdict::Cut;
    if (rowsEnd == 0)
        return declared != 0 ? Verdict::Whole : Verdict::NotJudged;
    return rowsEnd <= size ? Verdict::Whole : Verdict::Cut;
}

// Every icon's data lies within the file.
Verdict JudgeIco(const std::uint8_t* bytes, std::size_t size)
{
    const std::size_t count = Le16(bytes + 4);
    if (count == 0)
        return Verdict::NotJudged;
    if ((size - 6) / 16 < count)
        return Verdict::Cut;
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::uint8_t* entry = bytes + 6 + 16 * i;
        if (!Within(Le32(entry + 12), Le32(entry + 8), size))
            return Verdict::Cut;
    }
    return Verdict::Whole;
}

// A TIFF file (TIFF 6.0, §2): a header pointing at the first image file directory, each directory
// pointing at the next. Its parts may lie anywhere in the file, in any order, so the file is whole
// when every directory, every value a directory keeps outside itself and every strip or tile of
// every image lies within the bytes.
class CTiffJudge
{
public:
    CTiffJudge(const std::uint8_t* bytes, std::size_t size) : m_bytes(bytes), m_size(size), m_little(bytes[0] == 'I') {}

    Verdict Judge()
    {
        if (m_size < 8)
            return Verdict::Cut;
        std::vector<std::uint32_t> seen;
        std::uint32_t directory = u32(4);
        if (directory == 0)
            return Verdict::NotJudged; // no image at all
        while (directory != 0)
        {
            // A directory met again would be read for ever (a loop); a file of more directories
            // than any picture has is not followed either.
            if (directory < 8 || seen.size() >= kMaxDirectories ||
                std::find(seen.begin(), seen.end(), directory) != seen.end())
                return Verdict::NotJudged;
            seen.push_back(directory);
            std::uint32_t next = 0;
            const Verdict verdict = judgeDirectory(directory, next);
            if (verdict != Verdict::Whole)
                return verdict;
            directory = next;
        }
        return Verdict::Whole;
    }

private:
    // More than a picture needs: libtiff reads the first directory, GDI+ every page of a document.
    static constexpr std::size_t kMaxDirectories = 1024;
    // Directory entries and strip or tile entries read in all; past it the file is not judged. A
    // picture of the largest size a bitmap may have, in tiles of 16 x 16 pixels, has about 1 M.
    static constexpr std::uint64_t kMaxReads = std::uint64_t(1) << 22;

    enum Tag : std::uint16_t
    {
        StripOffsets = 273,
        StripByteCounts = 279,
        TileOffsets = 324,
        TileByteCounts = 325,
    };
    enum Type : std::uint16_t
    {
        Short = 3,
        Long = 4,
    };

    struct Entry
    {
        std::uint16_t type = 0;
        std::uint32_t count = 0;
        std::size_t values = 0; // where its values lie: in the entry's value field or elsewhere
        bool present = false;
    };

    std::uint32_t u16(std::size_t at) const { return m_little ? Le16(m_bytes + at) : Be16(m_bytes + at); }
    std::uint32_t u32(std::size_t at) const { return m_little ? Le32(m_bytes + at) : Be32(m_bytes + at); }

    // TIFF 6.0, §2, "Types"; 0 for a type the reader is to skip.
    static std::uint32_t TypeSize(std::uint32_t type)
    {
        switch (type)
        {
        case 1: // BYTE
        case 2: // ASCII
        case 6: // SBYTE
        case 7: // UNDEFINED
            return 1;
        case 3: // SHORT
        case 8: // SSHORT
            return 2;
        case 4:  // LONG
        case 9:  // SLONG
        case 11: // FLOAT
        case 13: // IFD (TIFF Technical Note 1)
            return 4;
        case 5:  // RATIONAL
        case 10: // SRATIONAL
        case 12: // DOUBLE
            return 8;
        default:
            return 0;
        }
    }

    // One directory at `at`; `next` becomes the offset of the next one (0 after the last).
    Verdict judgeDirectory(std::size_t at, std::uint32_t& next)
    {
        if (!Within(at, 2, m_size))
            return Verdict::Cut;
        const std::size_t count = u16(at);
        if (count == 0)
            return Verdict::NotJudged;
        if (!Within(at + 2, 12 * std::uint64_t(count) + 4, m_size))
            return Verdict::Cut;
        if (!spend(count))
            return Verdict::NotJudged;
        Entry stripOffsets, stripByteCounts, tileOffsets, tileByteCounts;
        for (std::size_t i = 0; i < count; ++i)
        {
            const std::size_t entry = at + 2 + 12 * i;
            Entry read;
            read.type = static_cast<std::uint16_t>(u16(entry + 2));
            read.count = u32(entry + 4);
            read.present = true;
            const std::uint64_t length = std::uint64_t(TypeSize(read.type)) * read.count;
            read.values = entry + 8;
            if (length > 4) // kept outside the directory, at the offset in the value field
            {
                read.values = u32(entry + 8);
                if (!Within(read.values, length, m_size))
                    return Verdict::Cut;
            }
            switch (u16(entry))
            {
            case StripOffsets:
                stripOffsets = read;
                break;
            case StripByteCounts:
                stripByteCounts = read;
                break;
            case TileOffsets:
                tileOffsets = read;
                break;
            case TileByteCounts:
                tileByteCounts = read;
                break;
            default:
                break;
            }
        }
        const bool strips = stripOffsets.present || stripByteCounts.present;
        const bool tiles = tileOffsets.present || tileByteCounts.present;
        if (strips == tiles) // neither, or both: no layout this follows
            return Verdict::NotJudged;
        const Verdict parts =
            strips ? judgeParts(stripOffsets, stripByteCounts) : judgeParts(tileOffsets, tileByteCounts);
        if (parts != Verdict::Whole)
            return parts;
        next = u32(at + 2 + 12 * count);
        return Verdict::Whole;
    }

    // Each strip or tile: its offset and its byte count, from two entries of as many values.
    Verdict judgeParts(const Entry& offsets, const Entry& byteCounts)
    {
        if (!offsets.present || !byteCounts.present || offsets.count == 0 || offsets.count != byteCounts.count ||
            !isShortOrLong(offsets) || !isShortOrLong(byteCounts))
            return Verdict::NotJudged;
        if (!spend(offsets.count))
            return Verdict::NotJudged;
        for (std::uint32_t i = 0; i < offsets.count; ++i)
        {
            if (!Within(value(offsets, i), value(byteCounts, i), m_size))
                return Verdict::Cut;
        }
        return Verdict::Whole;
    }

    static bool isShortOrLong(const Entry& entry) { return entry.type == Short || entry.type == Long; }

    std::uint32_t value(const Entry& entry, std::uint32_t index) const
    {
        return entry.type == Short ? u16(entry.values + 2 * std::size_t(index))
                                   : u32(entry.values + 4 * std::size_t(index));
    }

    bool spend(std::uint64_t reads)
    {
        if (reads > kMaxReads - m_reads)
            return false;
        m_reads += reads;
        return true;
    }

    const std::uint8_t* const m_bytes;
    const std::size_t m_size;
    const bool m_little;
    std::uint64_t m_reads = 0;
};

} // namespace

Verdict Judge(const std::uint8_t* bytes, std::size_t size)
{
    switch (ImageHeader::DetectFormat(bytes, size))
    {
    case ImageHeader::Format::Png:
        return JudgePng(bytes, size);
    case ImageHeader::Format::Gif:
        return JudgeGif(bytes, size);
    case ImageHeader::Format::Jpeg:
        return JudgeJpeg(bytes, size);
    case ImageHeader::Format::Bmp:
        return JudgeBmp(bytes, size);
    case ImageHeader::Format::Ico:
        return JudgeIco(bytes, size);
    case ImageHeader::Format::Tiff:
        return CTiffJudge(bytes, size).Judge();
    case ImageHeader::Format::Unknown:
        break;
    }
    return Verdict::NotJudged;
}

const char* Name(Verdict verdict)
{
    switch (verdict)
    {
    case Verdict::Whole:
        return "whole";
    case Verdict::Cut:
        return "cut";
    case Verdict::NotJudged:
        break;
    }
    return "not judged";
}

} // namespace ImageFileEnd
