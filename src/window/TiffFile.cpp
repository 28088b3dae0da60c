#include "window/TiffFile.h"

#include "common/FreedMemory.h"
#include "window/ImageBytes.h"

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

// The tags a tile read as a strip gets anew, or loses.
bool IsLayoutTag(std::uint64_t tag)
{
    switch (tag)
    {
    case TIFFTAG_IMAGEWIDTH:
    case TIFFTAG_IMAGELENGTH:
    case TIFFTAG_STRIPOFFSETS:
    case TIFFTAG_ROWSPERSTRIP:
    case TIFFTAG_STRIPBYTECOUNTS:
    case TIFFTAG_TILEWIDTH:
    case TIFFTAG_TILELENGTH:
    case TIFFTAG_TILEOFFSETS:
    case TIFFTAG_TILEBYTECOUNTS:
        return true;
    default:
        return false;
    }
}

} // namespace

// The callbacks libtiff reads the source through.
struct Callbacks
{
    static tsize_t Read(thandle_t handle, tdata_t buffer, tsize_t size)
    {
        Source& source = *static_cast<Source*>(handle);
        if (size < 0 || source.m_at + std::uint64_t(size) > source.Size())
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
            done += step;
        }
        source.m_at += std::uint64_t(size);
        return size;
    }

    static tsize_t Write(thandle_t, tdata_t, tsize_t) { return -1; }

    static toff_t Seek(thandle_t handle, toff_t offset, int whence)
    {
        Source& source = *static_cast<Source*>(handle);
        const std::uint64_t size = source.Size();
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
    static toff_t Size(thandle_t handle) { return static_cast<Source*>(handle)->Size(); }
    static int Map(thandle_t, tdata_t*, toff_t*) { return 0; }
    static void Unmap(thandle_t, tdata_t, toff_t) {}
};

Source::Source(const std::uint8_t* bytes, std::size_t size, const std::function<bool()>* goOn, std::size_t readStep)
    : m_bytes(bytes), m_size(size), m_goOn(goOn), m_readStep(std::max<std::size_t>(readStep, 1))
{}

void Source::Copy(std::uint8_t* into, std::uint64_t from, std::size_t count) const
{
    const std::uint64_t end = from + count;
    if (from < m_size)
    {
        const std::size_t n = std::size_t(std::min(end, m_size) - from);
        std::memcpy(into, m_bytes + from, n);
        into += n;
        from += n;
    }
    if (from < end && from < m_addedAt)
    {
        const std::size_t n = std::size_t(std::min(end, m_addedAt) - from);
        std::memset(into, 0, n);
        into += n;
        from += n;
    }
    if (from < end)
        std::memcpy(into, m_added.data() + (from - m_addedAt), std::size_t(end - from));
}

Handle Source::OpenWith(const char* mode)
{
    m_at = 0;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, Silent, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Silent, nullptr);
    Handle handle(TIFFClientOpenExt("picture", mode, this, Callbacks::Read, Callbacks::Write, Callbacks::Seek,
                                    Callbacks::Close, Callbacks::Size, Callbacks::Map, Callbacks::Unmap, options));
    TIFFOpenOptionsFree(options);
    return handle;
}

Handle Source::Open()
{
    return OpenWith("r");
}

Handle Source::OpenTileAsStrip(TIFF* image, std::uint32_t tile)
{
    // The file's first directory as stored (libtiff read it whole, so it lies in the file).
    if (m_size < 8 || !TIFFIsTiled(image))
        return nullptr;
    const bool little = m_bytes[0] == 'I', big = TIFFIsBigTIFF(image) != 0;
    const int countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, valueBytes = big ? 8 : 4;
    const std::uint64_t directory = TIFFCurrentDirOffset(image);
    if (directory > m_size || m_size - directory < std::uint64_t(countBytes))
        return nullptr;
    const std::uint64_t count = Uint(m_bytes + directory, countBytes, little);
    if (count > (m_size - directory - std::uint64_t(countBytes)) / std::uint64_t(entryBytes))
        return nullptr;

    std::uint32_t width = 0, length = 0;
    std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
    if (!TIFFGetField(image, TIFFTAG_TILEWIDTH, &width) || !TIFFGetField(image, TIFFTAG_TILELENGTH, &length))
        return nullptr;
    TIFFGetFieldDefaulted(image, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(image, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // A strip for each plane, each the tile of its plane (libtiff counts a separate image's tiles
    // plane after plane).
    const std::uint32_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    const std::uint32_t tiles = TIFFNumberOfTiles(image);
    if (planes == 0 || tiles % planes != 0 || tile >= tiles / planes)
        return nullptr;
    std::vector<std::uint64_t> offsets, counts;
    for (std::uint32_t plane = 0; plane < planes; ++plane)
    {
        offsets.push_back(TIFFGetStrileOffset(image, tile + plane * (tiles / planes)));
        counts.push_back(TIFFGetStrileByteCount(image, tile + plane * (tiles / planes)));
        // A tile of no bytes is one libtiff refuses to read; a strip of no bytes is one it would
        // make up a count for.
        if (counts.back() == 0 || counts.back() > std::uint64_t(INT64_MAX) ||
            (!big && (offsets.back() > UINT32_MAX || counts.back() > UINT32_MAX)))
            return nullptr;
    }

    // Every entry but those of the size and the layout, in the file's own order and bytes (their
    // values that lie elsewhere in the file are found there as before), and the strips' own.
    struct Entry
    {
        std::uint64_t tag;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Entry> entries;
    for (std::uint64_t i = 0; i < count; ++i)
    {
        const std::uint8_t* at = m_bytes + directory + std::uint64_t(countBytes) + i * std::uint64_t(entryBytes);
        const std::uint64_t tag = Uint(at, 2, little);
        if (!IsLayoutTag(tag))
            entries.push_back({tag, std::vector<std::uint8_t>(at, at + entryBytes)});
    }
    const std::uint64_t addedAt = (m_size + 7) & ~std::uint64_t(7);
    const std::uint64_t arraysAt = addedAt + std::uint64_t(countBytes) +
                                   std::uint64_t(entries.size() + 5) * std::uint64_t(entryBytes) +
                                   std::uint64_t(valueBytes);
    std::vector<std::uint8_t> arrays;
    auto add = [&](std::uint64_t tag, std::uint16_t type, const std::vector<std::uint64_t>& values) {
        const int size = type == TIFF_LONG8 ? 8 : 4;
        Entry entry{tag, std::vector<std::uint8_t>(std::size_t(entryBytes))};
        std::uint8_t* at = entry.bytes.data();
        PutUint(at, tag, 2, little);
        PutUint(at + 2, type, 2, little);
        PutUint(at + 4, values.size(), valueBytes, little);
        std::uint8_t* value = at + 4 + valueBytes;
        if (values.size() * std::size_t(size) <= std::size_t(valueBytes))
        {
            for (std::size_t i = 0; i < values.size(); ++i)
                PutUint(value + i * std::size_t(size), values[i], size, little);
        }
        else
        {
            PutUint(value, arraysAt + arrays.size(), valueBytes, little);
            for (const std::uint64_t one : values)
            {
                arrays.resize(arrays.size() + std::size_t(size));
                PutUint(arrays.data() + arrays.size() - std::size_t(size), one, size, little);
            }
        }
        entries.push_back(std::move(entry));
    };
    const std::uint16_t pointer = big ? TIFF_LONG8 : TIFF_LONG;
    add(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {width});
    add(TIFFTAG_IMAGELENGTH, TIFF_LONG, {length});
    add(TIFFTAG_STRIPOFFSETS, pointer, offsets);
    add(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {length});
    add(TIFFTAG_STRIPBYTECOUNTS, pointer, counts);
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });

    std::vector<std::uint8_t> added(std::size_t(arraysAt - addedAt) + arrays.size());
    PutUint(added.data(), entries.size(), countBytes, little);
    std::size_t at = std::size_t(countBytes);
    for (const Entry& entry : entries)
    {
        std::copy(entry.bytes.begin(), entry.bytes.end(), added.begin() + std::ptrdiff_t(at));
        at += entry.bytes.size();
    }
    at += std::size_t(valueBytes); // no next directory
    std::copy(arrays.begin(), arrays.end(), added.begin() + std::ptrdiff_t(at));
    m_added = std::move(added);
    m_addedAt = addedAt;

    // The header only, then the directory of our own.
    Handle handle = OpenWith("rh");
    if (!handle || !TIFFSetSubDirectory(handle.get(), addedAt))
        return nullptr;
    return handle;
}

} // namespace TiffFile
