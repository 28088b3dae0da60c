/*
 * Turns a face's figures in font units and a LogFont into the metrics GDI would report.
 * RealizeFont picks the ppem through PpemFor and builds the horizontal scale as an exact fraction.
 * It then derives ascent, descent, the leadings, the widths and the underline and strike-out lines
 * from that scale. Every scaled figure goes through ScaleRounded, so all of them round the same
 * way, halves up. Clamp32 keeps each result in its range before it is narrowed to 32 bits.
 */
#include "platform/FontMetrics.h"

#include <algorithm>
#include <cstdlib>

namespace Platform
{
namespace
{

// TMPF_ bits of tmPitchAndFamily; TMPF_FIXED_PITCH set means a variable pitch (GDI's naming).
constexpr std::uint8_t kTmpfVariablePitch = 0x01;
constexpr std::uint8_t kTmpfVector = 0x02;
constexpr std::uint8_t kTmpfTrueType = 0x04;

// GDI's size for lfHeight 0: 12 points at 96 DPI.
constexpr std::int64_t kDefaultPpem = 16;

// C++ division truncates toward zero; this rounds toward negative infinity instead, so -7 ÷ 2
// gives -3 and is then lowered to -4. ScaleRounded needs this so that negative values, such as
// underline positions below the baseline, still round halves up.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Clamps in 64 bits before narrowing, so an out-of-range value saturates at the bound instead of
// wrapping.
std::int32_t Clamp32(std::int64_t value, std::int64_t low, std::int64_t high)
{
    return std::int32_t(std::clamp(value, low, high));
}

// A negative height is a character height and its magnitude is the ppem, so -12 gives 12. Zero
// asks for the default size.
std::int64_t PpemFor(const FaceMetrics& face, std::int32_t height)
{
    const std::int64_t h = height;
    if (h < 0)
        return -h;
    if (h == 0)
        return kDefaultPpem;
    // A cell height: the largest size whose VDMX cell fits, else the em scaled by the cell.
    std::int64_t best = 0;
    // The map's order does not matter because the largest fitting ppem is kept. For example, cells
    // of 18 and 21 pixels at ppem 15 and 17 with h = 20 give 15.
    for (const auto& [ppem, heights] : face.vdmx)
        if (std::int64_t(heights.yMax) - heights.yMin <= h)
            best = std::max<std::int64_t>(best, ppem);
    if (best > 0)
        return best;
    // With no VDMX fit, the em is scaled by cell height over the win cell. For example, h = 20,
    // upem 2048 and a cell of 1854 + 434 = 2288 give (81920 + 2288) ÷ 4576 = 18. A face with no
    // positive win cell uses the height itself as the ppem.
    const std::int64_t cell = std::int64_t(face.winAscent) + face.winDescent;
    if (cell <= 0)
        return h;
    return ScaleRounded(h, face.unitsPerEm, cell);
}

} // namespace

// Floors (2·v·n + d) ÷ 2d, which is v·n ÷ d + ½ rounded down. For example, 5·1÷2 = 2.5 becomes 12
// ÷ 4 = 3, and -2.5 becomes -8 ÷ 4 = -2: halves always go up.
std::int64_t ScaleRounded(std::int64_t value, std::int64_t numerator, std::int64_t denominator)
{
    // Values are font units (16 bits) times pixel sizes or widths (at most 32 bits): the
    // products stay far inside 64 bits.
    return FloorDiv(2 * value * numerator + denominator, 2 * denominator);
}

FontRealization RealizeFont(const FaceMetrics& face, const LogFont& logFont, bool emboldened, bool oblique)
{
    FontRealization out;
    // The em is taken as at least 1, so a zero unitsPerEm cannot divide by zero below.
    const std::int64_t upem = std::max(face.unitsPerEm, 1);
    const std::int32_t ppem = Clamp32(PpemFor(face, logFont.height), kMinFontPixels, kMaxFontPixels);

    FontScale& scale = out.scale;
    scale.ppem = ppem;
    scale.xNumerator = ppem;
    scale.xDenominator = upem;
    scale.emboldened = emboldened;
    scale.oblique = oblique;
    const std::int64_t width = std::abs(std::int64_t(logFont.width));
    // A non-zero width stretches the x scale to |lfWidth| ÷ xAvgCharWidth. This needs a known
    // average width, otherwise the scale stays ppem ÷ upem.
    if (width != 0 && face.xAvgCharWidth > 0)
    {
        scale.stretched = true;
        scale.xNumerator = width;
        scale.xDenominator = face.xAvgCharWidth;
        // x-ppem = width × unitsPerEm ÷ xAvgCharWidth, kept to the same range as the height.
        if (width * upem > std::int64_t(kMaxFontPixels) * face.xAvgCharWidth)
        {
            scale.xNumerator = kMaxFontPixels;
            scale.xDenominator = upem;
        }
        else if (width * upem < face.xAvgCharWidth)
        {
            scale.xNumerator = kMinFontPixels;
            scale.xDenominator = upem;
        }
    }

    std::int64_t ascent = 0, descent = 0;
    // The exact VDMX entry for this ppem is used first. Otherwise the win metrics are used when
    // they are positive, and the hhea ascender and descender as a last resort.
    if (auto vdmx = face.vdmx.find(ppem); vdmx != face.vdmx.end())
    {
        ascent = vdmx->second.yMax;
        descent = -std::int64_t(vdmx->second.yMin);
    }
    else if (std::int64_t(face.winAscent) + face.winDescent > 0)
    {
        ascent = ScaleRounded(face.winAscent, ppem, upem);
        descent = ScaleRounded(face.winDescent, ppem, upem);
    }
    else
    {
        ascent = ScaleRounded(face.ascender, ppem, upem);
        descent = ScaleRounded(-std::int64_t(face.descender), ppem, upem);
    }
    // Negative results are raised to zero. An all-zero pair makes the ascent the ppem, so tmHeight
    // is never zero.
    ascent = std::max<std::int64_t>(ascent, 0);
    descent = std::max<std::int64_t>(descent, 0);
    if (ascent + descent == 0)
        ascent = ppem;

    // A synthetic bold widens every advance by one pixel, so the average and maximum widths grow
    // by one too.
    const std::int64_t extra = emboldened ? 1 : 0;
    TEXTMETRICW& tm = out.metrics;
    tm.tmAscent = std::int32_t(ascent);
    tm.tmDescent = std::int32_t(descent);
    tm.tmHeight = std::int32_t(ascent + descent);
    tm.tmInternalLeading = tm.tmHeight - ppem;
    // The line gap is reduced by however much the win cell exceeds the hhea extent, then floored
    // at zero. For example, lineGap 67 with equal extents at ppem 16 and upem 2048 gives (2144 +
    // 2048) ÷ 4096 = 1 pixel.
    const std::int64_t gap = std::int64_t(face.lineGap) - ((std::int64_t(face.winAscent) + face.winDescent) -
                                                           (std::int64_t(face.ascender) - face.descender));
    tm.tmExternalLeading = Clamp32(std::max<std::int64_t>(0, ScaleRounded(gap, ppem, upem)), 0, kMaxFontPixels);
    tm.tmAveCharWidth =
        Clamp32(ScaleRounded(face.xAvgCharWidth, scale.xNumerator, scale.xDenominator) + extra, 0, INT32_MAX);
    tm.tmMaxCharWidth =
        Clamp32(ScaleRounded(face.advanceWidthMax, scale.xNumerator, scale.xDenominator) + extra, 0, INT32_MAX);
    tm.tmWeight = emboldened ? kFwBold : face.weightClass;
    tm.tmOverhang = 0;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = face.firstChar;
    tm.tmLastChar = face.lastChar;
    tm.tmDefaultChar = face.defaultChar;
    tm.tmBreakChar = face.breakChar;
    tm.tmItalic = (face.italic || oblique) ? 255 : 0;
    tm.tmUnderlined = logFont.underline ? 255 : 0;
    tm.tmStruckOut = logFont.strikeOut ? 255 : 0;
    // The low bit is set only for a proportional face, following GDI's inverted TMPF_FIXED_PITCH
    // meaning.
    tm.tmPitchAndFamily =
        std::uint8_t(face.family | kTmpfTrueType | kTmpfVector | (face.fixedPitch ? 0 : kTmpfVariablePitch));
    tm.tmCharSet = face.charSet;

    FontDecorations& lines = out.decorations;
    // With no thickness in the face, a twentieth of the em is used. The same fallback is used for
    // the strike-out thickness when the face has none.
    const std::int64_t underlineThickness = face.underlineThickness > 0 ? face.underlineThickness : upem / 20;
    lines.underlineTop = Clamp32(ScaleRounded(face.underlinePosition, ppem, upem), -kMaxFontPixels, kMaxFontPixels);
    lines.underlineThickness = Clamp32(ScaleRounded(underlineThickness, ppem, upem), 1, kMaxFontPixels);
    const std::int64_t strikeSize = face.strikeOutSize > 0 ? face.strikeOutSize : underlineThickness;
    // With no strike-out position in the face, a third of winAscent above the baseline is used.
    const std::int64_t strikePosition = face.strikeOutPosition > 0 ? face.strikeOutPosition : face.winAscent / 3;
    lines.strikeOutTop = Clamp32(ScaleRounded(strikePosition, ppem, upem), -kMaxFontPixels, kMaxFontPixels);
    lines.strikeOutThickness = Clamp32(ScaleRounded(strikeSize, ppem, upem), 1, kMaxFontPixels);
    return out;
}

} // namespace Platform
