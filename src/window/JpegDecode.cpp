#include "window/JpegDecode.h"

#include "common/FreedMemory.h"
#include "platform/Bitmap.h"
#include "window/DecodeWork.h"
#include "window/PixelRows.h"

// libjpeg's header wants the standard library's FILE first.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

namespace JpegDecode
{
namespace
{

// What libjpeg may hold in its large arrays (the coefficients of a frame of several scans): the
// figure the decoding library's loader sets, beyond which libjpeg fails (it has no backing store).
constexpr long kLibraryMemoryLimit = 1024L * 1024 * 1024;

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

// The loader was handed the file in pieces of 16 KiB and decoded what each piece allowed; where
// libjpeg's Huffman decoder takes its bits from depends on how many bytes it has at hand (a quicker
// path where it has plenty), which shows only where a file is cut short: there what it had already
// taken stays and the rest is set aside. So a frame of one scan is given the bytes as the loader
// was. Its buffer held 64 KiB: of the bytes after a frame's last row it read no more.
constexpr std::size_t kLoaderPiece = std::size_t(16) << 10;
constexpr std::size_t kLoaderBuffer = std::size_t(64) << 10;

struct ErrorManager
{
    jpeg_error_mgr pub; // first: libjpeg knows the manager by it
    std::jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// libjpeg's warnings (corrupt data it decodes past, bytes after the end) are not printed: a file
// that decodes is drawn, as the loader drew it.
void OutputMessage(j_common_ptr) {}

// The file in memory, up to what has been made available of it; where that ends the source
// suspends, as the loader's did when no more bytes had come. A skip past it is owed, and taken from
// the bytes made available next.
struct Source
{
    jpeg_source_mgr pub; // first: libjpeg knows the source by it
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t available; // bytes [0, available) may be read
    std::size_t owed;      // bytes still to skip
};

void InitSource(j_decompress_ptr) {}
boolean FillInputBuffer(j_decompress_ptr)
{
    return FALSE;
}
void SkipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    Source& source = *reinterpret_cast<Source*>(cinfo->src);
    const std::size_t skipped = std::min(std::size_t(count), source.pub.bytes_in_buffer);
    source.pub.next_input_byte += skipped;
    source.pub.bytes_in_buffer -= skipped;
    source.owed = std::size_t(count) - skipped;
}
void TermSource(j_decompress_ptr) {}

// Makes the file available up to `end` (what is owed skipped first); false when nothing more was.
bool MakeAvailable(Source& source, std::size_t end)
{
    end = std::min(end, source.size);
    if (end <= source.available)
        return false;
    source.available = end;
    std::size_t at = std::size_t(source.pub.next_input_byte - source.bytes);
    const std::size_t skipped = std::min(source.owed, end - at);
    source.owed -= skipped;
    at += skipped;
    source.pub.next_input_byte = source.bytes + at;
    source.pub.bytes_in_buffer = end - at;
    return true;
}

// The next piece the loader was handed.
bool NextPiece(Source& source)
{
    return MakeAvailable(source, source.available + kLoaderPiece);
}

// What the decode owns outside the frame that libjpeg may jump out of: nothing in that frame needs
// destroying when it does.
struct Work
{
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    const std::function<bool()>* goOn = nullptr;
    DecodeThresholds thresholds;

    jpeg_decompress_struct cinfo{};
    ErrorManager error{};
    Source source{};
    bool created = false;

    std::int32_t width = 0, height = 0;
    int components = 0; // 1 grey, 3 RGB, 4 CMYK
    bool severalScans = false;
    bool endInserted = false; // the bytes ran out and an end marker stood in for the rest

    std::shared_ptr<Platform::Bitmap> bitmap;
    std::unique_ptr<JSAMPLE[]> samples; // a band of rows, or the whole picture for a frame of several scans
    std::vector<JSAMPROW> rowPointers;
    std::vector<std::uint8_t> converted; // one row of RGB or RGBA
};

// The loader tried libjpeg's scales 1/2, 1/4 and 1/8 for the smallest that still gave the picture
// its size, and decoded at full size from the first that did not. Every scale leaves a picture of a
// single pixel 1 x 1: that one it decoded at the scale it tried last, 1/16, which libjpeg takes as
// its smallest, 1/8, where a block is drawn from its DC coefficient alone (what the others would
// add is not decoded, and a block cut short within them is drawn as if none of it had come).
void ChooseTheLoadersScale(jpeg_decompress_struct& cinfo)
{
    cinfo.scale_num = 1;
    for (cinfo.scale_denom = 2; cinfo.scale_denom <= 8; cinfo.scale_denom *= 2)
    {
        jpeg_calc_output_dimensions(&cinfo);
        if (cinfo.output_width < cinfo.image_width || cinfo.output_height < cinfo.image_height)
        {
            cinfo.scale_denom /= 2;
            break;
        }
    }
    jpeg_calc_output_dimensions(&cinfo);
}

bool GoOn(const Work& work)
{
    return !*work.goOn || (*work.goOn)();
}

// One row of libjpeg's output as the loader made it, premultiplied into the bitmap's row.
void ConvertRow(Work& work, const JSAMPLE* row, std::uint32_t* target)
{
    const std::size_t width = std::size_t(work.width);
    std::uint8_t* out = work.converted.data();
    switch (work.components)
    {
    case 1: // grey into the three colours
        for (std::size_t x = 0; x < width; ++x)
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = row[x];
        ConvertRgbRow(out, target, width);
        break;
    case 3:
        ConvertRgbRow(row, target, width);
        break;
    default: // CMYK as Adobe writes it, inverted; the loader's picture had alpha, all opaque
        for (std::size_t x = 0; x < width; ++x)
        {
            const int c = row[4 * x], m = row[4 * x + 1], y = row[4 * x + 2], k = row[4 * x + 3];
            out[4 * x] = std::uint8_t(k * c / 255);
            out[4 * x + 1] = std::uint8_t(k * m / 255);
            out[4 * x + 2] = std::uint8_t(k * y / 255);
            out[4 * x + 3] = 255;
        }
        PremultiplyRgbaRow(out, target, width);
        break;
    }
}

// Reads rows [first, end) into `rows`; for a frame of one scan, where the bytes end, what the decoder
// has not taken of them is set aside and an end marker read instead, after which libjpeg makes the
// missing rows up (the loader's close did that).
bool ReadRows(Work& work, JSAMPROW* rows, JDIMENSION end)
{
    const JDIMENSION first = work.cinfo.output_scanline;
    while (work.cinfo.output_scanline < end)
    {
        const JDIMENSION read = jpeg_read_scanlines(&work.cinfo, rows + (work.cinfo.output_scanline - first),
                                                    end - work.cinfo.output_scanline);
        DecodeWork::CountPixels(std::uint64_t(read) * std::uint64_t(work.width));
        if (read > 0 || NextPiece(work.source))
            continue;
        if (work.severalScans || work.endInserted)
            return false;
        work.source.pub.next_input_byte = kEndOfImage;
        work.source.pub.bytes_in_buffer = sizeof kEndOfImage;
        work.endInserted = true;
    }
    return true;
}

Outcome Run(Work& work)
{
    jpeg_decompress_struct& cinfo = work.cinfo;
    if (setjmp(work.error.jump))
        return Outcome::NotDecodable;
    jpeg_create_decompress(&cinfo);
    work.created = true;
    Source& source = work.source;
    source.bytes = work.bytes;
    source.size = work.size;
    source.pub.next_input_byte = work.bytes;
    source.pub.init_source = InitSource;
    source.pub.fill_input_buffer = FillInputBuffer;
    source.pub.skip_input_data = SkipInputData;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = TermSource;
    static_cast<void>(NextPiece(source));
    cinfo.src = &source.pub;
    cinfo.mem->max_memory_to_use = kLibraryMemoryLimit;

    int header = JPEG_SUSPENDED;
    while ((header = jpeg_read_header(&cinfo, TRUE)) == JPEG_SUSPENDED)
        if (!NextPiece(source))
            return Outcome::NotDecodable; // cut short before its first scan
    if (header != JPEG_HEADER_OK)
        return Outcome::NotDecodable;
    ChooseTheLoadersScale(cinfo);
    work.components = cinfo.output_components;
    const bool known = (work.components == 3 && cinfo.out_color_space == JCS_RGB) ||
                       (work.components == 4 && cinfo.out_color_space == JCS_CMYK) ||
                       (work.components == 1 && cinfo.out_color_space == JCS_GRAYSCALE);
    std::size_t bitmapBytes = 0;
    if (!known || !Platform::CheckedBitmapBytes(cinfo.output_width, cinfo.output_height, &bitmapBytes))
        return Outcome::NotDecodable;
    work.width = std::int32_t(cinfo.output_width);
    work.height = std::int32_t(cinfo.output_height);
    work.severalScans = jpeg_has_multiple_scans(&cinfo);
    // A frame of several scans is read scan by scan and drawn once, from its last; the loader drew
    // it at each scan, without block smoothing, which the last of its drawings shows as well.
    cinfo.buffered_image = work.severalScans;
    cinfo.do_block_smoothing = FALSE;
    // A frame of several scans decodes only whole, whatever its pieces; an arithmetic-coded one
    // cannot wait for more bytes. Either is given the rest of the file at once.
    if (work.severalScans || cinfo.arith_code)
        static_cast<void>(MakeAvailable(source, work.size));
    if (!jpeg_start_decompress(&cinfo))
        return Outcome::NotDecodable;

    const std::size_t rowBytes = std::size_t(work.width) * std::size_t(work.components);
    const auto bandRows = std::int32_t(BandRows(work.thresholds.bandPixels, work.width, INT32_MAX));
    work.converted.resize(std::size_t(work.width) * 4);
    if (!work.severalScans)
    {
        work.bitmap = Platform::Bitmap::CreateForOverwrite(work.width, work.height);
        work.samples.reset(new (std::nothrow) JSAMPLE[rowBytes * std::size_t(bandRows)]);
        if (!work.bitmap || !work.samples)
            return Outcome::NotDecodable;
        work.rowPointers.resize(std::size_t(bandRows));
        for (std::int32_t i = 0; i < bandRows; ++i)
            work.rowPointers[std::size_t(i)] = work.samples.get() + rowBytes * std::size_t(i);
        for (std::int32_t first = 0; first < work.height; first += bandRows)
        {
            const std::int32_t end = std::min(work.height, first + bandRows);
            if (!ReadRows(work, work.rowPointers.data(), JDIMENSION(end)))
                return Outcome::NotDecodable;
            for (std::int32_t y = first; y < end; ++y)
                ConvertRow(work, work.rowPointers[std::size_t(y - first)], work.bitmap->Row(y));
            if (!GoOn(work))
                return Outcome::Abandoned;
        }
        // Reads on to the end marker, in what the loader still held of the file; an answer of false
        // (the bytes end before it) is no failure, for the loader either.
        if (!work.endInserted)
            static_cast<void>(MakeAvailable(source, std::size_t(source.pub.next_input_byte - source.bytes) +
                                                        source.owed + kLoaderBuffer));
        static_cast<void>(jpeg_finish_decompress(&cinfo));
        return Outcome::Decoded;
    }

    // The scans, a row of blocks at a time; the bytes must reach the end marker.
    const std::int64_t rowOfBlocks = std::int64_t(work.width) * 8 * std::max(cinfo.max_v_samp_factor, 1);
    std::int64_t done = 0;
    for (;;)
    {
        const int status = jpeg_consume_input(&cinfo);
        if (status == JPEG_SUSPENDED)
            return Outcome::NotDecodable; // cut short (it had the whole file): no picture, as for the loader
        if (status == JPEG_REACHED_EOI)
            break;
        const std::int64_t step = status == JPEG_ROW_COMPLETED ? rowOfBlocks : 4096;
        DecodeWork::CountPixels(std::uint64_t(step));
        done += step;
        if (done >= work.thresholds.bandPixels)
        {
            done = 0;
            if (!GoOn(work))
                return Outcome::Abandoned;
        }
    }
    if (!jpeg_start_output(&cinfo, cinfo.input_scan_number))
        return Outcome::NotDecodable;
    work.samples.reset(new (std::nothrow) JSAMPLE[rowBytes * std::size_t(work.height)]);
    if (!work.samples)
        return Outcome::NotDecodable;
    work.rowPointers.resize(std::size_t(work.height));
    for (std::int32_t y = 0; y < work.height; ++y)
        work.rowPointers[std::size_t(y)] = work.samples.get() + rowBytes * std::size_t(y);
    for (std::int32_t first = 0; first < work.height; first += bandRows)
    {
        if (!ReadRows(work, work.rowPointers.data() + first, JDIMENSION(std::min(work.height, first + bandRows))))
            return Outcome::NotDecodable;
        if (!GoOn(work))
            return Outcome::Abandoned;
    }
    jpeg_finish_output(&cinfo);
    static_cast<void>(jpeg_finish_decompress(&cinfo));
    return Outcome::Decoded;
}

} // namespace

std::uint64_t WorkingBytes(std::int64_t width, int components, const DecodeThresholds& thresholds)
{
    // Our band of rows and a converted row; libjpeg's rows of samples between its steps (for
    // sampling factors of 2, some 40 rows of each component) and its row of blocks.
    const std::uint64_t w = std::uint64_t(std::max<std::int64_t>(width, 1));
    const std::uint64_t band =
        std::uint64_t(BandRows(thresholds.bandPixels, std::int64_t(w), INT32_MAX)) * w * std::uint64_t(components);
    return band + w * 4 + w * std::uint64_t(components) * 48 + w * 16 * std::uint64_t(components) * 2;
}

Outcome Decode(const std::uint8_t* bytes, std::size_t size, const std::function<bool()>& goOn,
               const DecodeThresholds& thresholds, Picture* picture)
{
    Work work;
    work.bytes = bytes;
    work.size = size;
    work.goOn = &goOn;
    work.thresholds = thresholds;
    work.cinfo.err = jpeg_std_error(&work.error.pub);
    work.error.pub.error_exit = ErrorExit;
    work.error.pub.output_message = OutputMessage;
    Outcome outcome = Run(work);
    if (work.created)
        jpeg_destroy_decompress(&work.cinfo); // the coefficients go before the bitmap is made
    // The coefficients' arrays, now free, would otherwise stay with the allocator where they came
    // from its heap, beside the bitmap about to be made.
    if (work.severalScans)
        ReleaseFreedMemory();
    if (outcome != Outcome::Decoded)
        return outcome;

    if (work.severalScans)
    {
        work.bitmap = Platform::Bitmap::CreateForOverwrite(work.width, work.height);
        if (!work.bitmap)
            return Outcome::NotDecodable;
        const std::size_t rowBytes = std::size_t(work.width) * std::size_t(work.components);
        // Pictures of so many bytes give their pages back to the system as they become the bitmap,
        // as the decoder's picture did before.
        const bool release = rowBytes * std::size_t(work.height) >= work.thresholds.releaseConvertedFrom;
        const auto bandRows = std::int32_t(BandRows(work.thresholds.bandPixels, work.width, INT32_MAX));
        const std::uint8_t* released = work.samples.get();
        for (std::int32_t first = 0; first < work.height; first += bandRows)
        {
            const std::int32_t end = std::min(work.height, first + bandRows);
            for (std::int32_t y = first; y < end; ++y)
                ConvertRow(work, work.samples.get() + rowBytes * std::size_t(y), work.bitmap->Row(y));
            DecodeWork::CountPixels(std::uint64_t(end - first) * std::uint64_t(work.width));
            if (release)
            {
                const std::uint8_t* converted = work.samples.get() + rowBytes * std::size_t(end);
                static_cast<void>(GiveBackPages(released, converted)); // advice: nothing depends on it
                released = converted;
            }
            if (!GoOn(work))
                return Outcome::Abandoned;
        }
    }
    picture->bitmap = std::move(work.bitmap);
    picture->fourChannels = work.components == 4;
    picture->whole = !work.endInserted;
    return Outcome::Decoded;
}

} // namespace JpegDecode
