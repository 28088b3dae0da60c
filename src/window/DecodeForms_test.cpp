// A GIF's first frame is decoded by our own reading of its codes, and run-length BMPs by the
// decoding library's loader a band at a time: every form gives, bit for bit, what the loader gave
// (its picture, whether it decoded at all, whether it was whole, whether it had alpha), the loader
// fed the file as the decoder fed it before (a GIF up to its first frame's end and the trailer, in
// one piece). Files are written here by giflib's encoder, by a GIF writer and a BMP writer of our
// own, whole, cut short and damaged; and the independent writers' picture files every decoding test
// shares give the loaders' pictures in every format. The JPEG, TIFF and PNG forms are compared in
// files of their own (Decode*Forms_test.cpp).

#include "window/DecodeFormsTestSupport.h"

#include "window/GifFilesTestSupport.h"
#include "window/PictureFilesTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace DecodeFormsTest
{

// GIF files whose frame data ends early, as an encoder cut short or a damaged file leaves them, and
// the whole forms beside them: the frame is drawn up to the last pixel its data gave, the row it
// ended in drawn as far as it got (giflib failed that whole row, leaving it transparent), exactly as
// the loader drew it, with and without a transparent index, interlaced, on part of the screen, with
// its own colour table; minimum code sizes that GIF89a does not allow are drawn as the loader drew
// them, or refused where it refused them.
TEST(DecodeForms, GifFramesWhoseDataEndsEarlyGiveTheLoadersPixels)
{
    using GifFilesTest::CodedGif;
    using Ending = CodedGif::Ending;
    const CodedGif plain{.screenWidth = 61, .screenHeight = 37, .width = 61, .height = 37};
    auto with = [&](auto change) {
        CodedGif spec = plain;
        change(spec);
        return GifFilesTest::WriteCodedGif(spec);
    };
    const long midRow = 61 * 10 + 17;
    // giflib's own files (codes growing to 12 bits, the table full), their data cut in a row: the
    // sub-blocks ended there.
    auto cutData = [](const Bytes& file, std::size_t keep) {
        const std::size_t end = GifFilesTest::FirstFrameEnd(file);
        std::size_t at = end - 1; // the data's terminator
        // The data starts after the code size, which follows the descriptor (and its table).
        std::size_t start = 13 + ((file[10] & 0x80) ? 3u << ((file[10] & 7) + 1) : 0);
        while (file[start] == 0x21)
        {
            start += 2;
            while (file[start] != 0)
                start += 1 + file[start];
            ++start;
        }
        const std::uint8_t flags = file[start + 9];
        start += 10 + ((flags & 0x80) ? 3u << ((flags & 7) + 1) : 0) + 1;
        // Whole sub-blocks up to `keep` bytes of data, the last one shortened.
        Bytes out(file.begin(), file.begin() + std::ptrdiff_t(start));
        std::size_t kept = 0;
        for (std::size_t block = start; block < at && kept < keep; block += 1 + file[block])
        {
            const std::size_t length = std::min<std::size_t>(file[block], keep - kept);
            out.push_back(std::uint8_t(length));
            out.insert(out.end(), file.begin() + std::ptrdiff_t(block + 1),
                       file.begin() + std::ptrdiff_t(block + 1 + length));
            kept += length;
        }
        out.push_back(0);
        out.push_back(0x3B);
        return out;
    };
    const Bytes giflibFrame = GifFilesTest::MakeGif(301, 203, true, {{0, 0, 301, 203}});
    const Bytes giflibInterlaced = GifFilesTest::MakeGif(301, 203, true, {{0, 0, 301, 203, true, 0, 9, 4}});
    const Bytes giflibSmall = GifFilesTest::MakeGif(320, 240, true, {{40, 30, 201, 151, false, 16, 3, 5}});
    const Bytes giflibLarge = GifFilesTest::MakeGif(1200, 900, true, {{0, 0, 1200, 900, false, 0, 17, 6}});
    const struct
    {
        const char* form;
        Bytes file;
    } cases[] = {
        {"whole", with([](CodedGif&) {})},
        {"end code in a row", with([&](CodedGif& g) { g.pixels = midRow; })},
        {"end code at a row's end", with([&](CodedGif& g) { g.pixels = 61 * 10; })},
        {"end code after the first pixel", with([&](CodedGif& g) { g.pixels = 1; })},
        {"end code before any pixel", with([&](CodedGif& g) { g.pixels = 0; })},
        {"sub-blocks ending in a row", with([&](CodedGif& g) {
             g.pixels = midRow;
             g.ending = Ending::NoEndCode;
         })},
        {"sub-blocks ending at the last pixel", with([&](CodedGif& g) { g.ending = Ending::NoEndCode; })},
        {"codes after the last pixel", with([&](CodedGif& g) { g.extraCodes = 40; })},
        {"transparent index, end code in a row", with([&](CodedGif& g) {
             g.pixels = midRow;
             g.transparent = 5;
         })},
        {"transparent index, sub-blocks ending in a row", with([&](CodedGif& g) {
             g.pixels = midRow;
             g.transparent = 0;
             g.ending = Ending::NoEndCode;
         })},
        {"interlaced, end code in the second pass", with([&](CodedGif& g) {
             g.interlace = true;
             g.pixels = 61 * 6 + 30;
         })},
        {"interlaced, sub-blocks ending in the last pass", with([&](CodedGif& g) {
             g.interlace = true;
             g.pixels = 61 * 25 + 3;
             g.ending = Ending::NoEndCode;
         })},
        {"frame smaller than the screen, end code in a row", with([&](CodedGif& g) {
             g.screenWidth = 90;
             g.screenHeight = 70;
             g.left = 13;
             g.top = 9;
             g.pixels = midRow;
         })},
        {"frame partly off the screen, ending in a row", with([&](CodedGif& g) {
             g.screenWidth = 40;
             g.screenHeight = 20;
             g.left = 10;
             g.top = 5;
             g.pixels = midRow;
             g.ending = Ending::NoEndCode;
         })},
        {"own colour table, end code in a row", with([&](CodedGif& g) {
             g.globalColours = 0;
             g.localColours = 16;
             g.minimumCodeSize = 4;
             g.pixels = midRow;
         })},
        {"own table of 8 colours, indexes beyond it", with([&](CodedGif& g) {
             g.localColours = 8;
             g.minimumCodeSize = 5;
             g.seed = 3;
             g.pixels = midRow;
             g.transparent = 6;
         })},
        {"four colours, minimum code size 2", with([&](CodedGif& g) {
             g.globalColours = 4;
             g.minimumCodeSize = 2;
             g.pixels = midRow;
         })},
        {"two colours, minimum code size 1", with([&](CodedGif& g) {
             g.globalColours = 2;
             g.minimumCodeSize = 1;
             g.pixels = midRow;
         })},
        {"minimum code size 9", with([&](CodedGif& g) { g.minimumCodeSize = 9; })},
        {"minimum code size 10, end code in a row", with([&](CodedGif& g) {
             g.minimumCodeSize = 10;
             g.pixels = midRow;
         })},
        {"minimum code size 11", with([&](CodedGif& g) { g.minimumCodeSize = 11; })},
        {"minimum code size 12", with([&](CodedGif& g) { g.minimumCodeSize = 12; })},
        {"giflib's frame", giflibFrame},
        {"giflib's frame, data cut at a tenth", cutData(giflibFrame, 3001)},
        {"giflib's frame, data cut at two thirds", cutData(giflibFrame, 20011)},
        {"giflib's interlaced frame with a transparent index", giflibInterlaced},
        {"giflib's interlaced frame, data cut", cutData(giflibInterlaced, 15555)},
        {"giflib's small frame, own table", giflibSmall},
        {"giflib's small frame, own table, data cut", cutData(giflibSmall, 2500)},
        {"giflib's large frame, data cut past several bands", cutData(giflibLarge, 600001)},
    };
    for (const auto& one : cases)
    {
        SCOPED_TRACE(one.form);
        ExpectAsTheLoader(one.file, "gif", false);
    }
    for (const GifFilesTest::GifForm& one : GifFilesTest::WholeGifForms())
    {
        SCOPED_TRACE(one.form);
        ExpectAsTheLoader(one.file, "gif");
    }
}

// A code the table does not hold yet ends the frame's data: the loader stopped there as well, but
// then drew the rest of the frame from a buffer it had never written (what the allocator held:
// colour 0 for a large frame, anything for a small one). Ours leaves the rest transparent, as for an
// end code; the pixels before the code are the loader's.
TEST(DecodeForms, AGifCodeTheTableDoesNotHoldEndsTheFrameThere)
{
    using GifFilesTest::CodedGif;
    const long given = 61 * 10 + 17;
    const Bytes file = GifFilesTest::WriteCodedGif(CodedGif{.screenWidth = 61,
                                                            .screenHeight = 37,
                                                            .width = 61,
                                                            .height = 37,
                                                            .pixels = given,
                                                            .ending = CodedGif::Ending::BadCode});
    // The data gives one pixel more before the code.
    const Bytes ended = GifFilesTest::WriteCodedGif(
        CodedGif{.screenWidth = 61, .screenHeight = 37, .width = 61, .height = 37, .pixels = given + 1});
    const Result ours = OurResult(file), loader = LoaderResult(GifAsTheLoaderWasGivenIt(file), "gif", SIZE_MAX);
    ASSERT_TRUE(ours.decoded);
    ASSERT_TRUE(loader.decoded);
    EXPECT_EQ(ours, OurResult(ended));
    EXPECT_TRUE(std::equal(ours.pixels.begin(), ours.pixels.begin() + given + 1, loader.pixels.begin()));
    EXPECT_TRUE(
        std::all_of(ours.pixels.begin() + given + 1, ours.pixels.end(), [](std::uint32_t p) { return p == 0; }));
}

// Run-length BMP files (RLE8, RLE4) of our own writing: the runs as given, after the headers and
// a palette.
struct BmpForm
{
    const char* name;
    int width = 61, height = 43;
    bool rle4 = false;
    Bytes runs = {};
    std::uint32_t infoSize = 40;
    std::uint32_t colours = 0; // 0: as many as the depth allows
    int gap = 0;               // bytes between the palette and the runs; below 0, the runs said to start in it
};

void PutLe32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
}

Bytes RunLengthBmpFile(const BmpForm& form)
{
    const std::uint32_t colours = form.colours ? form.colours : (form.rle4 ? 16u : 256u);
    const std::size_t palette = 14 + form.infoSize;
    Bytes file(palette + 4 * colours + std::size_t(std::max(form.gap, 0)), 0);
    file[0] = 'B';
    file[1] = 'M';
    PutLe32(file, 10, std::uint32_t(std::int64_t(palette + 4 * colours) + form.gap));
    PutLe32(file, 14, form.infoSize);
    PutLe32(file, 18, std::uint32_t(form.width));
    PutLe32(file, 22, std::uint32_t(form.height));
    file[26] = 1;
    file[28] = form.rle4 ? 4 : 8;
    file[30] = form.rle4 ? 2 : 1;
    PutLe32(file, 34, std::uint32_t(form.runs.size()));
    PutLe32(file, 46, form.colours);
    for (std::uint32_t i = 0; i < colours; ++i) // blue, green, red, unused
    {
        file[palette + 4 * i] = std::uint8_t(i * 7 + 3);
        file[palette + 4 * i + 1] = std::uint8_t(255 - i * 5);
        file[palette + 4 * i + 2] = std::uint8_t(i * 13);
    }
    for (std::size_t i = palette + 4 * colours; i < file.size(); ++i)
        file[i] = 0x21; // the gap: what a loader that took it for runs would draw
    file.insert(file.end(), form.runs.begin(), form.runs.end());
    PutLe32(file, 2, std::uint32_t(file.size()));
    return file;
}

// Runs, as the escapes of both run-length forms write them.
struct RunWriter
{
    Bytes runs;
    RunWriter& Encoded(int count, int colour)
    {
        runs.insert(runs.end(), {std::uint8_t(count), std::uint8_t(colour)});
        return *this;
    }
    // Pixels one by one: RLE8 a byte each, RLE4 two to a byte; padded to a whole word.
    RunWriter& Absolute(int count, bool rle4, int seed)
    {
        runs.insert(runs.end(), {0, std::uint8_t(count)});
        const int bytes = rle4 ? (count + 1) / 2 : count;
        for (int i = 0; i < bytes; ++i)
            runs.push_back(std::uint8_t(seed + i * 37));
        if (bytes % 2)
            runs.push_back(0);
        return *this;
    }
    RunWriter& EndOfLine()
    {
        runs.insert(runs.end(), {0, 0});
        return *this;
    }
    RunWriter& EndOfBitmap()
    {
        runs.insert(runs.end(), {0, 1});
        return *this;
    }
    RunWriter& Delta(int across, int up)
    {
        runs.insert(runs.end(), {0, 2, std::uint8_t(across), std::uint8_t(up)});
        return *this;
    }
    // Rows of encoded and absolute runs, each ended by an end of line.
    RunWriter& Rows(int width, int rows, bool rle4, int seed = 0)
    {
        for (int y = 0; y < rows; ++y)
        {
            for (int x = 0, i = 0; x < width; ++i)
            {
                const int count = std::min(width - x, 3 + (x * 7 + y * 3 + seed) % 250);
                if (i % 3 == 2)
                    Absolute(count, rle4, x + y + seed);
                else
                    Encoded(count, (x + y * 5 + seed) % 256);
                x += count;
            }
            EndOfLine();
        }
        return *this;
    }
};

// A run-length BMP is drawn as the loader drew it, fed the file as before: every escape, runs past
// the right edge, deltas within a row, across rows and across the bands the decoder gives its
// loaders (of about a million pixels: 64 rows of 16 384), and past the right edge, the runs cut
// short anywhere, headers of every size the loader reads, a palette smaller than the depth's, and
// runs that do not start after the palette (the loader read none of them).
TEST(DecodeForms, RunLengthBmpFormsGiveTheLoadersPixels)
{
    std::vector<BmpForm> forms;
    auto add = [&](BmpForm form) { forms.push_back(std::move(form)); };
    for (const bool rle4 : {false, true})
    {
        const auto rows = [rle4](int width, int rows) { return RunWriter{}.Rows(width, rows, rle4).runs; };
        add({.name = "rows of runs", .rle4 = rle4, .runs = RunWriter{}.Rows(61, 43, rle4).EndOfBitmap().runs});
        add({.name = "rows of runs, without the end escape", .rle4 = rle4, .runs = rows(61, 43)});
        add({.name = "rows of runs, fewer than the picture's", .rle4 = rle4, .runs = rows(61, 20)});
        add({.name = "the end escape half way",
             .rle4 = rle4,
             .runs = RunWriter{}.Rows(61, 20, rle4).EndOfBitmap().runs});
        add({.name = "runs past the right edge",
             .rle4 = rle4,
             .runs =
                 RunWriter{}.Encoded(200, 9).Encoded(5, 3).Absolute(7, rle4, 1).EndOfLine().Rows(61, 2, rle4).runs});
        add({.name = "absolute runs of every length to 9", .rle4 = rle4, .runs = [rle4] {
                 RunWriter writer;
                 for (int count = 3; count <= 9; ++count)
                     writer.Absolute(count, rle4, count).EndOfLine();
                 return writer.runs;
             }()});
        add({.name = "deltas in a row and across rows",
             .rle4 = rle4,
             .runs = RunWriter{}
                         .Encoded(5, 1)
                         .Delta(7, 0)
                         .Encoded(5, 2)
                         .Delta(3, 4)
                         .Encoded(9, 3)
                         .Delta(0, 30)
                         .Encoded(4, 4)
                         .runs});
        add({.name = "a delta past the right edge, then runs",
             .rle4 = rle4,
             .runs = RunWriter{}
                         .Delta(255, 1)
                         .Delta(255, 0)
                         .Encoded(9, 5)
                         .Absolute(5, rle4, 2)
                         .Delta(3, 2)
                         .Encoded(3, 6)
                         .EndOfLine()
                         .Encoded(7, 7)
                         .runs});
        add({.name = "a delta past the last row",
             .rle4 = rle4,
             .runs = RunWriter{}.Encoded(9, 5).Delta(2, 200).Encoded(9, 5).runs});
        add({.name = "an end of line past the last row",
             .width = 9,
             .height = 3,
             .rle4 = rle4,
             .runs = RunWriter{}.Rows(9, 4, rle4).Encoded(9, 1).runs});
        add({.name = "indexes past a palette of 5", .rle4 = rle4, .runs = rows(61, 43), .colours = 5});
        add({.name = "runs after a gap", .rle4 = rle4, .runs = rows(61, 43), .gap = 6});
        add({.name = "runs said to start in the palette", .rle4 = rle4, .runs = rows(61, 43), .gap = -8});
        for (const std::uint32_t infoSize : {52u, 56u, 64u, 108u, 124u})
            add({.name = "another header size", .rle4 = rle4, .runs = rows(61, 43), .infoSize = infoSize});
        // Bands of 64 rows: deltas into the next band, over three, and into the last.
        Bytes wide = RunWriter{}.Rows(16384, 3, rle4).Delta(100, 60).Encoded(200, 7).Delta(20, 3).Encoded(9, 8).runs;
        const Bytes across = RunWriter{}.Delta(255, 255).Encoded(40, 9).Delta(0, 10).Rows(16384, 2, rle4, 5).runs;
        wide.insert(wide.end(), across.begin(), across.end());
        add({.name = "bands of 64 rows, deltas across them",
             .width = 16384,
             .height = 340,
             .rle4 = rle4,
             .runs = wide});
        add({.name = "bands of 64 rows, runs in every row",
             .width = 16384,
             .height = 130,
             .rle4 = rle4,
             .runs = RunWriter{}.Rows(16384, 130, rle4).runs});
        add({.name = "bands of 64 rows, the end escape in the second",
             .width = 16384,
             .height = 200,
             .rle4 = rle4,
             .runs = RunWriter{}.Rows(16384, 70, rle4).EndOfBitmap().Rows(16384, 2, rle4).runs});
        // Deltas past the right edge in a band after the first: the next band starts past it.
        Bytes pastTheEdge = RunWriter{}.Delta(0, 63).Encoded(10, 1).runs;
        for (int i = 0; i < 70; ++i)
            pastTheEdge.insert(pastTheEdge.end(), {0, 2, 255, 0});
        const Bytes intoTheNext = RunWriter{}.Delta(255, 1).Encoded(30, 2).EndOfLine().Encoded(30, 3).runs;
        pastTheEdge.insert(pastTheEdge.end(), intoTheNext.begin(), intoTheNext.end());
        add({.name = "bands of 64 rows, a band begun past the right edge",
             .width = 16384,
             .height = 130,
             .rle4 = rle4,
             .runs = pastTheEdge});
    }
    for (const BmpForm& form : forms)
    {
        const Bytes whole = RunLengthBmpFile(form);
        const std::size_t runs = whole.size() - form.runs.size();
        std::vector<std::pair<std::string, Bytes>> cases = {{"whole", whole}};
        // The pictures of several bands cut once: their cuts elsewhere are the small ones'.
        const bool bands = form.width == 16384;
        for (const std::size_t keep : {runs + 1, runs + form.runs.size() / 3, whole.size() - 1})
            if (keep < whole.size() && (!bands || keep == runs + form.runs.size() / 3))
                cases.emplace_back("cut at " + std::to_string(keep - runs) + " bytes of runs",
                                   Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(keep)));
        // Where the runs are said to start in the palette, the loader reads past the end of a file
        // that ends with its palette.
        if (form.gap >= 0 && !bands)
            cases.emplace_back("ending with its palette", Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(runs)));
        for (const auto& [name, file] : cases)
        {
            SCOPED_TRACE(std::string(form.rle4 ? "RLE4, " : "RLE8, ") + form.name + " (" +
                         std::to_string(form.infoSize) + "), " + name);
            ExpectAsTheLoader(file, "bmp", false);
        }
    }
}

// A palette BMP whose rows do not start where its palette ends (the file's offset of its rows
// past the palette, or inside it) is drawn from its rows, as the same picture written with its rows
// right after its palette. The loader skips what lies between by shortening what is left of the
// piece it is in, never finishes, and drew its fresh memory, a picture that changed from run to
// run; where the rows start inside the palette it read past the end of what it was given.
TEST(DecodeForms, APaletteBmpWhoseRowsDoNotFollowItsPaletteIsDrawnFromItsRows)
{
    const int width = 13, height = 7;
    for (const int depth : {1, 4, 8})
        for (const std::uint32_t infoSize : {12u, 40u})
            for (const int gap : {6, 3000, -2})
            {
                SCOPED_TRACE(std::to_string(depth) + " bits, an info header of " + std::to_string(infoSize) +
                             ", a gap of " + std::to_string(gap));
                const std::size_t colours = std::size_t(1) << depth, entry = infoSize == 12 ? 3 : 4;
                const std::size_t rowBytes = std::size_t((width * depth + 31) / 32 * 4);
                const Bytes palette = Samples(int(colours * entry), 1, 1, depth);
                const Bytes rows = Samples(int(rowBytes), height, 1, depth + 1);
                // Headers, the palette, then `between` and the rows; the rows said to be `gap` bytes
                // past the palette.
                auto bmp = [&](const Bytes& between, const Bytes& picture, int offset) {
                    Bytes file(14 + infoSize, 0);
                    file[0] = 'B';
                    file[1] = 'M';
                    PutLe32(file, 14, infoSize);
                    if (infoSize == 12)
                    {
                        file[18] = width;
                        file[20] = height;
                        file[22] = 1;
                        file[24] = std::uint8_t(depth);
                    }
                    else
                    {
                        PutLe32(file, 18, width);
                        PutLe32(file, 22, height);
                        file[26] = 1;
                        file[28] = std::uint8_t(depth);
                    }
                    file.insert(file.end(), palette.begin(), palette.end());
                    PutLe32(file, 10, std::uint32_t(std::int64_t(file.size()) + offset));
                    file.insert(file.end(), between.begin(), between.end());
                    file.insert(file.end(), picture.begin(), picture.end());
                    PutLe32(file, 2, std::uint32_t(file.size()));
                    return file;
                };
                Bytes file, twin;
                if (gap > 0)
                {
                    file = bmp(Bytes(std::size_t(gap), 0x5A), rows, gap);
                    twin = bmp({}, rows, 0);
                }
                else
                {
                    // The rows begin with the palette's last bytes.
                    file = bmp({}, Bytes(rows.begin(), rows.end() + gap), gap);
                    Bytes shifted(palette.end() + gap, palette.end());
                    shifted.insert(shifted.end(), rows.begin(), rows.end() + gap);
                    twin = bmp({}, shifted, 0);
                }
                const Result loader = LoaderResult(twin, "bmp", std::size_t(16) << 10);
                ASSERT_TRUE(loader.decoded);
                EXPECT_EQ(OurResult(file), loader);
                EXPECT_EQ(OurResult(file, Lowered()), loader);
            }
}

// Deltas that take the loader's column, an int, past its largest value (some 8.4 million of them,
// 34 MB): the loader, given them, drew on where its column had wrapped to (below zero, it takes it
// for inside the row, and draws 4 bytes a column from the row's start in arithmetic that wraps as
// well: here three columns in; with other deltas, anywhere around its picture). Cut at the right
// edge as the loader is given them, they draw what deltas to the edge draw: nothing past it, and the
// runs after the next end of line, as the loader draws a file of one such delta.
TEST(DecodeForms, ARunLengthBmpWhoseDeltasPassTheLoadersLargestColumnDrawsNothingPastTheEdge)
{
    BmpForm form{.name = "", .width = 16, .height = 16};
    // 2^31 + 3 columns: 8 421 504 deltas of 255 and one of 131.
    const std::size_t deltas = 8421504;
    form.runs.assign(4 * deltas, 0);
    for (std::size_t i = 0; i < form.runs.size(); i += 4)
    {
        form.runs[i + 1] = 2;
        form.runs[i + 2] = 255;
    }
    const Bytes after = RunWriter{}.Delta(131, 0).Encoded(9, 7).EndOfLine().Encoded(9, 8).runs;
    form.runs.insert(form.runs.end(), after.begin(), after.end());
    const Result ours = OurResult(RunLengthBmpFile(form));
    form.runs = RunWriter{}.Delta(255, 0).Encoded(9, 7).EndOfLine().Encoded(9, 8).runs;
    const Bytes one = RunLengthBmpFile(form);
    const Result loader = LoaderResult(one, "bmp", std::size_t(16) << 10);
    ASSERT_TRUE(loader.decoded);
    EXPECT_EQ(ours, loader);
    EXPECT_EQ(ours, OurResult(one));
}

// The JPEG, TIFF, GIF and PNG files of independent writers (Pillow, cjpeg, tiffcp), in every form they
// write, whole and cut, give the loader's pictures.
TEST(DecodeForms, TheSharedPictureFilesGiveTheLoadersPixels)
{
    int compared = 0;
    for (const PictureFilesTest::CPictureFile& file : PictureFilesTest::PictureFiles())
    {
        const Bytes bytes(file.bytes.begin(), file.bytes.end());
        const ImageHeader::Format format = ImageHeader::DetectFormat(bytes.data(), bytes.size());
        if (format != ImageHeader::Format::Jpeg && format != ImageHeader::Format::Tiff &&
            format != ImageHeader::Format::Gif && format != ImageHeader::Format::Png)
            continue;
        SCOPED_TRACE(file.name);
        const char* type = format == ImageHeader::Format::Jpeg   ? "jpeg"
                           : format == ImageHeader::Format::Tiff ? "tiff"
                           : format == ImageHeader::Format::Gif  ? "gif"
                                                                 : "png";
        if (file.name == "tiled.tif")
        {
            // Uncompressed tiles of 768 bytes: the loader's libtiff refuses its first tile (it holds
            // the tile's size against the buffer it rounded up to a kibibyte for it). It is the
            // picture of the other files of the same picture, which the loader draws.
            for (const PictureFilesTest::CPictureFile& other : PictureFilesTest::PictureFiles())
            {
                if (other.name == "stripped.tif")
                {
                    EXPECT_EQ(OurResult(bytes),
                              LoaderResult(Bytes(other.bytes.begin(), other.bytes.end()), "tiff", SIZE_MAX));
                }
            }
        }
        else
            ExpectAsTheLoader(bytes, type, false);
        ExpectAsTheLoader(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() * 2 / 3)), type, false);
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

} // namespace DecodeFormsTest
