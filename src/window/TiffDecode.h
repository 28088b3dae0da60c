#pragma once
// The first page of a TIFF file decoded by libtiff into a bitmap, as the decoding library's TIFF
// loader decoded it, so that every TIFF gives the pixels it always gave: libtiff's RGBA interface
// (its conversion of every photometric form, bit depth and alpha, alpha associated, the orientation
// tag applied as libtiff applies it, top row first), over the file in memory read as the loader
// read it (its own read, seek and size, no mapping), any strip or tile that fails to decode failing
// the picture.
//
// Stoppable between bands of rows: the strips (or rows of tiles) are read and converted a band at a
// time, each decoded once; a strip of many rows compressed by LZW or Deflate, or by JPEG, or not at
// all, is read a band of rows at a time (its decoder goes on where it stopped), so that a picture of
// one large strip is no longer decoded in one piece; every other strip and every row of tiles is
// decoded whole, its time its own, into memory touched a step at a time beforehand (the pages of
// a strip of hundreds of megabytes landing during its decode took longer than the decode). A
// strip's bytes are read in steps with a check between them; a stop seen there gives libtiff zeros
// for what is not read yet, which it fails on or goes through at once, and the decode ends (a short
// read would have it clear the rest of its buffer, unchecked). The loader kept a copy of the file
// and decoded it at close, in one piece: neither is done here. What it holds beside the bitmap: a strip's compressed bytes, and
// a decoded strip (or row of tiles, or band of rows, where it reads in rows) for each plane it reads
// (StripBytes below).
//
// Threads: none of its own; libtiff keeps its state in the decode's own handles, and its messages
// go to handlers of the handle, none to the process's.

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

// `goOn` is asked between bands; false abandons the decode.
[[nodiscard]] Outcome Decode(const std::uint8_t* bytes, std::size_t size, const std::function<bool()>& goOn,
                             std::shared_ptr<Platform::Bitmap>* picture);

// Whether a strip of `stripRows` rows of a picture `width` wide, stored with this compression, is
// read a band of rows at a time (else whole).
[[nodiscard]] bool ReadsStripInRows(std::uint32_t compression, std::int64_t width, std::int64_t stripRows);

// The rows a band holds at most where a strip is read in rows.
[[nodiscard]] std::int64_t BandRows(std::int64_t width);

} // namespace TiffDecode
