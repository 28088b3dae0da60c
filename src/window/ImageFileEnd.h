#pragma once
// Whether an encoded picture's bytes run to the end its format marks, judged from the format's own
// structure without decoding anything: a PNG's chunks up to its IEND chunk, a GIF's blocks up to
// its trailer, a JPEG's segments and scans up to its end-of-image marker (JpegSegments; bytes
// after that marker belong to the file), every directory of a TIFF file with every strip or tile
// it names, the file size a BMP declares (or, where it declares 0, the end of the pixel rows its
// header describes), every icon an ICO file lists. A picture received without a length saying
// where it ends (a body ended by the connection's close) may have lost its end, which the decoder
// leaves blank and draws without complaint: this tells such a picture from a whole one.
//
// Three answers: whole, cut (the bytes end before what the structure says must be there), or not
// judged here: a format this does not read (ImageHeader::DetectFormat finds none of the station's
// formats), or a layout it cannot follow (a BMP of size 0 whose compressed rows declare no size, a
// TIFF directory naming neither strips nor tiles, a JPEG segment shorter than its own length
// field, a loop of TIFF directories, more TIFF directories or parts than a picture has). Every
// answer reads only the bytes given, with a bounded amount of work.

#include <cstddef>
#include <cstdint>

namespace ImageFileEnd
{

enum class Verdict
{
    Whole,
    Cut,
    NotJudged,
};

[[nodiscard]] Verdict Judge(const std::uint8_t* bytes, std::size_t size);

// "whole", "cut", "not judged"; for test output and logs.
const char* Name(Verdict verdict);

} // namespace ImageFileEnd
