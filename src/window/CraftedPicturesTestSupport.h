#pragma once
// Picture files written byte by byte for the decoding tests and benchmarks, in forms an encoder
// seldom writes: PNGs of one pixel or of 16 x 16 carrying large ancillary chunks (text compressed
// and not, chunks of our own, before their data and after it), and run-length BMPs of given runs. Only tests and benchmarks include it.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace CraftedPicturesTest
{

using Bytes = std::vector<std::uint8_t>;

inline void PutBe32(Bytes& bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(std::uint8_t(value >> shift));
}

inline void PutLe(Bytes& bytes, std::size_t at, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
}

// A chunk: its length, type, data and CRC (PNG, §5.3).
inline Bytes PngChunk(const char* type, const Bytes& data)
{
    Bytes chunk;
    chunk.reserve(data.size() + 12);
    PutBe32(chunk, std::uint32_t(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    PutBe32(chunk, std::uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 4))));
    return chunk;
}

// A zlib stream of the data, at the best compression.
inline Bytes Deflated(const Bytes& data)
{
    uLongf length = compressBound(uLong(data.size()));
    Bytes deflated(length);
    compress2(deflated.data(), &length, data.data(), uLong(data.size()), 9);
    deflated.resize(length);
    return deflated;
}

// The bytes of these chunks, all together.
inline std::size_t SizeOfChunks(const std::vector<Bytes>& chunks)
{
    std::size_t size = 0;
    for (const Bytes& chunk : chunks)
        size += chunk.size();
    return size;
}

// A PNG of one grey pixel with the chunks given between its header and its data.
inline Bytes PngOfOnePixelWith(const std::vector<Bytes>& chunks)
{
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    png.reserve(SizeOfChunks(chunks) + 256);
    const Bytes header = PngChunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
    png.insert(png.end(), header.begin(), header.end());
    for (const Bytes& chunk : chunks)
        png.insert(png.end(), chunk.begin(), chunk.end());
    for (const Bytes& chunk : {PngChunk("IDAT", Deflated({0, 0x80})), PngChunk("IEND", {})})
        png.insert(png.end(), chunk.begin(), chunk.end());
    return png;
}

// `count` compressed text chunks (zTXt, or iTXt) of 7.9 MB of one letter each, just under what
// libpng inflates of one, deflated once and repeated: a file of some 8 KB a chunk.
inline Bytes PngOfTextChunks(int count, bool international)
{
    const Bytes text = Deflated(Bytes(7900000, 'a'));
    Bytes data = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    // iTXt: compressed, deflate, no language tag or translated keyword.
    const Bytes after = international ? Bytes{1, 0, 0, 0} : Bytes{0};
    data.insert(data.end(), after.begin(), after.end());
    data.insert(data.end(), text.begin(), text.end());
    return PngOfOnePixelWith(std::vector<Bytes>(std::size_t(count), PngChunk(international ? "iTXt" : "zTXt", data)));
}

// A PNG of one pixel with a tEXt chunk of `length` bytes.
inline Bytes PngOfALongTextChunk(std::size_t length)
{
    Bytes data(length, 'a');
    std::memcpy(data.data(), "Comment", 8);
    return PngOfOnePixelWith({PngChunk("tEXt", data)});
}

// A chunk of `length` bytes of data, a keyword then one letter (a tEXt chunk's form; any other type
// carries the same bytes).
inline Bytes LongPngChunk(const char* type, std::size_t length)
{
    Bytes data(length, 'a');
    std::memcpy(data.data(), "Comment", std::min<std::size_t>(length, 8));
    return PngChunk(type, data);
}

// A PNG of 16 x 16 RGB pixels (gradients) with the chunks given before its data and after it.
inline Bytes Png16x16With(const std::vector<Bytes>& before, const std::vector<Bytes>& after)
{
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    png.reserve(SizeOfChunks(before) + SizeOfChunks(after) + 1024);
    Bytes rows;
    for (int y = 0; y < 16; ++y)
    {
        rows.push_back(0); // no filter
        for (int x = 0; x < 16; ++x)
            rows.insert(rows.end(), {std::uint8_t(x * 16), std::uint8_t(y * 16), std::uint8_t(x * y)});
    }
    auto add = [&png](const Bytes& chunk) { png.insert(png.end(), chunk.begin(), chunk.end()); };
    add(PngChunk("IHDR", {0, 0, 0, 16, 0, 0, 0, 16, 8, 2, 0, 0, 0}));
    for (const Bytes& chunk : before)
        add(chunk);
    add(PngChunk("IDAT", Deflated(rows)));
    for (const Bytes& chunk : after)
        add(chunk);
    add(PngChunk("IEND", {}));
    return png;
}

// A run-length BMP of 8 bits (RLE8), bottom-up, of these runs, after a palette of 256 colours.
inline Bytes RunLengthBmp(std::int32_t width, std::int32_t height, const Bytes& runs)
{
    Bytes bmp(14 + 40 + 1024);
    bmp[0] = 'B';
    bmp[1] = 'M';
    PutLe(bmp, 10, std::uint32_t(bmp.size()), 4);
    PutLe(bmp, 14, 40, 4);
    PutLe(bmp, 18, std::uint32_t(width), 4);
    PutLe(bmp, 22, std::uint32_t(height), 4);
    PutLe(bmp, 26, 1, 2);
    PutLe(bmp, 28, 8, 2);
    PutLe(bmp, 30, 1, 4);
    for (std::size_t i = 0; i < 256; ++i)
        PutLe(bmp, 54 + 4 * i, std::uint32_t(i * 0x010203), 4);
    bmp.insert(bmp.end(), runs.begin(), runs.end());
    return bmp;
}

// Rows of runs of 255 pixels across the whole width, each ended by an end of line.
inline Bytes RowsOfRuns(std::int32_t width, std::int32_t height)
{
    Bytes runs;
    for (std::int32_t y = 0; y < height; ++y)
    {
        for (std::int32_t x = 0; x < width; x += 255)
            runs.insert(runs.end(), {std::uint8_t(std::min(255, width - x)), std::uint8_t(y)});
        runs.insert(runs.end(), {0, 0});
    }
    return runs;
}

} // namespace CraftedPicturesTest
