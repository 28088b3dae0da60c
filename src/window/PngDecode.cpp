#include "window/PngDecode.h"

#include "platform/Bitmap.h"
#include "window/DecodeWork.h"
#include "window/ImageBytes.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

namespace PngDecode
{
namespace
{

// The loader was handed the file in pieces of this many bytes, each in one call to libpng, and
// reported the rows of each. libpng is given them so too: where a piece ends decides what libpng
// makes of a damaged file (a stream whose check fails in the piece that ends its last row leaves
// that row undrawn; given up to the check's first bytes, the row is drawn).
constexpr std::size_t kLoaderPiece = std::size_t(4) << 10;

// The loader's colour for rows no bytes reached: opaque grey.
constexpr std::uint8_t kFill[4] = {0x97, 0x98, 0x99, 0xFF};

// The pixels the decode writes (rows libpng gives, or rows filled) between two checks: about this
// many. A piece may hold far more than that: a deflated byte gives up to a thousand, and an
// interlaced picture's first pass puts each of its pixels in 64 (libpng's blocky display of the
// passes still to come), so that a piece of a flat 64-megapixel picture is the whole picture's rows
// (0.9 to 2.8 s): the checks are made from libpng's row callback too.

struct Work
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    const std::function<bool()>* goOn = nullptr;
    std::int64_t bandPixels = 0; // the pixels written between two checks
    GdkPixbuf* pixbuf = nullptr; // made when libpng has read the header chunks
    bool fatal = false;          // what the loader took as fatal: no more pieces are given
    bool abandoned = false;      // goOn answered false while libpng ran: its error was our leaving
    std::int64_t sinceCheck = 0; // the pixels written since goOn was last asked
    bool interlaced = false;
    std::int32_t width = 0, height = 0;
    int channels = 0;
    std::size_t rowStride = 0;
    std::uint8_t* pixels = nullptr;
    std::unique_ptr<bool[]> filled; // rows that hold pixels or the fill colour
    // The rows libpng gave in this piece (interlaced: the same row again in each pass), as the loader
    // noted them.
    int firstRow = -1, firstPass = -1, lastRow = -1, lastPass = -1, maxRow = -1;
    // What the loader reported of them.
    std::int64_t rowsReported = 0;
    int reportsOfLastRow = 0;
};

Work& WorkOf(png_structp png)
{
    return *static_cast<Work*>(png_get_progressive_ptr(png));
}

void FillRow(Work& work, std::int32_t row)
{
    std::uint8_t* out = work.pixels + std::size_t(row) * work.rowStride;
    for (std::int32_t x = 0; x < work.width; ++x, out += work.channels)
        std::memcpy(out, kFill, std::size_t(work.channels));
    work.filled[std::size_t(row)] = true;
}

bool GoOn(const Work& work)
{
    return !*work.goOn || (*work.goOn)();
}

// Counts a row written; once a band of pixels has been, asks goOn, and false if it answers so.
bool RowWritten(Work& work)
{
    DecodeWork::CountPixels(std::uint64_t(work.width));
    work.sinceCheck += work.width;
    if (work.sinceCheck < work.bandPixels)
        return true;
    work.sinceCheck = 0;
    return GoOn(work);
}

[[noreturn]] void OnError(png_structp png, png_const_charp)
{
    static_cast<Work*>(png_get_error_ptr(png))->fatal = true;
    std::longjmp(png_jmpbuf(png), 1);
}

// libpng's warnings (a CRC error in an ancillary chunk, which it drops) are not printed: a file that
// decodes is drawn, as the loader drew it.
void OnWarning(png_structp, png_const_charp) {}

// The loader's transformations, and its checks of what they give.
bool SetUpTransformations(png_structp png, png_infop info)
{
    const int depth = png_get_bit_depth(png, info);
    if (depth < 1 || depth > 16)
        return false;
    const int colourType = png_get_color_type(png, info);
    if (colourType == PNG_COLOR_TYPE_PALETTE && depth <= 8)
        png_set_expand(png);
    else if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand(png);
    else if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_expand(png);
    else if (depth < 8)
        png_set_expand(png);
    if (depth == 16)
        png_set_strip_16(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
        png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int transformed = png_get_color_type(png, info), channels = png_get_channels(png, info);
    return png_get_image_width(png, info) != 0 && png_get_image_height(png, info) != 0 &&
           png_get_bit_depth(png, info) == 8 &&
           (transformed == PNG_COLOR_TYPE_RGB || transformed == PNG_COLOR_TYPE_RGB_ALPHA) &&
           (channels == 3 || channels == 4);
}

// The header chunks read: the picture is made, not filled (its rows take the fill colour where a
// first pass reaches them, OnRow, or after the last piece, FillRows).
void OnInfo(png_structp png, png_infop info)
{
    Work& work = WorkOf(png);
    if (work.fatal)
        return;
    if (!SetUpTransformations(png, info))
    {
        work.fatal = true;
        return;
    }
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    std::size_t bytes = 0;
    if (width > INT32_MAX || height > INT32_MAX ||
        !Platform::CheckedBitmapBytes(std::int32_t(width), std::int32_t(height), &bytes))
    {
        work.fatal = true; // the size the loader was told to refuse
        return;
    }
    const bool alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0;
    work.pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, int(width), int(height));
    work.filled.reset(new (std::nothrow) bool[height]());
    if (!work.pixbuf || !work.filled)
    {
        work.fatal = true;
        return;
    }
    work.width = std::int32_t(width);
    work.height = std::int32_t(height);
    work.channels = alpha ? 4 : 3;
    work.rowStride = std::size_t(gdk_pixbuf_get_rowstride(work.pixbuf));
    work.pixels = gdk_pixbuf_get_pixels(work.pixbuf);
    work.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
}

// A row of a pass (an interlaced picture's rows come once in each pass, without pixels where the
// pass has none in them).
void OnRow(png_structp png, png_bytep row, png_uint_32 number, int pass)
{
    Work& work = WorkOf(png);
    if (work.fatal)
        return;
    if (!work.pixbuf || number >= png_uint_32(work.height))
    {
        work.fatal = true;
        return;
    }
    if (work.firstRow < 0)
    {
        work.firstRow = int(number);
        work.firstPass = pass;
    }
    work.maxRow = std::max(work.maxRow, int(number));
    work.lastRow = int(number);
    work.lastPass = pass;
    if (!row)
        return;
    // A pass writes some of a row's pixels over the fill colour; a row of a picture that is not
    // interlaced is written whole.
    if (!work.filled[number])
    {
        if (work.interlaced)
            FillRow(work, std::int32_t(number));
        work.filled[number] = true;
    }
    png_progressive_combine_row(png, work.pixels + std::size_t(number) * work.rowStride, row);
    // Abandoned from inside libpng's call: its error leaves it for Feed's setjmp. Nothing here or
    // between here and there has a destructor to run.
    if (!RowWritten(work))
    {
        work.abandoned = true;
        png_error(png, "abandoned");
    }
}

void OnEnd(png_structp, png_infop) {}

// What the loader reported of the rows a piece gave: the rows from the first to the last where they
// were in one pass; from the first to the lowest and from the top to the last where the piece went
// into the next pass; from the top to the lowest where it spanned more.
void ReportPiece(Work& work)
{
    if (work.firstRow < 0)
        return;
    auto report = [&work](int y, int rows) {
        work.rowsReported += rows;
        if (y + rows == work.height)
            ++work.reportsOfLastRow;
    };
    const int passes = work.lastPass - work.firstPass;
    if (passes == 0)
        report(work.firstRow, work.lastRow - work.firstRow + 1);
    else if (passes == 1)
    {
        report(work.firstRow, work.maxRow - work.firstRow + 1);
        report(0, work.lastRow + 1);
    }
    else
        report(0, work.maxRow + 1);
}

// Fills the rows that hold nothing yet with the fill colour, with the checks as rows are written;
// false when goOn answered false.
bool FillRows(Work& work)
{
    for (std::int32_t y = 0; y < work.height; ++y)
    {
        if (work.filled[std::size_t(y)])
            continue;
        FillRow(work, y);
        if (!RowWritten(work))
            return false;
    }
    return true;
}

// Where libpng's reading of the file's chunks stands, as far as it has been given it (the PNG
// standard, §5.3: each chunk its data's length, its type, its data and a CRC).
struct ChunkWalk
{
    std::size_t next = 8;       // the first chunk not passed yet, after the signature
    std::size_t end = SIZE_MAX; // nothing from here on is given
    bool walking = true;        // false once libpng reads the rest by no length of ours
};

// How far libpng is given the file once the pieces have brought it up to `reached`: that far, but
// for a chunk other than IDAT of `wholeFrom` bytes or more that they have not brought whole yet,
// which is given from its start, in one call, with the piece that brings its last byte. Of such a
// chunk libpng reads nothing but its length and type (which it refuses at once, or never) before
// all of it and its CRC have come: it keeps each piece, joined to what it had in a buffer made anew
// (a copy of all it had at every piece: a chunk of 30 MB took 5 s), and reads the chunk from there
// at its last piece. Given whole, it is read from the call in that same piece, nothing copied, and
// every row still comes in the piece whose IDAT bytes make it. Of a chunk the file ends in, its
// length and type alone are given: libpng would have waited for the rest.
std::size_t GivenUpTo(ChunkWalk& walk, const std::uint8_t* bytes, std::size_t size, std::size_t reached,
                      std::size_t wholeFrom)
{
    while (walk.walking && walk.next < reached)
    {
        const std::size_t at = walk.next;
        if (size - at < 8)
        {
            walk.walking = false; // the file ends in the chunk's length or type
            break;
        }
        const std::uint32_t length = ImageBytes::Be32(bytes + at);
        if (length > PNG_UINT_31_MAX)
        {
            walk.walking = false; // libpng refuses the length as it reads it
            break;
        }
        const std::uint64_t end = std::uint64_t(at) + 12 + length;
        if (std::memcmp(bytes + at + 4, "IDAT", 4) != 0 && length >= wholeFrom && end > reached)
        {
            if (end <= size)
                return at;
            walk.end = at + 8;
            walk.walking = false;
            break;
        }
        if (std::memcmp(bytes + at + 4, "IEND", 4) == 0)
            walk.walking = false; // libpng reads nothing after it
        walk.next = std::size_t(std::min<std::uint64_t>(end, SIZE_MAX));
    }
    return std::min(reached, walk.end);
}

// The file given to libpng a piece at a time, with goOn asked between pieces (and as rows are
// written); a long chunk but IDAT given in one call once all of it has come (GivenUpTo). Nothing
// here lives across libpng's jump back on an error but what the work holds.
Outcome Feed(Work& work, const std::uint8_t* bytes, std::size_t size, std::size_t wholeChunkFrom)
{
    if (setjmp(png_jmpbuf(work.png)))
        return work.abandoned ? Outcome::Abandoned : Outcome::NotDecodable;
    // The chunks libpng reads besides the picture's own (IHDR, PLTE, tRNS, IDAT, IEND) are skipped
    // unread (pngset.c: a negative count names every chunk it knows but those): none is drawn, and
    // libpng kept what it read of them (a zTXt or iTXt inflated to 8 MB each, 250 of them in a file
    // of 2 MB) until the decode ended. Nothing the picture depends on comes from them: no gamma,
    // background or shift is asked for, which are all they would change; their checks and limits
    // (a CRC, a chunk over libpng's size limit, one out of place) only warn, and the header chunk
    // they could come before is always the first (ImageHeader). Each is skipped once all of it has
    // come, its CRC checked.
    png_set_keep_unknown_chunks(work.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_progressive_read_fn(work.png, &work, OnInfo, OnRow, OnEnd);
    ChunkWalk walk;
    std::size_t given = 0;
    for (std::size_t reached = 0; reached < size;)
    {
        if (reached > 0 && !GoOn(work))
            return Outcome::Abandoned;
        reached += std::min(kLoaderPiece, size - reached);
        const std::size_t upTo = GivenUpTo(walk, bytes, size, reached, wholeChunkFrom);
        work.firstRow = work.firstPass = work.lastRow = work.lastPass = work.maxRow = -1;
        if (upTo > given)
        {
            DecodeWork::CountBytes(upTo - given);
            png_process_data(work.png, work.info, const_cast<png_bytep>(bytes + given), upTo - given);
            given = upTo;
        }
        if (work.fatal)
            return Outcome::NotDecodable;
        ReportPiece(work);
    }
    return Outcome::Decoded;
}

} // namespace

Outcome Decode(const std::uint8_t* bytes, std::size_t size, const std::function<bool()>& goOn,
               const DecodeThresholds& thresholds, Picture* picture)
{
    Work work;
    work.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &work, OnError, OnWarning);
    if (!work.png)
        return Outcome::NotDecodable;
    work.info = png_create_info_struct(work.png);
    work.goOn = &goOn;
    work.bandPixels = thresholds.bandPixels;
    Outcome outcome = work.info ? Feed(work, bytes, size, thresholds.pngWholeChunkFrom) : Outcome::NotDecodable;
    png_destroy_read_struct(&work.png, work.info ? &work.info : nullptr, nullptr);
    std::unique_ptr<GdkPixbuf, PixbufUnref> pixbuf(work.pixbuf);
    if (outcome != Outcome::Decoded)
        return outcome;
    if (!pixbuf)
        return Outcome::NotDecodable; // the bytes ended before the picture's header chunks
    // The rows no piece reached take the fill colour.
    if (!FillRows(work))
        return Outcome::Abandoned;
    picture->pixbuf = std::move(pixbuf);
    picture->whole = work.interlaced ? work.reportsOfLastRow >= 7 : work.rowsReported >= work.height;
    return Outcome::Decoded;
}

} // namespace PngDecode
