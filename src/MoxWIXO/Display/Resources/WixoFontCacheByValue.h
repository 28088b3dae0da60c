#pragma once
// The process-wide font-value cache: one font per font value (face, size and style; the colour
// part travels along), with the text height and average character width measured once, in the
// order the values were first asked for. Its fonts are made from the screen's resolution alone:
// the process-wide font state's (window/FontState.h), which the first window stores; 96 until then.
// Nothing in the display client calls it; it is kept, complete, for code that sizes text by font
// values. It has no lock: one thread uses it.

#include "MoxWIXO/Display/Resources/XmlFont.h"
#include "platform/DeviceContext.h"
#include "platform/Font.h"

#include <cstdint>
#include <string>

namespace MoxWixo
{

// The font of the first entry with the value's face (exactly), size and style; a new entry when
// there is none. Null when neither the face nor the fallback can be made. The cache owns the font.
Platform::FontHandle GetFontHandle(const CXmlFont& font);
// The same for the default font value with this face, size and style.
Platform::FontHandle GetFontHandle(const wchar_t* face, std::int32_t size, std::uint32_t style);

// The text height of the value's entry (found or made), 12 without one; of the first entry
// holding the font, 12 without one.
std::int32_t GetTextHeight(const CXmlFont& font);
std::int32_t GetTextHeight(const Platform::FontHandle& font);
// The average character width likewise, 5 without an entry.
std::int32_t GetAverageCharWidth(const CXmlFont& font);
std::int32_t GetAverageCharWidth(const Platform::FontHandle& font);

// The two measurements of an entry, for any font: DrawText of "ABCDEF" gives the height, of the
// 26 capitals and 10 digits the width divided by 36, rounded up. 12 when the font is null.
std::int32_t MeasureTextHeight(const Platform::FontHandle& font);
std::int32_t MeasureAverageCharWidth(const Platform::FontHandle& font);

// A "Lucida Console" font at the cell height of the size in points, owned by the caller.
Platform::FontHandle CreateFallbackFont(std::int32_t size);

// Frees every entry and resets the process-wide font state (window/FontState.h), whose resolution
// and memory context the cache measures with: the next window stores them again.
void ClearFontValueCache();

} // namespace MoxWixo
