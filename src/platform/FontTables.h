#pragma once
// Readers of the two sfnt tables that GDI consults for pixel sizes and FreeType does not parse:
// VDMX (ascent and descent per pixel size) and hdmx (whole-pixel advance widths per pixel size),
// the test of a font's names that keeps one fontconfig cannot read safely from it, and the test
// of a whole font file's table directory. All read untrusted bytes: every offset and count is
// checked against the length, and a table that does not hold together reads as absent.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace Platform::FontTables
{

struct VdmxHeights
{
    std::int32_t yMax = 0; // pixels above the baseline
    std::int32_t yMin = 0; // pixels below it, negative
};

// The VDMX group for a 1:1 aspect ratio (the first ratio record that covers it), by ppem.
std::map<std::int32_t, VdmxHeights> ReadVdmx(const std::vector<std::uint8_t>& table);

// The hdmx records by ppem, each with one width per glyph (numGlyphs of them).
std::map<std::int32_t, std::vector<std::uint8_t>> ReadHdmx(const std::vector<std::uint8_t>& table,
                                                           std::uint32_t numGlyphs);

// Whether a name record could become a style name that starts, after its blanks, with another
// white-space character (tab, line feed, vertical tab, form feed or carriage return). fontconfig
// drops the blanks of a name itself, but when it makes a full name from family and style it
// moves such a style over its own leading white space with memcpy, on overlapping memory (and
// without the end of the text, so the style it keeps is garbled): a font with such a name is
// refused before fontconfig reads it. Style names are the subfamily names (2, 17 and 22) and the
// font's own names (256 up), which name the instances of a variable font. The text is read as
// its platform stores it: 16-bit big-endian units for Unicode (0), Windows (3) and ISO 10646
// (2, encoding 1); single bytes otherwise, whose low half is ASCII in every Macintosh encoding.
bool IsStyleNameWithLeadingControlSpace(std::uint16_t platformId, std::uint16_t encodingId, std::uint16_t nameId,
                                        const std::uint8_t* text, std::size_t length);

// Whether a font file holds together as far as its table directory says: the sfnt offset table
// and its table records lie within the file, and so does every table they name; for a TrueType
// collection, its header and every member font's directory and tables. A file cut short (a
// download that lost its end) keeps its directory at the front but loses the tables behind it,
// which the font engine may pass over and still register the rest: this tells such a file from a
// whole one without reading any table. Only sfnt files (TrueType, OpenType and their
// collections, the kinds a display server supplies) pass; a null pointer never does.
[[nodiscard]] bool IsWholeSfnt(const std::uint8_t* bytes, std::size_t size);

} // namespace Platform::FontTables
