#pragma once
// GIF files for the decoding tests, written two ways: by giflib's encoder (frames of any form,
// compressed as encoders compress), and by a writer of our own whose LZW data is each pixel's own
// code, so that a test can end the data where it likes (an end code in the middle of a row, data
// sub-blocks that stop early, a code the table does not hold) or give a minimum code size that
// GIF89a does not allow. Only tests include it.

#include <gif_lib.h>

#include <cstdint>
#include <vector>

namespace GifFilesTest
{

using Bytes = std::vector<std::uint8_t>;

struct GifFrameSpec
{
    int left = 0, top = 0, width = 0, height = 0;
    bool interlace = false;
    int localColours = 0; // 0: the global table
    int transparent = -1;
    int seed = 0;
};

inline int WriteToBytes(GifFileType* gif, const GifByteType* data, int length)
{
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

inline ColorMapObject* ColourMap(int colours, int seed)
{
    ColorMapObject* map = GifMakeMapObject(colours, nullptr);
    for (int i = 0; i < colours; ++i)
        map->Colors[i] = GifColorType{GifByteType(i * 7 + seed), GifByteType(255 - i), GifByteType(i * 13 + seed * 3)};
    return map;
}

// The pixel index of a frame's pixel, below `colours`.
inline int FrameIndex(int x, int y, int seed, int colours)
{
    return (x * 3 + y * 5 + seed + (x * y) / 7) % colours;
}

// A GIF by giflib's encoder: a screen, a global table of 256 colours or none, and its frames.
inline Bytes MakeGif(int screenWidth, int screenHeight, bool globalTable, const std::vector<GifFrameSpec>& frames)
{
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteToBytes, &error);
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = globalTable ? ColourMap(256, 0) : nullptr;
    EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, 0, global);
    for (const GifFrameSpec& frame : frames)
    {
        if (frame.transparent >= 0)
        {
            const GifByteType control[4] = {0x01, 0, 0, GifByteType(frame.transparent)};
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
        }
        ColorMapObject* local = frame.localColours ? ColourMap(frame.localColours, frame.seed + 1) : nullptr;
        EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlace, local);
        const int colours = frame.localColours ? frame.localColours : 256;
        std::vector<GifPixelType> line(std::size_t(frame.width));
        for (int y = 0; y < frame.height; ++y)
        {
            for (int x = 0; x < frame.width; ++x)
                line[std::size_t(x)] = GifPixelType(FrameIndex(x, y, frame.seed, colours));
            EGifPutLine(gif, line.data(), frame.width);
        }
        if (local)
            GifFreeMapObject(local);
    }
    EGifCloseFile(gif, &error);
    if (global)
        GifFreeMapObject(global);
    return out;
}

// A large GIF of noise-like pixels, giflib's work for every one of them.
inline Bytes LargeGif(int width, int height, int screenWidth = 0, int screenHeight = 0)
{
    return MakeGif(screenWidth ? screenWidth : width, screenHeight ? screenHeight : height, true,
                   {GifFrameSpec{0, 0, width, height, false, 0, -1, 3}});
}

struct GifForm
{
    const char* form;
    Bytes file;
};

// Whole GIF files by giflib of every frame form: transparency, interlacing, the frame's own colour
// table, frames partly or wholly off their screen or larger than it, frames after the first.
inline std::vector<GifForm> WholeGifForms()
{
    return {
        {"one frame", MakeGif(64, 48, true, {{0, 0, 64, 48}})},
        {"transparent index", MakeGif(40, 30, true, {{0, 0, 40, 30, false, 0, 17}})},
        {"interlaced", MakeGif(37, 29, true, {{0, 0, 37, 29, true}})},
        {"own colour table", MakeGif(33, 21, true, {{0, 0, 33, 21, false, 16, -1, 5}})},
        {"own table, none global", MakeGif(33, 21, false, {{0, 0, 33, 21, false, 8, 3, 2}})},
        {"frame partly off the screen", MakeGif(40, 30, true, {{20, 10, 40, 40, true, 0, 2}})},
        {"frame larger than the screen", MakeGif(16, 12, true, {{0, 0, 50, 40}})},
        {"frame off the screen", MakeGif(16, 12, true, {{30, 20, 10, 10}})},
        {"1 x 1 screen over a large frame", MakeGif(1, 1, true, {{0, 0, 300, 200}})},
        {"two frames", MakeGif(30, 20, true, {{0, 0, 30, 20, false, 0, 4}, {5, 5, 10, 10, false, 4, -1, 9}})},
    };
}

// A GIF of one frame whose LZW data we write ourselves.
struct CodedGif
{
    int screenWidth = 0, screenHeight = 0;
    int globalColours = 256; // a power of two from 2 to 256; 0: none
    int left = 0, top = 0, width = 0, height = 0;
    bool interlace = false;
    int localColours = 0; // a power of two from 2 to 256; 0: none
    int transparent = -1; // a graphic control extension's index
    int minimumCodeSize = 8;
    int seed = 0;
    // Where the data ends, in pixels given: -1 at the frame's last pixel.
    long pixels = -1;
    enum class Ending
    {
        EndCode,   // an end code
        NoEndCode, // the data sub-blocks end without one
        BadCode,   // a clear code, the next pixel's, a code the table does not hold, then the pixels
                   // after them and an end code
    } ending = Ending::EndCode;
    int extraCodes = 0; // literal codes after the last pixel, before the end code
};

// The bits of a table of `colours` (2 to 256): the exponent of its size field.
inline int TableBits(int colours)
{
    int bits = 0;
    while ((2 << bits) < colours)
        ++bits;
    return bits;
}

inline void PutTable(Bytes& out, int colours, int seed)
{
    for (int i = 0; i < colours; ++i)
    {
        out.push_back(std::uint8_t(i * 7 + seed));
        out.push_back(std::uint8_t(255 - i));
        out.push_back(std::uint8_t(i * 13 + seed * 3));
    }
}

inline void PutLe16(Bytes& out, int value)
{
    out.push_back(std::uint8_t(value));
    out.push_back(std::uint8_t(value >> 8));
}

// Each pixel a literal code (its index, which for code sizes above 8 may exceed 255), the table
// cleared before a code would need a wider code: the data's code width stays the first size.
inline Bytes WriteCodedGif(const CodedGif& spec)
{
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    PutLe16(out, spec.screenWidth);
    PutLe16(out, spec.screenHeight);
    out.push_back(spec.globalColours ? std::uint8_t(0x80 | 0x70 | TableBits(spec.globalColours)) : 0);
    out.push_back(0);
    out.push_back(0);
    if (spec.globalColours)
        PutTable(out, spec.globalColours, 0);
    if (spec.transparent >= 0)
        out.insert(out.end(), {0x21, 0xF9, 4, 0x01, 0, 0, std::uint8_t(spec.transparent), 0});
    out.push_back(0x2C);
    PutLe16(out, spec.left);
    PutLe16(out, spec.top);
    PutLe16(out, spec.width);
    PutLe16(out, spec.height);
    out.push_back(
        std::uint8_t((spec.interlace ? 0x40 : 0) | (spec.localColours ? 0x80 | TableBits(spec.localColours) : 0)));
    if (spec.localColours)
        PutTable(out, spec.localColours, spec.seed + 1);
    out.push_back(std::uint8_t(spec.minimumCodeSize));

    const int width = spec.minimumCodeSize + 1, clear = 1 << spec.minimumCodeSize, end = clear + 1;
    const int literals = 1 << spec.minimumCodeSize;
    // Literal codes a clear code may be followed by before the width would grow.
    const int perClear = std::max(1, (1 << spec.minimumCodeSize) - 2);
    Bytes data;
    std::uint32_t accumulator = 0;
    int bits = 0;
    auto code = [&](int value) {
        accumulator |= std::uint32_t(value) << bits;
        bits += width;
        while (bits >= 8)
        {
            data.push_back(std::uint8_t(accumulator));
            accumulator >>= 8;
            bits -= 8;
        }
    };
    const long total = long(spec.width) * spec.height;
    const long given = spec.pixels < 0 ? total : spec.pixels;
    int sinceClear = perClear;
    auto literal = [&](int value) {
        if (sinceClear == perClear)
        {
            code(clear);
            sinceClear = 0;
        }
        code(value);
        ++sinceClear;
    };
    const int colours = spec.localColours ? spec.localColours : std::max(spec.globalColours, 2);
    auto index = [&](long i) {
        const int x = int(i % spec.width), y = int(i / spec.width);
        // Beyond 8 bits the literals reach past 255, which the decoder draws by their low eight.
        return spec.minimumCodeSize > 8 ? (FrameIndex(x, y, spec.seed, colours) + 256 * (x % 3)) % literals
                                        : FrameIndex(x, y, spec.seed, colours) % literals;
    };
    for (long i = 0; i < given; ++i)
        literal(index(i));
    if (spec.ending == CodedGif::Ending::BadCode)
    {
        // After a clear and one literal the table holds the literals, the two special codes and
        // one more: the code three above the end code is not there yet.
        code(clear);
        code(index(given));
        code(end + 3);
        sinceClear = perClear;
        for (long i = given; i < total; ++i)
            literal(1);
    }
    for (int i = 0; i < spec.extraCodes; ++i)
        literal(2);
    if (spec.ending != CodedGif::Ending::NoEndCode)
        code(end);
    if (bits > 0)
        data.push_back(std::uint8_t(accumulator));
    for (std::size_t at = 0; at < data.size(); at += 255)
    {
        const std::size_t length = std::min<std::size_t>(255, data.size() - at);
        out.push_back(std::uint8_t(length));
        out.insert(out.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + length));
    }
    out.push_back(0);
    out.push_back(0x3B);
    return out;
}

// The bytes up to the end of the first frame's data (where the decoder read to before it was
// bounded, when it gave the loader those bytes and the trailer), or 0 where the file has none.
inline std::size_t FirstFrameEnd(const Bytes& file)
{
    if (file.size() < 13)
        return 0;
    std::size_t at = 13;
    if (file[10] & 0x80)
        at += 3u << ((file[10] & 7) + 1);
    auto skipBlocks = [&] {
        while (at < file.size() && file[at] != 0)
            at += 1 + file[at];
        ++at;
        return at <= file.size();
    };
    while (at < file.size())
    {
        if (file[at] == 0x21)
        {
            at += 2;
            if (!skipBlocks())
                return 0;
            continue;
        }
        if (file[at] != 0x2C || at + 10 > file.size())
            return 0;
        const std::uint8_t flags = file[at + 9];
        at += 10;
        if (flags & 0x80)
            at += 3u << ((flags & 7) + 1);
        at += 1;
        return skipBlocks() ? at : 0;
    }
    return 0;
}

} // namespace GifFilesTest
