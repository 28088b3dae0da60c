/*
 * Keeps a process-wide list of fonts, one per face, size and style, each created once from a
 * CXmlFont and measured once for its text height and average character width. FindOrMake searches
 * the list in the order entries were added. On a miss it builds the font with MakeFont, which can
 * fall back to Lucida Console, and measures it with DrawText. Lookups by handle go through
 * FindByFont and never create entries. ClearFontValueCache empties the list and resets the font
 * state, so later calls build fresh fonts.
 */
#include "MoxWIXO/Display/Resources/WixoFontCacheByValue.h"

#include "platform/GdiText.h"
#include "window/FontState.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace MoxWixo
{
namespace
{

// Every entry the cache makes carries this tag.
constexpr std::int32_t kCacheTag = -1;
constexpr std::int32_t kNoEntryTextHeight = 12;
constexpr std::int32_t kNoEntryAverageWidth = 5;
// Both measuring functions return this for a null font, so a null font measures 12 wide, not the 5
// given when no entry is found.
constexpr std::int32_t kUnmeasured = 12;
constexpr std::uint8_t kPitchAndFamilyAny = 0xFF;

// The whole value is kept, colours included, but matching compares only face, size and style, so
// values that differ only in colour share the first entry.
struct Entry
{
    CXmlFont value;
    Platform::FontHandle font;
    std::int32_t tag = kCacheTag;
    std::int32_t textHeight = 0;
    std::int32_t averageCharWidth = 0;
};

std::vector<std::unique_ptr<Entry>>& Entries()
{
    // Entries are held through unique_ptr, so the Entry pointers FindOrMake returns stay valid
    // when the vector grows, until the list is cleared.
    static std::vector<std::unique_ptr<Entry>> entries;
    return entries;
}

// size × LOGPIXELSY ÷ 72, truncated: a positive height, so the font's cell has it. Kept to the
// pixel sizes fonts have.
std::int32_t CellHeight(std::int32_t size)
{
    // The multiplication is done in 64 bits so large sizes cannot overflow; for example, size 15
    // at 96 gives 15 × 96 ÷ 72 = 20, and negative or huge results are clamped.
    const std::int64_t height = std::int64_t(size) * GetFontStateLogPixelsY() / 72;
    return std::int32_t(std::clamp<std::int64_t>(height, Platform::kMinFontPixels, Platform::kMaxFontPixels));
}

Platform::FontHandle FallbackFont(std::int32_t cellHeight)
{
    Platform::LogFont logFont;
    logFont.height = cellHeight;
    logFont.weight = Platform::kFwNormal;
    logFont.charSet = Platform::kAnsiCharSet;
    logFont.pitchAndFamily = kPitchAndFamilyAny;
    logFont.faceName = L"Lucida Console";
    return Platform::CreateFontIndirect(logFont);
}

Platform::FontHandle MakeFont(const CXmlFont& value)
{
    Platform::LogFont logFont;
    logFont.height = CellHeight(value.size);
    // Each style bit is tested on its own, and bits other than these four are ignored.
    logFont.weight = (value.style & kFontStyleBold) != 0 ? Platform::kFwBold : Platform::kFwNormal;
    logFont.italic = (value.style & kFontStyleItalic) != 0 ? 1 : 0;
    logFont.underline = (value.style & kFontStyleUnderline) != 0 ? 1 : 0;
    logFont.strikeOut = (value.style & kFontStyleStrikeOut) != 0 ? 1 : 0;
    logFont.charSet = Platform::kAnsiCharSet;
    logFont.quality = Platform::kAntialiasedQuality;
    logFont.pitchAndFamily = kPitchAndFamilyAny;
    // Faces that agree in their first kFaceNameCharacters characters request the same face name,
    // yet they still make separate entries because matching compares the full face.
    logFont.faceName = value.face.substr(0, Platform::kFaceNameCharacters);
    Platform::FontHandle font = Platform::CreateFontIndirect(logFont);
    // The fallback uses the same cell height, and it too can be null.
    return font ? font : FallbackFont(logFont.height);
}

// DrawText with DT_CALCRECT of the text in the font, on the font state's memory context, where the
// font stays; before a window has stored one, on a context of its own.
bool Measure(const Platform::FontHandle& font, const wchar_t* text, Platform::Rect* rect)
{
    if (!font)
        return false;
    Platform::DeviceContext own;
    Platform::DeviceContext* memory = GetFontStateDeviceContext();
    Platform::DeviceContext& dc = memory != nullptr ? *memory : own;
    dc.SelectFont(font);
    *rect = Platform::Rect{};
    Platform::DrawText(dc, text, rect, Platform::kDtCalcRect);
    return true;
}

Entry* FindOrMake(const CXmlFont& value)
{
    std::vector<std::unique_ptr<Entry>>& entries = Entries();
    for (const auto& entry : entries)
        if (entry->tag == kCacheTag && entry->value.face == value.face && entry->value.size == value.size &&
            entry->value.style == value.style)
            return entry.get();
    // Nothing is ever evicted, so the list grows until it is cleared. A null font stores no entry,
    // so the same value is tried again on the next call.
    Platform::FontHandle font = MakeFont(value);
    if (!font)
        return nullptr;
    auto entry = std::make_unique<Entry>(Entry{value, font, kCacheTag, 0, 0});
    // Measured once, at creation: a later change to the font state's resolution does not
    // re-measure existing entries.
    entry->textHeight = MeasureTextHeight(font);
    entry->averageCharWidth = MeasureAverageCharWidth(font);
    entries.push_back(std::move(entry));
    return entries.back().get();
}

const Entry* FindByFont(const Platform::FontHandle& font)
{
    // Only handles the cache created can match, so a font from CreateFallbackFont gets the
    // defaults.
    for (const auto& entry : Entries())
        if (entry->font == font)
            return entry.get();
    return nullptr;
}

} // namespace

Platform::FontHandle GetFontHandle(const CXmlFont& font)
{
    const Entry* entry = FindOrMake(font);
    return entry != nullptr ? entry->font : nullptr;
}

Platform::FontHandle GetFontHandle(const wchar_t* face, std::int32_t size, std::uint32_t style)
{
    // Fields other than face, size and style keep the default value's settings, and a null face
    // becomes an empty string.
    CXmlFont value = CXmlFont::GetDefaultFont();
    value.face = face != nullptr ? face : L"";
    value.size = size;
    value.style = style;
    return GetFontHandle(value);
}

std::int32_t GetTextHeight(const CXmlFont& font)
{
    const Entry* entry = FindOrMake(font);
    return entry != nullptr ? entry->textHeight : kNoEntryTextHeight;
}

std::int32_t GetTextHeight(const Platform::FontHandle& font)
{
    const Entry* entry = FindByFont(font);
    return entry != nullptr ? entry->textHeight : kNoEntryTextHeight;
}

std::int32_t GetAverageCharWidth(const CXmlFont& font)
{
    const Entry* entry = FindOrMake(font);
    return entry != nullptr ? entry->averageCharWidth : kNoEntryAverageWidth;
}

std::int32_t GetAverageCharWidth(const Platform::FontHandle& font)
{
    const Entry* entry = FindByFont(font);
    return entry != nullptr ? entry->averageCharWidth : kNoEntryAverageWidth;
}

std::int32_t MeasureTextHeight(const Platform::FontHandle& font)
{
    Platform::Rect rect;
    return Measure(font, L"ABCDEF", &rect) ? rect.bottom - rect.top : kUnmeasured;
}

std::int32_t MeasureAverageCharWidth(const Platform::FontHandle& font)
{
    Platform::Rect rect;
    if (!Measure(font, L"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", &rect))
        return kUnmeasured;
    // For example, a width of 366 gives 366 ÷ 36 ≈ 10.17, which rounds up to 11.
    return std::int32_t(std::ceil(double(rect.right - rect.left) / 36.0));
}

Platform::FontHandle CreateFallbackFont(std::int32_t size)
{
    // The font is not added to the list, so lookups by its handle return the defaults.
    return FallbackFont(CellHeight(size));
}

void ClearFontValueCache()
{
    // After this, handles from earlier calls are no longer found, so their height and width fall
    // back to 12 and 5.
    Entries().clear();
    ResetFontState();
}

} // namespace MoxWixo
