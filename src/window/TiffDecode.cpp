#include "window/TiffDecode.h"

#include "platform/Bitmap.h"
#include "window/PixelRows.h"

#include <sys/mman.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>
#include <vector>

namespace TiffDecode
{
namespace
{

// Work is done in bands of about this many pixels, with a check after each band.
constexpr std::int64_t kBandPixels = std::int64_t(1) << 18;
// A strip of more pixels than this is read a band of rows at a time, where its compression allows.
constexpr std::int64_t kStripInRowsFrom = kBandPixels * 4;

// The file in memory as the loader presented it to libtiff: its reads give all that is asked or
// nothing, its seeks refuse to go past the end, and it maps nothing (the loader's map answered
// that it had not mapped), so that libtiff reads every strip through it as it did.
struct Memory
{
    const std::uint8_t* bytes;
    std::uint64_t size;
    std::uint64_t at;
    const std::function<bool()>* goOn;
    bool abandoned;
};

// A strip's bytes are read in steps of this many, with a check between steps: a strip can hold
// the whole picture, and its hundreds of megabytes take a while to land in fresh memory.
constexpr std::size_t kReadStep = std::size_t(8) << 20;

// Zeros in [begin, end) of memory about to be read, without landing its fresh pages: the whole
// pages are given back (private memory given back reads as zeros), the ends cleared.
void Zero(std::uint8_t* begin, std::uint8_t* end)
{
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    std::uint8_t* first =
        reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1));
    std::uint8_t* last = reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(end) & ~(page - 1));
    if (last > first && madvise(first, std::size_t(last - first), MADV_DONTNEED) == 0)
    {
        std::memset(begin, 0, std::size_t(first - begin));
        std::memset(last, 0, std::size_t(end - last));
        return;
    }
    std::memset(begin, 0, std::size_t(end - begin));
}

tsize_t ReadMemory(thandle_t handle, tdata_t buffer, tsize_t size)
{
    Memory& memory = *static_cast<Memory*>(handle);
    if (size < 0 || memory.at + std::uint64_t(size) > memory.size)
        return 0;
    std::uint8_t* into = static_cast<std::uint8_t*>(buffer);
    for (std::size_t done = 0; done < std::size_t(size);)
    {
        if (memory.abandoned || (done > 0 && memory.goOn && *memory.goOn && !(*memory.goOn)()))
        {
            // The decode is abandoned: what is not read yet is given as zeros, which the decode
            // fails on or goes through at once, until the next check ends it. A short read instead
            // has libtiff clear the rest of its buffer itself: a strip of a hundred megabytes
            // landing in fresh memory, a third of a second unchecked after the stop (over a second
            // on a busy machine).
            memory.abandoned = true;
            Zero(into + done, into + size);
            break;
        }
        const std::size_t step = std::min(kReadStep, std::size_t(size) - done);
        std::memcpy(into + done, memory.bytes + memory.at + done, step);
        done += step;
    }
    memory.at += std::uint64_t(size);
    return size;
}

tsize_t WriteMemory(thandle_t, tdata_t, tsize_t)
{
    return -1;
}

toff_t SeekMemory(thandle_t handle, toff_t offset, int whence)
{
    Memory& memory = *static_cast<Memory*>(handle);
    switch (whence)
    {
    case SEEK_SET:
        if (offset > memory.size)
            return toff_t(-1);
        memory.at = offset;
        break;
    case SEEK_CUR:
        if (offset + memory.at >= memory.size)
            return toff_t(-1);
        memory.at += offset;
        break;
    case SEEK_END:
        if (offset + memory.size > memory.size)
            return toff_t(-1);
        memory.at = memory.size + offset;
        break;
    default:
        return toff_t(-1);
    }
    return memory.at;
}

int CloseMemory(thandle_t)
{
    return 0;
}

toff_t SizeOfMemory(thandle_t handle)
{
    return static_cast<Memory*>(handle)->size;
}

int MapMemory(thandle_t, tdata_t*, toff_t*)
{
    return 0;
}

void UnmapMemory(thandle_t, tdata_t, toff_t) {}

// libtiff's errors and warnings stay with the handle: the picture fails or is drawn, nothing printed.
int Silent(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct TiffCloser
{
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct Reader
{
    Memory memory;
    TiffHandle tiff;
};

bool Open(const std::uint8_t* bytes, std::size_t size, const std::function<bool()>& goOn, Reader* reader)
{
    reader->memory = Memory{bytes, size, 0, &goOn, false};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return false;
    TIFFOpenOptionsSetErrorHandlerExtR(options, Silent, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Silent, nullptr);
    reader->tiff.reset(TIFFClientOpenExt("picture", "r", &reader->memory, ReadMemory, WriteMemory, SeekMemory,
                                         CloseMemory, SizeOfMemory, MapMemory, UnmapMemory, options));
    TIFFOpenOptionsFree(options);
    if (!reader->tiff)
        return false;
    // libtiff reads a strip (or tile) of more than 1 MiB in steps, growing its buffer for each (to
    // 1 MiB, 11 MiB, 111 MiB): a buffer it grew from, freed, may stay with the allocator, or be
    // copied from, beside the grown one. A buffer of the largest strip's size (no larger than the
    // file) from the start holds each strip's bytes alone; they are read into it as before.
    TIFF* tiff = reader->tiff.get();
    const std::uint32_t strips = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    std::uint64_t largest = 0;
    for (std::uint32_t strip = 0; strip < strips && largest < size; ++strip)
        largest = std::max(largest, TIFFGetStrileByteCount(tiff, strip));
    largest = std::min<std::uint64_t>(largest, size);
    if (largest > (std::uint64_t(1) << 20) && !TIFFReadBufferSetup(tiff, nullptr, tmsize_t(largest)))
        return false;
    return true;
}

struct ImageEnder
{
    void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// The flips libtiff's RGBA interface makes to give the top row first, the left column first.
bool FlipsVertically(std::uint16_t orientation)
{
    return orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT ||
           orientation == ORIENTATION_BOTLEFT || orientation == ORIENTATION_LEFTBOT;
}
bool FlipsHorizontally(std::uint16_t orientation)
{
    return orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_RIGHTTOP ||
           orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT;
}

// Rows [first, first + count) of the file, once put into the raster, become the bitmap's: mirrored
// where the orientation says so, and libtiff's premultiplied R, G, B, A bytes in our pixel order.
void FinishRows(TIFFRGBAImage& image, Platform::Bitmap& bitmap, std::uint32_t first, std::uint32_t count)
{
    const bool vertical = FlipsVertically(image.orientation), horizontal = FlipsHorizontally(image.orientation);
    const std::uint32_t top = vertical ? image.height - first - count : first;
    for (std::uint32_t y = top; y < top + count; ++y)
    {
        std::uint32_t* row = bitmap.Row(std::int32_t(y));
        if (horizontal)
            std::reverse(row, row + image.width);
        ConvertPremultipliedRgbaRow(reinterpret_cast<const std::uint8_t*>(row), row, image.width);
    }
}

// Rows [first, first + count) through libtiff's own reading of the image (whole strips or rows of
// tiles from `first`, which begins one), into their place in the bitmap; libtiff mirrors them
// itself, only the pixel order is left to change.
bool GetRows(TIFFRGBAImage& image, Platform::Bitmap& bitmap, std::uint32_t first, std::uint32_t count)
{
    image.row_offset = int(first);
    image.col_offset = 0;
    const std::uint32_t top = FlipsVertically(image.orientation) ? image.height - first - count : first;
    if (!TIFFRGBAImageGet(&image, bitmap.Row(std::int32_t(top)), image.width, count))
        return false;
    for (std::uint32_t y = top; y < top + count; ++y)
    {
        std::uint32_t* row = bitmap.Row(std::int32_t(y));
        ConvertPremultipliedRgbaRow(reinterpret_cast<const std::uint8_t*>(row), row, image.width);
    }
    return true;
}

bool CompressionReadInRows(std::uint32_t compression)
{
    // Stream codecs whose rows, decoded one after another, are the strip decoded at once. Not
    // PackBits: a run that goes on past a row's end is cut at the row when read by rows.
    switch (compression)
    {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_JPEG:
        return true;
    default:
        return false;
    }
}

// Reads the strips of the whole image a band of rows at a time and puts them, as libtiff's own
// strip reading would put whole strips: the planes a separate image has each read through a handle
// of its own, so that each plane's decoder goes on where it stopped.
TiffDecode::Outcome PutInRows(TIFFRGBAImage& image, Platform::Bitmap& bitmap, const std::uint8_t* bytes,
                              std::size_t size, const std::function<bool()>& goOn)
{
    TIFF* tiff = image.tif;
    const tmsize_t scanline = TIFFScanlineSize(tiff);
    if (scanline <= 0)
        return Outcome::NotDecodable;
    int planes = 1;
    std::uint16_t colourChannels = 3;
    if (!image.isContig)
    {
        switch (image.photometric)
        {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_PALETTE:
            colourChannels = 1;
            break;
        default:
            break;
        }
        planes = colourChannels + (image.alpha ? 1 : 0);
    }
    std::vector<Reader> others(std::size_t(planes - 1));
    for (Reader& other : others)
        if (!Open(bytes, size, goOn, &other))
            return Outcome::NotDecodable;
    const std::uint32_t width = image.width, height = image.height;
    const std::uint32_t bandRows = std::uint32_t(BandRows(width));
    std::vector<std::vector<std::uint8_t>> buffers(static_cast<std::size_t>(planes));
    for (auto& buffer : buffers)
        buffer.resize(std::size_t(scanline) * bandRows);
    const bool vertical = FlipsVertically(image.orientation);
    const std::int32_t toskew = vertical ? -std::int32_t(width + width) : 0;
    for (std::uint32_t first = 0; first < height; first += bandRows)
    {
        const std::uint32_t count = std::min(bandRows, height - first);
        for (int plane = 0; plane < planes; ++plane)
        {
            TIFF* reader = plane == 0 ? tiff : others[std::size_t(plane - 1)].tiff.get();
            for (std::uint32_t row = 0; row < count; ++row)
                if (TIFFReadScanline(reader, buffers[std::size_t(plane)].data() + std::size_t(scanline) * row,
                                     first + row, std::uint16_t(image.isContig ? 0 : plane)) < 0)
                    return plane > 0 && others[std::size_t(plane - 1)].memory.abandoned ? Outcome::Abandoned
                                                                                        : Outcome::NotDecodable;
        }
        for (const Reader& other : others)
            if (other.memory.abandoned)
                return Outcome::Abandoned; // what it read after the stop was not the file's
        const std::uint32_t y = vertical ? height - 1 - first : first;
        std::uint32_t* target = bitmap.Row(std::int32_t(y));
        if (image.isContig)
            image.put.contig(&image, target, 0, y, width, count, 0, toskew, buffers[0].data());
        else
        {
            std::uint8_t* p0 = buffers[0].data();
            std::uint8_t* p1 = colourChannels == 1 ? p0 : buffers[1].data();
            std::uint8_t* p2 = colourChannels == 1 ? p0 : buffers[2].data();
            std::uint8_t* alpha = image.alpha ? buffers[std::size_t(colourChannels)].data() : nullptr;
            image.put.separate(&image, target, 0, y, width, count, 0, toskew, p0, p1, p2, alpha);
        }
        FinishRows(image, bitmap, first, count);
        if (goOn && !goOn())
            return Outcome::Abandoned;
    }
    return Outcome::Decoded;
}

// Decodes each strip once, whole, as libtiff's own strip reading does, and puts it a band of rows
// at a time: for the strips of many rows that are not read in rows.
Outcome PutStripsInBands(TIFFRGBAImage& image, Platform::Bitmap& bitmap, std::uint32_t stripRows,
                         const std::function<bool()>& goOn)
{
    TIFF* tiff = image.tif;
    const tmsize_t scanline = TIFFScanlineSize(tiff), stripBytes = TIFFStripSize(tiff);
    std::uint16_t subsamplingAcross = 0, subsamplingDown = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &subsamplingAcross, &subsamplingDown);
    if (scanline <= 0 || stripBytes <= 0 || subsamplingDown == 0)
        return Outcome::NotDecodable;
    std::unique_ptr<std::uint8_t[]> strip(new (std::nothrow) std::uint8_t[std::size_t(stripBytes)]);
    if (!strip)
        return Outcome::NotDecodable;
    // The strip's memory is touched a step at a time, with a check between steps, before a strip is
    // decoded into it at once: the pages of a strip of hundreds of megabytes take a while to land in
    // fresh memory, and would otherwise land during that one unchecked decode.
    for (std::size_t at = 0; at < std::size_t(stripBytes); at += kReadStep)
    {
        if (at > 0 && goOn && !goOn())
            return Outcome::Abandoned;
        std::memset(strip.get() + at, 0, std::min(kReadStep, std::size_t(stripBytes) - at));
    }
    const std::uint32_t width = image.width, height = image.height;
    const std::uint32_t bandRows = std::uint32_t(BandRows(width));
    const bool vertical = FlipsVertically(image.orientation);
    const std::int32_t toskew = vertical ? -std::int32_t(width + width) : 0;
    for (std::uint32_t row = 0; row < height; row += stripRows)
    {
        const std::uint32_t rows = std::min(stripRows, height - row);
        // As much as libtiff's reading asks of a strip: its rows, rounded up to whole rows of
        // subsampling (decoding stops at the strip's end).
        const std::uint32_t asked = (rows + subsamplingDown - 1) / subsamplingDown * subsamplingDown;
        if (TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, row, 0), strip.get(),
                                 std::min<tmsize_t>(tmsize_t(asked) * scanline, stripBytes)) < 0)
            return Outcome::NotDecodable;
        for (std::uint32_t first = 0; first < rows; first += bandRows)
        {
            const std::uint32_t count = std::min(bandRows, rows - first);
            const std::uint32_t y = vertical ? height - 1 - (row + first) : row + first;
            image.put.contig(&image, bitmap.Row(std::int32_t(y)), 0, y, width, count, 0, toskew,
                             strip.get() + std::size_t(scanline) * first);
            FinishRows(image, bitmap, row + first, count);
            if (goOn && !goOn())
                return Outcome::Abandoned;
        }
    }
    return Outcome::Decoded;
}

} // namespace

std::int64_t BandRows(std::int64_t width)
{
    return std::clamp<std::int64_t>(kBandPixels / std::max<std::int64_t>(width, 1), 1, INT32_MAX);
}

bool ReadsStripInRows(std::uint32_t compression, std::int64_t width, std::int64_t stripRows)
{
    return CompressionReadInRows(compression) && width * stripRows > kStripInRowsFrom;
}

namespace
{

Outcome DecodeOpened(Reader& reader, const std::uint8_t* bytes, std::size_t size, const std::function<bool()>& goOn,
                     std::shared_ptr<Platform::Bitmap>* picture)
{
    TIFF* tiff = reader.tiff.get();
    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height))
        return Outcome::NotDecodable;
    std::size_t bitmapBytes = 0;
    if (!Platform::CheckedBitmapBytes(width, height, &bitmapBytes))
        return Outcome::NotDecodable;
    char message[1024] = "";
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageOK(tiff, message) || !TIFFRGBAImageBegin(&image, tiff, 1, message))
        return Outcome::NotDecodable;
    std::unique_ptr<TIFFRGBAImage, ImageEnder> ender(&image);
    image.req_orientation = ORIENTATION_TOPLEFT;
    if (image.width != width || image.height != height)
        return Outcome::NotDecodable;
    // Not cleared (clearing 256 MiB of fresh memory takes a while, unchecked): libtiff puts every
    // pixel of a picture it reads, and one it fails to read is not kept.
    std::shared_ptr<Platform::Bitmap> bitmap =
        Platform::Bitmap::CreateForOverwrite(std::int32_t(width), std::int32_t(height));
    if (!bitmap)
        return Outcome::NotDecodable;

    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if (TIFFIsTiled(tiff))
    {
        std::uint32_t tileRows = 0;
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileRows);
        if (tileRows == 0)
            return Outcome::NotDecodable;
        for (std::uint32_t first = 0; first < height; first += tileRows)
        {
            if (!GetRows(image, *bitmap, first, std::min(tileRows, height - first)))
                return Outcome::NotDecodable;
            if (goOn && !goOn())
                return Outcome::Abandoned;
        }
        *picture = std::move(bitmap);
        return Outcome::Decoded;
    }

    std::uint32_t stripRows = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &stripRows);
    stripRows = std::max<std::uint32_t>(1, std::min(stripRows, height));
    // Read in rows where the rows are those of the strip decoded at once: a stream codec, and not
    // YCbCr left subsampled (its rows are rows of blocks), nor JPEG of separate planes.
    const bool inRows = ReadsStripInRows(compression, width, stripRows) && image.photometric != PHOTOMETRIC_YCBCR &&
                        !(compression == COMPRESSION_JPEG && !image.isContig);
    // Else a strip of many rows is decoded whole, once, and put a band of rows at a time, where its
    // rows are plain rows.
    const bool inBands = !inRows && image.isContig && image.photometric != PHOTOMETRIC_YCBCR &&
                         std::int64_t(width) * stripRows > kStripInRowsFrom;
    if (inRows || inBands)
    {
        const Outcome outcome =
            inRows ? PutInRows(image, *bitmap, bytes, size, goOn) : PutStripsInBands(image, *bitmap, stripRows, goOn);
        if (outcome == Outcome::Decoded)
            *picture = std::move(bitmap);
        return outcome;
    }
    const std::uint32_t stripsInBand =
        std::uint32_t(std::max<std::int64_t>(1, kBandPixels / (std::int64_t(width) * stripRows)));
    const std::uint32_t bandRows =
        std::uint32_t(std::min<std::int64_t>(std::int64_t(stripsInBand) * stripRows, height));
    for (std::uint32_t first = 0; first < height; first += bandRows)
    {
        if (!GetRows(image, *bitmap, first, std::min(bandRows, height - first)))
            return Outcome::NotDecodable;
        if (goOn && !goOn())
            return Outcome::Abandoned;
    }
    *picture = std::move(bitmap);
    return Outcome::Decoded;
}

} // namespace

Outcome Decode(const std::uint8_t* bytes, std::size_t size, const std::function<bool()>& goOn,
               std::shared_ptr<Platform::Bitmap>* picture)
{
    Reader reader;
    if (!Open(bytes, size, goOn, &reader))
        return Outcome::NotDecodable;
    const Outcome outcome = DecodeOpened(reader, bytes, size, goOn, picture);
    // A read abandoned for a stop gives libtiff zeros: the stop, not what they made, ends the decode.
    if (reader.memory.abandoned)
        return Outcome::Abandoned;
    return outcome;
}

} // namespace TiffDecode
