// PNG files are decoded by libpng with the decoding library's loader's settings: every form gives,
// bit for bit, what the loader gave (its picture, whether it decoded at all, whether it was whole,
// whether it had alpha), the loader fed the file in pieces as the decoder fed it before. Files are
// written here by libpng's writer, with chunks of our own, whole, cut short and damaged.

#include "window/DecodeFormsTestSupport.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace DecodeFormsTest
{

// PNG files by libpng's writer, with chunks of our own after the header chunk.
struct PngForm
{
    const char* name;
    int width = 61, height = 43;
    int colourType = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool interlaced = false;
    bool transparency = false; // a tRNS chunk that pixels of the picture match
    int paletteColours = 0;    // 0: as many as the depth allows
    bool flat = false;         // one colour: the picture compresses to almost nothing
    std::vector<std::pair<std::string, Bytes>> chunks = {};
    std::vector<std::pair<std::string, Bytes>> chunksAfterData = {}; // before IEND
};

Bytes Chunk(const std::string& type, const Bytes& data)
{
    Bytes chunk;
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(std::uint8_t(data.size() >> shift));
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uLong crc = crc32(0, chunk.data() + 4, uInt(chunk.size() - 4));
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(std::uint8_t(crc >> shift));
    return chunk;
}

Bytes EncodePng(const PngForm& form)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes out;
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            Bytes* bytes = static_cast<Bytes*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(form.width), png_uint_32(form.height), form.depth, form.colourType,
                 form.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    const int channels = form.colourType == PNG_COLOR_TYPE_GRAY         ? 1
                         : form.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                         : form.colourType == PNG_COLOR_TYPE_RGB        ? 3
                         : form.colourType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                                        : 1;
    const bool palette = form.colourType == PNG_COLOR_TYPE_PALETTE;
    const int range =
        palette ? (form.paletteColours ? form.paletteColours : 1 << form.depth) : 1 << std::min(form.depth, 8);
    // A sample: pixels along diagonals share their colour, so a tRNS colour matches many of them.
    auto value = [&](int x, int y, int c) {
        return form.flat ? (palette ? range - 1 : range / 3) : (x * 3 + y * 5 + c * 11 + (x * y) / 9) % range;
    };
    if (palette)
    {
        std::vector<png_color> colours(static_cast<std::size_t>(range));
        for (int i = 0; i < range; ++i)
            colours[std::size_t(i)] = png_color{png_byte(i * 7), png_byte(255 - i * 3), png_byte(i * 13 + 5)};
        png_set_PLTE(png, info, colours.data(), range);
    }
    std::vector<png_byte> alphas(static_cast<std::size_t>(range));
    png_color_16 colour{};
    if (form.transparency)
    {
        for (int i = 0; i < range; ++i)
            alphas[std::size_t(i)] = png_byte(i * 37);
        const int scale = form.depth == 16 ? 257 : 1;
        colour.gray = png_uint_16(value(0, 0, 0) * scale);
        colour.red = png_uint_16(value(0, 0, 0) * scale);
        colour.green = png_uint_16(value(0, 0, 1) * scale);
        colour.blue = png_uint_16(value(0, 0, 2) * scale);
        png_set_tRNS(png, info, alphas.data(), palette ? std::min(range, 100) : 0, &colour);
    }
    png_write_info(png, info);
    const std::size_t rowBytes = (std::size_t(form.width) * channels * form.depth + 7) / 8;
    std::vector<png_byte> image(rowBytes * std::size_t(form.height));
    for (int y = 0; y < form.height; ++y)
    {
        png_byte* row = &image[std::size_t(y) * rowBytes];
        for (int x = 0; x < form.width; ++x)
            for (int c = 0; c < channels; ++c)
            {
                const int v = value(x, y, c), at = x * channels + c;
                if (form.depth == 16)
                {
                    // The low byte varies too: the loader keeps the high one.
                    row[2 * at] = png_byte(v);
                    row[2 * at + 1] = png_byte(x * 7 + y);
                }
                else if (form.depth == 8)
                    row[at] = png_byte(v);
                else
                {
                    const int bit = at * form.depth;
                    row[bit / 8] |= png_byte(v << (8 - form.depth - bit % 8));
                }
            }
    }
    std::vector<png_bytep> rows(std::size_t(form.height));
    for (int y = 0; y < form.height; ++y)
        rows[std::size_t(y)] = &image[std::size_t(y) * rowBytes];
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The chunks of our own, after the signature and IHDR, and before IEND.
    auto joined = [](const std::vector<std::pair<std::string, Bytes>>& chunks) {
        Bytes bytes;
        for (const auto& [type, data] : chunks)
        {
            const Bytes chunk = Chunk(type, data);
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        }
        return bytes;
    };
    const Bytes after = joined(form.chunksAfterData), extra = joined(form.chunks);
    out.insert(out.end() - 12, after.begin(), after.end());
    out.insert(out.begin() + 33, extra.begin(), extra.end());
    return out;
}

// `length` bytes of data: a keyword, then one letter.
Bytes LongData(std::size_t length)
{
    Bytes data(length, 'a');
    std::memcpy(data.data(), "Comment", std::min<std::size_t>(length, 8));
    return data;
}

// Where the chunk of that type starts in the file (its length), or 0.
std::size_t ChunkAt(const Bytes& file, const char* type)
{
    for (std::size_t at = 8; at + 12 <= file.size();)
    {
        if (std::memcmp(&file[at + 4], type, 4) == 0)
            return at;
        const std::size_t length = std::size_t(file[at]) << 24 | std::size_t(file[at + 1]) << 16 |
                                   std::size_t(file[at + 2]) << 8 | file[at + 3];
        at += 12 + length;
    }
    return 0;
}

std::vector<PngForm> PngForms()
{
    const Bytes gamma = {0, 0, 0xB1, 0x8F}, gammaOne = {0, 1, 0x86, 0xA0}, intent = {0};
    Bytes icc = {'p', 'r', 'o', 'f', 'i', 'l', 'e', 0, 0};
    {
        // A profile of 200 bytes of no meaning, deflated: libpng checks it and drops it.
        Bytes profile(200);
        for (std::size_t i = 0; i < profile.size(); ++i)
            profile[i] = std::uint8_t(i * 3);
        profile[3] = 200;
        uLongf length = compressBound(uLong(profile.size()));
        Bytes deflated(length);
        compress(deflated.data(), &length, profile.data(), uLong(profile.size()));
        icc.insert(icc.end(), deflated.begin(), deflated.begin() + std::ptrdiff_t(length));
    }
    const Bytes chromaticities = {0, 0, 0x7A, 0x26, 0, 0, 0x80, 0x84, 0, 0, 0xFA, 0,    0, 0, 0x80, 0xE8,
                                  0, 0, 0x75, 0x30, 0, 0, 0xEA, 0x60, 0, 0, 0x3A, 0x98, 0, 0, 0x17, 0x6F};
    std::vector<PngForm> forms;
    auto add = [&](PngForm form) { forms.push_back(std::move(form)); };
    for (int depth : {1, 2, 4, 8, 16})
        add({.name = "grey", .colourType = PNG_COLOR_TYPE_GRAY, .depth = depth});
    for (int depth : {1, 2, 4, 8})
        add({.name = "palette", .colourType = PNG_COLOR_TYPE_PALETTE, .depth = depth});
    for (int depth : {8, 16})
    {
        add({.name = "grey and alpha", .colourType = PNG_COLOR_TYPE_GRAY_ALPHA, .depth = depth});
        add({.name = "RGB", .colourType = PNG_COLOR_TYPE_RGB, .depth = depth});
        add({.name = "RGBA", .colourType = PNG_COLOR_TYPE_RGB_ALPHA, .depth = depth});
        add({.name = "grey with tRNS", .colourType = PNG_COLOR_TYPE_GRAY, .depth = depth, .transparency = true});
        add({.name = "RGB with tRNS", .colourType = PNG_COLOR_TYPE_RGB, .depth = depth, .transparency = true});
    }
    add({.name = "2-bit grey with tRNS", .colourType = PNG_COLOR_TYPE_GRAY, .depth = 2, .transparency = true});
    add({.name = "4-bit palette with tRNS", .colourType = PNG_COLOR_TYPE_PALETTE, .depth = 4, .transparency = true});
    add({.name = "8-bit palette of 200 with tRNS of 100",
         .colourType = PNG_COLOR_TYPE_PALETTE,
         .transparency = true,
         .paletteColours = 200});
    add({.name = "8-bit palette of 20", .colourType = PNG_COLOR_TYPE_PALETTE, .paletteColours = 20});
    for (PngForm form : std::vector<PngForm>(forms))
    {
        form.interlaced = true;
        add(form);
    }
    add({.name = "gAMA 0.45455", .chunks = {{"gAMA", gamma}}});
    add({.name = "gAMA 1.0 and cHRM", .chunks = {{"gAMA", gammaOne}, {"cHRM", chromaticities}}});
    add({.name = "sRGB", .chunks = {{"sRGB", intent}}});
    add({.name = "iCCP", .chunks = {{"iCCP", icc}}});
    add({.name = "RGBA with gAMA and sRGB",
         .colourType = PNG_COLOR_TYPE_RGB_ALPHA,
         .chunks = {{"gAMA", gamma}, {"sRGB", intent}}});
    add({.name = "one pixel", .width = 1, .height = 1});
    add({.name = "one row", .width = 301, .height = 1});
    add({.name = "one column", .width = 1, .height = 97, .interlaced = true});
    add({.name = "large", .width = 1100, .height = 1000});
    add({.name = "large RGBA, interlaced",
         .width = 1100,
         .height = 1000,
         .colourType = PNG_COLOR_TYPE_RGB_ALPHA,
         .interlaced = true});
    add({.name = "flat, interlaced: its passes in one piece",
         .width = 300,
         .height = 200,
         .interlaced = true,
         .flat = true});
    add({.name = "large flat palette",
         .width = 2000,
         .height = 1500,
         .colourType = PNG_COLOR_TYPE_PALETTE,
         .flat = true});
    // The chunks libpng now skips unread, which it read before: none changes the picture, and none
    // refuses it or lets it through where it did not.
    const Bytes text = {'T', 'i', 't', 'l', 'e', 0, 'a', 'b', 'c'};
    Bytes compressedText = {'T', 'i', 't', 'l', 'e', 0, 0},
          internationalText = {'T', 'i', 't', 'l', 'e', 0, 1, 0, 'e', 'n', 0, 0};
    {
        const Bytes words(5000, 'w');
        uLongf length = compressBound(uLong(words.size()));
        Bytes deflated(length);
        compress(deflated.data(), &length, words.data(), uLong(words.size()));
        compressedText.insert(compressedText.end(), deflated.begin(), deflated.begin() + std::ptrdiff_t(length));
        internationalText.insert(internationalText.end(), deflated.begin(), deflated.begin() + std::ptrdiff_t(length));
    }
    Bytes badlyCompressed = compressedText;
    badlyCompressed.back() ^= 0xFF;
    const Bytes time = {0x07, 0xE8, 1, 2, 3, 4, 5}, physical = {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1};
    const Bytes background = {0, 0x10, 0, 0x20, 0, 0x30}, significant = {5, 6, 7};
    const Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    const Bytes suggested = {'s', 'p', 0, 8, 1, 2, 3, 4, 0, 1};
    add({.name = "text, compressed and international text, before the data",
         .chunks = {{"tEXt", text}, {"zTXt", compressedText}, {"iTXt", internationalText}}});
    add({.name = "text, compressed and international text, after the data",
         .interlaced = true,
         .chunksAfterData = {{"tEXt", text}, {"zTXt", compressedText}, {"iTXt", internationalText}}});
    add({.name = "compressed text that does not inflate", .chunks = {{"zTXt", badlyCompressed}}});
    add({.name = "text without its keyword's end", .chunks = {{"tEXt", Bytes(90, 'k')}}});
    add({.name = "bKGD, pHYs, tIME, sBIT, eXIf and sPLT",
         .chunks = {{"bKGD", background},
                    {"pHYs", physical},
                    {"tIME", time},
                    {"sBIT", significant},
                    {"eXIf", exif},
                    {"sPLT", suggested}}});
    add({.name = "bKGD of the wrong length, twice", .chunks = {{"bKGD", {1}}, {"bKGD", {1}}}});
    add({.name = "hIST before PLTE",
         .colourType = PNG_COLOR_TYPE_PALETTE,
         .depth = 2,
         .chunks = {{"hIST", {0, 1, 0, 2, 0, 3, 0, 4}}}});
    add({.name = "a chunk of our own", .chunks = {{"prVt", Bytes(300, 7)}}});
    add({.name = "tIME after the data", .chunksAfterData = {{"tIME", time}}});
    return forms;
}

// Every PNG form gives, bit for bit, the loader's picture, alpha and wholeness: every colour type
// and depth, tRNS, interlaced, and the colour chunks the loader applies none of.
TEST(DecodeForms, EveryPngFormGivesTheLoadersPixels)
{
    for (const PngForm& form : PngForms())
    {
        SCOPED_TRACE(std::string(form.name) + ", " + std::to_string(form.depth) + " bits" +
                     (form.interlaced ? ", interlaced" : ""));
        ExpectAsTheLoader(EncodePng(form), "png");
    }
}

// Cut short, damaged or with CRC errors, a PNG gives what the loader gave: the rows that came and
// the fill colour after them (whole only where every row came, an interlaced one only where the
// seven passes were reported to its last row), or no picture where libpng reported an error.
TEST(DecodeForms, PngFilesCutShortOrDamagedGiveWhatTheLoaderGave)
{
    const PngForm bases[] = {
        {.name = "RGB", .width = 301, .height = 203},
        {.name = "RGBA, interlaced",
         .width = 301,
         .height = 203,
         .colourType = PNG_COLOR_TYPE_RGB_ALPHA,
         .interlaced = true},
        {.name = "4-bit palette with tRNS, interlaced",
         .width = 301,
         .height = 203,
         .colourType = PNG_COLOR_TYPE_PALETTE,
         .depth = 4,
         .interlaced = true,
         .transparency = true},
        {.name = "16-bit grey", .width = 301, .height = 203, .colourType = PNG_COLOR_TYPE_GRAY, .depth = 16},
        {.name = "large RGB", .width = 1100, .height = 1000, .chunks = {{"gAMA", {0, 0, 0xB1, 0x8F}}}},
        {.name = "RGB with text",
         .width = 301,
         .height = 203,
         .chunks = {{"tEXt", {'T', 'i', 't', 'l', 'e', 0, 'a'}}},
         .chunksAfterData = {{"zTXt", {'C', 0, 0, 0x78, 0x9C, 0x4B, 0x04, 0, 0, 0x62, 0, 0x62}}}},
        {.name = "RGB with long chunks",
         .width = 301,
         .height = 203,
         .chunks = {{"tEXt", LongData(40000)}},
         .chunksAfterData = {{"prVt", LongData(30000)}}},
    };
    for (const PngForm& base : bases)
    {
        const Bytes whole = EncodePng(base);
        const std::size_t size = whole.size();
        auto cut = [&](std::size_t keep) { return Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(keep)); };
        auto badCrc = [&](const char* type) {
            Bytes file = whole;
            const std::size_t at = ChunkAt(file, type);
            EXPECT_NE(at, 0u) << type;
            const std::size_t length = std::size_t(file[at]) << 24 | std::size_t(file[at + 1]) << 16 |
                                       std::size_t(file[at + 2]) << 8 | file[at + 3];
            file[at + 8 + length] ^= 0x01;
            return file;
        };
        Bytes damaged = whole, afterEnd = whole;
        const std::size_t data = ChunkAt(whole, "IDAT") + 8;
        for (std::size_t i = data + (size - data) / 2; i < data + (size - data) / 2 + 16; ++i)
            damaged[i] ^= 0x5A;
        const char after[] = "bytes after the end";
        afterEnd.insert(afterEnd.end(), after, after + sizeof after);
        std::vector<std::pair<std::string, Bytes>> cases = {
            {"cut in IHDR", cut(20)},
            {"cut before its data", cut(data - 8)},
            {"cut at a tenth", cut(size / 10)},
            {"cut at a third", cut(size / 3)},
            {"cut at two thirds", cut(size * 2 / 3)},
            {"without IEND", cut(size - 12)},
            {"cut in IEND's CRC", cut(size - 1)},
            {"CRC error in IHDR", badCrc("IHDR")},
            {"CRC error in IDAT", badCrc("IDAT")},
            {"CRC error in IEND", badCrc("IEND")},
            {"damaged data", damaged},
            {"bytes after the end", afterEnd},
        };
        if (ChunkAt(whole, "gAMA"))
            cases.emplace_back("CRC error in gAMA", badCrc("gAMA"));
        if (ChunkAt(whole, "tEXt"))
            cases.emplace_back("CRC error in tEXt", badCrc("tEXt"));
        if (ChunkAt(whole, "tRNS"))
            cases.emplace_back("CRC error in tRNS", badCrc("tRNS"));
        for (const auto& [name, file] : cases)
        {
            SCOPED_TRACE(std::string(base.name) + ", " + name);
            ExpectAsTheLoader(file, "png", false);
        }
    }
}

// The picture's compressed data: its IDAT chunks' bytes, joined.
Bytes PngStream(const Bytes& file)
{
    Bytes stream;
    for (std::size_t at = 8; at + 12 <= file.size();)
    {
        const std::size_t length = std::size_t(file[at]) << 24 | std::size_t(file[at + 1]) << 16 |
                                   std::size_t(file[at + 2]) << 8 | file[at + 3];
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
            stream.insert(stream.end(), file.begin() + std::ptrdiff_t(at + 8),
                          file.begin() + std::ptrdiff_t(at + 8 + length));
        at += 12 + length;
    }
    return stream;
}

// The picture's compressed data made to fail its check (the Adler-32 that ends zlib's stream);
// with `badFilter`, the last row's filter is also one that does not exist (libpng refuses the
// picture if it reaches that row).
Bytes StreamFailingItsCheck(const Bytes& file, bool badFilter)
{
    const Bytes stream = PngStream(file);
    Bytes failing = stream;
    if (!badFilter)
    {
        failing.back() ^= 0x01;
        return failing;
    }
    const int width = int(file[16]) << 24 | int(file[17]) << 16 | int(file[18]) << 8 | file[19];
    const int height = int(file[20]) << 24 | int(file[21]) << 16 | int(file[22]) << 8 | file[23];
    const int channels = file[25] == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
    // Rows of a filter byte and the row's bytes, of each of the seven passes at most.
    Bytes raw(std::size_t(width * channels + 1) * std::size_t(height) + 7 * std::size_t(height));
    uLongf length = uLongf(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &length, stream.data(), uLong(stream.size())), Z_OK);
    raw.resize(length);
    // The last row (the last pass of an interlaced picture has whole rows too).
    raw[raw.size() - std::size_t(width * channels) - 1] = 5;
    length = compressBound(uLong(raw.size()));
    failing.resize(length);
    compress2(failing.data(), &length, raw.data(), uLong(raw.size()), 9);
    failing.resize(length);
    std::copy(stream.end() - 4, stream.end(), failing.end() - 4); // the check of the data before
    return failing;
}

// The PNG with that data in one IDAT, after a chunk of our own long enough that the data ends `past`
// bytes after a multiple of 512 that is not one of 4 096 (or, with `onPiece`, one that is): as the
// decoder was given 512 bytes at a time and the loader 4 096, those ends lay the check's first bytes
// in one of the decoder's slices and its last in the next, where the loader had them all in the
// piece that also ended the last row.
Bytes PngWithDataEndingAt(const Bytes& file, const Bytes& stream, std::size_t past, bool onPiece)
{
    const std::size_t head = ChunkAt(file, "IDAT");
    // The stream's end: head, our chunk (12 bytes and its data), IDAT's length and type, the stream.
    std::size_t end = (head + 12 + 8 + stream.size() + past + 511) / 512 * 512 + past;
    while (((end - past) % 4096 == 0) != onPiece)
        end += 512;
    Bytes out(file.begin(), file.begin() + std::ptrdiff_t(head));
    for (const Bytes& chunk :
         {Chunk("prVt", Bytes(end - head - 12 - 8 - stream.size(), 0x33)), Chunk("IDAT", stream), Chunk("IEND", {})})
        out.insert(out.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(out.size() - 16, end);
    return out;
}

// A PNG whose data fails its check is drawn as the loader drew it: the pieces it was given decide
// whether libpng finds the check wrong before it gives the last row (which then keeps the fill
// colour, and the picture is not whole) or after; given in slices of 512 bytes, such files had
// their last row drawn from the damaged data and were called whole, and one whose last row's filter
// does not exist was refused ("bad adaptive filter value").
TEST(DecodeForms, PngFilesWhoseDataFailsItsCheckGiveWhatTheLoaderGave)
{
    const PngForm bases[] = {
        {.name = "RGB", .width = 301, .height = 203},
        {.name = "RGBA, interlaced",
         .width = 301,
         .height = 203,
         .colourType = PNG_COLOR_TYPE_RGB_ALPHA,
         .interlaced = true},
        {.name = "RGB of a few rows", .width = 61, .height = 3},
    };
    for (const PngForm& base : bases)
    {
        const Bytes whole = EncodePng(base);
        for (const bool badFilter : {false, true})
        {
            const Bytes stream = StreamFailingItsCheck(whole, badFilter);
            for (const bool onPiece : {false, true})
                for (std::size_t past = 0; past <= 5; ++past)
                {
                    SCOPED_TRACE(std::string(base.name) + (badFilter ? ", last row's filter unknown" : "") +
                                 ", its data ending " + std::to_string(past) + " past a multiple of " +
                                 (onPiece ? "4096" : "512"));
                    ExpectAsTheLoader(PngWithDataEndingAt(whole, stream, past, onPiece), "png", false);
                }
        }
    }
}

// The file with `bytes` put in at `at`.
Bytes With(const Bytes& file, std::size_t at, const Bytes& bytes)
{
    Bytes out(file.begin(), file.begin() + std::ptrdiff_t(at));
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.insert(out.end(), file.begin() + std::ptrdiff_t(at), file.end());
    return out;
}

// The file with a chunk of our own after its header chunk, so long that the chunk after it starts
// at `start`, the first of its bytes at `start` of the file.
Bytes StartingAt(const Bytes& file, std::size_t start)
{
    return With(file, 33, Chunk("prVp", Bytes(start - 33 - 12, 0x11)));
}

// A PNG's long chunks other than the picture's data, given to libpng in one call where the piece
// that brings the last of them comes (every chunk but IDAT that runs past a piece, with the
// thresholds lowered), give what the loader gave, fed them piece by piece: before the data, between
// its chunks and after it; the file ending in one, a CRC wrong; the chunks libpng reads (a palette,
// transparency, the end) and those it refuses (a critical one of no type it knows, a type or length
// it refuses, unless it reads the type unchecked, as it does of the chunk after the data); their
// length and type across a piece's end, their end at a piece's end and a byte past it.
TEST(DecodeForms, PngFilesWithLongChunksGiveWhatTheLoaderGave)
{
    const Bytes rgb = EncodePng({.name = "RGB", .width = 301, .height = 203});
    const Bytes interlaced = EncodePng({.name = "RGBA, interlaced",
                                        .width = 301,
                                        .height = 203,
                                        .colourType = PNG_COLOR_TYPE_RGB_ALPHA,
                                        .interlaced = true});
    const Bytes palette = EncodePng({.name = "8-bit palette with tRNS",
                                     .width = 301,
                                     .height = 203,
                                     .colourType = PNG_COLOR_TYPE_PALETTE,
                                     .transparency = true});
    const std::size_t header = 33, end = rgb.size() - 12;
    const std::size_t firstData = ChunkAt(rgb, "IDAT");
    const std::size_t afterFirstData = firstData + 12 +
                                       (std::size_t(rgb[firstData]) << 24 | std::size_t(rgb[firstData + 1]) << 16 |
                                        std::size_t(rgb[firstData + 2]) << 8 | rgb[firstData + 3]);
    ASSERT_EQ(std::memcmp(&rgb[afterFirstData + 4], "IDAT", 4), 0) << "the picture's data in more than one chunk";
    auto cut = [](const Bytes& file, std::size_t keep) {
        return Bytes(file.begin(), file.begin() + std::ptrdiff_t(keep));
    };
    auto badCrc = [](Bytes chunk) {
        chunk.back() ^= 0x01;
        return chunk;
    };
    const Bytes text = Chunk("tEXt", LongData(100000)), time = Chunk("tIME", {0x07, 0xE8, 1, 2, 3, 4, 5});
    Bytes refusedLength = {0x80, 0, 0, 0x10, 't', 'E', 'X', 't'};
    refusedLength.resize(200, 'a');
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"a text chunk of 100 000 bytes before the data", With(rgb, header, text)},
        {"a text chunk of 100 000 bytes after the data", With(rgb, end, text)},
        {"a text chunk of 100 000 bytes after the data of an interlaced picture",
         With(interlaced, interlaced.size() - 12, text)},
        {"a chunk of our own of 40 000 bytes between two of the data's",
         With(rgb, afterFirstData, Chunk("prVt", LongData(40000)))},
        {"a text chunk of 100 000 bytes the file ends in, before the data",
         cut(With(rgb, header, text), header + 50000)},
        {"a text chunk of 100 000 bytes the file ends in, after the data", cut(With(rgb, end, text), end + 50000)},
        {"a text chunk of 100 000 bytes the file ends in its type", cut(With(rgb, end, text), end + 6)},
        {"a chunk of our own of 40 000 bytes the file ends in, between two of the data's",
         cut(With(rgb, afterFirstData, Chunk("prVt", LongData(40000))), afterFirstData + 20000)},
        {"a chunk of 30 000 bytes of a type libpng refuses the file ends in, after the data and a chunk",
         cut(With(rgb, end, With(time, time.size(), Chunk("a1b2", LongData(30000)))), end + time.size() + 20000)},
        {"a text chunk of 100 000 bytes whose CRC is wrong", With(rgb, header, badCrc(text))},
        {"a critical chunk of 40 000 bytes of no type libpng knows", With(rgb, end, Chunk("PrVt", LongData(40000)))},
        {"a palette of 30 000 bytes in an RGB picture", With(rgb, header, Chunk("PLTE", LongData(30000)))},
        {"a palette of 30 000 bytes in an RGB picture, its CRC wrong",
         With(rgb, header, badCrc(Chunk("PLTE", LongData(30000))))},
        {"a palette of 30 000 bytes in a palette picture", With(palette, header, Chunk("PLTE", LongData(30000)))},
        {"transparency of 30 000 bytes in an RGB picture", With(rgb, header, Chunk("tRNS", LongData(30000)))},
        {"an end chunk of 20 000 bytes", With(cut(rgb, end), end, Chunk("IEND", LongData(20000)))},
        {"a chunk of 30 000 bytes of a type libpng refuses, before the data",
         With(rgb, header, Chunk("a1b2", LongData(30000)))},
        {"a chunk of 30 000 bytes of a type libpng refuses, right after the data",
         With(rgb, end, Chunk("a1b2", LongData(30000)))},
        {"a chunk of a length libpng refuses", With(rgb, end, refusedLength)},
        {"a text chunk of 5 000 bytes whose length and type lie across a piece's end",
         StartingAt(With(rgb, header, Chunk("tEXt", LongData(5000))), 4096 - 3)},
        {"a text chunk of 20 000 bytes whose length and type lie across a piece's end",
         StartingAt(With(rgb, header, Chunk("tEXt", LongData(20000))), 8192 - 5)},
        {"a text chunk of 20 000 bytes ending where a piece ends",
         StartingAt(With(rgb, header, Chunk("tEXt", LongData(20000))), 6 * 4096 - 20012)},
        {"a text chunk of 20 000 bytes ending a byte past a piece's end",
         StartingAt(With(rgb, header, Chunk("tEXt", LongData(20000))), 6 * 4096 - 20011)},
        {"a palette across a piece's end", StartingAt(palette, 4096 - 300)},
        {"transparency across a piece's end", StartingAt(palette, 4096 - 50 - 780)},
    };
    ASSERT_EQ(ChunkAt(StartingAt(palette, 4096 - 50 - 780), "tRNS"), 4096u - 50) << "a palette of 256 colours";
    for (const auto& [name, file] : cases)
    {
        SCOPED_TRACE(name);
        ExpectAsTheLoader(file, "png", false);
    }
}

} // namespace DecodeFormsTest
