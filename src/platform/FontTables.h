#pragma once
// Readers of the two sfnt tables that GDI consults for pixel sizes and FreeType does not parse:
// VDMX (ascent and descent per pixel size) and hdmx (whole-pixel advance widths per pixel size).
// Both read untrusted bytes: every offset and count is checked against the table's length, and a
// table that does not hold together reads as absent.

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

} // namespace Platform::FontTables
