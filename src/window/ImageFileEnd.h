#pragma once
// Whether an encoded picture's bytes run to the end its format marks: a PNG's chunks up to its
// IEND chunk, a GIF's blocks up to its trailer, a JPEG's end-of-image marker as its last bytes, the
// file size a BMP declares, every icon an ICO file lists. A picture received without a length
// saying where it ends (a body ended by the connection's close) may have lost its end, which the
// decoder leaves blank and draws without complaint: this tells such a picture from a whole one
// without decoding it. A TIFF file, whose parts may lie anywhere in it, is never known whole here;
// nor is anything that is not one of the station's formats (ImageHeader::DetectFormat).

#include <cstddef>
#include <cstdint>

namespace ImageFileEnd
{

[[nodiscard]] bool IsWhole(const std::uint8_t* bytes, std::size_t size);

} // namespace ImageFileEnd
