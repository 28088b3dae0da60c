#pragma once
// Whether a font file holds together as far as its table directory says: the sfnt offset table
// and its table records lie within the file, and so does every table they name; for a TrueType
// collection, its header and every member font's directory and tables. A file cut short (a
// download that lost its end) keeps its directory at the front but loses the tables behind it,
// which the font engine may pass over and still register the rest: this tells such a file from a
// whole one without reading any table. Only sfnt files (TrueType, OpenType and their
// collections, the kinds a display server supplies) pass.

#include <cstddef>
#include <cstdint>
#include <string>

namespace MoxWixo
{

[[nodiscard]] bool IsWholeSfnt(const std::uint8_t* bytes, std::size_t size);
// The same of a file, mapped and read only where the directories are; false when it cannot be
// read.
[[nodiscard]] bool IsWholeSfntFile(const std::wstring& path);

} // namespace MoxWixo
