/*
 * Builds GDI-style fonts from a face, style bits and a size, and measures text and fonts through
 * the platform layer. CreatePointSizeFont turns points into a negative pixel height for
 * CreateFontW, which fills a LogFont and logs when creation fails. Each measuring helper opens its
 * own device context, selects the font and scales the result from that context's DPI to 96-DPI
 * pixels. GetFontFaceName can borrow the caller's context instead and puts its font back
 * afterwards.
 */
#include "MoxWIXO/Display/Resources/WixoTextUtils.h"

#include "MoxLogManager/LogMessage.h"
#include "MoxWIXO/Display/Resources/XmlFont.h"
#include "common/Saturate.h"
#include "common/StringUtils.h"
#include "platform/FontSet.h"
#include "platform/GdiText.h"
#include "platform/PlatformErrors.h"
#include "window/Scale.h"

#include <algorithm>
#include <cstdlib>

namespace MoxWixo
{

std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c)
{
    if (c == 0)
        return -1;
    const std::int64_t product = std::int64_t(a) * b;
    // Adding half of |c| before dividing rounds the magnitude half away from zero, and the sign is
    // put back afterwards. Example: −7×1÷2 gives (7+1)/2 = 4, then −4.
    const std::int64_t magnitude =
        (std::llabs(product) + std::llabs(std::int64_t(c)) / 2) / std::llabs(std::int64_t(c));
    const std::int64_t result = ((product < 0) != (c < 0)) ? -magnitude : magnitude;
    // Because the product is formed in 64 bits, overflow can only show up here: INT32_MAX×2÷1 is
    // out of range and returns −1.
    if (result > INT32_MAX || result < INT32_MIN)
        return -1;
    return std::int32_t(result);
}

Platform::FontHandle CreateFontW(const std::wstring& face, std::uint32_t style, std::int32_t height, std::int32_t width)
{
    Platform::LogFont logFont;
    logFont.height = height;
    logFont.width = width;
    logFont.weight = (style & kFontStyleBold) != 0 ? Platform::kFwBold : Platform::kFwNormal;
    logFont.italic = (style & kFontStyleItalic) != 0 ? 1 : 0;
    logFont.underline = (style & kFontStyleUnderline) != 0 ? 1 : 0;
    logFont.strikeOut = (style & kFontStyleStrikeOut) != 0 ? 1 : 0;
    // The character set is left to the face: the mapper here does not choose faces by it.
    logFont.charSet = Platform::kDefaultCharSet;
    logFont.quality = Platform::kAntialiasedQuality;
    // CopyFaceName cuts the face to the field's length (31 characters in the tests), so an
    // over-long face still yields a font.
    CopyFaceName(face, logFont.faceName);
    Platform::FontHandle font = Platform::CreateFontIndirect(logFont);
    // A failure is only logged; the null handle is returned, and the caller must check for it.
    if (!font)
        MOX_LOG(LogLevelCritical,
                L"::CreateFontIndirect() failed, last error=%#x, face=%s, style=%d, height=%d, width=%d",
                Platform::GetLastError(), face, std::int32_t(style), height, width);
    return font;
}

Platform::FontHandle CreatePointSizeFont(const std::wstring& face, std::uint32_t style, std::int32_t size,
                                         const Platform::DeviceContext& dc)
{
    // −MulDiv(size, LOGPIXELSY, 72), formed in 64 bits and kept to the pixel sizes fonts have.
    const std::int64_t pixels = (std::int64_t(size) * dc.LogPixelsY() + 36) / 72;
    // Example at 96 DPI: 15 points give (1440+36)/72 = 20. A size of 0 or below is raised to the
    // minimum, and very large sizes stop at the maximum.
    const std::int64_t ppem = std::clamp<std::int64_t>(pixels, Platform::kMinFontPixels, Platform::kMaxFontPixels);
    // The negative height asks for a character height rather than a cell height.
    return CreateFontW(face, style, std::int32_t(-ppem), 0);
}

CSize GetTextExtent(const std::string& text, const Platform::FontHandle& font)
{
    return GetTextExtent(Utf8ToWide(text), font);
}

CSize GetTextExtent(const std::wstring& text, const Platform::FontHandle& font)
{
    Platform::DeviceContext dc;
    dc.SelectFont(font);
    Platform::TextExtent extent;
    Platform::GetTextExtentPoint32(dc, text, &extent);
    // The result is scaled to 96 DPI: at 144 DPI a 33-pixel extent reports as 22, and at 96 DPI
    // values pass through unchanged.
    return CSize(RoundHalfAwayToInt(float(extent.cx) * 96.0f / float(dc.LogPixelsX())),
                 RoundHalfAwayToInt(float(extent.cy) * 96.0f / float(dc.LogPixelsY())));
}

TEXTMETRICW& GetFaceTextMetrics(const std::wstring& face, std::uint32_t style, std::int32_t size, TEXTMETRICW& metrics)
{
    Platform::DeviceContext dc;
    const Platform::FontHandle font = CreatePointSizeFont(face, style, size, dc);
    dc.SelectFont(font);
    // The struct is cleared first, so the result does not depend on what the caller passed in.
    metrics = TEXTMETRICW{};
    Platform::GetTextMetrics(dc, &metrics);
    return metrics;
}

std::int32_t GetFontHeight(const Platform::FontHandle& font)
{
    Platform::DeviceContext dc;
    dc.SelectFont(font);
    TEXTMETRICW metrics{};
    Platform::GetTextMetrics(dc, &metrics);
    return RoundHalfAwayToInt(float(metrics.tmHeight) * 96.0f / float(dc.LogPixelsY()));
}

std::wstring GetFontFaceName(const Platform::FontHandle& font, Platform::DeviceContext* dc)
{
    Platform::DeviceContext memory;
    Platform::DeviceContext& context = dc != nullptr ? *dc : memory;
    Platform::FontHandle previous;
    // A null font leaves the context's current font in place, so the name of whatever font it
    // already holds is read.
    if (font)
        previous = context.SelectFont(font);
    std::wstring name = Platform::GetOutlineFaceName(context);
    // When there is no outline name, the face stored in the selected font's LogFont is used
    // instead.
    if (name.empty())
    {
        const Platform::FontHandle selected = Platform::GetTextFont(context);
        if (selected)
            name = selected->GetLogFont().faceName;
    }
    // Restoring the previous font hands the caller's context back as it came in.
    if (font)
        context.SelectFont(previous);
    return name;
}

std::uint8_t GetFaceCharSet(const std::wstring& face)
{
    std::uint8_t charSet = Platform::kDefaultCharSet;
    // An empty face returns the default without enumerating anything.
    if (face.empty())
        return charSet;
    Platform::EnumFontFamilies(face, [&](const Platform::FontFamilyEntry& entry) {
        charSet = entry.charSet;
        // Returning 1 lets the enumeration go on, so each later entry overwrites charSet and the
        // last one wins.
        return 1;
    });
    return charSet;
}

std::int32_t CopyFaceName(const std::wstring& face, std::wstring& faceName)
{
    // substr keeps the whole face when it is shorter. The returned count is the copied length,
    // e.g. 6 for "Roboto".
    faceName = face.substr(0, Platform::kFaceNameCharacters);
    return std::int32_t(faceName.size());
}

} // namespace MoxWixo
