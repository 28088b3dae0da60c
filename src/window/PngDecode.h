#pragma once
// A PNG file decoded by libpng into the picture the decoding library's PNG loader made of it, with
// the loader's settings, so that every PNG gives the pixels it always gave: 8-bit RGB, or RGBA where
// the colour type has alpha or a tRNS chunk gives it (palettes and grey below 8 bits expanded, 16
// bits cut to their high 8, grey repeated into the three colours); no gamma, iCCP, sRGB or other
// colour chunk applied, nor read: libpng skips every chunk but the picture's own (IHDR, PLTE, tRNS,
// IDAT, IEND). Read as the loader read it too: libpng's progressive reader, given the file in
// pieces of 4 KiB, each in one call (a long chunk other than IDAT from its start with the piece that
// brings its end, as libpng read it only then), its rows combined into the picture as they come (an
// interlaced picture's passes as libpng's blocky display combines them); any error libpng reports
// (a CRC error in a critical chunk, bad compressed data) fails the picture; a file that ends early
// gives the rows that came, the rest the loader's fill colour (opaque grey #979899), and whether it
// was whole is told from the rows decoded in each piece as the loader reported them.
//
// Stoppable between pieces and, inside libpng's call, after every band of rows it gives (a piece
// may inflate a thousandfold, and an interlaced picture's first pass writes over every row): a stop
// leaves libpng through its error handling. Rows are filled with the loader's colour in bands as
// well: the loader filled its whole picture when it made it, before it read a row (a flat
// 64-megapixel picture: a second unchecked), where this fills a row of an interlaced picture when
// its first pass reaches it, and the rows no piece reaches after the last piece. What it holds: the
// picture of 3 or 4 bytes a pixel, as the loader did, and libpng's rows; of a chunk but IDAT, which
// libpng reads only whole, the few pieces of a short one (DecodeThresholds::pngWholeChunkFrom), a
// longer one being read from the file's own bytes.
//
// Threads: none of its own; libpng keeps all its state in the decode's own objects.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "window/DecodeThresholds.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace PngDecode
{

enum class Outcome
{
    Decoded,
    NotDecodable, // libpng failed, no picture before the bytes ended, a size refused, or memory short
    Abandoned,    // goOn answered false
};

struct PixbufUnref
{
    void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};

struct Picture
{
    // 8-bit RGB or RGBA, straight alpha, rows of whole words: the loader's picture.
    std::unique_ptr<GdkPixbuf, PixbufUnref> pixbuf;
    bool whole = false; // every row came from the file's own bytes (ImageDecoder.h)
};

// `goOn` is asked between pieces and bands of rows; false abandons the decode.
[[nodiscard]] Outcome Decode(const std::uint8_t* bytes, std::size_t size, const std::function<bool()>& goOn,
                             const DecodeThresholds& thresholds, Picture* picture);

} // namespace PngDecode
