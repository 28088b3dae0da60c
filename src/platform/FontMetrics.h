#pragma once
// GDI's text metrics of a TrueType/OpenType face at a pixel size, computed from the face's own
// tables (96 DPI, square pixels):
//   ppem          |lfHeight| for a character height; for a cell height the largest VDMX size that
//                 fits, else lfHeight × unitsPerEm ÷ (usWinAscent + usWinDescent); kept to 1..2048
//   tmAscent      VDMX yMax for the ppem when the table has it, else usWinAscent scaled
//   tmDescent     −VDMX yMin, else usWinDescent scaled
//   tmHeight      their sum; tmInternalLeading = tmHeight − ppem
//   tmExternalLeading  max(0, hhea lineGap − ((winAscent + winDescent) − (ascender − descender))) scaled
//   tmAveCharWidth     OS/2 xAvgCharWidth scaled horizontally; tmMaxCharWidth hhea advanceWidthMax
//   x scale       ppem ÷ unitsPerEm; with lfWidth ≠ 0, |lfWidth| ÷ xAvgCharWidth (the natural
//                 average width stretched to lfWidth), x-ppem kept to 1..2048 as well
// Scaled means value × scale rounded to the nearest whole pixel, halves up. A synthetic bold adds
// one pixel to every advance, so to the average and maximum widths too.

#include "platform/Font.h"
#include "platform/FontTables.h"
#include "platform/TextMetric.h"

#include <cstdint>
#include <map>

namespace Platform
{

// What the metrics are computed from, in font units.
struct FaceMetrics
{
    std::int32_t unitsPerEm = 2048;
    std::int32_t winAscent = 0;
    std::int32_t winDescent = 0;
    std::int32_t ascender = 0; // hhea
    std::int32_t descender = 0;
    std::int32_t lineGap = 0;
    std::int32_t xAvgCharWidth = 0; // OS/2's, or measured when the face has none
    std::int32_t advanceWidthMax = 0;
    std::int32_t weightClass = 400;
    bool italic = false;
    bool fixedPitch = false;
    std::uint8_t family = 0; // FF_ value in the high nibble
    std::uint8_t charSet = kAnsiCharSet;
    std::uint16_t firstChar = 0x20;
    std::uint16_t lastChar = 0xFFFC;
    std::uint16_t defaultChar = 0;
    std::uint16_t breakChar = 0x20;
    std::int32_t underlinePosition = 0; // top of the stroke, from the baseline up
    std::int32_t underlineThickness = 0;
    std::int32_t strikeOutPosition = 0;
    std::int32_t strikeOutSize = 0;
    std::map<std::int32_t, FontTables::VdmxHeights> vdmx;
};

// Horizontal scale as an exact fraction: pixels = units × xNumerator ÷ xDenominator.
struct FontScale
{
    std::int32_t ppem = 16;
    std::int64_t xNumerator = 16;
    std::int64_t xDenominator = 2048;
    bool stretched = false;
    bool emboldened = false;
    bool oblique = false;
};

struct FontRealization
{
    FontScale scale;
    TEXTMETRICW metrics{};
    FontDecorations decorations;
};

// value × numerator ÷ denominator to the nearest integer, halves up; denominator > 0.
std::int64_t ScaleRounded(std::int64_t value, std::int64_t numerator, std::int64_t denominator);

// The metrics of the face realised for the LogFont. emboldened and oblique say whether the
// matcher had to simulate bold or italic.
FontRealization RealizeFont(const FaceMetrics& face, const LogFont& logFont, bool emboldened, bool oblique);

} // namespace Platform
