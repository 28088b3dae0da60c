#include "window/TiffFile.h"

#include "common/FreedMemory.h"
#include "platform/Bitmap.h"
#include "window/DecodeWork.h"
#include "window/ImageBytes.h"
#include "window/TiffTags.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace TiffFile
{
namespace
{

using ImageBytes::PutUint;
using ImageBytes::Uint;

// Zeros in [begin, end) of memory about to be read, without landing its fresh pages: the whole
// pages are given back (private memory given back reads as zeros), the ends cleared.
void Zero(std::uint8_t* begin, std::uint8_t* end)
{
    const PageSpan given = GiveBackPages(begin, end);
    if (given.Empty())
    {
        std::memset(begin, 0, std::size_t(end - begin));
        return;
    }
    std::uint8_t* const first = reinterpret_cast<std::uint8_t*>(given.first);
    std::uint8_t* const last = reinterpret_cast<std::uint8_t*>(given.last);
    std::memset(begin, 0, std::size_t(first - begin));
    std::memset(last, 0, std::size_t(end - last));
}

// libtiff's errors and warnings stay with the handle: the picture fails or is drawn, nothing printed.
int Silent(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// The bytes of a value of a classic TIFF entry's type, as libtiff has it (0 for a type it does not
// know).
std::uint64_t TypeBytes(std::uint16_t type)
{
    return std::uint64_t(TIFFDataWidth(TIFFDataType(type)));
}

// The most entries libtiff reads of a classic directory; it refuses one of more.
constexpr std::uint16_t kMostEntries = 4096;

// The most bytes the values of the entries the decode reads may take in the file, beside the
// strips' or tiles' offsets and byte counts: libtiff reads them whole, and copies them, in the one
// call that opens the file (60 MB of JPEG tables took 0.58 s of the header's, on the network's
// thread). What a picture has there is a few kilobytes (a palette of 8 bits: 1.5 KB; JPEG tables:
// about 0.5 KB).
constexpr std::uint64_t kMostValueBytes = std::uint64_t(1) << 20;

// The ceiling on any one allocation of libtiff's, which its own tools set (to 256 MiB), here to
// the most a decode of the largest picture asks of it at once, whatever its compression: a strip's
// or tile's bytes as stored (no more than the file holds; a 64-megapixel deflated tile of 16-bit
// noise: 516 MB), or PixarLog's picture of the whole strip it decodes, 2 bytes a sample, with a row
// more (tif_pixarlog.c, PixarLogSetupDecode: for a 64-megapixel RGBA strip 512 MiB and 128 KiB,
// which it asks for even where the strip is read a row at a time). What the compressions that
// decode only whole ask of their own (JBIG, WebP, LERC) is of pieces of at most sixteen million
// pixels (TiffDecode), less. Past it libtiff fails as out of memory.
std::uint64_t LargestAllocation(std::uint64_t fileSize)
{
    constexpr std::uint64_t kSamples = 4; // colour and alpha
    constexpr std::uint64_t kPixarLogPicture =
        2 * kSamples * std::uint64_t(Platform::kMaxBitmapPixels + Platform::kMaxBitmapSide);
    return std::max(kPixarLogPicture, fileSize + (std::uint64_t(1) << 20));
}

} // namespace

// The callbacks libtiff reads the source through.
struct Callbacks
{
    static tsize_t Read(thandle_t handle, tdata_t buffer, tsize_t size)
    {
        Source& source = *static_cast<Source*>(handle);
        // The file's bytes, never past its end.
        const std::uint64_t end = source.m_at + std::uint64_t(size);
        if (size < 0 || end > source.m_size)
            return 0;
        std::uint8_t* into = static_cast<std::uint8_t*>(buffer);
        for (std::size_t done = 0; done < std::size_t(size);)
        {
            if (source.m_abandoned || (done > 0 && source.m_goOn && *source.m_goOn && !(*source.m_goOn)()))
            {
                // The decode is abandoned: what is not read yet is given as zeros, which the decode
                // fails on or goes through at once, until the next check ends it. A short read instead
                // has libtiff clear the rest of its buffer itself: a strip of a hundred megabytes
                // landing in fresh memory, a third of a second unchecked after the stop.
                source.m_abandoned = true;
                Zero(into + done, into + size);
                break;
            }
            const std::size_t step = std::min(source.m_readStep, std::size_t(size) - done);
            source.Copy(into + done, source.m_at + done, step);
            DecodeWork::CountBytes(step);
            done += step;
        }
        source.m_at += std::uint64_t(size);
        return size;
    }

    static tsize_t Write(thandle_t, tdata_t, tsize_t) { return -1; }

    static toff_t Seek(thandle_t handle, toff_t offset, int whence)
    {
        Source& source = *static_cast<Source*>(handle);
        const std::uint64_t size = source.m_size;
        switch (whence)
        {
        case SEEK_SET:
            if (offset > size)
                return toff_t(-1);
            source.m_at = offset;
            break;
        case SEEK_CUR:
            if (offset + source.m_at >= size)
                return toff_t(-1);
            source.m_at += offset;
            break;
        case SEEK_END:
            if (offset + size > size)
                return toff_t(-1);
            source.m_at = size + offset;
            break;
        default:
            return toff_t(-1);
        }
        return source.m_at;
    }

    static int Close(thandle_t) { return 0; }
    // libtiff judges a strip's byte count by it.
    static toff_t Size(thandle_t handle) { return static_cast<Source*>(handle)->m_size; }
    static int Map(thandle_t, tdata_t*, toff_t*) { return 0; }
    static void Unmap(thandle_t, tdata_t, toff_t) {}
};

Source::Source(const std::uint8_t* bytes, std::size_t size, const std::function<bool()>* goOn, std::size_t readStep)
    : m_bytes(bytes), m_size(size), m_goOn(goOn), m_readStep(std::max<std::size_t>(readStep, 1))
{}

void Source::Copy(std::uint8_t* into, std::uint64_t from, std::size_t count) const
{
    std::memcpy(into, m_bytes + from, count);
    // The directory's entries as libtiff is to read them.
    const std::uint64_t entries = m_directory + 2, end = from + count;
    if (m_entriesRead.empty() || end <= entries || from >= entries + m_entriesRead.size())
        return;
    const std::uint64_t first = std::max(from, entries),
                        last = std::min<std::uint64_t>(end, entries + m_entriesRead.size());
    std::memcpy(into + (first - from), m_entriesRead.data() + (first - entries), std::size_t(last - first));
}

Handle Source::OpenWith(const char* mode)
{
    m_at = 0;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(LargestAllocation(m_size)));
    TIFFOpenOptionsSetErrorHandlerExtR(options, Silent, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Silent, nullptr);
    Handle handle(TIFFClientOpenExt("picture", mode, this, Callbacks::Read, Callbacks::Write, Callbacks::Seek,
                                    Callbacks::Close, Callbacks::Size, Callbacks::Map, Callbacks::Unmap, options));
    TIFFOpenOptionsFree(options);
    return handle;
}

bool Source::FindDirectory()
{
    if (m_directorySought)
        return m_directoryFound;
    m_directorySought = true;
    // A classic TIFF's header (BigTIFF is no picture of ours), then the directory's count of entries
    // and its entries, all in the file.
    if (m_size < 8 || !((m_bytes[0] == 'I' && m_bytes[1] == 'I') || (m_bytes[0] == 'M' && m_bytes[1] == 'M')))
        return false;
    m_little = m_bytes[0] == 'I';
    if (Uint(m_bytes + 2, 2, m_little) != 42)
        return false;
    m_directory = Uint(m_bytes + 4, 4, m_little);
    if (m_directory < 8 || m_directory > m_size - 2)
        return false;
    m_entries = std::uint16_t(Uint(m_bytes + m_directory, 2, m_little));
    m_directoryFound =
        m_entries > 0 && m_entries <= kMostEntries && (m_size - m_directory - 2) / 12 >= std::uint64_t(m_entries);
    return m_directoryFound;
}

std::uint64_t Source::ValueBytes(std::uint64_t* held)
{
    std::uint64_t stored = 0;
    *held = 0;
    for (std::uint16_t i = 0; i < m_entries; ++i)
    {
        const std::uint8_t* at = m_bytes + m_directory + 2 + 12 * std::uint64_t(i);
        const auto tag = std::uint16_t(Uint(at, 2, m_little));
        if (!TiffTags::ReadForTheImage(tag) || tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_STRIPBYTECOUNTS ||
            tag == TIFFTAG_TILEOFFSETS || tag == TIFFTAG_TILEBYTECOUNTS)
            continue;
        const std::uint64_t width = TypeBytes(std::uint16_t(Uint(at + 2, 2, m_little))),
                            count = Uint(at + 4, 4, m_little);
        const std::uint64_t bytes = width * count;
        if (bytes <= 4)
            continue;
        stored += bytes;
        // Bytes are kept as they are read (and a string once more); any other value as one of up
        // to 8 bytes.
        *held += width == 1 ? 3 * bytes : bytes + 8 * count;
    }
    return stored;
}

std::uint64_t Source::DirectoryBytes()
{
    std::uint64_t held = 0;
    if (FindDirectory())
        static_cast<void>(ValueBytes(&held));
    return held;
}

Handle Source::OpenRead(const std::function<void(std::uint16_t tag, std::uint8_t* entry)>& entry,
                        const std::function<bool()>& made)
{
    std::vector<std::uint8_t> entries(m_bytes + m_directory + 2,
                                      m_bytes + m_directory + 2 + 12 * std::size_t(m_entries));
    for (std::uint16_t i = 0; i < m_entries; ++i)
    {
        std::uint8_t* at = entries.data() + 12 * std::size_t(i);
        entry(std::uint16_t(Uint(at, 2, m_little)), at);
    }
    if (made && !made())
        return nullptr;
    m_entriesRead = std::move(entries);
    return OpenWith("r");
}

Handle Source::Open()
{
    if (!FindDirectory())
        return OpenWith("r");
    std::uint64_t held = 0;
    if (ValueBytes(&held) > kMostValueBytes)
        return nullptr;
    const bool little = m_little;
    return OpenRead(
        [little](std::uint16_t tag, std::uint8_t* entry) {
            if (!TiffTags::ReadForTheImage(tag))
                PutUint(entry, TIFFTAG_FREEOFFSETS, 2, little);
        },
        nullptr);
}

Handle Source::OpenTilesAsStrips(TIFF* image)
{
    std::uint32_t width = 0, length = 0;
    if (!FindDirectory() || !TIFFIsTiled(image) || !TIFFGetField(image, TIFFTAG_TILEWIDTH, &width) ||
        !TIFFGetField(image, TIFFTAG_TILELENGTH, &length))
        return nullptr;
    std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(image, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(image, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // A strip for each tile, a plane's strips one after another (libtiff counts a separate image's
    // tiles and strips plane after plane).
    const std::uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    const std::uint64_t tiles = TIFFNumberOfTiles(image);
    if (planes == 0 || tiles % planes != 0 || std::uint64_t(length) * (tiles / planes) > UINT32_MAX)
        return nullptr;
    // The tiles' offsets and byte counts become the strips' (the same entries, which libtiff reads
    // as before); the size and the rows per strip are given anew, in the first entries of the
    // width, the length and the tile width (so that the entries are no more than libtiff reads),
    // every other layout entry dropped.
    const std::uint32_t stripRows = std::uint32_t(std::uint64_t(length) * (tiles / planes));
    const bool little = m_little;
    auto put = [little](std::uint8_t* at, std::uint16_t tag, std::uint32_t value) {
        PutUint(at, tag, 2, little);
        PutUint(at + 2, TIFF_LONG, 2, little);
        PutUint(at + 4, 1, 4, little);
        PutUint(at + 8, value, 4, little);
    };
    bool widthGiven = false, lengthGiven = false, rowsGiven = false;
    return OpenRead(
        [&](std::uint16_t tag, std::uint8_t* entry) {
            std::uint16_t now = TiffTags::ReadForTheImage(tag) ? tag : std::uint16_t(TIFFTAG_FREEOFFSETS);
            switch (tag)
            {
            case TIFFTAG_TILEOFFSETS:
                now = TIFFTAG_STRIPOFFSETS;
                break;
            case TIFFTAG_TILEBYTECOUNTS:
                now = TIFFTAG_STRIPBYTECOUNTS;
                break;
            case TIFFTAG_IMAGEWIDTH:
                if (!widthGiven)
                {
                    widthGiven = true;
                    put(entry, TIFFTAG_IMAGEWIDTH, width);
                    return;
                }
                now = TIFFTAG_FREEOFFSETS;
                break;
            case TIFFTAG_IMAGELENGTH:
                if (!lengthGiven)
                {
                    lengthGiven = true;
                    put(entry, TIFFTAG_IMAGELENGTH, stripRows);
                    return;
                }
                now = TIFFTAG_FREEOFFSETS;
                break;
            case TIFFTAG_TILEWIDTH:
                if (!rowsGiven)
                {
                    rowsGiven = true;
                    put(entry, TIFFTAG_ROWSPERSTRIP, length);
                    return;
                }
                now = TIFFTAG_FREEOFFSETS;
                break;
            case TIFFTAG_ROWSPERSTRIP:
            case TIFFTAG_STRIPOFFSETS:
            case TIFFTAG_STRIPBYTECOUNTS:
            case TIFFTAG_TILELENGTH:
                now = TIFFTAG_FREEOFFSETS;
                break;
            default:
                break;
            }
            PutUint(entry, now, 2, little);
        },
        [&] { return widthGiven && lengthGiven && rowsGiven; });
}

} // namespace TiffFile
