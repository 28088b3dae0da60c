#pragma once
// The first frame of a GIF file drawn on its logical screen, as the station has always shown a GIF:
// a picture of the screen's size, transparent (all zero) where the frame does not reach or where its
// pixels carry the transparent index of the graphic control extension before it, the frame's
// colours opaque elsewhere (its own colour table, else the global one; an index beyond the table
// is black); an interlaced frame's rows put in their places; a frame cut short in its pixel data
// (its data ends, or an end code comes, before its last pixel) leaves the rows it did not reach
// transparent. Pixels are premultiplied 0xAARRGGBB, as every decoded picture's.
//
// Decoded by giflib row by row, so that a caller can stop it between any two bands of rows: the
// decoding library's own GIF loader can be neither fed in pieces (it decodes the frame again from
// its start at each piece) nor given the frame at once (it moves the bytes it has not read yet to
// the front of its buffer at every block of 255: a 27 MB frame cost 111 s). What it holds beside the
// picture is one row of the frame and giflib's tables.
//
// Threads: none of its own; giflib keeps all its state in the decode's own handle.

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
    NotDecodable, // no GIF giflib reads, no frame, no colour table, or memory short
    Abandoned,    // goOn answered false
};

// Decodes the screen of width × height (the file's own, which the caller read from its header).
// `goOn` is asked between bands of rows; false abandons the decode.
[[nodiscard]] Outcome Decode(const std::uint8_t* bytes, std::size_t size, const std::function<bool()>& goOn,
                             std::shared_ptr<Platform::Bitmap>* picture);

} // namespace GifFirstFrame
