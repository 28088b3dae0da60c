#pragma once
// The tags of a TIFF directory that libtiff's reading of the image uses. Every other tag of the
// first directory is given to libtiff as one it never reads (TiffFile.h): what a file says of itself
// beside its picture (a description, a maker's notes, a profile) may be megabytes, which libtiff
// would read and copy, and never use.
//
// The list is libtiff's, as the client links it (4.5), not a choice of ours: the fields libtiff
// holds of a directory as its own rather than as custom values (its reading of the directory checks
// them and fails the picture by some), the fields its codecs add (their decoding's settings), and
// the custom values its RGBA interface asks for while it draws a picture (the ink set, the white
// point, the YCbCr coefficients). TiffTags_test derives it from libtiff through its public interface,
// prints it, and fails naming any tag where this list differs; it is a constant here so that reading
// a header, on the network's thread, costs a lookup.
//
// Threads: a constant list, read by any thread.

#include <cstdint>

namespace TiffTags
{

[[nodiscard]] bool ReadForTheImage(std::uint16_t tag);

} // namespace TiffTags
