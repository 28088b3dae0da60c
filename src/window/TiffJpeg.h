#pragma once
// The JPEG streams of a TIFF's strips or tiles (the JPEG compression) where any of them is of
// several scans, or where they are of separate planes and any of them defines tables (libtiff's
// reading of the image reads every plane's streams through one decompressor, one plane after
// another, so that a stream has the tables the stream of the plane before it defined; planes read
// by rows, each through a handle of its own, had not). Several scans: progressive, or sequential
// with its components in scans of their own. libjpeg
// then holds the coefficients of a strip's or tile's whole frame, and libtiff, which asks libjpeg
// for the frame at once, reads all of its scans in the first call that decodes any of its rows (a
// 64-megapixel strip: 5.8 to 7.0 s unchecked, 384 MiB of coefficients beside the picture). Such a
// picture's streams are decoded by libjpeg here as libtiff's JPEG codec decodes them, with the same
// settings and checks, the file's tables read first and each stream through one decompressor, in
// the order libtiff's reading of the image reads them (so that what one stream defines is there for
// the next), but its scans read a row of blocks at a time with a check between (the decode's, and
// libtiff's ceiling on the scans of a stream), into a strip or tile as libtiff decodes it: its rows
// as asked, of the bytes libtiff's rows have.
//
// Threads: a decoder belongs to one decode; libjpeg keeps its state in the decoder's objects.

#include "window/DecodeThresholds.h"

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace TiffJpeg
{

// What the streams of an image of the JPEG compression ask of libjpeg, read from their headers.
struct Streams
{
    // Some stream's frame header lies beyond what its walk reads, or the walks ran out of their
    // bounds before every stream was read: what libjpeg makes of those is not known.
    bool unread = false;
    // goOn answered false.
    bool abandoned = false;
    // Strips, every one of whose streams was read, and has a frame of at least the strip's rows:
    // each strip's rows are all written, whatever rows are asked of it at a time.
    bool fullFrames = false;
    // Any of them is of several scans: all of them are decoded here.
    bool severalScans = false;
    // Any of them defines tables, which the streams read after it through the same decompressor
    // keep.
    bool definesTables = false;
    // The most coefficients of one stream's frame libjpeg holds at once.
    std::uint64_t coefficientBytes = 0;
};

// The headers of the strips' or tiles' streams of the image open on `tiff`, from the file's bytes
// where the directory puts them: each stream once (where pieces share one, it is read once), a
// walk up to its frame header of at most 64 KiB, 4 MiB of walks in all, so that a header is read
// in bounded work whatever the file holds; `goOn` (may be empty) is asked between walks.
[[nodiscard]] Streams Inspect(TIFF* tiff, const std::uint8_t* bytes, std::uint64_t size,
                              const std::function<bool()>& goOn);

enum class Outcome
{
    Decoded,
    NotDecodable, // what libtiff fails a strip or tile on
    Abandoned,    // goOn answered false
};

class Decoder
{
public:
    // For the image open on `tiff`, its JPEG colour conversion set as it is to be read.
    Decoder(TIFF* tiff, const std::function<bool()>& goOn, const DecodeThresholds& thresholds);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // The strip or tile `piece` (of sample `sample` for separate planes), as libtiff's reading of
    // it decodes it into `into`: as many rows as `asked` bytes hold, at most the stream's, the bytes
    // of which it `written` from the first on (what follows them it leaves as it was).
    [[nodiscard]] Outcome Decode(std::uint32_t piece, std::uint16_t sample, std::uint8_t* into, std::uint64_t asked,
                                 std::uint64_t* written);

    // The same a few rows at a time: the piece's stream begun (its header read, a frame of several
    // scans read to its end), then its next rows, as many as `rows` at most the stream's, into
    // `into` (`written` the bytes of them), then ended, whatever was read of it.
    [[nodiscard]] Outcome Begin(std::uint32_t piece, std::uint16_t sample);
    [[nodiscard]] Outcome Rows(std::uint8_t* into, std::uint64_t rows, std::uint64_t* written);
    [[nodiscard]] Outcome End();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace TiffJpeg
