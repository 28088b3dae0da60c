// Decoding pictures, three ways of looking at it:
//  - BareGdkPixbuf against Ours: a 1920×1080 PNG (with alpha) and JPEG, our decode (format and
//    header checks, the typed loader, the premultiplied bitmap) against a bare gdk-pixbuf decode of
//    the same bytes. The goal: ours adds at most 10 %.
//  - OneWrite against Bounded: large pictures (a 4096×4096 PNG with alpha, progressive JPEGs of the
//    common ten scans and of 896) decoded by the way the decoder worked before it was bounded (the
//    whole file given to the loader in one write, its picture converted in one pass) and by the
//    bounded decode (the file in pieces, a stop test and the processor time asked between pieces
//    and bands of rows). The goal: no slower within noise. PNGs of 16×16 with long chunks libpng
//    reads none of (9 and 30 MB after the data, 30 MB before it, 60 of 1 MB) beside them.
//  - LongestGap: the longest the decoding thread runs between two checks of a bounded decode, in
//    processor time (counter gap_ms; and the checks made, the whole decode's processor time), for
//    the costliest pictures of each format at the largest size a picture may have: a progressive
//    JPEG of 896 small scans (2048×2048, and 16384×4096; each scan ended with the whole picture
//    decoded again while the loader decoded JPEGs: about a minute), 64-megapixel PNG (flat, and flat
//    and interlaced), GIF, baseline, progressive (4:4:4), sequential three-scan and arithmetic-coded
//    JPEG, and TIFF pictures of one strip (LZW, read in rows; PackBits and JPEG), of large tiles and
//    of separate planes; 64-megapixel run-length BMPs (of one delta, a file of 1 KB, and of rows of
//    runs), and PNGs of one pixel with 250 zTXt chunks of 7.9 MB each, and with one tEXt of 8 MB;
//    PNGs of 16×16 with a chunk of 30 MB before their data or after it, and with 60 of 1 MB.
//  - StopLatency: how long a decode takes to return once its stop test says stop, a third of the
//    way through.
//
// Every side allocates a picture of up to hundreds of megabytes per decode. Fresh memory costs a
// page fault per 4 KiB page, which on some virtual machines outweighs the decoding itself and
// varies from run to run with what the allocator happens to give back to the system; the allocator
// is therefore told to keep freed memory (MOX_DECODE_BENCH_FRESH_MEMORY=1 in the environment
// measures with its defaults instead), so that both sides are measured on the same warm memory.
#include "platform/Bitmap.h"
#include "platform/NoiseTestSupport.h"
#include "window/CraftedPicturesTestSupport.h"
#include "window/GraphicImage.h"
#include "window/ImageDecoder.h"
#include "window/PixelRows.h"
#include "window/TiffFilesTestSupport.h"

#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

// A picture with gradients, soft noise and varying alpha, so neither format compresses it to
// nothing; encoded once by gdk-pixbuf.
const Bytes& Encoded(const char* type)
{
    static Bytes png, jpeg;
    Bytes& bytes = std::string(type) == "png" ? png : jpeg;
    if (!bytes.empty())
        return bytes;
    const int width = 1920, height = 1080;
    const bool alpha = std::string(type) == "png";
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = alpha ? 4 : 3;
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            noise = noise * 1664525u + 1013904223u;
            guchar* p = pixels + y * stride + x * channels;
            p[0] = guchar(x * 255 / width);
            p[1] = guchar(y * 255 / height);
            p[2] = guchar(((x ^ y) & 0xFF) / 2 + (noise >> 28));
            if (alpha)
                p[3] = guchar(x < 200 ? 255 : 128 + (x + y) % 128);
        }
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr);
    bytes.assign(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

void BareGdkPixbuf(benchmark::State& state, const char* type)
{
    const Bytes& bytes = Encoded(type);
    for (auto _ : state)
    {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
        gdk_pixbuf_loader_close(loader, nullptr);
        benchmark::DoNotOptimize(gdk_pixbuf_loader_get_pixbuf(loader));
        g_object_unref(loader);
    }
    state.SetLabel(std::to_string(bytes.size()) + " bytes");
}

void Ours(benchmark::State& state, const char* type)
{
    const Bytes& bytes = Encoded(type);
    for (auto _ : state)
    {
        auto image = CGraphicImage::FromBytes(bytes.data(), std::int64_t(bytes.size()));
        if (!image)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image);
    }
}

BENCHMARK_CAPTURE(BareGdkPixbuf, png, "png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, png, "png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareGdkPixbuf, jpeg, "jpeg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, jpeg, "jpeg")->Unit(benchmark::kMillisecond);

// Straight RGB(A) rows of a picture: gradients with noise (or one flat colour), alpha varying.
std::vector<std::uint8_t> Rows(int width, int height, int channels, bool flat)
{
    std::vector<std::uint8_t> rows(std::size_t(width) * height * channels);
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            noise = noise * 1664525u + 1013904223u;
            std::uint8_t* p = &rows[(std::size_t(y) * width + x) * channels];
            p[0] = flat ? 128 : std::uint8_t(x * 255 / width);
            p[1] = flat ? 128 : std::uint8_t(y * 255 / height);
            p[2] = flat ? 128 : std::uint8_t(((x ^ y) & 0xFF) / 2 + (noise >> 28));
            if (channels == 4)
                p[3] = std::uint8_t(x % 512 < 64 ? 255 : 128 + (x + y) % 128);
        }
    return rows;
}

// A progressive JPEG written by libjpeg itself: with its simple progression (ten scans) when scans
// is 0, else that many scans, each of one coefficient of one component at one bit of precision
// (every component's DC first). jpegtran's script reader takes no more than 100 scans; the library
// takes any number.
Bytes ProgressiveJpeg(int width, int height, std::size_t scans, bool flat, bool fullChroma = false,
                      bool arithmetic = false, bool threeScans = false)
{
    std::vector<jpeg_scan_info> script;
    constexpr int kLowestBit = 10; // the most successive approximation allows for 8-bit samples
    for (int coefficient = 0; coefficient < 64; ++coefficient)
        for (int component = 0; component < 3; ++component)
        {
            jpeg_scan_info scan{};
            scan.comps_in_scan = 1;
            scan.component_index[0] = component;
            scan.Ss = scan.Se = coefficient;
            scan.Al = kLowestBit;
            script.push_back(scan);
            for (int bit = kLowestBit; bit > 0; --bit)
            {
                scan.Ah = bit;
                scan.Al = bit - 1;
                script.push_back(scan);
            }
        }
    script.resize(std::min(script.size(), scans));

    jpeg_compress_struct compress{};
    jpeg_error_mgr errors{};
    compress.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compress);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&compress, &buffer, &size);
    compress.image_width = JDIMENSION(width);
    compress.image_height = JDIMENSION(height);
    compress.input_components = 3;
    compress.in_color_space = JCS_RGB;
    jpeg_set_defaults(&compress);
    jpeg_set_quality(&compress, 90, TRUE);
    if (fullChroma)
        compress.comp_info[0].h_samp_factor = compress.comp_info[0].v_samp_factor = 1;
    compress.arith_code = arithmetic;
    const jpeg_scan_info sequential[3] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    if (threeScans)
    {
        compress.scan_info = sequential;
        compress.num_scans = 3;
    }
    else if (arithmetic && scans == SIZE_MAX)
    {}
    else if (scans == 0)
    {
        jpeg_simple_progression(&compress);
    }
    else
    {
        compress.scan_info = script.data();
        compress.num_scans = int(script.size());
    }
    jpeg_start_compress(&compress, TRUE);
    const std::vector<std::uint8_t> rows = Rows(width, 1, 3, flat);
    std::vector<std::uint8_t> row;
    while (compress.next_scanline < compress.image_height)
    {
        if (!flat) // a row of its own for each line, shifted
        {
            row.assign(rows.begin(), rows.end());
            for (std::size_t i = 0; i < row.size(); ++i)
                row[i] = std::uint8_t(row[i] + compress.next_scanline);
        }
        JSAMPROW line = const_cast<JSAMPROW>(flat ? rows.data() : row.data());
        jpeg_write_scanlines(&compress, &line, 1);
    }
    jpeg_finish_compress(&compress);
    jpeg_destroy_compress(&compress);
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// A picture encoded by our own savers (gdk-pixbuf for PNG and JPEG, giflib, libtiff).
Bytes Saved(int width, int height, bool flat, int format)
{
    std::shared_ptr<Platform::Bitmap> bitmap = Platform::Bitmap::Create(width, height);
    const std::vector<std::uint8_t> rows = Rows(width, height, 3, flat);
    for (int y = 0; y < height; ++y)
        ConvertRgbRow(&rows[std::size_t(y) * width * 3], bitmap->Row(y), std::size_t(width));
    std::string bytes;
    CGraphicImage(std::shared_ptr<const Platform::Bitmap>(bitmap)).SaveToString(format, bytes);
    return Bytes(bytes.begin(), bytes.end());
}

// A TIFF picture by libtiff: of one strip, or of tiles; 8-bit RGB (gradients and noise) or 16-bit
// RGBA (soft noise, as the decoding tests write it); in separate planes; or raw YCbCr in 2 x 2
// blocks (noise).
struct TiffForm
{
    int width = 0, height = 0;
    int compression = COMPRESSION_NONE;
    int tileWidth = 0, tileLength = 0;
    bool separate = false;
    bool rgba16 = false;
    bool ycbcr = false;
    int bits = 8, samples = 3;   // 1-bit grey for the bilevel compressions
    std::size_t description = 0; // an image description of this many bytes
};

Bytes Tiff(const TiffForm& form)
{
    char path[] = "/tmp/mox-bench-tiff-XXXXXX";
    const int descriptor = mkstemp(path);
    if (descriptor < 0)
        return {};
    close(descriptor);
    TIFF* tiff = TIFFOpen(path, "w");
    const int samples = form.rgba16 ? 4 : form.samples, bits = form.rgba16 ? 16 : form.bits;
    const int width = form.width, height = form.height;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, form.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, form.compression);
    if (form.compression == COMPRESSION_LZMA)
        TIFFSetField(tiff, TIFFTAG_LZMAPRESET, 1);
    if (form.compression == COMPRESSION_JPEG && !form.separate)
    {
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    else if (form.ycbcr)
    {
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    }
    else
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB);
    if (form.rgba16 || samples == 4)
    {
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (form.description)
        TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, std::string(form.description, 'd').c_str());
    std::uint32_t noise = 12345;
    auto next = [&noise] { return (MoxPlatform::Testing::NextNoise(noise) >> 16) & 15; };
    const std::vector<std::uint8_t> rows =
        form.rgba16 || bits == 1 ? std::vector<std::uint8_t>{} : Rows(width, height, 3, false);
    // Row y of a plane, `across` pixels from x, as the form's samples.
    auto fill = [&](std::uint8_t* into, int y, int x, int across, int plane) {
        if (form.rgba16)
            for (std::size_t i = 0; i < std::size_t(across) * 8; ++i)
                into[i] = std::uint8_t((i / 8 + std::size_t(x) + std::size_t(y)) / 2 + next());
        else if (bits == 1)
            for (int i = 0; i < (across + 7) / 8; ++i)
                into[i] = std::uint8_t(((x / 8 + i) / 64 + y / 512) % 2 ? 0xF0 : next() == 0 ? 0x10 : 0);
        else if (form.separate)
            for (int i = 0; i < across; ++i)
                into[i] = rows[(std::size_t(y) * width + std::size_t(x + i)) * 3 + std::size_t(plane % 3)];
        else
            std::copy_n(&rows[(std::size_t(y) * width + std::size_t(x)) * 3], std::size_t(across) * 3, into);
    };
    const int planes = form.separate ? samples : 1;
    if (form.ycbcr)
    {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
        std::vector<std::uint8_t> blocks(std::size_t(TIFFStripSize(tiff)));
        for (std::size_t i = 0; i < blocks.size(); ++i)
            blocks[i] = std::uint8_t(i / 48 + next());
        TIFFWriteEncodedStrip(tiff, 0, blocks.data(), tmsize_t(blocks.size()));
    }
    else if (form.tileWidth)
    {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, form.tileWidth);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, form.tileLength);
        std::vector<std::uint8_t> buffer(std::size_t(TIFFTileSize(tiff)));
        const std::size_t tileRow = std::size_t(TIFFTileRowSize(tiff));
        for (int plane = 0; plane < planes; ++plane)
            for (int y = 0; y < height; y += form.tileLength)
                for (int x = 0; x < width; x += form.tileWidth)
                {
                    for (int r = 0; r < form.tileLength && y + r < height; ++r)
                        fill(&buffer[std::size_t(r) * tileRow], y + r, x, std::min(form.tileWidth, width - x), plane);
                    TIFFWriteTile(tiff, buffer.data(), std::uint32_t(x), std::uint32_t(y), 0, std::uint16_t(plane));
                }
    }
    else if (form.compression == COMPRESSION_JBIG)
    {
        // JBIG has no rows: its strip is written whole.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
        const std::size_t rowBytes = std::size_t(TIFFScanlineSize(tiff));
        std::vector<std::uint8_t> strip(rowBytes * std::size_t(height));
        for (int y = 0; y < height; ++y)
            fill(&strip[rowBytes * std::size_t(y)], y, 0, width, 0);
        TIFFWriteEncodedStrip(tiff, 0, strip.data(), tmsize_t(strip.size()));
    }
    else
    {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
        std::vector<std::uint8_t> line(std::size_t(TIFFScanlineSize(tiff)));
        for (int plane = 0; plane < planes; ++plane)
            for (int y = 0; y < height; ++y)
            {
                fill(line.data(), y, 0, width, plane);
                TIFFWriteScanline(tiff, line.data(), std::uint32_t(y), std::uint16_t(plane));
            }
    }
    TIFFClose(tiff);
    Bytes bytes;
    if (FILE* file = std::fopen(path, "rb"))
    {
        for (int c; (c = std::fgetc(file)) != EOF;)
            bytes.push_back(std::uint8_t(c));
        std::fclose(file);
    }
    std::remove(path);
    return bytes;
}

// A TIFF of the old JPEG compression: a JPEG of width x height (4:2:0) whole in its one strip.
Bytes OldJpegTiff(int width, int height)
{
    return TiffFilesTest::TiffOfOldJpeg(TiffFilesTest::JpegOfRows(Rows(width, height, 3, false), width, height, 90),
                                        std::uint32_t(width), std::uint32_t(height));
}

// A PNG of one colour with alpha, interlaced, by libpng's writer (every row the same row).
Bytes FlatInterlacedPng(int width, int height)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes bytes;
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, png_size_t length) {
            Bytes* out = static_cast<Bytes*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(std::size_t(width) * 4, 0x80);
    std::vector<png_bytep> rows(std::size_t(height), row.data());
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

enum class Picture
{
    LargePng,              // 4096×4096 with alpha
    ProgressiveJpeg,       // 4096×4096, ten scans
    ManyScans2048,         // 2048×2048, 896 scans of a flat picture
    ManyScans16384x4096,   // the same at 64 megapixels
    FlatPng64Mp,           // 8192×8192, one colour: a thousandfold inflation
    FlatInterlacedPng64Mp, // the same, interlaced, with alpha: rows filled as its first pass comes
    Gif64Mp,               // 8192×8192
    Tiff64Mp,              // 8192×8192, LZW
    BaselineJpeg64Mp,      // 8192×8192
    ProgressiveJpeg64Mp,   // 8192×8192, 4:4:4, ten scans
    ThreeScanJpeg64Mp,     // 8192×8192, sequential, a scan for each component
    ArithmeticJpeg64Mp,    // 8192×8192, sequential, arithmetic-coded
    TiffLzwStrip64Mp,      // 8192×8192, one LZW strip: read in rows
    TiffPackBitsStrip64Mp, // 8192×8192, one PackBits strip: decoded whole
    TiffJpegStrip64Mp,     // 8192×8192, one JPEG strip: read in rows
    TiffTiles64Mp,         // 8192×8192, LZW tiles of 1024 pixels a side
    TiffSeparate64Mp,      // 8192×8192, three LZW planes of one strip each
    Tiff16BitRgba16Mp,     // 4096×4096, 16-bit RGBA, one deflated strip of noise (128 MiB of rows)
    // TIFF forms libtiff decodes only a tile or strip at a time, at the largest size the limits let
    // through: 16384×4096 where a tile or strip is read by rows, 4096×4096 where its compression
    // decodes it only whole (the most such a strip may have).
    TiffDeflateTile64Mp,  // 16-bit RGBA, one deflated tile
    TiffJpegSeparate64Mp, // JPEG in three planes of one strip each
    TiffYCbCrStrip64Mp,   // raw YCbCr in 2×2 blocks, one LZW strip
    TiffLzmaStrip64Mp,    // one LZMA strip
    TiffZstdStrip64Mp,    // one ZSTD strip
    TiffG4Strip64Mp,      // bilevel, one CCITT G4 strip
    TiffOldJpegStrip64Mp, // the old JPEG compression, one strip (decoded whole)
    TiffWebpStrip16Mp,    // one WebP strip (decoded whole)
    TiffLercStrip16Mp,    // one LERC strip (decoded whole)
    TiffJbigStrip16Mp,    // bilevel, one JBIG strip (decoded whole)
    TiffTileOf16x16,      // 16×16 in one deflated 16-bit RGBA tile of 16384×16384 zeros
    RleBmpDelta64Mp,      // 16384×4096, RLE8, one delta and the end: a file of 1 KB
    RleBmpRows64Mp,       // 16384×4096, RLE8, rows of runs
    PngTextChunks,        // 1×1, 250 zTXt chunks of 7.9 MB each: a file of 2 MB
    PngLongTextChunk,     // 1×1, one tEXt chunk of 8 MB
    // 16×16 with chunks libpng reads none of (text, our own): in the loader's pieces of 4 KiB,
    // libpng joined a chunk's pieces, copying what it had at each.
    PngChunkAfterData9Mb,   // a tEXt chunk of 9 MB after the data
    PngChunkAfterData30Mb,  // a tEXt chunk of 30 MB after the data
    PngChunkBeforeData30Mb, // a chunk of our own of 30 MB before the data
    PngManyChunks,          // 30 chunks of our own of 1 MB before the data, 30 tEXt chunks after it
    // TIFFs whose JPEG strip is of several scans (16384×4096, YCbCr 1×1): libjpeg holds the whole
    // frame's coefficients, and libtiff read all the scans in one call.
    TiffProgressiveJpegStrip64Mp, // libjpeg's simple progression
    TiffJpegStripOf97Scans64Mp,   // 97 scans, one bit of one coefficient each (libtiff refuses 100)
    TiffThreeScanJpegStrip64Mp,   // sequential, a scan for each component
    // TIFFs with an image description of 60 MB, which every handle of libtiff read.
    TiffTagOf60MbOverPlaneTiles, // 8192×8192 RGBA, LZW, separate planes in tiles of 2048
    TiffTagOf60MbOver16x16,      // 16×16, one LZW strip
    TiffJpegTablesOf60Mb16x16,   // 16×16, one JPEG strip whose tables (read by the decode) are 60 MB
    // TIFFs of a directory whose header libtiff's reading of the strips' streams or of its
    // directory made long: every JPEG tile one stream of a mebibyte of stuffed bytes, and a
    // million tiles in separate planes.
    TiffOneStreamFor1024Tiles,   // 512×512 in 16×16 tiles
    TiffOneStreamFor262144Tiles, // 8192×8192 in 16×16 tiles
    TiffMillionDeflateTiles,     // 8192×8192 RGBA, deflate
    TiffMillionJpegTiles,        // 8192×8192 RGBA, JPEG
};

const Bytes& PictureBytes(Picture picture)
{
    static std::map<Picture, Bytes> made;
    Bytes& bytes = made[picture];
    if (!bytes.empty())
        return bytes;
    switch (picture)
    {
    case Picture::LargePng:
    {
        const int side = 4096;
        const std::vector<std::uint8_t> rows = Rows(side, side, 4, false);
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_data(rows.data(), GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4, nullptr, nullptr);
        gchar* buffer = nullptr;
        gsize size = 0;
        gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
        bytes.assign(buffer, buffer + size);
        g_free(buffer);
        g_object_unref(pixbuf);
        break;
    }
    case Picture::ProgressiveJpeg:
        bytes = ProgressiveJpeg(4096, 4096, 0, false);
        break;
    case Picture::ManyScans2048:
        bytes = ProgressiveJpeg(2048, 2048, 896, true);
        break;
    case Picture::ManyScans16384x4096:
        bytes = ProgressiveJpeg(16384, 4096, 896, true);
        break;
    case Picture::FlatPng64Mp:
        bytes = Saved(8192, 8192, true, CGraphicImage::kFormatPng);
        break;
    case Picture::FlatInterlacedPng64Mp:
        bytes = FlatInterlacedPng(8192, 8192);
        break;
    case Picture::Gif64Mp:
        bytes = Saved(8192, 8192, false, CGraphicImage::kFormatGif);
        break;
    case Picture::Tiff64Mp:
        bytes = Saved(8192, 8192, false, CGraphicImage::kFormatTiff);
        break;
    case Picture::BaselineJpeg64Mp:
        bytes = Saved(8192, 8192, false, CGraphicImage::kFormatJpeg);
        break;
    case Picture::ProgressiveJpeg64Mp:
        bytes = ProgressiveJpeg(8192, 8192, 0, false, true);
        break;
    case Picture::ThreeScanJpeg64Mp:
        bytes = ProgressiveJpeg(8192, 8192, 0, false, false, false, true);
        break;
    case Picture::ArithmeticJpeg64Mp:
        bytes = ProgressiveJpeg(8192, 8192, SIZE_MAX, false, false, true);
        break;
    case Picture::TiffLzwStrip64Mp:
        bytes = Tiff({.width = 8192, .height = 8192, .compression = COMPRESSION_LZW});
        break;
    case Picture::TiffPackBitsStrip64Mp:
        bytes = Tiff({.width = 8192, .height = 8192, .compression = COMPRESSION_PACKBITS});
        break;
    case Picture::TiffJpegStrip64Mp:
        bytes = Tiff({.width = 8192, .height = 8192, .compression = COMPRESSION_JPEG});
        break;
    case Picture::TiffTiles64Mp:
        bytes = Tiff(
            {.width = 8192, .height = 8192, .compression = COMPRESSION_LZW, .tileWidth = 1024, .tileLength = 1024});
        break;
    case Picture::TiffSeparate64Mp:
        bytes = Tiff({.width = 8192, .height = 8192, .compression = COMPRESSION_LZW, .separate = true});
        break;
    case Picture::Tiff16BitRgba16Mp:
        bytes = Tiff({.width = 4096, .height = 4096, .compression = COMPRESSION_ADOBE_DEFLATE, .rgba16 = true});
        break;
    case Picture::TiffDeflateTile64Mp:
        bytes = Tiff({.width = 16384,
                      .height = 4096,
                      .compression = COMPRESSION_ADOBE_DEFLATE,
                      .tileWidth = 16384,
                      .tileLength = 4096,
                      .rgba16 = true});
        break;
    case Picture::TiffJpegSeparate64Mp:
        bytes = Tiff({.width = 16384, .height = 4096, .compression = COMPRESSION_JPEG, .separate = true});
        break;
    case Picture::TiffYCbCrStrip64Mp:
        bytes = Tiff({.width = 16384, .height = 4096, .compression = COMPRESSION_LZW, .ycbcr = true});
        break;
    case Picture::TiffLzmaStrip64Mp:
        bytes = Tiff({.width = 16384, .height = 4096, .compression = COMPRESSION_LZMA});
        break;
    case Picture::TiffZstdStrip64Mp:
        bytes = Tiff({.width = 16384, .height = 4096, .compression = COMPRESSION_ZSTD});
        break;
    case Picture::TiffG4Strip64Mp:
        bytes = Tiff({.width = 16384, .height = 4096, .compression = COMPRESSION_CCITTFAX4, .bits = 1, .samples = 1});
        break;
    case Picture::TiffOldJpegStrip64Mp:
        bytes = OldJpegTiff(16384, 4096);
        break;
    case Picture::TiffWebpStrip16Mp:
        bytes = Tiff({.width = 4096, .height = 4096, .compression = COMPRESSION_WEBP});
        break;
    case Picture::TiffLercStrip16Mp:
        bytes = Tiff({.width = 4096, .height = 4096, .compression = COMPRESSION_LERC});
        break;
    case Picture::TiffJbigStrip16Mp:
        bytes = Tiff({.width = 4096, .height = 4096, .compression = COMPRESSION_JBIG, .bits = 1, .samples = 1});
        break;
    case Picture::TiffTileOf16x16:
        bytes = TiffFilesTest::TiffOfZeroTiles(16, 16, 16384, 16384);
        break;
    case Picture::RleBmpDelta64Mp:
        bytes = CraftedPicturesTest::RunLengthBmp(16384, 4096, {0, 2, 9, 9, 0, 1});
        break;
    case Picture::RleBmpRows64Mp:
        bytes = CraftedPicturesTest::RunLengthBmp(16384, 4096, CraftedPicturesTest::RowsOfRuns(16384, 4096));
        break;
    case Picture::PngTextChunks:
        bytes = CraftedPicturesTest::PngOfTextChunks(250, false);
        break;
    case Picture::PngLongTextChunk:
        bytes = CraftedPicturesTest::PngOfALongTextChunk(std::size_t(8) << 20);
        break;
    case Picture::PngChunkAfterData9Mb:
        bytes = CraftedPicturesTest::Png16x16With({}, {CraftedPicturesTest::LongPngChunk("tEXt", 9000000)});
        break;
    case Picture::PngChunkAfterData30Mb:
        bytes = CraftedPicturesTest::Png16x16With({}, {CraftedPicturesTest::LongPngChunk("tEXt", 30000000)});
        break;
    case Picture::PngChunkBeforeData30Mb:
        bytes = CraftedPicturesTest::Png16x16With({CraftedPicturesTest::LongPngChunk("prVt", 30000000)}, {});
        break;
    case Picture::PngManyChunks:
        bytes = CraftedPicturesTest::Png16x16With(
            std::vector<Bytes>(30, CraftedPicturesTest::LongPngChunk("prVt", 1000000)),
            std::vector<Bytes>(30, CraftedPicturesTest::LongPngChunk("tEXt", 1000000)));
        break;
    case Picture::TiffProgressiveJpegStrip64Mp:
        bytes = TiffFilesTest::TiffOfJpegStrip(ProgressiveJpeg(16384, 4096, 0, false, true), 16384, 4096, 1);
        break;
    case Picture::TiffJpegStripOf97Scans64Mp:
        bytes = TiffFilesTest::TiffOfJpegStrip(ProgressiveJpeg(16384, 4096, 97, false, true), 16384, 4096, 1);
        break;
    case Picture::TiffThreeScanJpegStrip64Mp:
        bytes =
            TiffFilesTest::TiffOfJpegStrip(ProgressiveJpeg(16384, 4096, 0, false, true, false, true), 16384, 4096, 1);
        break;
    case Picture::TiffTagOf60MbOverPlaneTiles:
        bytes = Tiff({.width = 8192,
                      .height = 8192,
                      .compression = COMPRESSION_LZW,
                      .tileWidth = 2048,
                      .tileLength = 2048,
                      .separate = true,
                      .samples = 4,
                      .description = std::size_t(60) << 20});
        break;
    case Picture::TiffJpegTablesOf60Mb16x16:
        bytes = TiffFilesTest::TiffOfJpegStripWithLargeTables(std::size_t(60) << 20);
        break;
    case Picture::TiffTagOf60MbOver16x16:
        bytes = Tiff({.width = 16, .height = 16, .compression = COMPRESSION_LZW, .description = std::size_t(60) << 20});
        break;
    case Picture::TiffOneStreamFor1024Tiles:
        bytes = TiffFilesTest::TiffOfOneStreamForEveryTile(32, 32, TiffFilesTest::StuffedJpegStream());
        break;
    case Picture::TiffOneStreamFor262144Tiles:
        bytes = TiffFilesTest::TiffOfOneStreamForEveryTile(512, 512, TiffFilesTest::StuffedJpegStream());
        break;
    case Picture::TiffMillionDeflateTiles:
        bytes = TiffFilesTest::TiffOfAMillionTiles(COMPRESSION_ADOBE_DEFLATE);
        break;
    case Picture::TiffMillionJpegTiles:
        bytes = TiffFilesTest::TiffOfAMillionTiles(COMPRESSION_JPEG);
        break;
    }
    return bytes;
}

// The decode as it was before it was bounded: the typed loader given the whole file in one write,
// its picture converted in one pass (opaque rows into a new bitmap, rows with alpha premultiplied
// in place).
std::shared_ptr<Platform::Bitmap> DecodedInOneWrite(const Bytes& bytes)
{
    ImageHeader::Header header;
    if (!ImageHeader::Read(bytes.data(), bytes.size(), &header))
        return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(ImageHeader::LoaderType(header.format), nullptr);
    gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    std::shared_ptr<Platform::Bitmap> bitmap;
    if (closed && pixbuf)
    {
        const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
        if (gdk_pixbuf_get_has_alpha(pixbuf))
        {
            for (int y = 0; y < height; ++y)
                PremultiplyRgbaRow(pixels + std::size_t(y) * stride,
                                   reinterpret_cast<std::uint32_t*>(pixels + std::size_t(y) * stride),
                                   std::size_t(width));
            g_object_ref(pixbuf);
            bitmap = Platform::Bitmap::Wrap(reinterpret_cast<std::uint32_t*>(pixels), width, height, stride,
                                            [pixbuf] { g_object_unref(pixbuf); });
        }
        else
        {
            bitmap = Platform::Bitmap::CreateForOverwrite(width, height);
            for (int y = 0; y < height; ++y)
                ConvertRgbRow(pixels + std::size_t(y) * stride, bitmap->Row(y), std::size_t(width));
        }
    }
    g_object_unref(loader);
    return bitmap;
}

void OneWrite(benchmark::State& state, Picture picture)
{
    const Bytes& bytes = PictureBytes(picture);
    for (auto _ : state)
    {
        std::shared_ptr<Platform::Bitmap> bitmap = DecodedInOneWrite(bytes);
        if (!bitmap)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(bitmap);
    }
    state.SetLabel(std::to_string(bytes.size()) + " bytes");
}

void Bounded(benchmark::State& state, Picture picture)
{
    const Bytes& bytes = PictureBytes(picture);
    DecodeLimits limits;
    limits.stopRequested = [] { return false; };
    limits.cpuTime = std::chrono::minutes(10);
    for (auto _ : state)
    {
        DecodedImage image;
        if (DecodeImage(bytes.data(), bytes.size(), &image, limits) != DecodeOutcome::Decoded)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image);
    }
    state.SetLabel(std::to_string(bytes.size()) + " bytes");
}

BENCHMARK_CAPTURE(OneWrite, png_4096, Picture::LargePng)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Bounded, png_4096, Picture::LargePng)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OneWrite, progressive_jpeg_4096, Picture::ProgressiveJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Bounded, progressive_jpeg_4096, Picture::ProgressiveJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OneWrite, scans_896_2048, Picture::ManyScans2048)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Bounded, scans_896_2048, Picture::ManyScans2048)->Unit(benchmark::kMillisecond)->Iterations(3);
// TIFF forms decoded a tile or strip at a time by libtiff, now read by rows (the old JPEG
// compression whole).
BENCHMARK_CAPTURE(OneWrite, tiff_deflate_tile_64mp, Picture::TiffDeflateTile64Mp)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Bounded, tiff_deflate_tile_64mp, Picture::TiffDeflateTile64Mp)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(OneWrite, tiff_ycbcr_strip_64mp, Picture::TiffYCbCrStrip64Mp)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Bounded, tiff_ycbcr_strip_64mp, Picture::TiffYCbCrStrip64Mp)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(OneWrite, tiff_old_jpeg_strip_64mp, Picture::TiffOldJpegStrip64Mp)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Bounded, tiff_old_jpeg_strip_64mp, Picture::TiffOldJpegStrip64Mp)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// PNGs of long chunks libpng reads none of: 18 s, and over two minutes, where the loader given the
// whole file took a fraction of a second.
BENCHMARK_CAPTURE(OneWrite, png_chunk_after_data_9mb, Picture::PngChunkAfterData9Mb)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Bounded, png_chunk_after_data_9mb, Picture::PngChunkAfterData9Mb)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(OneWrite, png_chunk_after_data_30mb, Picture::PngChunkAfterData30Mb)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Bounded, png_chunk_after_data_30mb, Picture::PngChunkAfterData30Mb)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(OneWrite, png_chunk_before_data_30mb, Picture::PngChunkBeforeData30Mb)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Bounded, png_chunk_before_data_30mb, Picture::PngChunkBeforeData30Mb)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(OneWrite, png_many_chunks, Picture::PngManyChunks)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Bounded, png_many_chunks, Picture::PngManyChunks)->Unit(benchmark::kMillisecond)->Iterations(3);
// JPEG strips of several scans, now decoded by our own libjpeg decoder; a tag of 60 MB, now read by
// no handle.
BENCHMARK_CAPTURE(OneWrite, tiff_progressive_jpeg_strip_64mp, Picture::TiffProgressiveJpegStrip64Mp)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Bounded, tiff_progressive_jpeg_strip_64mp, Picture::TiffProgressiveJpegStrip64Mp)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Bounded, tiff_jpeg_strip_of_97_scans_64mp, Picture::TiffJpegStripOf97Scans64Mp)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Bounded, tiff_three_scan_jpeg_strip_64mp, Picture::TiffThreeScanJpegStrip64Mp)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(OneWrite, tiff_60_mb_tag_over_plane_tiles, Picture::TiffTagOf60MbOverPlaneTiles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Bounded, tiff_60_mb_tag_over_plane_tiles, Picture::TiffTagOf60MbOverPlaneTiles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

std::int64_t ThreadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void LongestGap(benchmark::State& state, Picture picture)
{
    const Bytes& bytes = PictureBytes(picture);
    std::int64_t longest = 0, checks = 0, last = 0, start = 0;
    DecodeLimits limits;
    limits.stopRequested = [&] {
        const std::int64_t now = ThreadCpuNanoseconds();
        longest = std::max(longest, now - last);
        last = now;
        ++checks;
        return false;
    };
    for (auto _ : state)
    {
        DecodedImage image;
        longest = checks = 0;
        start = last = ThreadCpuNanoseconds();
        if (DecodeImage(bytes.data(), bytes.size(), &image, limits) != DecodeOutcome::Decoded)
            state.SkipWithError("decode failed");
        const std::int64_t end = ThreadCpuNanoseconds();
        longest = std::max(longest, end - last); // from the last check to the return
        state.counters["gap_ms"] = double(longest) / 1e6;
        state.counters["checks"] = double(checks);
        state.counters["cpu_s"] = double(end - start) / 1e9;
    }
    state.SetLabel(std::to_string(bytes.size()) + " bytes");
}

// Each picture measured once: a single decode of these takes seconds.
bool RegisterOncePerPicture(const char* family, void (*measure)(benchmark::State&, Picture),
                            std::initializer_list<std::pair<const char*, Picture>> pictures)
{
    for (const auto& [name, picture] : pictures)
        benchmark::RegisterBenchmark((std::string(family) + "/" + name).c_str(), measure, picture)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    return true;
}

const bool kLongestGapRegistered =
    RegisterOncePerPicture("LongestGap", LongestGap,
                           {
                               {"scans_896_2048", Picture::ManyScans2048},
                               {"scans_896_16384x4096", Picture::ManyScans16384x4096},
                               {"progressive_jpeg_4096", Picture::ProgressiveJpeg},
                               {"baseline_jpeg_64mp", Picture::BaselineJpeg64Mp},
                               {"flat_png_64mp", Picture::FlatPng64Mp},
                               {"flat_interlaced_png_64mp", Picture::FlatInterlacedPng64Mp},
                               {"png_4096", Picture::LargePng},
                               {"gif_64mp", Picture::Gif64Mp},
                               {"tiff_64mp", Picture::Tiff64Mp},
                               {"progressive_jpeg_444_64mp", Picture::ProgressiveJpeg64Mp},
                               {"three_scan_jpeg_64mp", Picture::ThreeScanJpeg64Mp},
                               {"arithmetic_jpeg_64mp", Picture::ArithmeticJpeg64Mp},
                               {"tiff_lzw_strip_64mp", Picture::TiffLzwStrip64Mp},
                               {"tiff_packbits_strip_64mp", Picture::TiffPackBitsStrip64Mp},
                               {"tiff_jpeg_strip_64mp", Picture::TiffJpegStrip64Mp},
                               {"tiff_tiles_64mp", Picture::TiffTiles64Mp},
                               {"tiff_separate_64mp", Picture::TiffSeparate64Mp},
                               {"tiff_16bit_rgba_deflate_16mp", Picture::Tiff16BitRgba16Mp},
                               {"tiff_deflate_tile_64mp", Picture::TiffDeflateTile64Mp},
                               {"tiff_jpeg_separate_64mp", Picture::TiffJpegSeparate64Mp},
                               {"tiff_ycbcr_strip_64mp", Picture::TiffYCbCrStrip64Mp},
                               {"tiff_lzma_strip_64mp", Picture::TiffLzmaStrip64Mp},
                               {"tiff_zstd_strip_64mp", Picture::TiffZstdStrip64Mp},
                               {"tiff_g4_strip_64mp", Picture::TiffG4Strip64Mp},
                               {"tiff_old_jpeg_strip_64mp", Picture::TiffOldJpegStrip64Mp},
                               {"tiff_webp_strip_16mp", Picture::TiffWebpStrip16Mp},
                               {"tiff_lerc_strip_16mp", Picture::TiffLercStrip16Mp},
                               {"tiff_jbig_strip_16mp", Picture::TiffJbigStrip16Mp},
                               {"tiff_tile_of_16x16", Picture::TiffTileOf16x16},
                               {"rle_bmp_delta_64mp", Picture::RleBmpDelta64Mp},
                               {"rle_bmp_rows_64mp", Picture::RleBmpRows64Mp},
                               {"png_text_chunks", Picture::PngTextChunks},
                               {"png_long_text_chunk", Picture::PngLongTextChunk},
                               {"png_chunk_after_data_30mb", Picture::PngChunkAfterData30Mb},
                               {"png_chunk_before_data_30mb", Picture::PngChunkBeforeData30Mb},
                               {"png_many_chunks", Picture::PngManyChunks},
                               {"tiff_progressive_jpeg_strip_64mp", Picture::TiffProgressiveJpegStrip64Mp},
                               {"tiff_jpeg_strip_of_97_scans_64mp", Picture::TiffJpegStripOf97Scans64Mp},
                               {"tiff_three_scan_jpeg_strip_64mp", Picture::TiffThreeScanJpegStrip64Mp},
                               {"tiff_60_mb_tag_over_plane_tiles", Picture::TiffTagOf60MbOverPlaneTiles},
                           });

// How long a decode takes to return once its stop test says stop, at the first check a third of
// the way through the whole decode's processor time (in processor time: counter stop_ms).
void StopLatency(benchmark::State& state, Picture picture)
{
    const Bytes& bytes = PictureBytes(picture);
    std::vector<std::int64_t> checkTimes;
    DecodeLimits counting;
    counting.stopRequested = [&checkTimes] {
        checkTimes.push_back(ThreadCpuNanoseconds());
        return false;
    };
    DecodedImage image;
    const std::int64_t start = ThreadCpuNanoseconds();
    if (DecodeImage(bytes.data(), bytes.size(), &image, counting) != DecodeOutcome::Decoded)
        state.SkipWithError("decode failed");
    const std::int64_t third = start + (ThreadCpuNanoseconds() - start) / 3;
    const std::size_t stopAt =
        std::size_t(std::lower_bound(checkTimes.begin(), checkTimes.end(), third) - checkTimes.begin()) + 1;
    image = DecodedImage{};
    std::size_t checks = 0;
    std::int64_t stoppedAt = 0;
    DecodeLimits limits;
    limits.stopRequested = [&] {
        if (++checks < stopAt)
            return false;
        stoppedAt = ThreadCpuNanoseconds();
        return true;
    };
    for (auto _ : state)
    {
        checks = 0;
        if (DecodeImage(bytes.data(), bytes.size(), &image, limits) != DecodeOutcome::Stopped)
            state.SkipWithError("not stopped");
        state.counters["stop_ms"] = double(ThreadCpuNanoseconds() - stoppedAt) / 1e6;
        state.counters["stop_at"] = double(stopAt);
        state.counters["checks"] = double(checkTimes.size());
    }
}

const bool kStopLatencyRegistered =
    RegisterOncePerPicture("StopLatency", StopLatency,
                           {
                               {"baseline_jpeg_64mp", Picture::BaselineJpeg64Mp},
                               {"scans_896_2048", Picture::ManyScans2048},
                               {"progressive_jpeg_4096", Picture::ProgressiveJpeg},
                               {"flat_png_64mp", Picture::FlatPng64Mp},
                               {"tiff_64mp", Picture::Tiff64Mp},
                               {"tiff_16bit_rgba_deflate_16mp", Picture::Tiff16BitRgba16Mp},
                               {"tiff_deflate_tile_64mp", Picture::TiffDeflateTile64Mp},
                               {"tiff_old_jpeg_strip_64mp", Picture::TiffOldJpegStrip64Mp},
                               {"flat_interlaced_png_64mp", Picture::FlatInterlacedPng64Mp},
                               {"rle_bmp_delta_64mp", Picture::RleBmpDelta64Mp},
                               {"rle_bmp_rows_64mp", Picture::RleBmpRows64Mp},
                               {"png_text_chunks", Picture::PngTextChunks},
                               {"png_chunk_after_data_30mb", Picture::PngChunkAfterData30Mb},
                               {"tiff_progressive_jpeg_strip_64mp", Picture::TiffProgressiveJpegStrip64Mp},
                               {"tiff_jpeg_strip_of_97_scans_64mp", Picture::TiffJpegStripOf97Scans64Mp},
                               {"tiff_three_scan_jpeg_strip_64mp", Picture::TiffThreeScanJpegStrip64Mp},
                           });

// How long reading a picture's header takes (on the network's thread, where files arrive): in
// processor time, counter header_ms; counter read 0 where the header refuses the picture.
void HeaderTime(benchmark::State& state, Picture picture)
{
    const Bytes& bytes = PictureBytes(picture);
    for (auto _ : state)
    {
        ImageHeader::Header header;
        const std::int64_t start = ThreadCpuNanoseconds();
        const bool read = ImageHeader::Read(bytes.data(), bytes.size(), &header);
        state.counters["header_ms"] = double(ThreadCpuNanoseconds() - start) / 1e6;
        state.counters["read"] = read ? 1 : 0;
    }
    state.SetLabel(std::to_string(bytes.size()) + " bytes");
}

const bool kHeaderTimeRegistered =
    RegisterOncePerPicture("HeaderTime", HeaderTime,
                           {
                               {"tiff_60_mb_tag_over_plane_tiles", Picture::TiffTagOf60MbOverPlaneTiles},
                               {"tiff_60_mb_tag_over_16x16", Picture::TiffTagOf60MbOver16x16},
                               {"tiff_60_mb_jpeg_tables_16x16", Picture::TiffJpegTablesOf60Mb16x16},
                               {"tiff_64mp", Picture::Tiff64Mp},
                               {"tiff_tiles_64mp", Picture::TiffTiles64Mp},
                               {"tiff_one_stream_for_1024_tiles", Picture::TiffOneStreamFor1024Tiles},
                               {"tiff_one_stream_for_262144_tiles", Picture::TiffOneStreamFor262144Tiles},
                               {"tiff_million_deflate_tiles", Picture::TiffMillionDeflateTiles},
                               {"tiff_million_jpeg_tiles", Picture::TiffMillionJpegTiles},
                           });

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("MOX_DECODE_BENCH_FRESH_MEMORY"))
    {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
