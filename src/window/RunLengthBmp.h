#pragma once
// A run-length BMP (RLE8 or RLE4) decoded by the decoding library's BMP loader a band of rows at a
// time, giving the picture the loader gave it whole.
//
// The loader clears its whole picture to transparent when it has read the headers, before a row
// (io-bmp.c), in the write that brings them: the headers of a picture of 64 megapixels, a few bytes,
// cost a quarter of a gigabyte of fresh memory at once (0.7 to 3 s here), and nothing could stop or
// limit the decode until the loader was done. So each band of the picture's rows is given to a
// loader of its own, as a file of its own: the same headers and palette with the band's height,
// then the runs of the band, led by delta escapes to the column and row where the runs before it
// left off. Where each band begins in the runs is found by following them as the loader does,
// without their pixels (the runs' escapes move a column and a row, and only they decide where a
// run's pixels go); the loaders draw the pixels. A delta that moves past the right edge is given
// to a loader as far as the edge only: nothing is drawn past it, and there is no more to it (the
// loader's column, an int, would otherwise grow with every such delta, and once past its largest
// value draw far outside its picture).
//
// As the loader read the file in pieces of 16 KiB: the runs start right after the palette, where
// the file's header says they start there; a file whose header puts them anywhere else had none
// read at all (the loader's skipping of the bytes between stops at the end of every piece), and is
// a transparent picture. Whole when the runs reach the picture's last row (or its end escape), as
// the rows the loader reported told.
//
// Stoppable between pieces of 16 KiB of runs, and between bands. What it holds beside the bitmap:
// a band's picture at a time (BandBytes), and the one before it, which the allocator may keep for
// the next.
//
// Threads: none of its own; each loader is the decode's own.

#include "window/DecodeThresholds.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace Platform
{
class Bitmap;
}

namespace RunLengthBmp
{

enum class Outcome
{
    Decoded,
    NotDecodable, // the loader failed, or memory short
    Abandoned,    // goOn answered false
};

struct Picture
{
    std::shared_ptr<Platform::Bitmap> bitmap; // premultiplied 0xAARRGGBB, transparent where no run drew
    bool whole = false;                       // the runs reached the picture's last row
};

// Whether the bytes are a BMP the loader decodes as run-length rows (its headers whole), which
// Decode decodes; any other is the loader's to decode whole.
[[nodiscard]] bool IsRunLength(const std::uint8_t* bytes, std::size_t size);

// `goOn` is asked between pieces and bands; false abandons the decode.
[[nodiscard]] Outcome Decode(const std::uint8_t* bytes, std::size_t size, const std::function<bool()>& goOn,
                             const DecodeThresholds& thresholds, Picture* picture);

// The loader's picture of one band of a picture of this size, under those thresholds: what the
// decode holds beside the bitmap.
[[nodiscard]] std::uint64_t BandBytes(std::int32_t width, std::int32_t height, const DecodeThresholds& thresholds);

} // namespace RunLengthBmp
