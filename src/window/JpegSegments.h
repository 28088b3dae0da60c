#pragma once
// The marker segments of a JPEG file (ITU T.81 Annex B), walked from its start-of-image marker to
// its end-of-image marker without decoding anything: each marker with its offset, the entropy-coded
// data after each start-of-scan skipped over (its stuffed zero bytes, restart markers and fill
// bytes included). It tells where the image ends (bytes after the end-of-image marker belong to
// the file, not to the picture: phone cameras append their own data there), how many scans the
// picture has and whether its frame is progressive, so that a progressive picture's scans can be
// counted before a decoder spends time on every one of them.
//
// It reads as the decoding library does, so that what it counts is what the decoder reads: between
// segments, bytes that are no marker are skipped (the library skips them with a warning), and a
// marker may follow any number of 0xFF fill bytes; an application, comment or number-of-lines
// segment whose length field is below 2 is taken as its length field alone, and the walk reads on
// right after it, as the library does. Inside a scan's data it ends the scan where the library does:
// in a frame with a restart interval (the last DRI segment's), a reserved marker (0x01 to 0xBF) is
// stepped over with the bytes after it up to the next marker, as the library's resynchronisation
// at the interval's end discards them; without one it ends the scan. A walk that cannot go on
// (Unreadable) stops where the library fails too. Markers inside other segments (an Exif
// thumbnail's own start and end of image, within its APP1 segment) are never met, since each
// segment is stepped over by its length.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace JpegSegments
{

enum class Outcome
{
    Ended,      // the end-of-image marker lies within the bytes
    Cut,        // the bytes end before it: in a segment, in scan data or between segments
    Unreadable, // not a JPEG stream that can be walked: no start-of-image marker first, a
                // length below 2 of a segment other than an application, comment or
                // number-of-lines segment, a second start-of-image marker, a reserved marker
                // (0x02 to 0xBF) between segments, a restart-interval segment not of 4 bytes:
                // each one libjpeg fails on
    Stopped,    // the visitor stopped the walk
};

struct Marker
{
    std::uint8_t code = 0;  // the byte after 0xFF (0xD8 SOI, 0xDA SOS, 0xD9 EOI, ...)
    std::size_t offset = 0; // of the marker's 0xFF, after any fill bytes before it
    std::size_t length = 0; // of the whole segment: 2 for a marker without parameters, else 2 plus
                            // its length field; scan data after a start-of-scan not counted
};

struct Walk
{
    Outcome outcome = Outcome::Unreadable;
    std::size_t end = 0;      // when Ended: the offset just after the end-of-image marker
    std::uint32_t scans = 0;  // start-of-scan markers met
    bool hasFrame = false;    // a start-of-frame marker met
    bool progressive = false; // that frame is progressive (SOF2, SOF6, SOF10, SOF14)
};

// Called with each marker in order, from the start-of-image marker to the end-of-image marker;
// returning false stops the walk there (Stopped).
using Visitor = std::function<bool(const Marker&)>;

[[nodiscard]] Walk WalkSegments(const std::uint8_t* bytes, std::size_t size, const Visitor& visit = nullptr);

// A stream's frame header and its first scan's header, read as libjpeg reads them (the walk steps
// over fill and stray bytes, stuffed zeros and application or comment segments of a length below
// 2 before the frame header, as libjpeg does).
struct Frame
{
    // Both headers were read, and libjpeg reads them: a frame header of the length its components
    // take and of a height and width (a height of 0 defers it to a number-of-lines marker, which
    // libjpeg does not read), then a scan header of one to four components, of its length, with no
    // end of image or second frame header before it.
    bool read = false;
    std::int64_t width = 0, height = 0;
    bool progressive = false;
    bool arithmetic = false; // SOF9 to SOF15 (less DAC, 0xCC) (ITU T.81 Table B.1)
    int components = 0;
    // libjpeg holds the frame's coefficients over the whole picture while it decodes: the frame is
    // progressive, or the first scan leaves out some of its components (jdinput.c, initial_setup:
    // has_multiple_scans; it buffers the whole frame for any frame of several scans).
    bool severalScans = false;
    // The bytes of those coefficients: each component's 8 x 8 blocks (ITU T.81 A.2), in whole MCUs of
    // its sampling factors, 64 coefficients of 2 bytes a block.
    std::uint64_t coefficientBytes = 0;
    // Tables are defined before the first scan (DQT, DHT, DAC): a decoder that reads another stream
    // after this one keeps them for it.
    bool definesTables = false; // The bytes ended before both headers were read (the walk's Cut).
    bool cut = false;
};

[[nodiscard]] Frame ReadFrame(const std::uint8_t* bytes, std::size_t size);

// SOF2, SOF6, SOF10, SOF14: the frames whose scans refine the picture in turn.
[[nodiscard]] bool IsProgressiveFrame(std::uint8_t code);
// SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC) (ITU T.81 Table B.1).
[[nodiscard]] bool IsStartOfFrame(std::uint8_t code);

} // namespace JpegSegments
