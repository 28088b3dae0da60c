#pragma once
// Fonts as GDI makes them: a LogFont describes what is wanted (the fields of a LOGFONTW), and
// CreateFontIndirect realises it once into a Font, an immutable object that device contexts
// select and that any thread may use. Realising picks a face (GDI's way: the face name, case
// ignored and cut to 31 characters, private fonts ahead of the system's, then substitutes), fixes
// its pixel size and computes GDI's text metrics from the face's own tables. The face itself
// (the parsed file, its shaping data and its rasterised glyphs) is shared by every font made from
// it and outlives them, so making the same font again is cheap.

#include "platform/TextMetric.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Platform
{

inline constexpr std::int32_t kFwDontCare = 0;
inline constexpr std::int32_t kFwNormal = 400;
inline constexpr std::int32_t kFwBold = 700;

inline constexpr std::uint8_t kAnsiCharSet = 0;
inline constexpr std::uint8_t kDefaultCharSet = 1;
inline constexpr std::uint8_t kSymbolCharSet = 2;

inline constexpr std::uint8_t kAntialiasedQuality = 4;

// A LOGFONTW's face field holds 31 characters and a terminating zero: longer names are matched on
// their first 31 characters.
inline constexpr std::size_t kFaceNameCharacters = 31;

// Pixel sizes are kept to this range, whatever a caller (or a server) asks for.
inline constexpr std::int32_t kMinFontPixels = 1;
inline constexpr std::int32_t kMaxFontPixels = 2048;

struct LogFont
{
    std::int32_t height = 0; // < 0: character height (the em) in pixels; > 0: cell height; 0: default
    std::int32_t width = 0;  // 0: natural; otherwise the average character width to stretch to
    std::int32_t escapement = 0;
    std::int32_t orientation = 0;
    std::int32_t weight = kFwDontCare;
    std::uint8_t italic = 0;
    std::uint8_t underline = 0;
    std::uint8_t strikeOut = 0;
    std::uint8_t charSet = kDefaultCharSet;
    std::uint8_t outPrecision = 0;
    std::uint8_t clipPrecision = 0;
    std::uint8_t quality = 0;
    std::uint8_t pitchAndFamily = 0;
    std::wstring faceName; // only the first kFaceNameCharacters count
};

class FontFace; // FontFace.h: one parsed face of a font file, shared
class FontSize; // FontFace.h: a face at one pixel size, with its glyph cache

// Where the font's lines go, in pixels from the baseline (positive upwards) to the top edge of
// the stroke, and the stroke's thickness.
struct FontDecorations
{
    std::int32_t underlineTop = 0;
    std::int32_t underlineThickness = 1;
    std::int32_t strikeOutTop = 0;
    std::int32_t strikeOutThickness = 1;
};

class Font
{
public:
    Font(const LogFont& logFont, std::shared_ptr<FontFace> face, std::shared_ptr<FontSize> size,
         const TEXTMETRICW& metrics, const FontDecorations& decorations, std::wstring familyName,
         std::wstring fullName);
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    ~Font();

    // What the font was made from (GetObject of a font handle), the face name cut to 31 characters.
    const LogFont& GetLogFont() const { return m_logFont; }
    const TEXTMETRICW& GetTextMetrics() const { return m_metrics; }
    const FontDecorations& GetDecorations() const { return m_decorations; }
    // The realised face: its family and its full name ("Liberation Sans Bold"), the name GDI's
    // outline metrics give as the face name.
    const std::wstring& GetFamilyName() const { return m_familyName; }
    const std::wstring& GetFullName() const { return m_fullName; }

    const std::shared_ptr<FontFace>& Face() const { return m_face; }
    const std::shared_ptr<FontSize>& Size() const { return m_size; }

private:
    LogFont m_logFont;
    std::shared_ptr<FontFace> m_face; // declared before m_size: the size needs its face to go
    std::shared_ptr<FontSize> m_size;
    TEXTMETRICW m_metrics;
    FontDecorations m_decorations;
    std::wstring m_familyName;
    std::wstring m_fullName;
};

// A font handle: shared, never changed after creation. Null stands for "no font".
using FontHandle = std::shared_ptr<const Font>;

// CreateFontIndirectW: null (with the last error set) only when no face at all can be used.
FontHandle CreateFontIndirect(const LogFont& logFont);

// Reads the system's font configuration and the list of its faces now, rather than with the first
// font made: a program that shows text soon can have this done on another thread meanwhile (a font
// made before it ends waits for it).
void PrepareFonts();

// Lets go of every parsed face and size that no font holds any more (tests and benchmarks use it
// to measure a cold start; the program itself never needs to).
void TrimFontCaches();

} // namespace Platform
