/*
 * Builds the table of TIFF files the tag tests load, each a Form holding the file, the kept tags
 * whose hiding must change the result, and whether the loader draws it. Files come two ways:
 * Written has libtiff write a picture whose fields a Layout lambda sets, filling every strip or
 * tile with noise or given samples; OfEntries, OldJpeg and TilesOfSlices list directory entries
 * and the blocks they point at, which Sorted hands to TiffFilesTest::TiffOfEntries in tag order.
 * The old JPEG forms cut an encoded stream apart with PartsOf, and TablesEntries and TablesBlocks
 * must agree on where its nine tables sit.
 */
#pragma once
// The forms of TIFF files the tags' tests draw (TiffTags_test.cpp): a table of pictures, each of the
// photometrics, samples, layouts and compressions libtiff draws, with the kept tags that hiding
// changes the picture or its refusal of. Written by libtiff itself, or entry by entry. Include it
// after gtest.

#include "window/DecodeFormsTestSupport.h"

#include "platform/NoiseTestSupport.h"
#include "platform/TestFolder.h"
#include "window/ImageBytes.h"
#include "window/TiffFilesTestSupport.h"

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace TiffTagsTest
{

using Bytes = std::vector<std::uint8_t>;
using TiffFilesTest::Entry;
using TiffFilesTest::kLong;
using TiffFilesTest::kShort;

// A TIFF of the entries in the order of their tags (libtiff warns of any other order).
inline Bytes Sorted(std::vector<Entry> entries, const std::vector<Bytes>& blocks)
{
    // Stable, so entries of one tag keep the order they came in; `blocks` is passed on unchanged,
    // so the block indices entries give still name the same bytes after the sort.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    return TiffFilesTest::TiffOfEntries(entries, blocks);
}

// A description, which every form holds: libtiff asks its tag methods for a custom value only where
// the directory holds one.
inline Entry Description()
{
    // The ASCII count includes the terminating zero: seven values for the six characters of the
    // text.
    return {TIFFTAG_IMAGEDESCRIPTION, TIFF_ASCII, {'a', ' ', 'f', 'o', 'r', 'm', 0}};
}

// The table of forms.

struct Form
{
    std::string name;
    // The whole file's bytes, either read back from libtiff's writing or assembled entry by entry.
    Bytes file;
    std::vector<std::uint16_t> proves = {}; // kept tags whose hiding changes what the loader makes of it
    bool decodes = true;                    // the loader draws it
};

// A picture of libtiff's own writing: its size, a description, the fields `set` gives, and every
// strip or tile of noise, or of `fill`'s samples.
inline Bytes Written(std::uint32_t width, std::uint32_t height, const std::function<void(TIFF*)>& set,
                     const std::function<void(std::uint8_t*, std::size_t)>& fill = {}, const char* mode = "w")
{
    // The picture goes to disk because TIFFOpen takes a path; it is read back whole before the
    // function returns, while the folder is still in scope.
    MoxPlatform::Testing::TestFolder folder;
    const std::string path = (folder.Path() / "form.tif").string();
    // With "wb" libtiff writes the file big-endian, as the 16-bit deflate form asks; plain "w"
    // writes in the machine's own byte order.
    TIFF* tiff = TIFFOpen(path.c_str(), mode);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    // Set before `set` runs, so a form's own fields may still replace it.
    TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, "a form");
    set(tiff);
    // Asked after `set`, so the tile tags a form sets decide between strips and tiles, and the
    // size follows its layout: 24 × 16 RGB of 8 bits in strips of 8 rows gives 2 strips of 24 × 8
    // × 3 = 576 bytes.
    const bool tiled = TIFFIsTiled(tiff);
    const std::uint32_t pieces = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    const tmsize_t size = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
    // One buffer of the full piece size serves every piece; `fill`, where given, rewrites all of
    // it each time.
    Bytes piece(static_cast<std::size_t>(size));
    MoxPlatform::Testing::Noise noise;
    for (std::uint32_t i = 0; i < pieces; ++i)
    {
        if (fill)
            fill(piece.data(), piece.size());
        else
            for (std::uint8_t& sample : piece)
                sample = noise();
        // Every piece, edge tiles of the 40 × 40 form included, is handed over at the full size
        // libtiff reported for a piece.
        if (tiled)
            TIFFWriteEncodedTile(tiff, i, piece.data(), size);
        else
            TIFFWriteEncodedStrip(tiff, i, piece.data(), size);
    }
    // Closing writes the directory and flushes the file, so the read below must come after it.
    TIFFClose(tiff);
    return MoxPlatform::Testing::ReadWholeFile<Bytes>(path);
}

// The fields of a picture of `samples` samples of `bits` each, in strips of 8 rows.
std::function<void(TIFF*)> Layout(int samples, int bits, int photometric, int compression,
                                  const std::function<void(TIFF*)>& more = {})
{
    // Captures by value, so the returned lambda keeps the numbers and `more` after Layout returns;
    // `more` runs last, so it can replace any field set here, as the JPEG forms do with 16 rows
    // per strip.
    return [=](TIFF* tiff) {
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
        // Strips of 8 rows give the 16-row forms two strips each and the 32-row ones four, unless
        // `more` changes it.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
        if (more)
            more(tiff);
    };
}

// Floating-point samples between 0 and 1, for the LogL and LogLuv compressions.
inline void FloatSamples(std::uint8_t* bytes, std::size_t size)
{
    MoxPlatform::Testing::Noise noise;
    // Steps one float at a time and stops before a trailing part shorter than a float, which keeps
    // whatever it held.
    for (std::size_t i = 0; i + sizeof(float) <= size; i += sizeof(float))
    {
        // Dividing by 255 keeps the values in the range the header comment gives: a noise value of
        // 51 gives 0.2.
        const float value = float(noise()) / 255.0f;
        // Copying the float's bytes writes into a byte buffer of any alignment without breaking
        // aliasing rules.
        std::memcpy(bytes + i, &value, sizeof value);
    }
}

// `size` bytes from a noise generator of `seed`; TilesOfSlices passes a seed of its own for each
// tile, so no two tiles start from the same seed.
inline Bytes NoiseBytes(std::size_t size, std::uint32_t seed = 12345)
{
    Bytes bytes(size);
    MoxPlatform::Testing::Noise noise{seed};
    for (std::uint8_t& byte : bytes)
        byte = noise();
    return bytes;
}

// An uncompressed picture of 24 x 16 in one strip, entry by entry, of the entries given beside (or
// in place of) its layout's.
inline Bytes OfEntries(std::uint32_t samples, std::uint32_t bits, std::uint32_t photometric,
                       const std::vector<Entry>& more)
{
    // The strip's byte count comes from the layout alone: 24 × 16 × 3 × 8 / 8 = 1152 for RGB, 768
    // for grey with alpha of 8 bits or grey of 16; an entry in `more` that changes the bits leaves
    // this count and the noise unchanged.
    const std::uint32_t bytes = 24 * 16 * samples * bits / 8;
    // Rows per strip 16 makes the whole picture one strip, and the strip offset's block index 0
    // points at the noise block passed to Sorted below.
    std::vector<Entry> entries = {{TIFFTAG_IMAGEWIDTH, kShort, {24}},
                                  {TIFFTAG_IMAGELENGTH, kShort, {16}},
                                  {TIFFTAG_BITSPERSAMPLE, kShort, std::vector<std::uint32_t>(samples, bits)},
                                  {TIFFTAG_COMPRESSION, kShort, {COMPRESSION_NONE}},
                                  {TIFFTAG_PHOTOMETRIC, kShort, {photometric}},
                                  Description(),
                                  {TIFFTAG_STRIPOFFSETS, kLong, {0}, 0},
                                  {TIFFTAG_SAMPLESPERPIXEL, kShort, {samples}},
                                  {TIFFTAG_ROWSPERSTRIP, kShort, {16}},
                                  {TIFFTAG_STRIPBYTECOUNTS, kLong, {bytes}}};
    for (const Entry& entry : more)
    {
        // Every entry of the given tag is removed before the new one is added, so a `more` entry
        // replaces the layout's; of two entries in `more` with one tag, the later stays.
        std::erase_if(entries, [&](const Entry& given) { return given.tag == entry.tag; });
        entries.push_back(entry);
    }
    // Sorted puts the entries back in tag order, so replacements appended at the end still land in
    // their place.
    return Sorted(entries, {NoiseBytes(bytes)});
}

// A baseline JPEG stream's parts, as the old JPEG compression's tags give them: its segments up to
// and with its scan's header, its entropy-coded data (to its end), and its tables, each as a tag
// gives it (64 quantisation values; 16 counts of codes and the values of a Huffman table).
struct JpegParts
{
    Bytes header, scan;
    std::vector<Bytes> quantisation, dc, ac;
};

// Reads the stream from just past its start-of-image marker as consecutive marker segments, each a
// marker byte pair and a big-endian length that counts itself and the payload, up to the
// start-of-scan segment; it expects a well-formed stream such as EncodeJpeg gives.
JpegParts PartsOf(const Bytes& jpeg)
{
    JpegParts parts;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size())
    {
        const std::uint8_t marker = jpeg[at + 1];
        // The two length bytes 0x00 0x43, for instance, give 67: a payload of 65 bytes after them,
        // and the next marker at `at` + 2 + 67.
        const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        const std::uint8_t* segment = jpeg.data() + at + 4;
        // A quantisation-table segment (0xDB) may hold several tables of 65 bytes: a byte of
        // precision and index, then 64 one-byte values; only the values are kept, as the tag gives
        // them, so a payload of 130 yields two tables.
        if (marker == 0xDB)
            for (std::size_t table = 0; table + 65 <= length - 2; table += 65)
                parts.quantisation.emplace_back(segment + table + 1, segment + table + 65);
        // A Huffman-table segment (0xC4) holds tables of a class-and-index byte, 16 counts and as
        // many values as the counts add up to, so each ends 17 plus that sum on (counts adding to
        // 12 give 29 bytes); a non-zero class in the first byte's high half sends it to the AC
        // list, else to DC, kept without that byte.
        if (marker == 0xC4)
            for (std::size_t table = 0; table + 17 <= length - 2;)
            {
                std::size_t codes = 0;
                for (int i = 1; i <= 16; ++i)
                    codes += segment[table + std::size_t(i)];
                (segment[table] >> 4 ? parts.ac : parts.dc)
                    .emplace_back(segment + table + 1, segment + table + 17 + codes);
                table += 17 + codes;
            }
        // Start of scan (0xDA): the header runs from the file's first byte through this segment,
        // and the scan is everything after it, the end-of-image marker included.
        if (marker == 0xDA)
        {
            parts.header.assign(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(at + 2 + length));
            parts.scan.assign(jpeg.begin() + std::ptrdiff_t(at + 2 + length), jpeg.end());
            // Entropy-coded data carries no segment lengths, so the walk stops here.
            break;
        }
        at += 2 + length;
    }
    // A stream with no start-of-scan segment leaves header and scan empty and the table lists as
    // far as they were read.
    return parts;
}

// A picture of the old JPEG compression, YCbCr 2 x 2 of 32 x 32, of the entries given beside its
// layout's, and the blocks they point at.
inline Bytes OldJpeg(const std::vector<Entry>& more, const std::vector<Bytes>& blocks)
{
    // The layout holds no strip or table entries; `more` brings them, and the block indices in
    // them refer to `blocks`.
    std::vector<Entry> entries = {{TIFFTAG_IMAGEWIDTH, kShort, {32}},
                                  {TIFFTAG_IMAGELENGTH, kShort, {32}},
                                  {TIFFTAG_BITSPERSAMPLE, kShort, {8, 8, 8}},
                                  {TIFFTAG_COMPRESSION, kShort, {COMPRESSION_OJPEG}},
                                  {TIFFTAG_PHOTOMETRIC, kShort, {PHOTOMETRIC_YCBCR}},
                                  Description(),
                                  {TIFFTAG_SAMPLESPERPIXEL, kShort, {3}},
                                  {TIFFTAG_ROWSPERSTRIP, kShort, {32}},
                                  {TIFFTAG_YCBCRSUBSAMPLING, kShort, {2, 2}}};
    // Appended in any order for Sorted to arrange; nothing here removes a layout entry, so `more`
    // is not to repeat one of its tags.
    entries.insert(entries.end(), more.begin(), more.end());
    return Sorted(entries, blocks);
}

// The tables' entries of the old JPEG compression, each component's table at its own offset (the
// chroma components sharing theirs), the blocks from `first` on: the quantisation tables, then the
// DC and the AC tables, as TablesBlocks gives them.
inline std::vector<Entry> TablesEntries(std::uint32_t procedure, int first)
{
    // Each of the three tags holds one offset per component, filled from the blocks on from the
    // given index: with `first` 1 the quantisation tables are blocks 1 to 3, DC 4 to 6 and AC 7 to
    // 9, after the scan at block 0.
    return {{TIFFTAG_JPEGPROC, kShort, {procedure}},
            {TIFFTAG_JPEGQTABLES, kLong, {0, 0, 0}, first},
            {TIFFTAG_JPEGDCTABLES, kLong, {0, 0, 0}, first + 3},
            {TIFFTAG_JPEGACTABLES, kLong, {0, 0, 0}, first + 6}};
}

// Nine blocks in the order TablesEntries expects: each kind's first table for the luminance
// component, its second repeated for both chroma components; PartsOf must have found at least two
// tables of each kind for the indexing to hold.
std::vector<Bytes> TablesBlocks(const JpegParts& parts)
{
    return {parts.quantisation[0], parts.quantisation[1], parts.quantisation[1], parts.dc[0], parts.dc[1],
            parts.dc[1],           parts.ac[0],           parts.ac[1],           parts.ac[1]};
}

// RGB of 32 x 32 in deflated tiles of 16 x 16 in separate planes, of `depth` slices in tiles of
// `tileDepth` (its entry left out where `tileDepthGiven` is false).
inline Bytes TilesOfSlices(std::uint32_t depth, std::uint32_t tileDepth, bool tileDepthGiven)
{
    // Three planes of 2 × 2 tiles per layer of slices, times the layers: depth 2 in tiles of 1
    // gives 24 tiles of 256 bytes, depth 2 in tiles of 2 gives 12 tiles of 512.
    const std::uint32_t tiles = 3 * 4 * (depth / tileDepth), tileBytes = 16 * 16 * tileDepth;
    std::vector<Bytes> blocks;
    std::vector<std::uint32_t> counts;
    for (std::uint32_t i = 0; i < tiles; ++i)
    {
        const Bytes samples = NoiseBytes(tileBytes, 100 + i);
        // compressBound gives zlib's largest output for the input; compress2 at level 6 writes the
        // stream and sets `size` to its real length, to which the buffer is cut.
        uLongf size = compressBound(tileBytes);
        Bytes deflated(size);
        compress2(deflated.data(), &size, samples.data(), tileBytes, 6);
        deflated.resize(size);
        blocks.push_back(deflated);
        // Each tile's byte count is its deflated length, in the same order as its block.
        counts.push_back(std::uint32_t(size));
    }
    // The tile offsets take block index 0, so tile i lies in block i, in the order made above.
    std::vector<Entry> entries = {{TIFFTAG_IMAGEWIDTH, kShort, {32}},
                                  {TIFFTAG_IMAGELENGTH, kShort, {32}},
                                  {TIFFTAG_BITSPERSAMPLE, kShort, {8, 8, 8}},
                                  {TIFFTAG_COMPRESSION, kShort, {COMPRESSION_ADOBE_DEFLATE}},
                                  {TIFFTAG_PHOTOMETRIC, kShort, {PHOTOMETRIC_RGB}},
                                  Description(),
                                  {TIFFTAG_SAMPLESPERPIXEL, kShort, {3}},
                                  {TIFFTAG_PLANARCONFIG, kShort, {PLANARCONFIG_SEPARATE}},
                                  {TIFFTAG_TILEWIDTH, kShort, {16}},
                                  {TIFFTAG_TILELENGTH, kShort, {16}},
                                  {TIFFTAG_TILEOFFSETS, kLong, std::vector<std::uint32_t>(tiles), 0},
                                  {TIFFTAG_TILEBYTECOUNTS, kLong, counts},
                                  {TIFFTAG_IMAGEDEPTH, kLong, {depth}}};
    // Without this entry the tile count and sizes above still follow `tileDepth`; the form that
    // leaves it out passes 1.
    if (tileDepthGiven)
        entries.push_back({TIFFTAG_TILEDEPTH, kLong, {tileDepth}});
    return Sorted(entries, blocks);
}

// Every call builds all forms anew; `add` moves each into the list in the order written.
inline std::vector<Form> Forms()
{
    std::vector<Form> forms;
    auto add = [&](Form form) { forms.push_back(std::move(form)); };
    // Most forms are 24 × 16; the bilevel ones take 64 × 16, the JPEG and slice ones 32 × 32, the
    // ZSTD tiles 40 × 40.
    const std::uint32_t w = 24, h = 16;

    // Photometrics, the layout, orientation and alpha, by libtiff's writer.
    add({"grey, min-is-white",
         Written(w, h, Layout(1, 8, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE)),
         {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_BITSPERSAMPLE, TIFFTAG_PHOTOMETRIC, TIFFTAG_STRIPOFFSETS,
          TIFFTAG_STRIPBYTECOUNTS}});
    // Four-bit grey packs two pixels into each byte: 12 bytes for a row of 24.
    add({"grey, min-is-black, 4 bits", Written(w, h, Layout(1, 4, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE))});
    add({"grey, signed samples", Written(w, h, Layout(1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, [](TIFF* t) {
                                             TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT);
                                         }))});
    add({"16-bit grey of floating-point samples",
         Written(w, h,
                 Layout(1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE,
                        [](TIFF* t) { TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP); })),
         {TIFFTAG_SAMPLEFORMAT},
         false});
    // Horizontal differencing stores each sample as its difference from the one to its left, so
    // reading it without the predictor changes every sample after a row's first pixel.
    add({"RGB, LZW with horizontal differencing",
         Written(w, h,
                 Layout(3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW,
                        [](TIFF* t) { TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL); })),
         {TIFFTAG_COMPRESSION, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_ROWSPERSTRIP, TIFFTAG_PREDICTOR}});
    // With "wb" the file's 16-bit samples are stored in big-endian order.
    add({"16-bit RGB, big-endian, deflate with differencing",
         Written(w, h,
                 Layout(3, 16, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE,
                        [](TIFF* t) { TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL); }),
                 {}, "wb")});
    add({"RGB, oriented bottom-right",
         Written(w, h,
                 Layout(3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE,
                        [](TIFF* t) { TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_BOTRIGHT); })),
         {TIFFTAG_ORIENTATION}});
    // Separate planes in strips of 8 rows give 3 × 2 = 6 strips, each of 24 × 8 = 192 bytes of one
    // sample.
    add({"RGB in separate planes, deflate",
         Written(w, h,
                 Layout(3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE,
                        [](TIFF* t) { TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE); })),
         {TIFFTAG_PLANARCONFIG}});
    add({"RGBA, unassociated alpha",
         Written(w, h,
                 Layout(4, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE,
                        [](TIFF* t) {
                            // One extra sample: the three colour samples and alpha make the
                            // layout's 4.
                            const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
                            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
                        })),
         {TIFFTAG_EXTRASAMPLES}});
    add({"16-bit RGBA, associated alpha, LZMA",
         Written(w, h, Layout(4, 16, PHOTOMETRIC_RGB, COMPRESSION_LZMA, [](TIFF* t) {
                     const std::uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
                     TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
                 }))});
    // Built entry by entry with two samples, where only the Matteing entry marks the second as
    // alpha.
    add({"grey with alpha by the Matteing tag",
         OfEntries(2, 8, PHOTOMETRIC_MINISBLACK, {{TIFFTAG_MATTEING, kShort, {1}}}),
         {TIFFTAG_MATTEING}});
    add({"8-bit palette, PackBits",
         Written(w, h,
                 Layout(1, 8, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS,
                        [](TIFF* t) {
                            // The colour map holds 16-bit values, 256 of each for 8-bit indices;
                            // multiplying by 257 spreads 0 to 255 over 0 to 65535, so index 255
                            // gives 65535.
                            std::vector<std::uint16_t> red(256), green(256), blue(256);
                            for (std::uint32_t i = 0; i < 256; ++i)
                            {
                                red[i] = std::uint16_t(i * 257);
                                green[i] = std::uint16_t((255 - i) * 257);
                                // Blue steps by 7 modulo 256, so neighbouring indices get unlike
                                // blues: index 2 gives 14 × 257 = 3598.
                                blue[i] = std::uint16_t((i * 7 % 256) * 257);
                            }
                            TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
                        })),
         {TIFFTAG_COLORMAP}});
    // Raw YCbCr of a sampling other than libtiff's default (2 x 2), of coefficients and a range other
    // than its defaults, sited co-sited.
    add({"raw YCbCr 2 x 1, Rec. 709 coefficients, studio range",
         Written(w, h,
                 Layout(3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_NONE,
                        [](TIFF* t) {
                            // Chroma halved across only; 24 columns divide by 2, so each row holds
                            // 12 chroma pairs.
                            TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 1);
                            TIFFSetField(t, TIFFTAG_YCBCRPOSITIONING, YCBCRPOSITION_COSITED);
                            // The Rec. 709 luma weights, which add up to 1.
                            float coefficients[3] = {0.2126f, 0.7152f, 0.0722f};
                            TIFFSetField(t, TIFFTAG_YCBCRCOEFFICIENTS, coefficients);
                            // Black and white pairs for Y, Cb and Cr in turn: luma from 16 to 235,
                            // each chroma from 128 to 240.
                            float range[6] = {16, 235, 128, 240, 128, 240};
                            TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, range);
                        })),
         {TIFFTAG_YCBCRSUBSAMPLING, TIFFTAG_YCBCRCOEFFICIENTS, TIFFTAG_REFERENCEBLACKWHITE}});
    add({"CMYK", Written(w, h, Layout(4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, [](TIFF* t) {
                             TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
                         }))});
    add({"separated, of inks other than CMYK",
         Written(w, h,
                 Layout(4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE,
                        [](TIFF* t) { TIFFSetField(t, TIFFTAG_INKSET, INKSET_MULTIINK); })),
         {TIFFTAG_INKSET},
         false});
    add({"CIELab, a white point other than D65",
         Written(w, h,
                 Layout(3, 8, PHOTOMETRIC_CIELAB, COMPRESSION_NONE,
                        [](TIFF* t) {
                            // The white point as CIE x and y chromaticities.
                            float white[2] = {0.3457f, 0.3585f};
                            TIFFSetField(t, TIFFTAG_WHITEPOINT, white);
                        })),
         {TIFFTAG_WHITEPOINT}});
    add({"ICCLab", Written(w, h, Layout(3, 8, PHOTOMETRIC_ICCLAB, COMPRESSION_NONE)), {}, false});
    add({"ITULab", Written(w, h, Layout(3, 8, PHOTOMETRIC_ITULAB, COMPRESSION_NONE)), {}, false});
    // Three SGILog forms of 32-bit float samples; the data format field tells the codec the
    // samples it is given are floats, which FloatSamples supplies for every strip.
    for (const auto& [name, photometric, samples, compression] : std::vector<std::tuple<const char*, int, int, int>>{
             {"LogL", PHOTOMETRIC_LOGL, 1, COMPRESSION_SGILOG},
             {"LogLuv", PHOTOMETRIC_LOGLUV, 3, COMPRESSION_SGILOG},
             {"LogLuv of 24 bits", PHOTOMETRIC_LOGLUV, 3, COMPRESSION_SGILOG24}})
        add({name, Written(w, h,
                           Layout(samples, 32, photometric, compression,
                                  [](TIFF* t) {
                                      TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
                                      TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
                                  }),
                           FloatSamples)});
    add({"16-bit grey of floating-point samples by the DataType tag",
         OfEntries(1, 16, PHOTOMETRIC_MINISBLACK, {{TIFFTAG_DATATYPE, kShort, {3}}}),
         {TIFFTAG_DATATYPE},
         false});
    // Values libtiff reads a sample at a time, and refuses the directory where they differ, or are
    // not one for each sample.
    add({"RGB, a minimum sample value for each sample, differing",
         OfEntries(3, 8, PHOTOMETRIC_RGB, {{TIFFTAG_MINSAMPLEVALUE, kShort, {0, 1, 2}}}),
         {TIFFTAG_MINSAMPLEVALUE},
         false});
    add({"RGB, a maximum sample value for each sample, differing",
         OfEntries(3, 8, PHOTOMETRIC_RGB, {{TIFFTAG_MAXSAMPLEVALUE, kShort, {255, 254, 253}}}),
         {TIFFTAG_MAXSAMPLEVALUE},
         false});
    // A single value of type double for three samples; the form below gives one per sample, equal,
    // and is drawn.
    add({"RGB, one smallest sample value for three samples",
         OfEntries(3, 8, PHOTOMETRIC_RGB, {{TIFFTAG_SMINSAMPLEVALUE, TIFF_DOUBLE, {0}}}),
         {TIFFTAG_SMINSAMPLEVALUE},
         false});
    add({"RGB, one largest sample value for three samples",
         OfEntries(3, 8, PHOTOMETRIC_RGB, {{TIFFTAG_SMAXSAMPLEVALUE, TIFF_DOUBLE, {255}}}),
         {TIFFTAG_SMAXSAMPLEVALUE},
         false});
    add({"RGB, the smallest and largest sample values of each sample",
         OfEntries(3, 8, PHOTOMETRIC_RGB,
                   {{TIFFTAG_SMINSAMPLEVALUE, TIFF_DOUBLE, {0, 0, 0}},
                    {TIFFTAG_SMAXSAMPLEVALUE, TIFF_DOUBLE, {255, 255, 255}}})});

    // Bilevel pictures, fax compressions and their options.
    add({"bilevel, uncompressed, the lowest bit first",
         Written(64, h,
                 Layout(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE,
                        [](TIFF* t) { TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB); })),
         {TIFFTAG_FILLORDER}});
    // The bad-line fields describe a transmission; of them all, only Group3Options, whose bit
    // turns on two-dimensional coding of rows, is proven.
    add({"CCITT G3, two-dimensional, and a receiver's account of bad lines",
         Written(64, h,
                 Layout(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3,
                        [](TIFF* t) {
                            TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
                            TIFFSetField(t, TIFFTAG_BADFAXLINES, 2);
                            TIFFSetField(t, TIFFTAG_CLEANFAXDATA, CLEANFAXDATA_REGENERATED);
                            TIFFSetField(t, TIFFTAG_CONSECUTIVEBADFAXLINES, 1);
                        })),
         {TIFFTAG_GROUP3OPTIONS}});
    add({"CCITT G3, the lowest bit first",
         Written(64, h, Layout(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, [](TIFF* t) {
                     TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
                 }))});
    // Group 4 options of zero: no option bit set.
    add({"CCITT G4, its options given",
         Written(64, h, Layout(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, [](TIFF* t) {
                     TIFFSetField(t, TIFFTAG_GROUP4OPTIONS, 0);
                 }))});
    add({"CCITT modified Huffman", Written(64, h, Layout(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTRLE))});

    // JPEG: the new compression's tables, and the old compression's stream where its tags give it.
    add({"JPEG YCbCr, its tables in the JPEGTables tag",
         Written(32, 32,
                 Layout(3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG,
                        [](TIFF* t) {
                            // Sixteen rows per strip, a multiple of the 16-row block rows of 2 ×
                            // 2-sampled YCbCr; given in `more`, it replaces Layout's 8.
                            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
                            // In the RGB colour mode libtiff's codec takes the noise as RGB and
                            // converts it to YCbCr itself.
                            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
                        })),
         {TIFFTAG_JPEGTABLES}});
    add({"JPEG grey, its tables in the JPEGTables tag",
         Written(32, 32, Layout(1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG, [](TIFF* t) {
                     TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
                 }))});
    {
        // Local to this block, so the lossless form below builds its own from a fresh stream of
        // the same size.
        const Bytes jpeg = DecodeFormsTest::EncodeJpeg({.name = "", .width = 32, .height = 32});
        const JpegParts parts = PartsOf(jpeg);
        // Byte counts as the 32-bit values the LONG entries take.
        const auto size = [](const Bytes& bytes) { return std::uint32_t(bytes.size()); };
        // Block 0 is the whole stream, header, tables and scan together.
        add({"old JPEG, the stream whole in its strip",
             OldJpeg({{TIFFTAG_STRIPOFFSETS, kLong, {0}, 0}, {TIFFTAG_STRIPBYTECOUNTS, kLong, {size(jpeg)}}}, {jpeg})});
        // Block 0 is the header with its tables and frame, block 1 the entropy-coded scan the
        // strip holds.
        add({"old JPEG, its header where JPEGInterchangeFormat says, its strip the scan",
             OldJpeg({{TIFFTAG_STRIPOFFSETS, kLong, {0}, 1},
                      {TIFFTAG_STRIPBYTECOUNTS, kLong, {size(parts.scan)}},
                      {TIFFTAG_JPEGIFOFFSET, kLong, {0}, 0},
                      {TIFFTAG_JPEGIFBYTECOUNT, kLong, {size(parts.header)}}},
                     {parts.header, parts.scan}),
             {TIFFTAG_JPEGIFOFFSET}});
        // A header count of 100 in place of its real length; the form is not drawn, and hiding the
        // count tag changes that.
        add({"old JPEG, its header where JPEGInterchangeFormat says, cut short by its length",
             OldJpeg({{TIFFTAG_STRIPOFFSETS, kLong, {0}, 1},
                      {TIFFTAG_STRIPBYTECOUNTS, kLong, {size(parts.scan)}},
                      {TIFFTAG_JPEGIFOFFSET, kLong, {0}, 0},
                      {TIFFTAG_JPEGIFBYTECOUNT, kLong, {100}}},
                     {parts.header, parts.scan}),
             {TIFFTAG_JPEGIFBYTECOUNT},
             false});
        // The tables from block 1 on, after the scan at block 0, as TablesEntries and TablesBlocks
        // lay them out.
        std::vector<Entry> tables = TablesEntries(1, 1);
        tables.push_back({TIFFTAG_STRIPOFFSETS, kLong, {0}, 0});
        tables.push_back({TIFFTAG_STRIPBYTECOUNTS, kLong, {size(parts.scan)}});
        std::vector<Bytes> blocks = {parts.scan};
        for (const Bytes& table : TablesBlocks(parts))
            blocks.push_back(table);
        add({"old JPEG, its tables in its tags, its strip the scan",
             OldJpeg(tables, blocks),
             {TIFFTAG_JPEGQTABLES, TIFFTAG_JPEGDCTABLES, TIFFTAG_JPEGACTABLES}});
        // A restart marker after every block: the interval only the tag gives.
        const Bytes restarted =
            DecodeFormsTest::EncodeJpeg({.name = "", .width = 32, .height = 32, .restartBlocks = 1});
        // This file holds only the tables and the scan, no header, so the restart markers the scan
        // carries after every block are read right only by the interval entry of 1.
        const JpegParts restartedParts = PartsOf(restarted);
        std::vector<Entry> restartedTables = TablesEntries(1, 1);
        restartedTables.push_back({TIFFTAG_STRIPOFFSETS, kLong, {0}, 0});
        restartedTables.push_back({TIFFTAG_STRIPBYTECOUNTS, kLong, {size(restartedParts.scan)}});
        restartedTables.push_back({TIFFTAG_JPEGRESTARTINTERVAL, kShort, {1}});
        std::vector<Bytes> restartedBlocks = {restartedParts.scan};
        for (const Bytes& table : TablesBlocks(restartedParts))
            restartedBlocks.push_back(table);
        add({"old JPEG, its tables and restart interval in its tags",
             OldJpeg(restartedTables, restartedBlocks),
             {TIFFTAG_JPEGRESTARTINTERVAL}});
    }

    // Other compressions, tiles and slices.
    add({"tiles, ZSTD",
         Written(40, 40,
                 [](TIFF* t) {
                     TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
                     TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
                     TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
                     TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ZSTD);
                     TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
                     TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
                 }),
         {TIFFTAG_TILEWIDTH, TIFFTAG_TILELENGTH, TIFFTAG_TILEOFFSETS, TIFFTAG_TILEBYTECOUNTS}});
    // libtiff finds a plane's tiles after every slice of the plane before it. Of a tile of two
    // slices it decodes zeros (TIFFReadEncodedTile gives them, saying nothing), and draws the picture
    // black, as the decode does, a tile read whole (read as strips by rows, a large one drew its
    // first slice).
    add({"tiles of one slice each, in separate planes of two slices",
         TilesOfSlices(2, 1, false),
         {TIFFTAG_IMAGEDEPTH}});
    add({"tiles of two slices each, in separate planes of two slices", TilesOfSlices(2, 2, true), {TIFFTAG_TILEDEPTH}});
    add({"LERC, its blocks deflated",
         Written(w, h,
                 Layout(1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LERC,
                        [](TIFF* t) { TIFFSetField(t, TIFFTAG_LERC_ADD_COMPRESSION, LERC_ADD_COMPRESSION_DEFLATE); })),
         {TIFFTAG_LERC_PARAMETERS}});
    add({"WebP", Written(w, h, Layout(3, 8, PHOTOMETRIC_RGB, COMPRESSION_WEBP))});
    // The 8-bit data format makes the codec take the noise bytes as 8-bit samples.
    add({"PixarLog", Written(w, h, Layout(3, 8, PHOTOMETRIC_RGB, COMPRESSION_PIXARLOG, [](TIFF* t) {
                                 TIFFSetField(t, TIFFTAG_PIXARLOGDATAFMT, PIXARLOGDATAFMT_8BIT);
                             }))});

    // What libtiff holds of a picture and never draws by.
    std::vector<std::uint32_t> transfer(256);
    // A transfer table of 256 values for 8-bit samples, 0 to 65025 in steps of 255, all within a
    // SHORT.
    for (std::uint32_t i = 0; i < 256; ++i)
        transfer[i] = 255 * i;
    // Three ink names, each zero-terminated, to match the three inks the next entry counts.
    add({"RGB, and every field that cannot change it",
         OfEntries(3, 8, PHOTOMETRIC_RGB,
                   {{TIFFTAG_SUBFILETYPE, kLong, {0}},
                    {TIFFTAG_THRESHHOLDING, kShort, {THRESHHOLD_HALFTONE}},
                    {TIFFTAG_XRESOLUTION, TIFF_RATIONAL, {72}},
                    {TIFFTAG_YRESOLUTION, TIFF_RATIONAL, {96}},
                    {TIFFTAG_XPOSITION, TIFF_RATIONAL, {1}},
                    {TIFFTAG_YPOSITION, TIFF_RATIONAL, {2}},
                    {TIFFTAG_RESOLUTIONUNIT, kShort, {RESUNIT_INCH}},
                    {TIFFTAG_PAGENUMBER, kShort, {0, 1}},
                    {TIFFTAG_TRANSFERFUNCTION, kShort, transfer},
                    {TIFFTAG_HALFTONEHINTS, kShort, {0, 255}},
                    {TIFFTAG_SUBIFD, kLong, {8}},
                    {TIFFTAG_INKNAMES, TIFF_ASCII, {'c', 0, 'm', 0, 'y', 0}},
                    {TIFFTAG_NUMBEROFINKS, kShort, {3}}})});
    {
        const Bytes jpeg = DecodeFormsTest::EncodeJpeg({.name = "", .width = 32, .height = 32});
        const JpegParts parts = PartsOf(jpeg);
        // The same tables and scan as the baseline form, with only the procedure entry saying
        // lossless; the form is drawn and proves no tag.
        std::vector<Entry> tables = TablesEntries(JPEGPROC_LOSSLESS, 1);
        tables.push_back({TIFFTAG_STRIPOFFSETS, kLong, {0}, 0});
        tables.push_back({TIFFTAG_STRIPBYTECOUNTS, kLong, {std::uint32_t(parts.scan.size())}});
        std::vector<Bytes> blocks = {parts.scan};
        for (const Bytes& table : TablesBlocks(parts))
            blocks.push_back(table);
        add({"old JPEG of tables in its tags, its procedure said to be lossless", OldJpeg(tables, blocks)});
    }
    return forms;
}

} // namespace TiffTagsTest
