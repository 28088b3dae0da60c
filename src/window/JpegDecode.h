#pragma once
// A JPEG file decoded by libjpeg into a bitmap, with the settings and the colour handling the
// decoding library's JPEG loader gives its pictures, so that every JPEG gives the pixels it always
// gave: libjpeg's defaults (the accurate integer DCT, fancy upsampling) without block smoothing,
// a picture of a single pixel at libjpeg's smallest scale (its block's DC coefficient alone: where
// the loader's search for a scale left it); grey repeated into the three colours; CMYK (and YCCK)
// taken as Adobe writes it, inverted, each of red, green and blue k × c / 255 and opaque; EXIF
// orientation not applied.
//
// Read as the loader read it too: from a source that suspends where the bytes end, so that a file
// cut short is judged as it was. A frame of one scan decodes with the rows that arrived, the rows
// after them made up by libjpeg from nothing (after what the decoder had not yet taken of the last
// bytes is set aside, as the loader's close did), and is not whole; a frame of several scans
// (progressive, or sequential with its components in scans of their own) decodes only when its end
// marker is read. An arithmetic-coded file decodes when it is whole (libjpeg's arithmetic decoder
// cannot suspend: one cut short is no picture).
//
// Stoppable between any two steps of a band of rows: the scans of a frame of several are read one
// row of blocks at a time (the loader decoded the whole picture again at the end of each scan
// instead), and the picture is made from them once, at the end; a frame of one scan gives its rows
// a band at a time. What it holds beside the bitmap: for a frame of several scans its coefficients
// over the whole picture and, until the decoder is gone, its picture of 1, 3 or 4 bytes a pixel
// (DecodeMemoryBytes); libjpeg's rows and tables.
//
// Threads: none of its own; libjpeg keeps all its state in the decode's own objects.

#include "window/DecodeThresholds.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace Platform
{
class Bitmap;
}

namespace JpegDecode
{

enum class Outcome
{
    Decoded,
    NotDecodable, // libjpeg failed, the file is cut short where that is no picture, or memory short
    Abandoned,    // goOn answered false
};

struct Picture
{
    std::shared_ptr<Platform::Bitmap> bitmap; // premultiplied 0xAARRGGBB, opaque
    bool fourChannels = false;                // CMYK: the loader gave it an alpha channel (all opaque)
    bool whole = false;                       // every row came from the file's own bytes
};

// `goOn` is asked between bands of work; false abandons the decode.
[[nodiscard]] Outcome Decode(const std::uint8_t* bytes, std::size_t size, const std::function<bool()>& goOn,
                             const DecodeThresholds& thresholds, Picture* picture);

// What libjpeg holds of the rows it works on, beside the coefficients, for a picture of this
// width and number of components, with our band of rows under those thresholds: counted with the
// decode's memory.
[[nodiscard]] std::uint64_t WorkingBytes(std::int64_t width, int components, const DecodeThresholds& thresholds);

} // namespace JpegDecode
