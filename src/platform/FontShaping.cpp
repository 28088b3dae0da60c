#include "platform/FontShaping.h"

#include "platform/FontFace.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>

namespace Platform
{
namespace
{

bool IsSimpleScript(hb_script_t script)
{
    return script == HB_SCRIPT_LATIN || script == HB_SCRIPT_GREEK || script == HB_SCRIPT_CYRILLIC ||
           script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN;
}

// GDI's plain text output applies none of these.
const hb_feature_t kSimpleScriptFeatures[] = {
    {HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('c', 'a', 'l', 't'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
};

// One buffer per thread, reused: shaping is called for every string drawn or measured.
class ThreadBuffer
{
public:
    ThreadBuffer() : m_buffer(hb_buffer_create()) {}
    ~ThreadBuffer() { hb_buffer_destroy(m_buffer); }
    hb_buffer_t* Get()
    {
        hb_buffer_clear_contents(m_buffer);
        return m_buffer;
    }

private:
    hb_buffer_t* m_buffer;
};

// Texts are cut here: a line longer than this is not drawn whole by anything on a display.
constexpr std::size_t kMaxShapedCharacters = 1 << 20;

// The lines a thread shaped last, by size and text: a display shows the same strings again and
// again, and a lookup costs a fraction of shaping. A text region keeps its own run for its
// repaints; this serves what a region's run cannot: regions made anew for texts shown before (a
// ticket the server sends again), a text that goes back to an earlier value, and lines shaped
// outside a region (measuring, DrawText). An entry holds its size weakly, so an entry of a size
// that is gone never matches, even when a new size takes its address. Longer lines are not kept.
class ShapeCache
{
public:
    const ShapedText* Find(const std::shared_ptr<FontSize>& size, std::wstring_view text) const
    {
        const Entry& entry = m_entries[slot(size, text)];
        if (entry.text.size() != text.size() || entry.text != text || !same(entry.size, size))
            return nullptr;
        return &entry.shaped;
    }
    void Store(const std::shared_ptr<FontSize>& size, std::wstring_view text, const ShapedText& shaped)
    {
        if (text.size() > kMaxCachedCharacters)
            return;
        Entry& entry = m_entries[slot(size, text)];
        entry.size = size;
        entry.text.assign(text);
        entry.shaped = shaped;
    }

private:
    static constexpr std::size_t kSlots = 128;
    static constexpr std::size_t kMaxCachedCharacters = 256;
    struct Entry
    {
        std::weak_ptr<FontSize> size;
        std::wstring text;
        ShapedText shaped;
    };
    static bool same(const std::weak_ptr<FontSize>& a, const std::shared_ptr<FontSize>& b)
    {
        return !a.expired() && !a.owner_before(b) && !b.owner_before(a);
    }
    static std::size_t slot(const std::shared_ptr<FontSize>& size, std::wstring_view text)
    {
        return (std::hash<std::wstring_view>()(text) ^ std::hash<const void*>()(size.get())) % kSlots;
    }
    std::array<Entry, kSlots> m_entries;
};

thread_local std::uint64_t t_shapeTextCount = 0;

} // namespace

std::uint64_t ShapeTextCountOnThisThread()
{
    return t_shapeTextCount;
}

void ShapeText(const Font& font, std::wstring_view text, ShapedText* out)
{
    ++t_shapeTextCount;
    out->glyphs.clear();
    out->width = 0;
    if (text.empty())
        return;
    text = text.substr(0, kMaxShapedCharacters);
    thread_local ShapeCache cache;
    if (const ShapedText* shaped = cache.Find(font.Size(), text))
    {
        *out = *shaped;
        return;
    }
    thread_local ThreadBuffer threadBuffer;
    hb_buffer_t* buffer = threadBuffer.Get();
    static_assert(sizeof(wchar_t) == sizeof(std::uint32_t), "wide text is UTF-32");
    hb_buffer_add_utf32(buffer, reinterpret_cast<const std::uint32_t*>(text.data()), int(text.size()), 0,
                        int(text.size()));
    hb_buffer_guess_segment_properties(buffer);
    const bool simple = IsSimpleScript(hb_buffer_get_script(buffer));
    hb_font_t* shaper = font.Face()->Shaper();
    hb_shape(shaper, buffer, simple ? kSimpleScriptFeatures : nullptr,
             simple ? unsigned(std::size(kSimpleScriptFeatures)) : 0);

    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    const FontSize& size = *font.Size();
    const FontScale& scale = size.Scale();
    const std::int64_t upem = font.Face()->Metrics().unitsPerEm;
    out->glyphs.resize(count);
    std::int64_t pen = 0;
    for (unsigned i = 0; i < count; ++i)
    {
        PlacedGlyph& placed = out->glyphs[i];
        placed.glyph = infos[i].codepoint;
        placed.x = std::int32_t(pen + ScaleRounded(positions[i].x_offset, scale.xNumerator, scale.xDenominator));
        placed.y = std::int32_t(-ScaleRounded(positions[i].y_offset, scale.ppem, upem));
        pen += size.PixelAdvance(placed.glyph, positions[i].x_advance);
        pen = std::clamp<std::int64_t>(pen, -(std::int64_t(1) << 30), std::int64_t(1) << 30);
    }
    out->width = std::int32_t(pen);
    cache.Store(font.Size(), text, *out);
}

} // namespace Platform
