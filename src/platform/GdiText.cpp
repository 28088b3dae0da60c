#include "platform/GdiText.h"

#include "platform/Bitmap.h"
#include "platform/Drawing.h"
#include "platform/FontBudget.h"
#include "platform/FontFace.h"
#include "platform/FontShaping.h"
#include "platform/PixelMath.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace Platform
{
namespace
{

// Positions are computed in 64 bits and brought back here, so a far-off origin clips instead of
// wrapping around.
std::int32_t Coordinate(std::int64_t value)
{
    return std::int32_t(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// x × coverage ÷ 255, rounded, for x and coverage up to 255: in each 16-bit half of the word at
// once.
std::uint32_t MulDiv255Pairs(std::uint32_t x)
{
    x += 0x00800080;
    return ((x + ((x >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
}

// Where a text call may draw: the context's drawable area, within the caller's rectangle if any.
Rect TextArea(const DeviceContext& dc, const Rect* clip)
{
    const Rect area = DrawableArea(dc);
    return clip != nullptr ? IntersectRect(area, *clip) : area;
}

// A fill of the text's own (its background cell, its lines) inside the text's area.
void FillInside(DeviceContext& dc, const Rect& area, const Rect& fill, ColorRef color)
{
    const Rect r = IntersectRect(area, fill);
    if (!IsRectEmpty(r))
        FillRect(dc, r, CreateSolidBrush(color));
}

#if defined(__x86_64__)
using Detail::MulDiv255Lanes;

// Four pixels of a glyph row: each channel ink × c ÷ 255 + under × (255 − c) ÷ 255, each product
// rounded on its own as the one-pixel blend below rounds it (the two never sum past 255), so the
// pixels are the same; coverage 0 leaves a pixel as it was and 255 gives the ink.
inline void BlendFourPixels(std::uint32_t* pixels, const std::uint8_t* coverage, __m128i ink)
{
    std::uint32_t four;
    std::memcpy(&four, coverage, 4);
    if (four == 0)
        return;
    const __m128i zero = _mm_setzero_si128();
    __m128i c = _mm_cvtsi32_si128(int(four));
    c = _mm_unpacklo_epi8(c, c);
    c = _mm_unpacklo_epi16(c, c); // each coverage byte four times, once per channel
    const __m128i cLow = _mm_unpacklo_epi8(c, zero), cHigh = _mm_unpacklo_epi8(_mm_srli_si128(c, 8), zero);
    const __m128i full = _mm_set1_epi16(255);
    const __m128i under = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    const __m128i low = _mm_add_epi16(MulDiv255Lanes(ink, cLow),
                                      MulDiv255Lanes(_mm_unpacklo_epi8(under, zero), _mm_sub_epi16(full, cLow)));
    const __m128i high = _mm_add_epi16(MulDiv255Lanes(ink, cHigh),
                                       MulDiv255Lanes(_mm_unpackhi_epi8(under, zero), _mm_sub_epi16(full, cHigh)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), _mm_packus_epi16(low, high));
}
#endif

// The glyph's coverage laid over the bitmap in an opaque colour: premultiplied OVER, so pixels
// whose alpha matters stay consistent. Answers the rectangle it drew in.
Rect BlendGlyph(Bitmap& bitmap, const Rect& area, const GlyphBitmap& glyph, std::int64_t left, std::int64_t top,
                ColorRef color)
{
    const Rect box{Coordinate(left), Coordinate(top), Coordinate(left + glyph.width), Coordinate(top + glyph.height)};
    const Rect r = IntersectRect(area, box);
    if (IsRectEmpty(r))
        return Rect{};
    const std::uint32_t ink = OpaquePixel(color);
    const std::uint32_t inkRedBlue = ink & 0x00FF00FF;
    const std::uint32_t inkAlphaGreen = (ink >> 8) & 0x00FF00FF;
#if defined(__x86_64__)
    const __m128i inkLanes = _mm_unpacklo_epi8(_mm_set1_epi32(int(ink)), _mm_setzero_si128());
#endif
    for (std::int32_t y = r.top; y < r.bottom; ++y)
    {
        const std::uint8_t* coverage = glyph.coverage.data() + std::size_t(y - box.top) * std::size_t(glyph.width) +
                                       std::size_t(r.left - box.left);
        std::uint32_t* pixel = bitmap.Row(y) + r.left;
        std::int32_t x = r.left;
#if defined(__x86_64__)
        for (; r.right - x >= 4; x += 4, pixel += 4, coverage += 4)
            BlendFourPixels(pixel, coverage, inkLanes);
#endif
        for (; x < r.right; ++x, ++pixel, ++coverage)
        {
            const std::uint32_t c = *coverage;
            if (c == 0)
                continue;
            if (c == 255)
            {
                *pixel = ink;
                continue;
            }
            // ink × c ÷ 255 + under × (255 − c) ÷ 255, each product rounded on its own, two
            // channels at a time in the halves of a word.
            const std::uint32_t d = *pixel;
            *pixel = MulDiv255Pairs(inkRedBlue * c) + (MulDiv255Pairs(inkAlphaGreen * c) << 8) +
                     MulDiv255Pairs((d & 0x00FF00FF) * (255 - c)) +
                     (MulDiv255Pairs(((d >> 8) & 0x00FF00FF) * (255 - c)) << 8);
        }
    }
    return r;
}

// One line drawn with its top-left reference, or by the context's alignment.
struct Placement
{
    std::int64_t left = 0;
    std::int64_t baseline = 0;
};

Placement Place(const ShapedText& shaped, const TEXTMETRICW& tm, std::int64_t x, std::int64_t y, std::uint32_t align)
{
    Placement at;
    // TA_CENTER (6) holds TA_RIGHT's bit (2), so the centre is tested first.
    if ((align & kTextAlignCenter) == kTextAlignCenter)
        at.left = x - shaped.width / 2;
    else if ((align & kTextAlignCenter) == kTextAlignRight)
        at.left = x - shaped.width;
    else
        at.left = x;
    if ((align & kTextAlignBaseline) == kTextAlignBaseline)
        at.baseline = y;
    else if ((align & kTextAlignBaseline) == kTextAlignBottom)
        at.baseline = y - tm.tmDescent;
    else
        at.baseline = y + tm.tmAscent;
    return at;
}

void DrawLine(DeviceContext& dc, Bitmap& bitmap, const Rect& area, const Font& font, const ShapedText& shaped,
              const Placement& at)
{
    const TEXTMETRICW& tm = font.GetTextMetrics();
    const Rect cell{Coordinate(at.left), Coordinate(at.baseline - tm.tmAscent), Coordinate(at.left + shaped.width),
                    Coordinate(at.baseline + tm.tmDescent)};
    if (dc.GetBkMode() == kBkModeOpaque)
        FillInside(dc, area, cell, dc.GetBkColor());
    const ColorRef color = dc.GetTextColor();
    {
        FontFace& face = *font.Face();
        FontSize& size = *font.Size();
        std::lock_guard<std::recursive_mutex> lock(face.Lock());
        for (const PlacedGlyph& placed : shaped.glyphs)
        {
            const GlyphBitmap* glyph = size.Glyph(placed.glyph);
            if (glyph == nullptr)
                continue;
            dc.NoteDrawn(BlendGlyph(bitmap, area, *glyph, at.left + placed.x + glyph->left,
                                    at.baseline + placed.y - glyph->top, color));
        }
    }
    // With the face's lock let go: the budget takes the lock of each face whose glyphs it drops.
    FontBudget::Get().TrimGlyphs();
    const FontDecorations& lines = font.GetDecorations();
    const LogFont& logFont = font.GetLogFont();
    // A line across the run, its top that far above the baseline.
    auto drawLine = [&](std::int64_t aboveBaseline, std::int64_t thickness) {
        const std::int64_t top = at.baseline - aboveBaseline;
        FillInside(
            dc, area,
            Rect{Coordinate(at.left), Coordinate(top), Coordinate(at.left + shaped.width), Coordinate(top + thickness)},
            color);
    };
    if (logFont.underline)
        drawLine(lines.underlineTop, lines.underlineThickness);
    if (logFont.strikeOut)
        drawLine(lines.strikeOutTop, lines.strikeOutThickness);
}

// "&x" shows "x" (the mnemonic's underline is not drawn) and "&&" shows "&".
std::wstring WithoutPrefixes(std::wstring_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == L'&' && i + 1 < text.size())
            ++i;
        else if (text[i] == L'&')
            continue;
        out.push_back(text[i]);
    }
    return out;
}

std::vector<std::wstring_view> SplitLines(std::wstring_view text)
{
    std::vector<std::wstring_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != L'\r' && text[i] != L'\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
            ++i;
        start = i + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

} // namespace

FontHandle GetTextFont(const DeviceContext& dc)
{
    if (dc.GetFont())
        return dc.GetFont();
    static const FontHandle defaultFont = [] {
        LogFont logFont;
        logFont.height = -16;
        logFont.weight = kFwNormal;
        return CreateFontIndirect(logFont);
    }();
    return defaultFont;
}

bool TextOut(DeviceContext& dc, std::int32_t x, std::int32_t y, std::wstring_view text)
{
    return ExtTextOut(dc, x, y, 0, nullptr, text);
}

namespace
{

// ExtTextOut around its run: the opaque rectangle first, then the run that shape() gives in the
// context's font, unless nothing of it can show (no bitmap, an empty area or no text).
template <typename Shape>
bool ExtTextOutRun(DeviceContext& dc, std::int32_t x, std::int32_t y, std::uint32_t options, const Rect* rect,
                   bool empty, Shape&& shape)
{
    const FontHandle font = GetTextFont(dc);
    if (!font)
        return false;
    Bitmap* bitmap = dc.GetBitmap().get();
    if (bitmap == nullptr)
        return true;
    const Rect area = TextArea(dc, (options & kEtoClipped) != 0 ? rect : nullptr);
    if ((options & kEtoOpaque) != 0 && rect != nullptr)
        FillRect(dc, *rect, CreateSolidBrush(dc.GetBkColor()));
    if (IsRectEmpty(area) || empty)
        return true;
    const ShapedText& shaped = shape(*font);
    DrawLine(dc, *bitmap, area, *font, shaped, Place(shaped, font->GetTextMetrics(), x, y, dc.GetTextAlign()));
    return true;
}

} // namespace

bool ExtTextOut(DeviceContext& dc, std::int32_t x, std::int32_t y, std::uint32_t options, const Rect* rect,
                std::wstring_view text)
{
    ShapedText shaped;
    return ExtTextOutRun(dc, x, y, options, rect, text.empty(), [&](const Font& font) -> const ShapedText& {
        ShapeText(font, text, &shaped);
        return shaped;
    });
}

bool ExtTextOut(DeviceContext& dc, std::int32_t x, std::int32_t y, std::uint32_t options, const Rect* rect,
                const ShapedText& shaped)
{
    // A run without glyphs is as wide as nothing: it draws what an empty text draws.
    return ExtTextOutRun(dc, x, y, options, rect, shaped.glyphs.empty(),
                         [&](const Font&) -> const ShapedText& { return shaped; });
}

std::int32_t DrawText(DeviceContext& dc, std::wstring_view text, Rect* rect, std::uint32_t format)
{
    if (rect == nullptr)
        return 0;
    const FontHandle font = GetTextFont(dc);
    if (!font)
        return 0;
    if (text.empty())
    {
        if ((format & kDtCalcRect) != 0)
        {
            rect->right = rect->left;
            rect->bottom = rect->top;
        }
        return 0;
    }
    const std::wstring visible = (format & kDtNoPrefix) != 0 ? std::wstring(text) : WithoutPrefixes(text);
    const std::vector<std::wstring_view> lines =
        (format & kDtSingleLine) != 0 ? std::vector<std::wstring_view>{visible} : SplitLines(visible);
    const TEXTMETRICW& tm = font->GetTextMetrics();
    const std::int64_t lineHeight =
        std::int64_t(tm.tmHeight) + ((format & kDtExternalLeading) != 0 ? tm.tmExternalLeading : 0);
    std::vector<ShapedText> shaped(lines.size());
    std::int64_t widest = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        ShapeText(*font, lines[i], &shaped[i]);
        widest = std::max<std::int64_t>(widest, shaped[i].width);
    }
    const std::int64_t height = lineHeight * std::int64_t(lines.size());
    if ((format & kDtCalcRect) != 0)
    {
        rect->right = Coordinate(std::int64_t(rect->left) + widest);
        rect->bottom = Coordinate(std::int64_t(rect->top) + height);
        return Coordinate(height);
    }
    Bitmap* bitmap = dc.GetBitmap().get();
    if (bitmap == nullptr)
        return Coordinate(height);
    const Rect area = TextArea(dc, (format & kDtNoClip) != 0 ? nullptr : rect);
    std::int64_t top = rect->top;
    if ((format & kDtSingleLine) != 0 && (format & kDtVCenter) != 0)
        top = rect->top + (std::int64_t(rect->bottom) - rect->top - lineHeight) / 2;
    else if ((format & kDtSingleLine) != 0 && (format & kDtBottom) != 0)
        top = std::int64_t(rect->bottom) - lineHeight;
    for (std::size_t i = 0; i < lines.size(); ++i, top += lineHeight)
    {
        Placement at;
        const std::int64_t room = std::int64_t(rect->right) - rect->left;
        if ((format & kDtCenter) != 0)
            at.left = rect->left + (room - shaped[i].width) / 2;
        else if ((format & kDtRight) != 0)
            at.left = std::int64_t(rect->right) - shaped[i].width;
        else
            at.left = rect->left;
        at.baseline = top + tm.tmAscent;
        if (!IsRectEmpty(area))
            DrawLine(dc, *bitmap, area, *font, shaped[i], at);
    }
    return Coordinate(height);
}

bool GetTextExtentPoint32(const DeviceContext& dc, std::wstring_view text, TextExtent* extent)
{
    const FontHandle font = GetTextFont(dc);
    if (!font || extent == nullptr)
        return false;
    ShapedText shaped;
    ShapeText(*font, text, &shaped);
    extent->cx = shaped.width;
    extent->cy = font->GetTextMetrics().tmHeight;
    return true;
}

bool GetTextMetrics(const DeviceContext& dc, TEXTMETRICW* metrics)
{
    const FontHandle font = GetTextFont(dc);
    if (!font || metrics == nullptr)
        return false;
    *metrics = font->GetTextMetrics();
    return true;
}

std::wstring GetOutlineFaceName(const DeviceContext& dc)
{
    const FontHandle font = GetTextFont(dc);
    return font ? font->GetFullName() : std::wstring();
}

} // namespace Platform
