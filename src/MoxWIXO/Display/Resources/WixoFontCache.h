#pragma once
// Fonts per face, size (points) and style at one drawing scale. A cache sizes each font from the
// text metrics the display server measured for that face, style and size (its metrics source),
// so text is as tall and as wide on average as on the server; without such metrics it measures
// the point-size font itself. The main window keeps one cache per compositor scale; one
// process-wide cache, without metrics source and under its own lock, serves text measurement.
//
// A cache keeps its fonts, with the glyphs drawn in them, within a budget, which several caches
// may share (the main window's caches share one): past it the fonts asked for least recently go,
// from whichever cache holds them, and are made again when next asked for. Face names count by
// their first 31 characters, all a LOGFONT's face holds: two names alike in those make the same
// font.
//
// The glyphs themselves belong to the font engine, shared by every font of a face at one size,
// whoever holds it (a text region keeps the font it drew with), and kept for fonts made again when
// no font does: the engine holds them to one budget for all faces (platform/FontBudget.h). A font
// this cache lets go leaves its glyphs to that budget, which lets them go when others are drawn.
//
// Emptying a cache (a new manifest) lets go of its fonts only: the faces they were made from stay
// parsed, with some of the glyphs already drawn, in the font engine (platform/Font.h).

#include "platform/DeviceContext.h"
#include "platform/Font.h"
#include "platform/TextMetric.h"
#include "window/Rectangle.h"

#include "common/CriticalSection.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace MoxWixo
{

struct CFontKey
{
    std::wstring face;
    std::int32_t size = 0;   // points
    std::uint32_t style = 0; // CXmlFont's style bits

    // By size, then style, then face: code units compared as unsigned numbers, a proper prefix
    // first, case counting.
    friend bool operator<(const CFontKey& a, const CFontKey& b);
};

class CWixoFontCache
{
public:
    // What the fonts of the caches sharing a budget may hold together, unless set otherwise: each
    // font counts what making it takes (kFontBytes) and the glyphs drawn in its size.
    static constexpr std::size_t kDefaultBudget = std::size_t(32) << 20;
    static constexpr std::size_t kFontBytes = std::size_t(64) << 10;
    class CBudget;

    class IMetricsSource
    {
    public:
        virtual ~IMetricsSource() = default;
        // Fills the whole record and answers true when the source has metrics for the face,
        // style and size.
        virtual bool GetMetrics(const std::wstring& face, std::uint32_t style, std::int32_t size,
                                TEXTMETRICW* metrics) = 0;
    };

    // The source is not owned and may be null. The reference context gives the resolution. The
    // budget is shared with other caches and outlives the cache; without one the cache has its own.
    CWixoFontCache(IMetricsSource* metricsSource, const Platform::DeviceContext* reference, CBudget* budget = nullptr);
    ~CWixoFontCache();
    CWixoFontCache(const CWixoFontCache&) = delete;
    CWixoFontCache& operator=(const CWixoFontCache&) = delete;

    // The font for the key at the cache's scale, made on first request; the same handle while the
    // cache keeps it (until Clear, or until the budget lets it go). Null when it cannot be made
    // (nothing is kept then, so the next request tries again).
    Platform::FontHandle GetFont(const CFontKey& key);
    // A new scale: fonts whose truncated pixel height or width changes are made again in place
    // (null where that fails, until Clear).
    void SetScale(float x, float y);
    // Lets go of every font; the scale stays.
    void Clear();

    // The limit of the budget the cache counts in; fonts beyond a new one go at once.
    void SetBudget(std::size_t bytes);
    // What the fonts of the cache's budget count now (see kDefaultBudget); how many this cache keeps.
    std::size_t GetUsed() const;
    std::size_t GetCount() const { return m_fonts.size(); }

private:
    struct Entry;
    using Fonts = std::map<CFontKey, Entry>;
    using Recent = std::list<std::pair<CWixoFontCache*, Fonts::iterator>>;
    struct Entry
    {
        std::int32_t baseHeight = 0; // tmInternalLeading − tmHeight: the negative character height
        std::int32_t baseWidth = 0;  // tmAveCharWidth
        Platform::FontHandle font;
        std::size_t cost = 0; // counted in the budget
        Recent::iterator recent;
    };

    std::int32_t scaledHeight(std::int32_t baseHeight, float scaleY) const;
    std::int32_t scaledWidth(std::int32_t baseWidth, float scaleX) const;
    bool serverMetrics(const CFontKey& key, TEXTMETRICW* metrics);
    // Counts the entry anew: its glyphs grow as text is drawn in it.
    void count(Fonts::iterator entry);
    // Counts the entry anew and marks it the most recently asked for.
    void markUsed(Fonts::iterator entry);
    void erase(Fonts::iterator entry);
    // Lets the fonts asked for least recently go, from whichever cache, never `keep`, until the
    // budget holds the rest; hands memory back to the system once much went.
    static void trim(CBudget& budget, const Entry* keep);

    std::unique_ptr<CBudget> m_ownBudget;
    CBudget* m_budget;

    IMetricsSource* m_metricsSource;
    Platform::DeviceContext m_dc;
    std::int32_t m_dpi;
    float m_scaleX = 1.0f;
    float m_scaleY = 1.0f;
    Fonts m_fonts;
};

// The books of a font budget: the fonts of the caches that share it, the most recently asked for
// first, and what they count. Used on the thread of its caches (the process-wide cache's under
// that cache's lock).
class CWixoFontCache::CBudget
{
public:
    explicit CBudget(std::size_t limit = kDefaultBudget) : m_limit(limit) {}
    CBudget(const CBudget&) = delete;
    CBudget& operator=(const CBudget&) = delete;

    std::size_t GetLimit() const { return m_limit; }
    std::size_t GetUsed() const { return m_used; }
    std::size_t GetCount() const { return m_recent.size(); }

private:
    friend class CWixoFontCache;

    Recent m_recent;
    std::size_t m_used = 0;
    std::size_t m_limit;
    // What the fonts let go of since memory was last handed back to the system.
    std::size_t m_released = 0;
};

// The process-wide text-metrics cache and its lock, which every user holds while it asks the
// cache for a font (the font is used after the lock is released).
CWixoFontCache& GetTextMetricsFontCache();
CCriticalSection& GetTextMetricsFontCacheLock();

// The text's width and height in the text-metrics cache's font for the face, style and size, in
// 96-DPI pixels. The text is UTF-8.
CSize MeasureText(const std::string& text, const std::wstring& face, std::uint32_t style, std::int32_t size);
// tmHeight of that font in 96-DPI pixels.
std::int32_t GetFontHeight(const std::wstring& face, std::uint32_t style, std::int32_t size);
// The text-metrics cache's font for the key, without its lock: for callers that hold it.
Platform::FontHandle GetCachedFont(const std::wstring& face, std::int32_t size, std::uint32_t style);

} // namespace MoxWixo
