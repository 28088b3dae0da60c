#pragma once
// The sizes at which a decode changes its way of working: how much it does between two checks,
// from what size a picture's memory is given back as it is converted, from what size a TIFF's
// strips or tiles are read a band of rows at a time. Every decode takes them from its limits, so
// that a test or the fuzz target can lower them and reach with small files the paths that large
// files take; the pixels a decode gives never depend on them.

#include <algorithm>
#include <cstddef>
#include <cstdint>

struct DecodeThresholds
{
    // The work done between two checks: a band of about this many pixels.
    std::int64_t bandPixels = std::int64_t(1) << 18;
    // A picture of this many bytes or more, converted into the bitmap, gives its pages back to the
    // system as it goes; a smaller one keeps them for the next picture.
    std::size_t releaseConvertedFrom = std::size_t(64) << 20;
    // A TIFF strip or tile of more pixels than this (the rows of it the picture needs) is read a
    // band of rows at a time, or decoded whole and put a band at a time where its compression
    // cannot be read in rows.
    std::int64_t tiffInRowsFrom = std::int64_t(1) << 20;
    // libtiff's buffer for a strip's or tile's bytes is made once at the size of the largest, where
    // that is more than this.
    std::uint64_t tiffReadBufferFrom = std::uint64_t(1) << 20;
    // A strip's or tile's bytes are read this many at a time, with a check between.
    std::size_t tiffReadStep = std::size_t(8) << 20;
    // A PNG chunk other than the picture's data of this many bytes or more is given to libpng in one
    // call once the pieces of the file have brought all of it; a shorter one as the pieces bring it.
    std::size_t pngWholeChunkFrom = std::size_t(16) << 10;
};

// The rows of a band of about `pixels` pixels of rows `width` pixels wide: one row at least, `most`
// at most.
inline std::int64_t BandRows(std::int64_t pixels, std::int64_t width, std::int64_t most)
{
    return std::clamp<std::int64_t>(pixels / std::max<std::int64_t>(width, 1), 1, std::max<std::int64_t>(most, 1));
}
