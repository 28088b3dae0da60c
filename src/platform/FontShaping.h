#pragma once
// Shaping a line of text in a font GDI's way: HarfBuzz turns characters into glyphs, then every
// glyph advances by its own whole-pixel width (hdmx or the scaled advance, rounded glyph by
// glyph), so a string is as wide as the sum of its characters. Simple scripts (Latin, Greek,
// Cyrillic and the characters they share) get no kerning, ligatures or contextual forms, as GDI
// draws them; complex scripts keep HarfBuzz's default features, which hold what they require.
// Needs no lock: any thread may shape with any font (each thread keeps its own recent lines).

#include "platform/Font.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace Platform
{

struct PlacedGlyph
{
    std::uint32_t glyph = 0;
    std::int32_t x = 0; // pixels from the run's origin to the glyph's pen position
    std::int32_t y = 0; // pixels down from the baseline (mark offsets)
};

struct ShapedText
{
    std::vector<PlacedGlyph> glyphs;
    std::int32_t width = 0; // the sum of the advances
};

void ShapeText(const Font& font, std::wstring_view text, ShapedText* out);

// How many times the calling thread has called ShapeText: tests count the shaping that drawing
// does (a run kept for the next paint is not shaped again).
std::uint64_t ShapeTextCountOnThisThread();

} // namespace Platform
