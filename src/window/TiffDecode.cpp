#include "window/TiffDecode.h"

#include "common/FreedMemory.h"
#include "platform/Bitmap.h"
#include "window/DecodeWork.h"
#include "window/ImageBytes.h"
#include "window/JpegDecode.h"
#include "window/PixelRows.h"
#include "window/TiffFile.h"
#include "window/TiffJpeg.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace TiffDecode
{
namespace
{

// The most pixels a strip or tile may have where its compression decodes it only whole and not
// quickly: one such call of libtiff's goes unchecked (a 64-megapixel LERC strip: 1.5 s; JBIG
// 0.9 s; WebP 0.4 s).
constexpr std::int64_t kWholePieceMaxPixels = std::int64_t(16) << 20;

// Compressions whose rows, decoded one after another by libtiff's reading by rows, are what
// decoding the strip at once gives, and which decode as the rows are asked for. Not PackBits (a
// run that goes on past a row's end is cut at the row when read by rows), JBIG (libtiff cannot
// read it by rows), the old JPEG compression (libtiff's reading of it by rows takes each row for
// a strip, and fails), nor WebP and LERC (they decode the whole strip at its first row), nor the
// fax compressions (where the data is damaged, their decoders end a request of a few rows otherwise
// than they decode those rows of a larger one). Nor uncompressed strips, which libtiff reads by rows
// from all the bytes the directory gives the strip, but at once from as many as its rows take (a
// directory that gives a strip more bytes than the file holds fails the one and not the other); an
// uncompressed strip read at once is read a step at a time anyway. Deflated rows are decoded by
// zlib, a deflated strip asked for at once by libdeflate: the two give the same rows of every
// stream but disagree on some damaged ones, where one fails and the other decodes.
bool DecodesInRows(std::uint16_t compression)
{
    switch (compression)
    {
    case COMPRESSION_LZW:
    case COMPRESSION_JPEG:
    case COMPRESSION_NEXT:
    case COMPRESSION_THUNDERSCAN:
    case COMPRESSION_PIXARLOG:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_SGILOG:
    case COMPRESSION_SGILOG24:
    case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD:
        return true;
    default:
        return false;
    }
}

// A tile of up to this many pixels is decoded whole, its rows beyond the picture too, as libtiff's
// own reading of the image decodes it (an edge tile whose rows beyond the picture are damaged or cut
// short fails the picture); of a larger one only the rows the picture needs are decoded (a 16 x 16
// picture in one tile of 16384 x 16384 held 2 GiB, its decode seconds). Not a threshold of the
// decode's paths: what is drawn never depends on those.
constexpr std::int64_t kWholeTilePixels = std::int64_t(16) << 20;

// Compressions that decode a strip or tile only whole and spend a while on it.
bool DecodesOnlyWholeSlowly(std::uint16_t compression)
{
    return compression == COMPRESSION_JBIG || compression == COMPRESSION_WEBP || compression == COMPRESSION_LERC;
}

// What a compression keeps of a strip or tile it decodes whole, beside the buffer it decodes
// into, in those decoded bytes: WebP, LERC and JBIG decode it into buffers of their own first,
// PixarLog into 16-bit samples.
std::uint64_t KeptWhenWhole(std::uint16_t compression, std::uint64_t pieceBytes, std::uint64_t pieceSamples)
{
    switch (compression)
    {
    case COMPRESSION_WEBP:
    case COMPRESSION_LERC:
    case COMPRESSION_JBIG:
        return pieceBytes;
    case COMPRESSION_PIXARLOG:
        return 2 * pieceSamples;
    default:
        return 0;
    }
}

// What ZSTD and LZMA keep of a strip or tile they decode, whatever they decode it into: their
// window of what they decoded last, as the stream's header declares it (filled as far as the
// strip goes). ZSTD: the frame header's window, and two blocks (RFC 8878 §3.1.1.1); LZMA: the
// .xz stream's LZMA2 dictionary (the .xz file format, §3.1, §5.3.1). UINT64_MAX where the header
// does not say.
std::uint64_t StreamWindow(std::uint16_t compression, const std::uint8_t* data, std::uint64_t size)
{
    if (compression == COMPRESSION_ZSTD)
    {
        if (size < 6 || ImageBytes::Uint(data, 4, true) != 0xFD2FB528)
            return UINT64_MAX;
        const std::uint8_t descriptor = data[4];
        std::uint64_t window = 0;
        if (descriptor & 0x20) // a single segment: the window is the frame's content
        {
            static const int kDictionaryBytes[4] = {0, 1, 2, 4}, kSizeBytes[4] = {1, 2, 4, 8};
            const int sizeBytes = kSizeBytes[descriptor >> 6];
            const std::uint64_t at = 5 + std::uint64_t(kDictionaryBytes[descriptor & 3]);
            if (size < at + std::uint64_t(sizeBytes))
                return UINT64_MAX;
            window = ImageBytes::Uint(data + at, sizeBytes, true) + (sizeBytes == 2 ? 256 : 0);
        }
        else
        {
            const std::uint64_t base = std::uint64_t(1) << (10 + (data[5] >> 3));
            window = base + base / 8 * (data[5] & 7);
        }
        return window + (std::uint64_t(256) << 10);
    }
    if (compression == COMPRESSION_LZMA)
    {
        // The stream header (12 bytes), then the first block's header: its size, its flags (the
        // filters, the sizes given), the sizes as variable-length integers, then each filter.
        static const std::uint8_t kMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0};
        if (size < 14 || std::memcmp(data, kMagic, 6) != 0 || data[12] == 0)
            return UINT64_MAX;
        const std::uint64_t end = std::min<std::uint64_t>(size, 12 + (std::uint64_t(data[12]) + 1) * 4);
        std::uint64_t at = 14;
        auto number = [&](std::uint64_t* value) {
            *value = 0;
            for (int shift = 0; at < end && shift < 63; shift += 7)
            {
                const std::uint8_t byte = data[at++];
                *value |= std::uint64_t(byte & 0x7F) << shift;
                if (!(byte & 0x80))
                    return true;
            }
            return false;
        };
        const std::uint8_t flags = data[13];
        std::uint64_t value = 0;
        if (((flags & 0x40) && !number(&value)) || ((flags & 0x80) && !number(&value)))
            return UINT64_MAX;
        for (int filter = 0; filter <= (flags & 3); ++filter)
        {
            std::uint64_t id = 0, propertiesSize = 0;
            if (!number(&id) || !number(&propertiesSize) || propertiesSize > end - at)
                return UINT64_MAX;
            if (id == 0x21 && propertiesSize == 1 && data[at] <= 40) // LZMA2 (§5.3.1)
            {
                const int bits = data[at];
                return bits == 40 ? UINT32_MAX : std::uint64_t(2 | (bits & 1)) << (bits / 2 + 11);
            }
            at += propertiesSize;
        }
        return UINT64_MAX;
    }
    return 0;
}

struct ImageEnder
{
    void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// The flips libtiff's RGBA interface makes to give the top row first, the left column first.
bool FlipsVertically(std::uint16_t orientation)
{
    return orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT ||
           orientation == ORIENTATION_BOTLEFT || orientation == ORIENTATION_LEFTBOT;
}
bool FlipsHorizontally(std::uint16_t orientation)
{
    return orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_RIGHTTOP ||
           orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT;
}

std::uint32_t RoundUp(std::uint32_t value, std::uint32_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

// Whether libtiff's reading of a strip's bytes whole (all the directory gives it, but no more than
// ten times what it decodes to where that is over a mebibyte) finds them in the file, and at least
// `needed` of them.
bool StripBytesInFile(TIFF* tiff, std::uint32_t strip, std::uint64_t needed, std::uint64_t fileSize)
{
    std::uint64_t count = TIFFGetStrileByteCount(tiff, strip);
    const std::uint64_t offset = TIFFGetStrileOffset(tiff, strip);
    if (count == 0 || count > std::uint64_t(INT64_MAX))
        return false;
    const std::uint64_t stripSize = std::uint64_t(TIFFStripSize64(tiff));
    if (count > (std::uint64_t(1) << 20) && stripSize != 0 && (count - 4096) / 10 > stripSize)
        count = stripSize * 10 + 4096;
    return count >= needed && offset <= fileSize && count <= fileSize - offset;
}

// A file open for a decode: the bytes libtiff reads through and its handle on them.
struct Reader
{
    Reader(const std::uint8_t* bytes, std::size_t size, const std::function<bool()>* goOn, std::size_t readStep)
        : source(bytes, size, goOn, readStep)
    {}
    TiffFile::Source source;
    TiffFile::Handle tiff;
};

// libtiff reads a strip (or tile) of more than 1 MiB in steps, growing its buffer for each (to
// 1 MiB, 11 MiB, 111 MiB): a buffer it grew from, freed, may stay with the allocator, or be copied
// from, beside the grown one. A buffer of the largest piece's size (no larger than the file) from
// the start holds each piece's bytes alone. The old JPEG compression reads the file itself: libtiff
// has no such buffer for it (and asserts that none is asked for).
bool SetUpReadBuffer(TIFF* tiff, std::uint64_t largest, const DecodeThresholds& thresholds)
{
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_OJPEG || largest <= thresholds.tiffReadBufferFrom)
        return true;
    return TIFFReadBufferSetup(tiff, nullptr, tmsize_t(largest)) != 0;
}

// How the image is decoded, from its directory and its RGBA interface's view of it.
struct Plan
{
    std::uint16_t compression = COMPRESSION_NONE;
    bool tiled = false;
    std::uint32_t width = 0, height = 0;
    // A piece is a strip (the image's width, its rows per strip, at most its height) or a tile.
    std::uint32_t pieceWidth = 0, pieceRows = 0;
    // The rows of a piece decoded at most: a strip's, a tile's whole (kWholeTilePixels), or the rows
    // the picture needs of a larger tile.
    std::uint32_t neededRows = 0;
    bool wholeTiles = false;
    // Rows decoded together (a YCbCr block that the RGBA interface upsamples itself), and its bytes.
    std::uint32_t blockRows = 1;
    std::uint64_t blockBytes = 0;
    // The planes read for a piece: 1, or the separate planes of its colour and alpha.
    int planes = 1;
    int colourChannels = 3;
    // A piece is read a band of rows at a time (`inRows`), or decoded whole and put a band at a time.
    bool large = false;
    bool inRows = false;
    // Decoded bytes of a row of one plane of a piece, as libtiff reads it by rows.
    std::uint64_t rowBytes = 0;
    // Decoded bytes of a piece's needed rows (rounded up to whole blocks), and of the whole piece,
    // of one plane.
    std::uint64_t pieceBytes = 0;
    std::uint64_t wholePieceBytes = 0;
    std::uint32_t bandRows = 0;
    std::uint64_t largestStored = 0;
    std::uint32_t pieces = 0;
    // What the compression keeps of a piece it decodes, beside what it decodes into (StreamWindow).
    std::uint64_t windowBytes = 0;
    // What libtiff holds of the directory's other values, for each handle (TiffFile.h).
    std::uint64_t directoryBytes = 0;
    // JPEG streams of which any is of several scans, or that define tables in separate planes:
    // every piece decoded whole by our own libjpeg decoder (TiffJpeg.h), which holds one stream's
    // coefficients at a time and its rows.
    bool ownJpeg = false;
    std::uint64_t jpegBytes = 0;
    // Large strips of those streams, each of whose frames has every row asked of its strip, are read
    // a band of rows at a time from our decoder too, its coefficients held while the rows are put.
    bool ownJpegInRows = false;
};

// The decoded bytes of `rows` rows of a piece of one plane, whole blocks.
std::uint64_t PieceBytes(TIFF* tiff, bool tiled, std::uint32_t rows)
{
    return std::uint64_t(tiled ? TIFFVTileSize64(tiff, rows) : TIFFVStripSize64(tiff, rows));
}

// The most coefficients a JPEG stream's frame of a piece of width x rows holds: each component at
// the frame's full size, in blocks of 8 x 8 of 64 coefficients of 2 bytes, rounded up to whole
// MCUs of sampling factors of up to 4 (ITU T.81 A.2). libtiff refuses a frame larger than its piece.
std::uint64_t MostCoefficientBytes(std::uint32_t width, std::uint32_t rows, int components)
{
    const std::uint64_t across = (std::uint64_t(width) + 31) / 32 * 4, down = (std::uint64_t(rows) + 31) / 32 * 4;
    return std::uint64_t(std::max(components, 1)) * across * down * 64 * 2;
}

// False where the picture is refused before decoding, or goOn answered false.
bool MakePlan(TIFF* tiff, const TIFFRGBAImage& image, const std::uint8_t* bytes, std::uint64_t fileSize,
              const DecodeThresholds& thresholds, const std::function<bool()>& goOn, Plan* plan)
{
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &plan->compression);
    plan->width = image.width;
    plan->height = image.height;
    plan->tiled = TIFFIsTiled(tiff) != 0;
    if (plan->tiled)
    {
        if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &plan->pieceWidth) ||
            !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &plan->pieceRows) || plan->pieceWidth == 0 || plan->pieceRows == 0)
            return false;
        plan->pieces = TIFFNumberOfTiles(tiff);
    }
    else
    {
        std::uint32_t stripRows = 0;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &stripRows);
        plan->pieceWidth = plan->width;
        plan->pieceRows = std::clamp<std::uint32_t>(stripRows, 1, plan->height);
        plan->pieces = TIFFNumberOfStrips(tiff);
    }
    plan->wholeTiles =
        plan->tiled && std::int64_t(plan->pieceWidth) * std::int64_t(plan->pieceRows) <= kWholeTilePixels;
    plan->neededRows = plan->wholeTiles ? plan->pieceRows : std::min(plan->pieceRows, plan->height);
    // What is decoded of a tile lies on the picture, but for the few rows and columns of its edge
    // tiles: a tile of far more than the picture (a 10 x 6 picture in a tile of 65343 x 65497 held
    // 12 GiB) is no tile a writer makes for it.
    if (plan->tiled && std::int64_t(plan->pieceWidth) * plan->neededRows >
                           std::max(4 * std::int64_t(plan->width) * plan->height, kWholeTilePixels))
        return false;
    if (image.isContig && image.photometric == PHOTOMETRIC_YCBCR)
    {
        // Raw YCbCr, upsampled by the RGBA interface: its rows come in blocks.
        std::uint16_t across = 0, down = 0;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &across, &down);
        if (down == 0)
            return false;
        plan->blockRows = down;
    }
    switch (image.photometric)
    {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE:
        plan->colourChannels = 1;
        break;
    default:
        plan->colourChannels = 3;
        break;
    }
    plan->planes = image.isContig ? 1 : plan->colourChannels + (image.alpha ? 1 : 0);
    plan->blockBytes = PieceBytes(tiff, plan->tiled, plan->blockRows);
    // As libtiff reads by rows: a strip's rows; a tile read as a strip of its width alike.
    plan->rowBytes = plan->blockBytes / plan->blockRows;
    plan->pieceBytes = PieceBytes(tiff, plan->tiled, RoundUp(plan->neededRows, plan->blockRows));
    plan->wholePieceBytes = PieceBytes(tiff, plan->tiled, plan->pieceRows);
    if (plan->rowBytes == 0 || plan->pieceBytes == 0 || plan->wholePieceBytes == 0)
        return false;

    // A tile read whole costs all of it, however few of its rows the picture needs; a compression
    // that decodes only whole decodes all of it whatever is asked.
    const std::int64_t wholePixels = std::int64_t(plan->pieceWidth) * plan->pieceRows;
    const std::int64_t neededPixels = std::int64_t(plan->pieceWidth) * plan->neededRows;
    plan->large = (plan->tiled ? wholePixels : neededPixels) > thresholds.tiffInRowsFrom;
    // Read by rows where a block's rows are whole rows as libtiff reads them, and the image (or a
    // tile) ends on a block.
    bool ownJpegFullFrames = false;
    const bool wholeBlocks = plan->rowBytes * plan->blockRows == plan->blockBytes &&
                             plan->pieceRows % plan->blockRows == 0 &&
                             (plan->tiled || plan->height % plan->blockRows == 0);
    if (plan->compression == COMPRESSION_JPEG)
    {
        const TiffJpeg::Streams streams = TiffJpeg::Inspect(tiff, bytes, fileSize, goOn);
        if (streams.abandoned)
            return false;
        // Streams not read are decoded by our own decoder too, which reads them as libtiff does
        // whatever they are, counted for the most coefficients a frame of a piece's size holds.
        plan->ownJpeg = streams.severalScans || streams.unread || (!image.isContig && streams.definesTables);
        ownJpegFullFrames = streams.fullFrames;
        const int components = image.isContig ? image.samplesperpixel : 1;
        std::uint64_t coefficients = streams.coefficientBytes;
        if (streams.unread)
            coefficients = std::max(coefficients, MostCoefficientBytes(plan->pieceWidth, plan->pieceRows, components));
        if (plan->ownJpeg)
            plan->jpegBytes = coefficients + JpegDecode::WorkingBytes(plan->pieceWidth, components, thresholds);
    }
    // A tile of several slices (of a picture in three dimensions) libtiff decodes whole, as zeros
    // (its reading of the image draws such a picture black); read as strips by rows, its first
    // slice would be drawn.
    std::uint32_t tileDepth = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_TILEDEPTH, &tileDepth);
    plan->inRows = plan->large && DecodesInRows(plan->compression) && wholeBlocks && !plan->ownJpeg &&
                   !(plan->tiled && (plan->compression == COMPRESSION_OJPEG || tileDepth > 1));
    plan->ownJpegInRows = plan->ownJpeg && plan->large && !plan->tiled && image.isContig && wholeBlocks &&
                          plan->compression == COMPRESSION_JPEG && ownJpegFullFrames;
    if (DecodesOnlyWholeSlowly(plan->compression) && wholePixels > kWholePieceMaxPixels)
        return false;
    plan->bandRows =
        RoundUp(std::uint32_t(BandRows(thresholds.bandPixels, plan->pieceWidth, plan->neededRows)), plan->blockRows);

    const bool windowed = plan->compression == COMPRESSION_ZSTD || plan->compression == COMPRESSION_LZMA;
    for (std::uint32_t piece = 0; piece < plan->pieces; ++piece)
    {
        // libtiff reads no more of a piece of over a mebibyte than ten times what it decodes to.
        std::uint64_t stored = TIFFGetStrileByteCount(tiff, piece);
        const std::uint64_t offset = TIFFGetStrileOffset(tiff, piece);
        if (stored > (std::uint64_t(1) << 20) && (stored - 4096) / 10 > plan->wholePieceBytes)
            stored = plan->wholePieceBytes * 10 + 4096;
        plan->largestStored = std::max(plan->largestStored, stored);
        if (windowed && plan->windowBytes < plan->wholePieceBytes)
            plan->windowBytes =
                std::max(plan->windowBytes, offset < fileSize ? StreamWindow(plan->compression, bytes + offset,
                                                                             std::min(stored, fileSize - offset))
                                                              : UINT64_MAX);
        else if (plan->largestStored >= fileSize)
            break;
    }
    // The old JPEG compression reads the file itself, a little at a time, into no buffer of libtiff's.
    plan->largestStored = plan->compression == COMPRESSION_OJPEG ? 0 : std::min(plan->largestStored, fileSize);
    plan->windowBytes = std::min(plan->windowBytes, plan->wholePieceBytes);
    return true;
}

// The most the decode of the plan holds at once beside the bitmap.
std::uint64_t HeldBytes(const Plan& plan, int samplesPerPixel)
{
    // What libtiff holds of the directory (the offsets and byte counts of every piece, and the
    // values of the other entries it reads) for each handle open at once: the image's, the readers
    // of the other planes where strips are read by rows, and a reader of each plane's tiles where
    // tiles are; the bytes of a piece as stored, for each handle reading at once.
    const std::uint64_t readers = plan.inRows ? std::uint64_t(plan.planes) : 1;
    const std::uint64_t handles = readers + (plan.inRows && plan.tiled ? 1 : 0);
    std::uint64_t held = (16 * std::uint64_t(plan.pieces) + plan.directoryBytes) * handles;
    held += (plan.largestStored + plan.windowBytes) * readers;
    const std::uint64_t planes = std::uint64_t(plan.planes);
    // Our JPEG decoder's coefficients are given back once a stream is decoded: where each plane is
    // one piece, before the picture is put into the bitmap (held beside the bitmap only as far as
    // they are more than it); otherwise beside the pieces put before.
    const std::uint64_t bitmap = std::uint64_t(plan.width) * plan.height * 4;
    held += plan.pieces == std::uint32_t(plan.planes) && !plan.ownJpegInRows ? std::max(plan.jpegBytes, bitmap) - bitmap
                                                                             : plan.jpegBytes;
    if (!plan.large)
        return held + planes * plan.wholePieceBytes;
    if (plan.inRows || plan.ownJpegInRows)
        return held + planes * plan.rowBytes * plan.bandRows;
    const std::uint64_t samples = std::uint64_t(plan.pieceWidth) * plan.pieceRows *
                                  std::uint64_t(plan.planes == 1 ? std::max(samplesPerPixel, 1) : 1);
    return held + planes * (plan.pieceBytes + KeptWhenWhole(plan.compression, plan.wholePieceBytes, samples));
}

// Where a piece's decoded rows go: the planes' buffers as the RGBA interface's put routines take
// them (a grey image's one plane stands for all three colours).
struct Planes
{
    std::vector<std::unique_ptr<std::uint8_t[]>> buffers;

    bool Make(const Plan& plan, std::uint64_t bytes)
    {
        for (int i = 0; i < plan.planes; ++i)
        {
            buffers.emplace_back(new (std::nothrow) std::uint8_t[std::size_t(bytes)]);
            if (!buffers.back())
                return false;
        }
        return true;
    }
    std::uint8_t* Plane(int plane) const { return buffers[std::size_t(plane)].get(); }
};

// Puts `count` rows of a piece's decoded samples (from `offset` in each plane's buffer), rows that
// are the file's from `row` and the picture's columns from `x`, `across` of the `stride` pixels of
// each row, as libtiff's reading of the image puts them: flipped vertically where the orientation
// says so (the horizontal flip and our pixel order come after, FinishRows).
void Put(TIFFRGBAImage& image, const Plan& plan, Platform::Bitmap& bitmap, const Planes& planes, std::uint64_t offset,
         std::uint32_t row, std::uint32_t x, std::uint32_t across, std::uint32_t stride, std::uint32_t count)
{
    const bool vertical = FlipsVertically(image.orientation);
    const std::uint32_t y = vertical ? image.height - 1 - row : row;
    const std::int32_t fromSkew = std::int32_t(stride - across);
    const std::int32_t toSkew =
        vertical ? -std::int32_t(image.width + across) : std::int32_t(image.width) - std::int32_t(across);
    // Where a piece hangs over the picture's edge, a block of rows at a time: libtiff's put of 16-bit
    // grey and of 8-bit grey with alpha steps over the rest of a row in pixels where its rows are of
    // 2 and 4 bytes a pixel, so that every row of one call after the first came from the wrong place
    // (and depended on where the calls began). Rows put one block at a time each start where they
    // lie, as in strips.
    DecodeWork::CountPixels(std::uint64_t(across) * count);
    const std::uint32_t step = across == stride ? count : plan.blockRows;
    for (std::uint32_t done = 0; done < count; done += step)
    {
        const std::uint32_t rows = std::min(step, count - done);
        const std::uint32_t at = vertical ? y - done : y + done;
        const std::uint64_t from = offset + std::uint64_t(done / plan.blockRows) * plan.blockBytes;
        std::uint32_t* target = bitmap.Row(std::int32_t(at)) + x;
        std::uint8_t* first = planes.Plane(0) + from;
        if (image.isContig)
        {
            image.put.contig(&image, target, x, at, across, rows, fromSkew, toSkew, first);
            continue;
        }
        std::uint8_t* second = plan.colourChannels == 1 ? first : planes.Plane(1) + from;
        std::uint8_t* third = plan.colourChannels == 1 ? first : planes.Plane(2) + from;
        std::uint8_t* alpha = image.alpha ? planes.Plane(plan.colourChannels) + from : nullptr;
        image.put.separate(&image, target, x, at, across, rows, fromSkew, toSkew, first, second, third, alpha);
    }
}

// Rows [first, first + count) of the file, once put, become the bitmap's: mirrored where the
// orientation says so, and libtiff's premultiplied R, G, B, A bytes in our pixel order.
void FinishRows(const TIFFRGBAImage& image, Platform::Bitmap& bitmap, std::uint32_t first, std::uint32_t count)
{
    const bool horizontal = FlipsHorizontally(image.orientation);
    const std::uint32_t top = FlipsVertically(image.orientation) ? image.height - first - count : first;
    DecodeWork::CountPixels(std::uint64_t(image.width) * count);
    for (std::uint32_t y = top; y < top + count; ++y)
    {
        std::uint32_t* row = bitmap.Row(std::int32_t(y));
        if (horizontal)
            std::reverse(row, row + image.width);
        ConvertPremultipliedRgbaRow(reinterpret_cast<const std::uint8_t*>(row), row, image.width);
    }
}

// The decode of one image: its handle, its RGBA interface, the plan, and the checks.
class Decoding
{
public:
    Decoding(Reader& reader, TIFFRGBAImage& image, const Plan& plan, Platform::Bitmap& bitmap,
             const std::uint8_t* bytes, std::size_t size, const std::function<bool()>& goOn,
             const DecodeThresholds& thresholds)
        : m_reader(reader), m_image(image), m_plan(plan), m_bitmap(bitmap), m_bytes(bytes), m_size(size), m_goOn(goOn),
          m_thresholds(thresholds)
    {}

    Outcome Run()
    {
        if (m_plan.tiled)
            return Tiles();
        if (m_plan.ownJpegInRows)
            return OwnJpegStripsInRows();
        return m_plan.inRows ? StripsInRows() : StripsAtOnce();
    }

private:
    Reader& m_reader;
    TIFFRGBAImage& m_image;
    const Plan& m_plan;
    Platform::Bitmap& m_bitmap;
    const std::uint8_t* m_bytes;
    std::size_t m_size;
    const std::function<bool()>& m_goOn;
    const DecodeThresholds& m_thresholds;
    // The readers beside the first: one for each other plane read by rows, so that each plane's
    // decoder goes on where it stopped; one for each plane's tiles read as strips.
    std::vector<std::unique_ptr<Reader>> m_others;

    // The decoder of JPEG streams of several scans, made at the first piece.
    std::unique_ptr<TiffJpeg::Decoder> m_jpeg;

    // A strip or tile of one plane decoded at once, as much as `asked` holds: by libtiff, or by our
    // own JPEG decoder.
    bool ReadPiece(std::uint32_t piece, std::uint16_t sample, std::uint8_t* into, tmsize_t asked)
    {
        TIFF* tiff = m_reader.tiff.get();
        if (!m_plan.ownJpeg)
        {
            const bool read = (m_plan.tiled ? TIFFReadEncodedTile(tiff, piece, into, asked)
                                            : TIFFReadEncodedStrip(tiff, piece, into, asked)) >= 0;
            // libtiff decoded the rows asked for in that one call.
            DecodeWork::CountPixels(std::uint64_t(asked) / m_plan.rowBytes * m_plan.pieceWidth);
            return read;
        }
        if (!m_jpeg)
            m_jpeg = std::make_unique<TiffJpeg::Decoder>(tiff, m_goOn, m_thresholds);
        std::uint64_t written = 0;
        const bool decoded =
            m_jpeg->Decode(piece, sample, into, std::uint64_t(asked), &written) == TiffJpeg::Outcome::Decoded;
        // Where each plane is one piece, the stream's coefficients, now free, would otherwise stay
        // with the allocator where they came from its heap, beside the bitmap about to be put into
        // (HeldBytes).
        if (m_plan.pieces == std::uint32_t(m_plan.planes))
            ReleaseFreedMemory();
        // What the stream left of what was asked (its frame shorter than its piece) is what the
        // buffer held, as in libtiff's buffer cleared once: zeros where nothing was written before.
        std::uint64_t& touched = m_touched[sample];
        if (decoded && std::uint64_t(asked) > touched)
        {
            const std::uint64_t from = std::max(written, touched);
            touched = std::uint64_t(asked);
            return Clear(into + from, std::uint64_t(asked) - from) == Outcome::Decoded;
        }
        return decoded;
    }

    // Why a read failed: a stop seen inside it, or the file.
    Outcome Failed() const { return Abandoned() ? Outcome::Abandoned : Outcome::NotDecodable; }
    bool Abandoned() const
    {
        if (m_reader.source.Abandoned())
            return true;
        for (const auto& other : m_others)
            if (other->source.Abandoned())
                return true;
        return false;
    }
    // Between bands: false to stop.
    bool GoOn() const { return !Abandoned() && (!m_goOn || m_goOn()); }

    // The planes' buffers, as libtiff's reading of the image has its buffer cleared once: what a
    // decoder leaves unwritten (a fax decoder's rows after damaged data, a YCbCr block row read past
    // what a read of whole rows gives) is what it was, never what memory held. libtiff's decoders
    // are given them cleared; our own JPEG decoder, which says what it wrote, has cleared only what
    // it left of a piece and nothing had written before (m_touched): it writes a strip whole but
    // where its frame is shorter, and each piece's rows a band at a time with checks between.
    Outcome MakeTouched(Planes& planes, std::uint64_t bytes)
    {
        if (!planes.Make(m_plan, bytes))
            return Outcome::NotDecodable;
        m_touched.assign(planes.buffers.size(), m_plan.ownJpeg ? 0 : bytes);
        if (m_plan.ownJpeg)
            return Outcome::Decoded;
        for (const auto& buffer : planes.buffers)
            if (const Outcome cleared = Clear(buffer.get(), bytes); cleared != Outcome::Decoded)
                return cleared;
        return Outcome::Decoded;
    }

    // Clears bytes a step at a time, with a check between steps: the pages of a piece of hundreds
    // of megabytes take a while to land in fresh memory, and would otherwise land during one
    // unchecked decode into them.
    Outcome Clear(std::uint8_t* from, std::uint64_t bytes)
    {
        for (std::uint64_t at = 0; at < bytes; at += m_thresholds.tiffReadStep)
        {
            if (at > 0 && !GoOn())
                return Outcome::Abandoned;
            const std::size_t step = std::size_t(std::min<std::uint64_t>(m_thresholds.tiffReadStep, bytes - at));
            std::memset(from + at, 0, step);
            DecodeWork::CountBytes(step);
        }
        return Outcome::Decoded;
    }
    // Of each plane's buffer, the bytes from its first that a decoder wrote or were cleared.
    std::vector<std::uint64_t> m_touched;

    // The offset of a band's first row in a piece's decoded plane: whole blocks.
    std::uint64_t BandOffset(std::uint32_t rowInPiece) const
    {
        return std::uint64_t(rowInPiece / m_plan.blockRows) * m_plan.blockBytes;
    }

    // A reader of the same file beside the first, with its buffer made for the largest piece.
    TIFF* OpenOther()
    {
        m_others.push_back(std::make_unique<Reader>(m_bytes, m_size, &m_goOn, m_thresholds.tiffReadStep));
        Reader& other = *m_others.back();
        other.tiff = other.source.Open();
        if (!other.tiff || !SetUpReadBuffer(other.tiff.get(), m_plan.largestStored, m_thresholds))
            return nullptr;
        return other.tiff.get();
    }

    // Reads rows [first, first + count) of a plane through `tiff` by rows, into `into`.
    bool ReadRows(TIFF* tiff, std::uint8_t* into, std::uint32_t first, std::uint32_t count, std::uint16_t sample)
    {
        for (std::uint32_t row = 0; row < count; ++row)
            if (TIFFReadScanline(tiff, into + std::size_t(m_plan.rowBytes) * row, first + row, sample) < 0)
                return false;
        DecodeWork::CountPixels(std::uint64_t(count) * m_plan.pieceWidth);
        return true;
    }

    // The strips of the whole image read a band of rows at a time, each plane of separate planes
    // through a reader of its own.
    Outcome StripsInRows()
    {
        if (std::uint64_t(TIFFScanlineSize64(m_reader.tiff.get())) != m_plan.rowBytes)
            return Outcome::NotDecodable;
        std::vector<TIFF*> readers{m_reader.tiff.get()};
        for (int plane = 1; plane < m_plan.planes; ++plane)
        {
            readers.push_back(OpenOther());
            if (!readers.back())
                return Outcome::NotDecodable;
        }
        Planes planes;
        if (const Outcome made = MakeTouched(planes, m_plan.rowBytes * m_plan.bandRows); made != Outcome::Decoded)
            return made;
        for (std::uint32_t first = 0; first < m_plan.height; first += m_plan.bandRows)
        {
            const std::uint32_t count = std::min(m_plan.bandRows, m_plan.height - first);
            for (int plane = 0; plane < m_plan.planes; ++plane)
                if (!ReadRows(readers[std::size_t(plane)], planes.Plane(plane), first, count,
                              std::uint16_t(m_image.isContig ? 0 : plane)))
                    return Failed();
            if (Abandoned())
                return Outcome::Abandoned; // what it read after the stop was not the file's
            Put(m_image, m_plan, m_bitmap, planes, 0, first, 0, m_plan.width, m_plan.width, count);
            FinishRows(m_image, m_bitmap, first, count);
            if (!GoOn())
                return Outcome::Abandoned;
        }
        return Outcome::Decoded;
    }

    // Each strip's stream begun by our own JPEG decoder and its rows read a band at a time, into a
    // buffer of a band, and put: what reading the strip at once and putting it a band at a time
    // gives, where every strip's frame has all the rows asked of it.
    Outcome OwnJpegStripsInRows()
    {
        TIFF* tiff = m_reader.tiff.get();
        Planes planes;
        if (!planes.Make(m_plan, m_plan.rowBytes * m_plan.bandRows))
            return Outcome::NotDecodable;
        if (!m_jpeg)
            m_jpeg = std::make_unique<TiffJpeg::Decoder>(tiff, m_goOn, m_thresholds);
        for (std::uint32_t row = 0; row < m_plan.height; row += m_plan.pieceRows)
        {
            const std::uint32_t rows = std::min(m_plan.pieceRows, m_plan.height - row);
            if (m_jpeg->Begin(TIFFComputeStrip(tiff, row, 0), 0) != TiffJpeg::Outcome::Decoded)
                return Failed();
            for (std::uint32_t first = 0; first < rows; first += m_plan.bandRows)
            {
                const std::uint32_t count = std::min(m_plan.bandRows, rows - first);
                std::uint64_t written = 0;
                if (m_jpeg->Rows(planes.Plane(0), count, &written) != TiffJpeg::Outcome::Decoded ||
                    written != m_plan.rowBytes * count)
                    return Failed();
                if (Abandoned())
                    return Outcome::Abandoned;
                Put(m_image, m_plan, m_bitmap, planes, 0, row + first, 0, m_plan.width, m_plan.width, count);
                FinishRows(m_image, m_bitmap, row + first, count);
                if (!GoOn())
                    return Outcome::Abandoned;
            }
            if (m_jpeg->End() != TiffJpeg::Outcome::Decoded)
                return Failed();
        }
        return Outcome::Decoded;
    }

    // Each strip decoded once, at once, as libtiff's reading of the image decodes it: as much as it
    // asks of a strip (its rows, rounded up to whole blocks), into a buffer for each plane cleared
    // once; put a band of rows at a time, with a check once a band's worth of rows is put (a band
    // of strips, where strips are small).
    Outcome StripsAtOnce()
    {
        TIFF* tiff = m_reader.tiff.get();
        const tmsize_t scanline = TIFFScanlineSize(tiff), stripBytes = TIFFStripSize(tiff);
        if (scanline <= 0 || stripBytes <= 0)
            return Outcome::NotDecodable;
        Planes planes;
        if (const Outcome made = MakeTouched(planes, std::uint64_t(stripBytes)); made != Outcome::Decoded)
            return made;
        std::int64_t sinceCheck = 0;
        for (std::uint32_t row = 0; row < m_plan.height; row += m_plan.pieceRows)
        {
            const std::uint32_t rows = std::min(m_plan.pieceRows, m_plan.height - row);
            const tmsize_t asked = std::min<tmsize_t>(
                tmsize_t(m_image.isContig ? RoundUp(rows, m_plan.blockRows) : rows) * scanline, stripBytes);
            // libtiff reads the first strip's bytes whole, all the directory gives it, and decodes
            // what it asks from them, even uncompressed, where it reads only what it asks of the
            // other strips (straight into its buffer): it fails where the first strip's bytes are
            // not all in the file, or fewer than it asks.
            if (row == 0 && m_plan.compression == COMPRESSION_NONE &&
                !StripBytesInFile(tiff, 0, std::min<std::uint64_t>(asked, TIFFVStripSize64(tiff, rows)), m_size))
                return Outcome::NotDecodable;
            for (int plane = 0; plane < m_plan.planes; ++plane)
                if (!ReadPiece(TIFFComputeStrip(tiff, row, std::uint16_t(plane)), std::uint16_t(plane),
                               planes.Plane(plane), asked))
                    return Failed();
            if (Abandoned())
                return Outcome::Abandoned;
            for (std::uint32_t first = 0; first < rows; first += m_plan.bandRows)
            {
                const std::uint32_t count = std::min(m_plan.bandRows, rows - first);
                Put(m_image, m_plan, m_bitmap, planes, BandOffset(first), row + first, 0, m_plan.width, m_plan.width,
                    count);
                FinishRows(m_image, m_bitmap, row + first, count);
                sinceCheck += std::int64_t(m_plan.width) * count;
                if (sinceCheck >= m_thresholds.bandPixels || row + first + count == m_plan.height)
                {
                    sinceCheck = 0;
                    if (!GoOn())
                        return Outcome::Abandoned;
                }
            }
        }
        return Outcome::Decoded;
    }

    // The readers of the tiles as strips (TiffFile.h), one for each plane, each reading its plane's
    // tiles one after another as one handle reads them; made at the first tile.
    std::vector<TIFF*> m_tileReaders;

    bool OpenTileReaders()
    {
        std::uint16_t colourMode = JPEGCOLORMODE_RAW;
        const bool jpeg = m_plan.compression == COMPRESSION_JPEG;
        if (jpeg)
            TIFFGetField(m_reader.tiff.get(), TIFFTAG_JPEGCOLORMODE, &colourMode);
        for (int plane = 0; plane < m_plan.planes; ++plane)
        {
            m_others.push_back(std::make_unique<Reader>(m_bytes, m_size, &m_goOn, m_thresholds.tiffReadStep));
            Reader& other = *m_others.back();
            other.tiff = other.source.OpenTilesAsStrips(m_reader.tiff.get());
            // Decoded as the image's own handle decodes (its JPEG colour conversion, set by the
            // RGBA interface), and read by rows as the plan reads them.
            if (!other.tiff || (jpeg && !TIFFSetField(other.tiff.get(), TIFFTAG_JPEGCOLORMODE, colourMode)) ||
                std::uint64_t(TIFFScanlineSize64(other.tiff.get())) != m_plan.rowBytes ||
                !SetUpReadBuffer(other.tiff.get(), m_plan.largestStored, m_thresholds))
                return false;
            m_tileReaders.push_back(other.tiff.get());
        }
        return true;
    }

    // A tile the picture needs `rows` rows of, read as a strip a band of rows at a time, each plane
    // through its reader, and put from the picture's column `x`.
    Outcome TileInRows(std::uint32_t tile, std::uint32_t top, std::uint32_t x, std::uint32_t across, std::uint32_t rows,
                       Planes& planes)
    {
        if (m_tileReaders.empty() && !OpenTileReaders())
            return Abandoned() ? Outcome::Abandoned : Outcome::NotDecodable;
        // The tile's first row among the strips' (a separate image's first plane's tiles come first).
        const std::uint32_t first = tile * m_plan.pieceRows;
        const std::uint32_t wanted = m_plan.wholeTiles ? m_plan.pieceRows : RoundUp(rows, m_plan.blockRows);
        for (std::uint32_t done = 0; done < wanted; done += m_plan.bandRows)
        {
            const std::uint32_t count = std::min(m_plan.bandRows, wanted - done);
            for (int plane = 0; plane < m_plan.planes; ++plane)
                if (!ReadRows(m_tileReaders[std::size_t(plane)], planes.Plane(plane), first + done, count,
                              std::uint16_t(m_image.isContig ? 0 : plane)))
                    return Failed();
            if (Abandoned())
                return Outcome::Abandoned;
            if (done < rows)
                Put(m_image, m_plan, m_bitmap, planes, 0, top + done, x, across, m_plan.pieceWidth,
                    std::min(count, rows - done));
            if (!GoOn())
                return Outcome::Abandoned;
        }
        return Outcome::Decoded;
    }

    // Tiles one by one, as libtiff's reading of the image puts them; a row of tiles, once put,
    // becomes the bitmap's a band of rows at a time.
    Outcome Tiles()
    {
        TIFF* tiff = m_reader.tiff.get();
        const std::uint32_t tileWidth = m_plan.pieceWidth, tileRows = m_plan.pieceRows;
        // Small tiles are decoded at once; large ones by rows, or at once.
        const std::uint64_t bytes = !m_plan.large   ? m_plan.wholePieceBytes
                                    : m_plan.inRows ? m_plan.rowBytes * m_plan.bandRows
                                                    : m_plan.pieceBytes;
        Planes planes;
        if (const Outcome made = MakeTouched(planes, bytes); made != Outcome::Decoded)
            return made;
        for (std::uint32_t top = 0; top < m_plan.height; top += tileRows)
        {
            const std::uint32_t rows = std::min(tileRows, m_plan.height - top);
            for (std::uint32_t x = 0; x < m_plan.width; x += tileWidth)
            {
                const std::uint32_t across = std::min(tileWidth, m_plan.width - x);
                const std::uint32_t tile = TIFFComputeTile(tiff, x, top, 0, 0);
                if (m_plan.large && m_plan.inRows)
                {
                    if (const Outcome outcome = TileInRows(tile, top, x, across, rows, planes);
                        outcome != Outcome::Decoded)
                        return outcome;
                    continue;
                }
                // The whole tile, or the rows the picture needs of a larger one (kWholeTilePixels).
                const tmsize_t asked =
                    tmsize_t(PieceBytes(tiff, true, m_plan.wholeTiles ? tileRows : RoundUp(rows, m_plan.blockRows)));
                for (int plane = 0; plane < m_plan.planes; ++plane)
                    if (!ReadPiece(TIFFComputeTile(tiff, x, top, 0, std::uint16_t(plane)), std::uint16_t(plane),
                                   planes.Plane(plane), asked))
                        return Failed();
                if (Abandoned())
                    return Outcome::Abandoned;
                const std::uint32_t bandRows = m_plan.large ? m_plan.bandRows : rows;
                for (std::uint32_t first = 0; first < rows; first += bandRows)
                {
                    Put(m_image, m_plan, m_bitmap, planes, BandOffset(first), top + first, x, across, tileWidth,
                        std::min(bandRows, rows - first));
                    if (!GoOn())
                        return Outcome::Abandoned;
                }
            }
            const auto bandRows = std::uint32_t(BandRows(m_thresholds.bandPixels, m_plan.width, rows));
            for (std::uint32_t first = 0; first < rows; first += bandRows)
            {
                FinishRows(m_image, m_bitmap, top + first, std::min(bandRows, rows - first));
                if (!GoOn())
                    return Outcome::Abandoned;
            }
        }
        return Outcome::Decoded;
    }
};

// The file open, its size checked, its RGBA interface begun and its decode planned.
struct Opened
{
    std::uint32_t width = 0, height = 0;
    TIFFRGBAImage image{};
    std::unique_ptr<TIFFRGBAImage, ImageEnder> ender;
    Plan plan;
    int samplesPerPixel = 1;
};

bool Open(Reader& reader, const std::uint8_t* bytes, std::size_t size, const DecodeThresholds& thresholds,
          const std::function<bool()>& goOn, Opened* opened)
{
    reader.tiff = reader.source.Open();
    TIFF* tiff = reader.tiff.get();
    if (!tiff || !TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &opened->width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &opened->height))
        return false;
    std::size_t bitmapBytes = 0;
    if (!Platform::CheckedBitmapBytes(opened->width, opened->height, &bitmapBytes))
        return false;
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tiff, message) || !TIFFRGBAImageBegin(&opened->image, tiff, 1, message))
        return false;
    opened->ender.reset(&opened->image);
    opened->image.req_orientation = ORIENTATION_TOPLEFT;
    std::uint16_t samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    opened->samplesPerPixel = samples;
    opened->plan.directoryBytes = reader.source.DirectoryBytes();
    return opened->image.width == opened->width && opened->image.height == opened->height &&
           MakePlan(tiff, opened->image, bytes, size, thresholds, goOn, &opened->plan);
}

} // namespace

bool Inspect(const std::uint8_t* bytes, std::size_t size, const DecodeThresholds& thresholds, Needs* needs)
{
    *needs = Needs{};
    Reader reader(bytes, size, nullptr, thresholds.tiffReadStep);
    Opened opened;
    if (!Open(reader, bytes, size, thresholds, nullptr, &opened))
        return false;
    const Plan& plan = opened.plan;
    needs->width = std::int32_t(opened.width);
    needs->height = std::int32_t(opened.height);
    needs->heldBytes = HeldBytes(plan, opened.samplesPerPixel);
    // The pixels of the pieces decoded: a strip's rows, or as many of a tile's as are read.
    const std::uint64_t across = plan.tiled ? (plan.width + plan.pieceWidth - 1) / plan.pieceWidth : 1;
    const std::uint64_t down = (plan.height + plan.pieceRows - 1) / plan.pieceRows;
    needs->workPixels = across * down * plan.pieceWidth * plan.neededRows * std::uint64_t(plan.planes);
    return true;
}

Outcome Decode(const std::uint8_t* bytes, std::size_t size, const std::function<bool()>& goOn,
               const DecodeThresholds& thresholds, std::shared_ptr<Platform::Bitmap>* picture)
{
    // Once told to stop, stopped for every reader: the readers of other planes and tiles, reading
    // on, do not ask again.
    bool stopped = false;
    const std::function<bool()> latched = [&goOn, &stopped] {
        if (!stopped && goOn && !goOn())
            stopped = true;
        return !stopped;
    };
    Reader reader(bytes, size, &latched, thresholds.tiffReadStep);
    Opened opened;
    // libtiff's buffer for the pieces it reads itself (our own JPEG decoder reads into its own).
    if (!Open(reader, bytes, size, thresholds, latched, &opened) ||
        !SetUpReadBuffer(reader.tiff.get(),
                         (opened.plan.tiled && opened.plan.inRows) || opened.plan.ownJpeg ? 0
                                                                                          : opened.plan.largestStored,
                         thresholds))
        return stopped ? Outcome::Abandoned : Outcome::NotDecodable;
    // Not cleared (clearing 256 MiB of fresh memory takes a while, unchecked): every pixel is put.
    std::shared_ptr<Platform::Bitmap> bitmap =
        Platform::Bitmap::CreateForOverwrite(std::int32_t(opened.width), std::int32_t(opened.height));
    if (!bitmap)
        return Outcome::NotDecodable;
    Decoding decoding(reader, opened.image, opened.plan, *bitmap, bytes, size, latched, thresholds);
    const Outcome outcome = decoding.Run();
    // Once told to stop, the stop ends the decode, not what came of it: a read abandoned for the stop
    // gives libtiff zeros (a directory of a tile read as a strip, a strip's bytes), which fail.
    if (stopped)
        return Outcome::Abandoned;
    if (outcome == Outcome::Decoded)
        *picture = std::move(bitmap);
    return outcome;
}

} // namespace TiffDecode
