#pragma once
// The first page of a TIFF file decoded by libtiff into a bitmap, as the decoding library's TIFF
// loader decoded it, so that every TIFF gives the pixels it always gave: libtiff's RGBA interface
// (its conversion of every photometric form, bit depth and alpha, alpha associated, the orientation
// tag applied as libtiff applies it, top row first), over the file in memory read as the loader
// read it (TiffFile.h), any strip or tile that fails to decode failing the picture.
//
// Read as libtiff's own reading of the whole image reads it: each strip decoded at once, as much as
// that reading asks of it, into buffers cleared once, the first strip's bytes read whole; each tile
// of up to sixteen million pixels decoded whole, its rows beyond the picture too. Stoppable between
// bands of rows: a strip or tile of over a million pixels is read a band of rows at a time where
// its compression decodes as it goes and its rows, decoded one after another, are what decoding it
// at once gives (a plane's tiles through one handle on a directory that shows them as strips,
// TiffFile.h); otherwise it is decoded at once, into memory touched a step at a time beforehand,
// and put a band at a time (a block of rows at a time where a tile hangs over the picture's edge,
// as the same picture in strips is put: libtiff's put of two forms steps over the overhang wrongly
// from row to row). JPEG streams of which any is of several scans (or whose headers were not all
// read, TiffJpeg::Inspect) are decoded by our own libjpeg decoder, as libtiff decodes them, their
// scans a row of blocks at a time (TiffJpeg.h), a large strip's rows then a band at a time where
// every strip's frame has all the rows asked of it, else the strip whole; our decoder writes what it
// is asked for, so its buffers are not cleared first but where it leaves rows unwritten. Of a
// larger tile only the rows the picture needs are decoded (a 16 x 16 picture in one tile of
// 16384 x 16384 held 2 GiB), and a tile of far more than the picture is refused. A compression that
// decodes a strip or tile only whole, and takes its time doing so (JBIG, WebP, LERC), may have
// strips and tiles of at most sixteen million pixels; the old JPEG compression and the fax
// compressions, which libtiff cannot read by rows as they decode at once, decode a strip at once:
// one such call is the longest the decode goes unchecked.
//
// What it holds beside the bitmap: a strip's or tile's bytes as stored (for each plane it reads
// at once), and that strip or tile decoded, or the band of rows read of it (for each plane), and
// what the compression itself keeps of it (a JPEG stream's coefficients, where it is of several
// scans); for each handle open on the file, what libtiff holds of the directory: the pieces'
// offsets and byte counts and the values of the tags the decode reads, never of any other
// (Inspect).
//
// Threads: none of its own; libtiff keeps its state in the decode's own handles, and its messages
// go to handlers of the handle, none to the process's.

#include "window/DecodeThresholds.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace Platform
{
class Bitmap;
}

namespace TiffDecode
{

enum class Outcome
{
    Decoded,
    NotDecodable, // libtiff failed to read the directory or a strip, a form it does not convert, or memory short
    Abandoned,    // goOn answered false
};

// What decoding a file's first page takes, from its first directory as libtiff reads it.
struct Needs
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    // The most the decoder holds at once beside the bitmap.
    std::uint64_t heldBytes = 0;
    // The pixels of the strips and tiles it decodes.
    std::uint64_t workPixels = 0;
};

// False where the decode refuses the file before decoding: libtiff cannot read its first
// directory, its RGBA interface does not convert the form, the bitmap check refuses the size, or
// a strip or tile its compression decodes only whole, slowly, is larger than such a piece may be.
// What it takes is what the decode under `thresholds` takes.
[[nodiscard]] bool Inspect(const std::uint8_t* bytes, std::size_t size, const DecodeThresholds& thresholds,
                           Needs* needs);

// `goOn` is asked between bands; false abandons the decode.
[[nodiscard]] Outcome Decode(const std::uint8_t* bytes, std::size_t size, const std::function<bool()>& goOn,
                             const DecodeThresholds& thresholds, std::shared_ptr<Platform::Bitmap>* picture);

} // namespace TiffDecode
