#pragma once
// What an encoded picture says about itself before anything decodes it: the format, chosen by
// the file's leading magic bytes alone, and the picture's size, read from the format's own
// header. Only the formats the station has always read are recognised (BMP, GIF, JPEG, PNG, TIFF,
// ICO); SVG, XPM and every other format the decoding library could guess at are refused here,
// so their decoders never see outside bytes.

#include "window/DecodeThresholds.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ImageHeader
{

// The image format codes of the graphic image: 1 BMP, 2 JPEG, 3 PNG, 4 GIF, 5 TIFF, 0 any other.
// ICO pictures report 0, as they always have.
enum class Format
{
    Unknown,
    Bmp,
    Jpeg,
    Png,
    Gif,
    Tiff,
    Ico,
};

Format DetectFormat(const std::uint8_t* bytes, std::size_t size);

// The decoding library's name of the loader for a format; null for Unknown.
const char* LoaderType(Format format);

struct Header
{
    Format format = Format::Unknown;
    std::int32_t width = 0; // the size of the picture a decoder will produce
    std::int32_t height = 0;
    // For PNG: the rows come in the seven passes of Adam7 interlacing.
    bool pngInterlaced = false;
    // For PNG: the colour type carries an alpha channel (a picture without one may still be given
    // alpha by a transparency chunk).
    bool pngAlpha = false;
    // For PNG: the longest chunk other than IDAT (its data and CRC, as far as the file holds them),
    // which the decoder keeps whole before it reads it.
    std::uint64_t pngChunkBytes = 0;
    // For BMP: the rows are run-length encoded (RLE8 or RLE4).
    bool bmpRunLength = false;
    // For a BMP of a palette, not run-length, whose rows do not start where its palette ends: where
    // the palette ends in the file (0 otherwise, or where the file ends first). The decoder is
    // handed the file with the rows moved there, where it reads them.
    std::size_t bmpPaletteEnd = 0;
    // For JPEG: the frame is progressive, its scans each refining the whole picture.
    bool jpegProgressive = false;
    // For JPEG: the decoder holds the frame's coefficients over the whole picture while it decodes:
    // a progressive frame, or a sequential one whose first scan leaves out some of its components
    // (libjpeg's has_multiple_scans: it buffers the whole frame for any frame of several scans).
    bool jpegBuffered = false;
    // For JPEG: arithmetic coding (SOF9 and above).
    bool jpegArithmetic = false;
    // For JPEG: the frame's components (1 grey, 3 colour, 4 CMYK or YCCK).
    int jpegComponents = 0;
    // For JPEG: the bytes of the frame's coefficients over the whole picture, as a decoder that
    // holds them all holds them: each component's 8 x 8 blocks (ITU T.81 A.2), in whole MCUs of its
    // sampling factors, 64 coefficients of 2 bytes a block.
    std::uint64_t jpegCoefficientBytes = 0;
    // For GIF: the first frame's size, which the decoder goes through whatever part of it lies on
    // the logical screen (the picture's size).
    std::int32_t gifFrameWidth = 0;
    std::int32_t gifFrameHeight = 0;
    // For TIFF: what the decoder holds beside the picture at most while it reads the pixels, and the
    // pixels of the strips and tiles it decodes (TiffDecode.h), under `thresholds`.
    std::uint64_t tiffHeldBytes = 0;
    std::uint64_t tiffWorkPixels = 0;
    // The thresholds of the decode the header was read for, which what is counted for a decode of it
    // (DecodeMemoryBytes) is counted under: its ways of working, and what they hold, follow them.
    DecodeThresholds thresholds;
    // The file's bytes as given: a decoder that copies the file holds them once more.
    std::size_t fileBytes = 0;
    // For ICO: the icon to show (the largest, then the deepest), where its data lies and whether
    // it is a PNG picture (which the icon decoder does not read: it is decoded as a PNG file).
    std::size_t iconEntry = 0; // index in the icon directory
    std::size_t iconOffset = 0;
    std::size_t iconSize = 0;
    bool iconIsPng = false; // pngAlpha, pngInterlaced and pngChunkBytes then tell of that PNG
};

// Reads the format and the size as the format's decoder reads them (a JPEG's segments as libjpeg
// walks them, up to its first scan; a TIFF's first directory read by libtiff itself); false when
// the format is not one of ours, the header is cut short or malformed where the decoder fails, or
// a size (of the picture, or of any frame or icon inside it) is refused by the bitmap size check
// (platform/Bitmap.h). Nothing is allocated on the size's behalf. What the header counts of a decode
// is counted for a decode under `thresholds`.
bool Read(const std::uint8_t* bytes, std::size_t size, Header* header, const DecodeThresholds& thresholds = {});

} // namespace ImageHeader
