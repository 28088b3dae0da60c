#pragma once
// TIFF files written entry by entry, for the decoding tests: a little-endian file of one
// directory whose entries have the types and counts a test gives them (forms libtiff's writer never
// makes: a size given twice, a BYTE where SHORT is usual, the old JPEG compression around a JPEG
// stream), with blocks of data after the directory that entries may point at; and deflated data
// of zeros of any size, made in milliseconds; TIFFs of the old JPEG compression around a JPEG
// stream of libjpeg's writing, and of deflated tiles of zeros. Only tests and benchmarks include it.

#include <tiffio.h>
#include <zlib.h>

// libjpeg's header wants the standard library's FILE first.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace TiffFilesTest
{

using Bytes = std::vector<std::uint8_t>;

enum : std::uint16_t
{
    kByte = 1,
    kShort = 3,
    kLong = 4,
};

struct Entry
{
    std::uint16_t tag = 0, type = kShort;
    std::vector<std::uint32_t> values;
    int block = -1;   // the values are the offsets of these blocks, one after another from this one
    Bytes bytes = {}; // of an entry of bytes, its values as they stand (in place of `values`)
};

inline void PutLe(Bytes& bytes, std::size_t at, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
}

// The entries in the order given (libtiff reads them in any order), the blocks after the
// directory and the values that did not fit in their entries. Values of any TIFF type: a RATIONAL
// the value over 1, a FLOAT or DOUBLE the value, an integer its low bytes.
inline Bytes TiffOfEntries(const std::vector<Entry>& entries, const std::vector<Bytes>& blocks)
{
    // libtiff's width of a value of the type (a byte for a type it does not know).
    auto typeSize = [](std::uint16_t type) { return std::max(TIFFDataWidth(TIFFDataType(type)), 1); };
    auto count = [](const Entry& entry) { return entry.bytes.empty() ? entry.values.size() : entry.bytes.size(); };
    const std::size_t directory = 8, afterDirectory = directory + 2 + 12 * entries.size() + 4;
    std::size_t extraSize = 0;
    for (const Entry& entry : entries)
    {
        const std::size_t size = std::size_t(typeSize(entry.type)) * count(entry);
        if (size > 4)
            extraSize += (size + 1) / 2 * 2;
    }
    std::vector<std::size_t> blockAt;
    std::size_t at = afterDirectory + extraSize;
    for (const Bytes& block : blocks)
    {
        blockAt.push_back(at);
        at += block.size();
    }
    Bytes bytes(at);
    bytes[0] = bytes[1] = 'I';
    PutLe(bytes, 2, 42, 2);
    PutLe(bytes, 4, directory, 4);
    PutLe(bytes, directory, std::uint32_t(entries.size()), 2);
    std::size_t extra = afterDirectory;
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        const Entry& entry = entries[i];
        std::vector<std::uint32_t> offsets;
        if (entry.block >= 0)
            for (std::size_t k = 0; k < entry.values.size(); ++k)
                offsets.push_back(std::uint32_t(blockAt[std::size_t(entry.block) + k]));
        const std::vector<std::uint32_t>& values = entry.block >= 0 ? offsets : entry.values;
        const int size = typeSize(entry.type);
        const std::size_t at = directory + 2 + 12 * i;
        PutLe(bytes, at, entry.tag, 2);
        PutLe(bytes, at + 2, entry.type, 2);
        const std::size_t valueCount = count(entry);
        PutLe(bytes, at + 4, std::uint32_t(valueCount), 4);
        std::size_t valueAt = at + 8;
        if (std::size_t(size) * valueCount > 4)
        {
            PutLe(bytes, at + 8, std::uint32_t(extra), 4);
            valueAt = extra;
            extra += (std::size_t(size) * valueCount + 1) / 2 * 2;
        }
        if (!entry.bytes.empty())
        {
            std::memcpy(bytes.data() + valueAt, entry.bytes.data(), entry.bytes.size());
            continue;
        }
        // Through a pointer: tests are compiled unoptimised, and some give tens of millions of
        // values.
        std::uint8_t* out = bytes.data() + valueAt;
        if (entry.type == TIFF_RATIONAL || entry.type == TIFF_SRATIONAL || entry.type == TIFF_FLOAT ||
            entry.type == TIFF_DOUBLE)
        {
            // A fraction of the value over 1, or the value as a number of that width.
            for (const std::uint32_t value : values)
            {
                const double asDouble = value;
                const float asFloat = float(value);
                std::uint64_t stored = std::uint64_t(1) << 32 | value;
                if (entry.type == TIFF_FLOAT)
                    std::memcpy(&stored, &asFloat, sizeof asFloat);
                else if (entry.type == TIFF_DOUBLE)
                    std::memcpy(&stored, &asDouble, sizeof asDouble);
                for (int b = 0; b < size; ++b)
                    *out++ = std::uint8_t(stored >> (8 * b));
            }
            continue;
        }
        for (const std::uint32_t value : values)
            for (int b = 0; b < size; ++b)
                *out++ = std::uint8_t(std::uint64_t(value) >> (8 * b));
    }
    for (std::size_t i = 0; i < blocks.size(); ++i)
        std::memcpy(bytes.data() + blockAt[i], blocks[i].data(), blocks[i].size());
    return bytes;
}

// A zlib stream of `size` zero bytes: a mebibyte of zeros deflated once and flushed whole, so that
// it stands alone (RFC 1951 §3.2.3), repeated, then the rest deflated on its own; and the stream's
// Adler-32 (RFC 1950 §2.2), which for zeros is 1 and the count modulo 65521.
inline Bytes DeflatedZeros(std::uint64_t size)
{
    constexpr std::size_t kChunk = std::size_t(1) << 20;
    const Bytes zeros(kChunk);
    auto deflated = [&](std::size_t count, int flush) {
        Bytes out(compressBound(uLong(count)) + 64);
        z_stream stream{};
        deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        stream.next_in = const_cast<Bytef*>(zeros.data());
        stream.avail_in = uInt(count);
        stream.next_out = out.data();
        stream.avail_out = uInt(out.size());
        deflate(&stream, flush);
        out.resize(out.size() - stream.avail_out);
        deflateEnd(&stream);
        return out;
    };
    const Bytes block = deflated(kChunk, Z_FULL_FLUSH), end = deflated(std::size_t(size % kChunk), Z_FINISH);
    Bytes data = {0x78, 0xDA}; // deflate, a 32 KiB window, the best compression
    for (std::uint64_t i = 0; i < size / kChunk; ++i)
        data.insert(data.end(), block.begin(), block.end());
    data.insert(data.end(), end.begin(), end.end());
    const std::uint32_t adler = std::uint32_t(size % 65521) << 16 | 1;
    for (int shift = 24; shift >= 0; shift -= 8)
        data.push_back(std::uint8_t(adler >> shift));
    return data;
}

// The entries of a TIFF of the old JPEG compression: YCbCr in 2 x 2 blocks, one strip of
// `stripBytes` in the first block given to TiffOfEntries.
inline std::vector<Entry> OldJpegEntries(std::uint32_t width, std::uint32_t height, std::uint32_t stripBytes)
{
    return {{256, kLong, {width}},
            {257, kLong, {height}},
            {258, kShort, {8, 8, 8}},
            {259, kShort, {COMPRESSION_OJPEG}},
            {262, kShort, {PHOTOMETRIC_YCBCR}},
            {273, kLong, {0}, 0},
            {277, kShort, {3}},
            {278, kLong, {height}},
            {279, kLong, {stripBytes}},
            {530, kShort, {2, 2}}};
}

// A TIFF of the old JPEG compression: the JPEG stream whole in its one strip.
inline Bytes TiffOfOldJpeg(const Bytes& jpeg, std::uint32_t width, std::uint32_t height)
{
    return TiffOfEntries(OldJpegEntries(width, height, std::uint32_t(jpeg.size())), {jpeg});
}

// What JpegOfRows writes: a whole stream, one without its tables (an abbreviated stream, which
// decodes with tables read before it), or the tables alone.
enum class JpegPart
{
    Whole,
    WithoutTables,
    TablesOnly,
};

// A baseline JPEG (4:2:0) of RGB rows, or of grey rows where `components` is 1, by libjpeg.
inline Bytes JpegOfRows(const std::vector<std::uint8_t>& rows, int width, int height, int quality,
                        JpegPart part = JpegPart::Whole, int components = 3)
{
    jpeg_compress_struct compress{};
    jpeg_error_mgr errors{};
    compress.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compress);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&compress, &buffer, &size);
    compress.image_width = JDIMENSION(width);
    compress.image_height = JDIMENSION(height);
    compress.input_components = components;
    compress.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&compress);
    jpeg_set_quality(&compress, quality, TRUE);
    if (part == JpegPart::TablesOnly)
        jpeg_write_tables(&compress);
    else
    {
        if (part == JpegPart::WithoutTables)
            jpeg_suppress_tables(&compress, TRUE);
        jpeg_start_compress(&compress, part == JpegPart::Whole);
        while (compress.next_scanline < compress.image_height)
        {
            JSAMPROW row = const_cast<JSAMPROW>(
                &rows[std::size_t(compress.next_scanline) * std::size_t(width) * std::size_t(components)]);
            jpeg_write_scanlines(&compress, &row, 1);
        }
        jpeg_finish_compress(&compress);
    }
    jpeg_destroy_compress(&compress);
    Bytes jpeg(buffer, buffer + size);
    std::free(buffer);
    return jpeg;
}

// A TIFF of the JPEG compression whose strips of `stripRows` rows are the JPEG streams given (of
// any scans), YCbCr of the streams' sampling (1 x 1 or 2 x 2), or grey where `sampling` is 0.
inline Bytes TiffOfJpegStrips(const std::vector<Bytes>& strips, std::uint32_t width, std::uint32_t height,
                              std::uint32_t stripRows, std::uint32_t sampling, const Bytes& tables = {})
{
    std::vector<std::uint32_t> counts;
    for (const Bytes& strip : strips)
        counts.push_back(std::uint32_t(strip.size()));
    std::vector<Entry> entries = {
        {256, kLong, {width}},
        {257, kLong, {height}},
        {258, kShort, sampling ? std::vector<std::uint32_t>{8, 8, 8} : std::vector<std::uint32_t>{8}},
        {259, kShort, {COMPRESSION_JPEG}},
        {262, kShort, {std::uint32_t(sampling ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK)}},
        {273, kLong, std::vector<std::uint32_t>(strips.size()), 0},
        {277, kShort, {sampling ? 3u : 1u}},
        {278, kLong, {stripRows}},
        {279, kLong, counts}};
    if (!tables.empty())
        entries.push_back({347, kByte, {}, -1, tables});
    if (sampling)
        entries.push_back({530, kShort, {sampling, sampling}});
    return TiffOfEntries(entries, strips);
}

// The same, of one strip.
inline Bytes TiffOfJpegStrip(const Bytes& jpeg, std::uint32_t width, std::uint32_t height, std::uint32_t sampling)
{
    return TiffOfJpegStrips({jpeg}, width, height, height, sampling);
}

// A 16 x 16 TIFF of a JPEG strip whose tables (the JPEGTables entry, which its decode reads) are
// of about `bytes` bytes: comment segments before them.
inline Bytes TiffOfJpegStripWithLargeTables(std::size_t bytes)
{
    const std::vector<std::uint8_t> rows(16 * 16 * 3, 0x80);
    Bytes tables = JpegOfRows(rows, 16, 16, 90, JpegPart::TablesOnly);
    Bytes comments;
    for (std::size_t i = 0; i < bytes / 0x10001; ++i)
    {
        comments.insert(comments.end(), {0xFF, 0xFE, 0xFF, 0xFF});
        comments.resize(comments.size() + 0xFFFD, 'c');
    }
    tables.insert(tables.begin() + 2, comments.begin(), comments.end());
    return TiffOfJpegStrips({JpegOfRows(rows, 16, 16, 90, JpegPart::WithoutTables)}, 16, 16, 16, 2, tables);
}

// A TIFF of the JPEG compression, YCbCr 2 x 2, of tiles side by side in one row, each tile's stream
// given (whole or abbreviated), and the JPEGTables entry where `tables` is not empty.
inline Bytes TiffOfJpegTiles(const std::vector<Bytes>& tiles, std::uint32_t tileWidth, std::uint32_t tileLength,
                             std::uint32_t width, const Bytes& tables)
{
    std::vector<std::uint32_t> counts;
    for (const Bytes& tile : tiles)
        counts.push_back(std::uint32_t(tile.size()));
    std::vector<Entry> entries = {{256, kLong, {width}},
                                  {257, kLong, {tileLength}},
                                  {258, kShort, {8, 8, 8}},
                                  {259, kShort, {COMPRESSION_JPEG}},
                                  {262, kShort, {PHOTOMETRIC_YCBCR}},
                                  {277, kShort, {3}},
                                  {322, kLong, {tileWidth}},
                                  {323, kLong, {tileLength}},
                                  {324, kLong, std::vector<std::uint32_t>(tiles.size()), 0},
                                  {325, kLong, counts}};
    if (!tables.empty())
        entries.push_back({347, kByte, {}, -1, tables});
    entries.push_back({530, kShort, {2, 2}});
    return TiffOfEntries(entries, tiles);
}

// A 16-bit RGBA TIFF of width x height in deflated tiles of tileWidth x tileLength, each one tile of
// zeros (its bytes padded to `storedBytes` where more: libtiff reads what follows the stream with
// it, and never decodes it).
inline Bytes TiffOfZeroTiles(std::uint32_t width, std::uint32_t height, std::uint32_t tileWidth,
                             std::uint32_t tileLength, std::size_t storedBytes = 0)
{
    Bytes tile = DeflatedZeros(std::uint64_t(tileWidth) * tileLength * 8);
    tile.resize(std::max(tile.size(), storedBytes));
    const std::uint32_t tiles = ((width + tileWidth - 1) / tileWidth) * ((height + tileLength - 1) / tileLength);
    return TiffOfEntries({{256, kLong, {width}},
                          {257, kLong, {height}},
                          {258, kShort, {16, 16, 16, 16}},
                          {259, kShort, {COMPRESSION_ADOBE_DEFLATE}},
                          {262, kShort, {PHOTOMETRIC_RGB}},
                          {277, kShort, {4}},
                          {322, kLong, {tileWidth}},
                          {323, kLong, {tileLength}},
                          {324, kLong, std::vector<std::uint32_t>(tiles), 0},
                          {325, kLong, std::vector<std::uint32_t>(tiles, std::uint32_t(tile.size()))},
                          {338, kShort, {EXTRASAMPLE_UNASSALPHA}}},
                         std::vector<Bytes>(tiles, tile));
}

// Every value of the first entry of `tag` in a file of TiffOfEntries (its values LONGs) set to
// `value`: pieces that all point at one block, say.
inline void SetEveryValue(Bytes& file, std::uint16_t tag, std::uint32_t value)
{
    auto le = [&file](std::size_t at, int size) {
        std::uint32_t read = 0;
        for (int i = 0; i < size; ++i)
            read |= std::uint32_t(file[at + std::size_t(i)]) << (8 * i);
        return read;
    };
    const std::size_t entries = le(8, 2);
    for (std::size_t i = 0; i < entries; ++i)
    {
        const std::size_t at = 8 + 2 + 12 * i;
        if (le(at, 2) != tag)
            continue;
        const std::size_t count = le(at + 4, 4);
        std::uint8_t* out = file.data() + (count > 1 ? le(at + 8, 4) : at + 8);
        for (std::size_t k = 0; k < count; ++k, out += 4)
            for (int b = 0; b < 4; ++b)
                out[b] = std::uint8_t(value >> (8 * b));
        return;
    }
}

// A TIFF of the JPEG compression, grey, of `across` x `down` tiles of 16 x 16 whose streams are all
// one stream at one place in the file: `stream`.
inline Bytes TiffOfOneStreamForEveryTile(std::uint32_t across, std::uint32_t down, const Bytes& stream)
{
    const std::uint32_t tiles = across * down;
    Bytes file = TiffOfEntries({{256, kLong, {16 * across}},
                                {257, kLong, {16 * down}},
                                {258, kShort, {8}},
                                {259, kShort, {COMPRESSION_JPEG}},
                                {262, kShort, {PHOTOMETRIC_MINISBLACK}},
                                {277, kShort, {1}},
                                {322, kLong, {16}},
                                {323, kLong, {16}},
                                {324, kLong, std::vector<std::uint32_t>(tiles)},
                                {325, kLong, std::vector<std::uint32_t>(tiles, std::uint32_t(stream.size()))}},
                               {stream});
    SetEveryValue(file, 324, std::uint32_t(file.size() - stream.size()));
    return file;
}

// A start-of-image marker, then stuffed zero bytes (0xFF 0x00) up to a mebibyte in all: no marker
// of any segment, which a reader of the stream's segments goes through two bytes at a time, and
// libjpeg too before it fails.
inline Bytes StuffedJpegStream()
{
    Bytes stream = {0xFF, 0xD8};
    stream.reserve(std::size_t(1) << 20);
    while (stream.size() < (std::size_t(1) << 20))
        stream.insert(stream.end(), {0xFF, 0x00});
    return stream;
}

// RGBA of 8192 x 8192 in separate planes of 16 x 16 tiles, 1 048 576 of them, every tile's bytes one
// deflated tile of zeros, or one JPEG stream of a grey tile.
inline Bytes TiffOfAMillionTiles(int compression)
{
    constexpr std::uint32_t kTiles = 4 * 512 * 512;
    const Bytes tile = compression == COMPRESSION_JPEG
                           ? JpegOfRows(std::vector<std::uint8_t>(16 * 16, 0x80), 16, 16, 90, JpegPart::Whole, 1)
                           : DeflatedZeros(16 * 16);
    Bytes file = TiffOfEntries({{256, kShort, {8192}},
                                {257, kShort, {8192}},
                                {258, kShort, {8, 8, 8, 8}},
                                {259, kShort, {std::uint32_t(compression)}},
                                {262, kShort, {PHOTOMETRIC_RGB}},
                                {277, kShort, {4}},
                                {284, kShort, {PLANARCONFIG_SEPARATE}},
                                {322, kShort, {16}},
                                {323, kShort, {16}},
                                {324, kLong, std::vector<std::uint32_t>(kTiles)},
                                {325, kLong, std::vector<std::uint32_t>(kTiles, std::uint32_t(tile.size()))},
                                {338, kShort, {EXTRASAMPLE_UNASSALPHA}}},
                               {tile});
    SetEveryValue(file, 324, std::uint32_t(file.size() - tile.size()));
    return file;
}

// libtiff on a file in memory, opened as its own tools open one; what it says of the file is
// counted, not printed.
class LibtiffOnBytes
{
public:
    explicit LibtiffOnBytes(const Bytes& file) : m_file(file)
    {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, Said, this);
        TIFFOpenOptionsSetWarningHandlerExtR(options, Said, this);
        m_tiff = TIFFClientOpenExt("file", "r", this, Read, Write, Seek, Close, Size, Map, Unmap, options);
        TIFFOpenOptionsFree(options);
    }
    ~LibtiffOnBytes()
    {
        if (m_tiff)
            TIFFClose(m_tiff);
    }
    LibtiffOnBytes(const LibtiffOnBytes&) = delete;
    LibtiffOnBytes& operator=(const LibtiffOnBytes&) = delete;

    TIFF* Tiff() const { return m_tiff; }
    int Messages() const { return m_messages; }
    // The bytes libtiff read of the file so far.
    std::uint64_t BytesRead() const { return m_read; }

    // The tags of the custom values the directory holds.
    std::set<std::uint16_t> CustomValues() const
    {
        std::set<std::uint16_t> tags;
        for (int i = 0; i < TIFFGetTagListCount(m_tiff); ++i)
            tags.insert(std::uint16_t(TIFFGetTagListEntry(m_tiff, i)));
        return tags;
    }

private:
    const Bytes& m_file;
    std::uint64_t m_at = 0, m_read = 0;
    int m_messages = 0;
    TIFF* m_tiff = nullptr;

    static int Said(TIFF*, void* user, const char*, const char*, va_list)
    {
        ++static_cast<LibtiffOnBytes*>(user)->m_messages;
        return 1;
    }
    static tsize_t Read(thandle_t handle, tdata_t buffer, tsize_t size)
    {
        LibtiffOnBytes& opened = *static_cast<LibtiffOnBytes*>(handle);
        if (size < 0 || opened.m_at + std::uint64_t(size) > opened.m_file.size())
            return 0;
        std::memcpy(buffer, opened.m_file.data() + opened.m_at, std::size_t(size));
        opened.m_at += std::uint64_t(size);
        opened.m_read += std::uint64_t(size);
        return size;
    }
    static tsize_t Write(thandle_t, tdata_t, tsize_t) { return -1; }
    static toff_t Seek(thandle_t handle, toff_t offset, int whence)
    {
        LibtiffOnBytes& opened = *static_cast<LibtiffOnBytes*>(handle);
        const std::uint64_t to = whence == SEEK_SET   ? offset
                                 : whence == SEEK_CUR ? opened.m_at + offset
                                                      : opened.m_file.size() + offset;
        if (to > opened.m_file.size())
            return toff_t(-1);
        return opened.m_at = to;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t handle) { return static_cast<LibtiffOnBytes*>(handle)->m_file.size(); }
    static int Map(thandle_t, tdata_t*, toff_t*) { return 0; }
    static void Unmap(thandle_t, tdata_t, toff_t) {}
};

} // namespace TiffFilesTest
