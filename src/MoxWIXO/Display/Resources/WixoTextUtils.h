#pragma once
// The font helpers of the display code: fonts made from a face, style bits and a pixel size, the
// size of a text in a font, and the small measurements and names the font caches, the regions
// and the WIXO client ask of a font. Sizes are reported in 96-DPI pixels, which on this platform
// are the device's own. Style bits are those of CXmlFont: 1 bold, 2 italic, 4 underline,
// 8 strike-out. Fonts are shared handles: a caller that "owns" one simply holds it.

#include "platform/DeviceContext.h"
#include "platform/Font.h"
#include "platform/TextMetric.h"
#include "window/Rectangle.h"

#include <cstdint>
#include <string>

namespace MoxWixo
{

// GDI's MulDiv: a × b ÷ c in 64 bits, rounded half away from zero; −1 when c is 0 or the result
// does not fit 32 bits.
std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c);

// A font of the face at a character height (height < 0) or cell height (> 0) and an average
// character width (0: natural), weight 700 for style bit 1 and 400 otherwise, anti-aliased. Null
// (logged) only when no face at all can be used. Pixel sizes are kept to 1..2048.
Platform::FontHandle CreateFontW(const std::wstring& face, std::uint32_t style, std::int32_t height,
                                 std::int32_t width);

// The point-size font: height −MulDiv(size, LOGPIXELSY, 72), natural width. A size beyond what
// that can express is brought into 1..2048 pixels instead of becoming MulDiv's −1.
Platform::FontHandle CreatePointSizeFont(const std::wstring& face, std::uint32_t style, std::int32_t size,
                                         const Platform::DeviceContext& dc);

// Width and height of the text drawn in the font (GetTextExtentPoint32), in 96-DPI pixels.
CSize GetTextExtent(const std::string& text, const Platform::FontHandle& font); // UTF-8
CSize GetTextExtent(const std::wstring& text, const Platform::FontHandle& font);

// The point-size font's metrics, measured on a memory context; metrics is filled and returned.
TEXTMETRICW& GetFaceTextMetrics(const std::wstring& face, std::uint32_t style, std::int32_t size, TEXTMETRICW& metrics);

// tmHeight of the font in 96-DPI pixels.
std::int32_t GetFontHeight(const Platform::FontHandle& font);

// The face name of the font's outline metrics (the realised face's full name); the name the font
// was made with when there is none. With a null context a memory one is used.
std::wstring GetFontFaceName(const Platform::FontHandle& font, Platform::DeviceContext* dc);

// The character set of the last font that the enumeration lists for the whole face name;
// DEFAULT_CHARSET (1) when the face is not installed.
std::uint8_t GetFaceCharSet(const std::wstring& face);

// A LOGFONTW face field: at most 31 characters of the face; returns how many were copied.
std::int32_t CopyFaceName(const std::wstring& face, std::wstring& faceName);

} // namespace MoxWixo
