#pragma once
// The tags of a TIFF directory that libtiff's reading of the image uses: its reading of the
// directory checks them (and fails the picture where it cannot read one), or the layout, a codec or
// the RGBA interface decode by them. Every other tag of the first directory is given to libtiff as
// one it never reads (TiffFile.h): what a file says of itself beside its picture (a description, a
// maker's notes, a profile) may be megabytes, which libtiff would read and copy, and never use.
//
// Threads: a constant list, read by any thread.

#include <cstdint>

namespace TiffTags
{

[[nodiscard]] bool ReadForTheImage(std::uint16_t tag);

} // namespace TiffTags
