#pragma once
// The first frame of a GIF file drawn on its logical screen, as the station has always shown a GIF
// (the decoding library's GIF loader, given the file up to its first frame's end):
//  - a picture of the screen's size, transparent (all zero) where the frame does not reach or where
//    its pixels carry the transparent index of the last graphic control extension before it, the
//    frame's colours opaque elsewhere (its own colour table, else the global one; an index beyond
//    the table is black); an interlaced frame's rows put in their places;
//  - the frame's LZW data read as the loader's decoder reads it, code for code: a minimum code
//    size up to 11 (GIF89a says 8; the loader draws the literal codes of larger ones by their low
//    eight bits, and refuses 12 and more), the table growing and the code size rising exactly as
//    there, codes after an end code or past the frame's last pixel ignored;
//  - a frame whose data ends early (an end code, or its data sub-blocks ending, before its last
//    pixel) drawn up to the last pixel its data gave, that row's first part included; the rest
//    stays transparent. A code the table does not hold yet ends the frame there as well (the
//    loader stopped at it too, but then drew the rest of the frame from a buffer it never wrote).
// Pixels are premultiplied 0xAARRGGBB, as every decoded picture's.
//
// Decoded by our own reading of the LZW codes, which the loader's decoder defines: giflib's reader
// neither tells how far a row got when the data ends in it (it fails the whole row) nor reads a
// code size above 8. A caller can stop it between any two bands of pixels: the loader itself could
// be neither fed in pieces (it decoded the frame again from its start at each piece) nor given the
// frame at once (it moved the bytes it had not read yet to the front of its buffer at every block
// of 255: a 27 MB frame cost 111 s). What it holds beside the picture: a code table of 4096 codes,
// one code's pixels and the order of the frame's rows.
//
// Threads: none of its own; a decode keeps its state on the calling thread's stack and heap.

#include "window/DecodeThresholds.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace Platform
{
class Bitmap;
}

namespace GifFirstFrame
{

enum class Outcome
{
    Decoded,
    NotDecodable, // no GIF the loader draws: no screen, no frame, no colour table, bytes missing
    Abandoned,    // goOn answered false
};

// Decodes the file's first frame on its screen. `goOn` is asked between bands of pixels (and of
// the screen's rows while it is cleared); false abandons the decode.
[[nodiscard]] Outcome Decode(const std::uint8_t* bytes, std::size_t size, const std::function<bool()>& goOn,
                             const DecodeThresholds& thresholds, std::shared_ptr<Platform::Bitmap>* picture);

} // namespace GifFirstFrame
