#pragma once
// Decodes the bytes of an image file into a 32-bit bitmap with premultiplied alpha, once.
//
// The format is taken from the magic bytes (ImageHeader.h) and decoded as the decoding library's
// loader of exactly that format decodes it, giving the same pixels: JPEG by libjpeg
// (JpegDecode.h), TIFF by libtiff (TiffDecode.h) and PNG by libpng (PngDecode.h), each with the
// loader's settings, a GIF's first frame by our own reading of its codes, the loader's decoder's
// (GifFirstFrame.h), and BMP and icons by the loaders themselves (an icon's PNG as a PNG; a BMP of
// run-length rows a band of rows at a time, RunLengthBmp.h). The size
// the header declares is checked before the decoder runs, and again when the decoder announces the
// size it is about to allocate. Embedded orientation (EXIF) is not applied:
// pixels stay as stored (a TIFF's orientation tag is applied, as libtiff applies it).
//
// A decode may be bounded: between bands of rows (and between pieces of the bytes handed to a
// loader, and while the loader's picture becomes our bitmap) the decode asks whether it is to stop
// and how much processor time it has used. What one step may cost: a JPEG's band of rows, a row of
// blocks of one of a JPEG's scans; a GIF's band of pixels or of its screen's rows; a TIFF's band of
// rows, or a strip or tile that is decoded whole (TiffDecode.h says which); a piece of a PNG, or a
// band of the rows it gives or fills; a piece of a BMP, or of a run-length BMP's runs, or a band of
// its rows. The decoders count the work of their steps as they go (DecodeWork.h: pixels gone
// through, bytes read or walked), which the tests hold to a band between two checks and after the
// last; bench/ImageDecode_bench.cpp measures the longest time between two checks.
//
// Threads: a decode runs wholly on the calling thread and shares nothing with another decode (each
// has a loader or decoder of its own, and the library marks the loaders of our formats safe to run
// on several threads at once), so any number of threads may decode at once. The stop test is called
// on that thread, from inside the decode; what it reads that another thread changes it reads
// through an atomic (or under a lock).

#include "window/DecodeThresholds.h"
#include "window/ImageHeader.h"
#include "window/PixelRows.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace Platform
{
class Bitmap;
}

struct DecodedImage
{
    std::shared_ptr<Platform::Bitmap> bitmap; // premultiplied 0xAARRGGBB, top-down
    ImageHeader::Format format = ImageHeader::Format::Unknown;
    bool hasAlpha = false; // the file carried transparency
    // The decoder saw the whole picture: every row came from the file's own bytes. False for a
    // file that ends early, whose missing rows the decoder fills with its own colour without
    // reporting any error (PNG, a JPEG of one scan, BMP with run-length rows, ICO); decided from the
    // rows the decoder reports as it decodes. A TIFF file, a JPEG of several scans and a GIF's first
    // frame cut short never decode, so they are whole when they decode. An interlaced PNG is known
    // whole only when no piece it was handed in held three of its seven passes (the decoder reports
    // those as one): its first passes are small, so a small interlaced PNG is not known whole.
    bool whole = false;
};

enum class DecodeOutcome
{
    Decoded,      // the picture is in the DecodedImage
    NotDecodable, // not a picture of an accepted format, a size refused, or the decoder failed
    OverCost,     // the decode used more processor time than its limit, and was abandoned
    OverScans,    // a progressive JPEG of more scans than the limit, refused before decoding
    Stopped,      // the stop test answered true, and the decode was abandoned
};

struct DecodeLimits
{
    // Asked between pieces of the file and between bands of rows; true abandons the decode. Empty:
    // never asked.
    std::function<bool()> stopRequested;
    // The processor time the calling thread may spend on the decode (CLOCK_THREAD_CPUTIME_ID,
    // from the start of the call): time spent waiting for a processor on a loaded machine does not
    // count against a picture. The decode is abandoned at the first check past it; max(): no limit.
    std::chrono::nanoseconds cpuTime = std::chrono::nanoseconds::max();
    // The scans a progressive JPEG may have, counted before the decoder sees it, as the decoder
    // reads them (JpegSegments.h; a JPEG stream that cannot be walked so is not decoded): the
    // decoder decodes the whole picture again at each scan, and a scan may cost a few bytes, so
    // scans rather than bytes make such a picture's cost. Max: no limit.
    std::uint32_t progressiveScans = UINT32_MAX;
    // Where the decode changes its way of working; the pixels never depend on them.
    DecodeThresholds thresholds;
};

// The scans the client lets a progressive JPEG have: 500, the figure the JPEG library's own API
// uses when told to limit scans against this very abuse. Cameras and encoders write about ten.
constexpr std::uint32_t kProgressiveScansLimit = 500;

// The most memory a decode of the picture holds at once, beside the file's bytes the caller holds:
// the bitmap it makes (4 bytes a pixel) and what the decoder holds beside it. A JPEG decoder writes
// the bitmap a band of rows at a time, but holds a frame of several scans whole, as coefficients
// (ImageHeader's jpegCoefficientBytes; for 4:4:4 sampling 6 bytes a pixel, more than the bitmap)
// beside its picture of 1, 3 or 4 bytes a pixel, which then becomes the bitmap; the TIFF decoder
// holds a strip (or tile) as stored and decoded, or a band of its rows (TiffDecode.h); the PNG
// decoder, as its loader did, and the BMP and icon loaders make their own picture first (3 bytes a
// pixel for a picture without alpha; a picture with alpha - icons, a PNG whose colour type has it -
// becomes the bitmap itself), which lies beside the bitmap while it is converted unless it is so
// large that it is given back as it goes; an icon is decoded from a file of its own, made for it.
// Small buffers of rows and tables are not counted. A PNG's decoder also holds its longest chunk
// other than the picture's data (ImageHeader's pngChunkBytes) in a buffer grown a piece at a time,
// where that chunk is short (DecodeThresholds::pngWholeChunkFrom; a longer one is read from the
// file's bytes); a run-length BMP's loaders make the picture of a band of rows at a time, beside the
// bitmap. Counted under the thresholds the header was read for (ImageHeader::Read): the decode's.
[[nodiscard]] std::size_t DecodeMemoryBytes(const ImageHeader::Header& header);

// The pixels the decoder goes through for the picture: its own, or a GIF's first frame or a TIFF's
// strips or tiles where those are larger (decoded whole, whatever part of them lies on the picture).
[[nodiscard]] std::uint64_t DecodeWorkPixels(const ImageHeader::Header& header);

// Decodes within the limits. Nothing is left in image unless the answer is Decoded.
[[nodiscard]] DecodeOutcome DecodeImage(const std::uint8_t* bytes, std::size_t size, DecodedImage* image,
                                        const DecodeLimits& limits);

// Without limits: false (and nothing in image) when the bytes are not a picture of an accepted
// format, the size is refused, or the decoder fails, including on a JPEG of several scans, GIF
// frame or TIFF file cut short. A PNG, a JPEG of one scan, a run-length BMP or an ICO cut short
// decodes, with the rows that arrived, as browsers show them (and whole false).
[[nodiscard]] bool DecodeImage(const std::uint8_t* bytes, std::size_t size, DecodedImage* image);
