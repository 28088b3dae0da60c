#include "window/JpegSegments.h"

#include "window/DecodeWork.h"
#include "window/ImageBytes.h"

#include <algorithm>
#include <cstring>

namespace JpegSegments
{
namespace
{

constexpr std::uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kDri = 0xDD, kTem = 0x01;

bool IsRestart(std::uint8_t code)
{
    return code >= 0xD0 && code <= 0xD7;
}

// Where the next marker lies from pos on: the 0xFF just before its code, past any bytes that are
// no marker (0xFF 0x00 among them) and any fill bytes; size when the bytes end first.
std::size_t NextMarker(const std::uint8_t* bytes, std::size_t size, std::size_t pos)
{
    while (pos < size)
    {
        const void* found = std::memchr(bytes + pos, 0xFF, size - pos);
        if (found == nullptr)
            return size;
        pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes);
        while (pos + 1 < size && bytes[pos + 1] == 0xFF) // fill bytes (ITU T.81 §B.1.1.2)
            ++pos;
        if (pos + 1 >= size)
            return size;
        if (bytes[pos + 1] != 0x00)
            return pos;
        pos += 2;
    }
    return size;
}

// The end of the entropy-coded data that begins at pos (ITU T.81 §B.1.1.5), as libjpeg finds it:
// the offset of the first marker that ends the scan, whatever fill bytes come before it; size when
// the bytes end first. A stuffed zero byte (0xFF 0x00) is data and a restart marker never ends a
// scan: in a frame with a restart interval libjpeg takes it as the interval's end, or, not the one
// it expects, resynchronises on it without leaving the scan (jpeg_resync_to_restart); without an
// interval it ends the scan's data, and the marker reader then steps over it and over the bytes up
// to the next marker. In a frame with a restart interval a marker below the frame markers (0x01 to
// 0xBF: reserved, no segment of any frame) is discarded with the bytes after it up to the next
// marker, by the same resynchronisation; without an interval it ends the scan.
std::size_t EndOfScanData(const std::uint8_t* bytes, std::size_t size, std::size_t pos, bool restartInterval)
{
    for (;;)
    {
        const std::size_t marker = NextMarker(bytes, size, pos);
        if (marker >= size)
            return marker;
        const std::uint8_t code = bytes[marker + 1];
        if (!IsRestart(code) && !(restartInterval && code < 0xC0))
            return marker;
        pos = marker + 2;
    }
}

// APP0..APP15, COM and DNL: segments the decoding library steps over by their length field,
// taking one below 2 as 2 (libjpeg's skip_variable and its readers of application segments).
bool SkipsBogusLength(std::uint8_t code)
{
    return (code >= 0xE0 && code <= 0xEF) || code == 0xFE || code == 0xDC;
}

} // namespace

bool IsStartOfFrame(std::uint8_t code)
{
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

bool IsProgressiveFrame(std::uint8_t code)
{
    return code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
}

namespace
{

// The walk, its position left in `pos` wherever it ends.
Walk WalkFrom(const std::uint8_t* bytes, std::size_t size, const Visitor& visit, std::size_t& pos)
{
    Walk walk;
    static constexpr std::uint8_t kStart[2] = {0xFF, kSoi};
    if (bytes == nullptr || std::memcmp(bytes, kStart, size < 2 ? size : 2) != 0)
        return walk;
    if (size < 2)
    {
        walk.outcome = Outcome::Cut;
        return walk;
    }
    if (visit && !visit(Marker{kSoi, 0, 2}))
    {
        walk.outcome = Outcome::Stopped;
        return walk;
    }
    pos = 2;
    bool restartInterval = false; // the scans that follow have one (the last DRI segment's)
    for (;;)
    {
        pos = NextMarker(bytes, size, pos);
        if (pos >= size)
        {
            walk.outcome = Outcome::Cut;
            return walk;
        }
        Marker marker{bytes[pos + 1], pos, 2};
        if (marker.code == kSoi)
            return walk; // a second image start inside the first image: Unreadable
        const bool standalone = marker.code == kEoi || marker.code == kTem || IsRestart(marker.code);
        // The reserved codes have no segment libjpeg reads: it fails on them (JERR_UNKNOWN_MARKER).
        if (!standalone && marker.code < 0xC0)
            return walk;
        if (!standalone)
        {
            if (size - pos < 4)
            {
                walk.outcome = Outcome::Cut;
                return walk;
            }
            std::size_t length = ImageBytes::Be16(bytes + pos + 2);
            if (length < 2)
            {
                // The decoding library reads a length below 2 of an application, comment or
                // number-of-lines segment as a segment of its length field alone, and reads on
                // right after it; of any other it fails.
                if (!SkipsBogusLength(marker.code))
                    return walk;
                length = 2;
            }
            if (length > size - pos - 2)
            {
                walk.outcome = Outcome::Cut;
                return walk;
            }
            marker.length = 2 + length;
            if (marker.code == kDri)
            {
                // libjpeg reads a DRI segment of 4 bytes only (JERR_BAD_LENGTH).
                if (length != 4)
                    return walk;
                restartInterval = ImageBytes::Be16(bytes + pos + 4) != 0;
            }
        }
        if (visit && !visit(marker))
        {
            walk.outcome = Outcome::Stopped;
            return walk;
        }
        if (marker.code == kEoi)
        {
            walk.outcome = Outcome::Ended;
            walk.end = pos + 2;
            return walk;
        }
        if (IsStartOfFrame(marker.code))
        {
            walk.hasFrame = true;
            walk.progressive = IsProgressiveFrame(marker.code);
        }
        pos += marker.length;
        if (marker.code == kSos)
        {
            ++walk.scans;
            pos = EndOfScanData(bytes, size, pos, restartInterval);
        }
    }
}

} // namespace

Walk WalkSegments(const std::uint8_t* bytes, std::size_t size, const Visitor& visit)
{
    std::size_t pos = 0;
    const Walk walk = WalkFrom(bytes, size, visit, pos);
    DecodeWork::CountBytes(std::min(pos, size));
    return walk;
}

namespace
{

// The coefficients of a frame whose header (its length field first) is given: for each component
// (ITU T.81 B.2.2: an id, the horizontal and vertical sampling factors in one byte, a table), its
// blocks across and down, ceil(size x factor / (8 x largest factor)), rounded up to whole MCUs
// (a multiple of its factors), of 64 coefficients of 2 bytes. 0 for a header too short to say.
std::uint64_t CoefficientBytes(const std::uint8_t* frame, std::size_t length, std::int64_t width, std::int64_t height)
{
    if (length < 8)
        return 0;
    const std::size_t components = frame[7];
    if (components == 0 || length < 8 + 3 * components)
        return 0;
    int largestH = 1, largestV = 1;
    for (std::size_t i = 0; i < components; ++i)
    {
        largestH = std::max(largestH, frame[8 + 3 * i + 1] >> 4);
        largestV = std::max(largestV, frame[8 + 3 * i + 1] & 0x0F);
    }
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < components; ++i)
    {
        const std::int64_t h = std::max(1, frame[8 + 3 * i + 1] >> 4), v = std::max(1, frame[8 + 3 * i + 1] & 0x0F);
        auto roundUp = [](std::int64_t value, std::int64_t multiple) {
            return (value + multiple - 1) / multiple * multiple;
        };
        const std::int64_t across = roundUp((width * h + 8 * largestH - 1) / (8 * largestH), h);
        const std::int64_t down = roundUp((height * v + 8 * largestV - 1) / (8 * largestV), v);
        bytes += std::uint64_t(across) * std::uint64_t(down) * 64 * 2;
    }
    return bytes;
}

} // namespace

Frame ReadFrame(const std::uint8_t* bytes, std::size_t size)
{
    Frame frame;
    bool framed = false, scan = false, malformed = false;
    std::size_t components = 0;
    // What the walk found is read from what the visitor saw: the walk stops at the first scan.
    const Walk walk = WalkSegments(bytes, size, [&](const Marker& marker) {
        const std::uint8_t* segment = bytes + marker.offset + 2; // its length field
        if (IsStartOfFrame(marker.code) && !framed)
        {
            // libjpeg's get_sof: the length is that of the components given (JERR_BAD_LENGTH); a
            // height of 0 defers it to a DNL marker, which it does not read (JERR_EMPTY_IMAGE).
            components = marker.length >= 10 ? segment[7] : 0;
            if (components == 0 || marker.length != 2 + 8 + 3 * components)
            {
                malformed = true;
                return false;
            }
            framed = true;
            frame.height = ImageBytes::Be16(segment + 3);
            frame.width = ImageBytes::Be16(segment + 5);
            frame.progressive = IsProgressiveFrame(marker.code);
            frame.arithmetic = marker.code >= 0xC9 && marker.code != 0xCC;
            frame.components = int(components);
            frame.coefficientBytes = CoefficientBytes(segment, marker.length - 2, frame.width, frame.height);
            return true;
        }
        if (marker.code == kSos)
        {
            // libjpeg's get_sos (JERR_SOS_NO_SOF, JERR_BAD_LENGTH).
            const std::size_t inScan = marker.length >= 5 ? segment[2] : 0;
            malformed = !framed || inScan < 1 || inScan > 4 || marker.length != 2 + 6 + 2 * inScan;
            scan = !malformed;
            frame.severalScans = frame.progressive || inScan < components;
            return false;
        }
        if (marker.code == 0xDB || marker.code == 0xC4 || marker.code == 0xCC)
            frame.definesTables = true;
        // An image's end before its first scan, or a second frame header: libjpeg fails.
        malformed = marker.code == kEoi || IsStartOfFrame(marker.code);
        return !malformed;
    });
    frame.cut = walk.outcome == Outcome::Cut;
    frame.read = framed && scan && !malformed && frame.width > 0 && frame.height > 0;
    return frame;
}

} // namespace JpegSegments
