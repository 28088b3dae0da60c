// Arbitrary bytes as a picture received to the connection's close: the picture-end check of every
// format and the JPEG segment walk under it. The walk's markers come in order within the bytes,
// each at a 0xFF followed by its code, its scans are its start-of-scan markers, and an end it finds
// lies within the bytes; the check never calls a file whole that the walk finds unended, and
// bytes appended to a whole file leave it whole.
#include "FuzzCheck.h"

#include "window/ImageFileEnd.h"
#include "window/ImageHeader.h"
#include "window/JpegSegments.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t after = 0, scans = 0, markers = 0;
    bool ended = false;
    const JpegSegments::Walk walk = JpegSegments::WalkSegments(data, size, [&](const JpegSegments::Marker& marker) {
        check(!ended);
        check(marker.offset >= after && marker.length >= 2 && marker.length <= size - marker.offset);
        check(data[marker.offset] == 0xFF && data[marker.offset + 1] == marker.code);
        check(markers++ > 0 || (marker.code == 0xD8 && marker.offset == 0));
        after = marker.offset + marker.length;
        scans += marker.code == 0xDA;
        ended = marker.code == 0xD9;
        return true;
    });
    check(walk.scans == scans);
    check((walk.outcome == JpegSegments::Outcome::Ended) == ended);
    check(!ended || walk.end == after);

    const ImageFileEnd::Verdict verdict = ImageFileEnd::Judge(data, size);
    if (ImageHeader::DetectFormat(data, size) == ImageHeader::Format::Jpeg)
        check((verdict == ImageFileEnd::Verdict::Whole) == ended);
    // Whatever follows a whole file's end does not change that it is whole.
    if (size > 0 && ImageFileEnd::Judge(data, size - 1) == ImageFileEnd::Verdict::Whole)
        check(verdict == ImageFileEnd::Verdict::Whole);
    return 0;
}
