#include "MoxWIXO/Display/Resources/WixoFontCache.h"

#include "MoxLogManager/LogMessage.h"
#include "MoxWIXO/Display/Resources/WixoTextUtils.h"
#include "common/FreedMemory.h"
#include "common/Saturate.h"
#include "platform/FontFace.h"

#include <algorithm>
#include <optional>

namespace MoxWixo
{
namespace
{

// Metrics from a server beyond these are no font's: they are ignored for the face's own.
constexpr std::int64_t kMaxMetricPixels = 4 * Platform::kMaxFontPixels;

bool Plausible(const TEXTMETRICW& tm)
{
    const std::int64_t ppem = std::int64_t(tm.tmHeight) - tm.tmInternalLeading;
    return tm.tmHeight > 0 && tm.tmHeight <= kMaxMetricPixels && ppem >= 1 && ppem <= kMaxMetricPixels &&
           tm.tmAveCharWidth >= 0 && tm.tmAveCharWidth <= kMaxMetricPixels;
}

// A size derived from metrics is truncated toward zero (saturating, NaN to 0), then kept to the
// pixel sizes fonts have; a height of 0 would ask for a default size, so it becomes one pixel.
std::int32_t FontPixels(float value, bool height)
{
    const std::int32_t pixels =
        std::clamp(RoundToInt32Saturated(value), -Platform::kMaxFontPixels, Platform::kMaxFontPixels);
    return (height && pixels == 0) ? -1 : pixels;
}

} // namespace

bool operator<(const CFontKey& a, const CFontKey& b)
{
    if (a.size != b.size)
        return a.size < b.size;
    if (a.style != b.style)
        return a.style < b.style;
    return std::lexicographical_compare(a.face.begin(), a.face.end(), b.face.begin(), b.face.end(),
                                        [](wchar_t x, wchar_t y) { return std::uint32_t(x) < std::uint32_t(y); });
}

CWixoFontCache::CWixoFontCache(IMetricsSource* metricsSource, const Platform::DeviceContext* reference, CBudget* budget)
    : m_ownBudget(budget == nullptr ? std::make_unique<CBudget>() : nullptr),
      m_budget(budget == nullptr ? m_ownBudget.get() : budget), m_metricsSource(metricsSource),
      m_dpi(reference != nullptr ? reference->LogPixelsY() : Platform::kLogPixels)
{
    if (m_dpi <= 0)
        m_dpi = Platform::kLogPixels;
}

CWixoFontCache::~CWixoFontCache()
{
    Clear();
}

std::int32_t CWixoFontCache::scaledHeight(std::int32_t baseHeight, float scaleY) const
{
    const float k = 96.0f / float(m_dpi);
    return FontPixels(float(baseHeight) * scaleY * k, true);
}

std::int32_t CWixoFontCache::scaledWidth(std::int32_t baseWidth, float scaleX) const
{
    const float k = 96.0f / float(m_dpi);
    return FontPixels(float(baseWidth) * scaleX * k, false);
}

bool CWixoFontCache::serverMetrics(const CFontKey& key, TEXTMETRICW* metrics)
{
    if (m_metricsSource == nullptr || !m_metricsSource->GetMetrics(key.face, key.style, key.size, metrics))
        return false;
    if (Plausible(*metrics))
        return true;
    MOX_LOG(LogLevelGeneral,
            L"Ignoring server text metrics, face=%s, style=%d, size=%d, tmHeight=%d, tmInternalLeading=%d, "
            L"tmAveCharWidth=%d",
            key.face, std::int32_t(key.style), key.size, metrics->tmHeight, metrics->tmInternalLeading,
            metrics->tmAveCharWidth);
    return false;
}

Platform::FontHandle CWixoFontCache::GetFont(const CFontKey& asked)
{
    // Keyed by the face as a LOGFONT holds it; a shorter name is looked up as it is.
    std::optional<CFontKey> cut;
    if (asked.face.size() > Platform::kFaceNameCharacters)
        cut = CFontKey{asked.face.substr(0, Platform::kFaceNameCharacters), asked.size, asked.style};
    const CFontKey& key = cut ? *cut : asked;
    if (auto found = m_fonts.find(key); found != m_fonts.end())
    {
        markUsed(found);
        trim(*m_budget, &found->second);
        return found->second.font;
    }
    // The server's metrics are its own for the name it gave: a longer name keeps them, though its
    // font is the one its first 31 characters make.
    TEXTMETRICW metrics{};
    if (!serverMetrics(asked, &metrics))
        GetFaceTextMetrics(key.face, key.style, key.size, metrics);
    Entry entry;
    entry.baseHeight = SaturateToInt32(std::int64_t(metrics.tmInternalLeading) - metrics.tmHeight);
    entry.baseWidth = metrics.tmAveCharWidth;
    entry.font = CreateFontW(key.face, key.style, scaledHeight(entry.baseHeight, m_scaleY),
                             scaledWidth(entry.baseWidth, m_scaleX));
    if (!entry.font)
        return nullptr;
    Platform::FontHandle font = entry.font;
    auto added = m_fonts.emplace(key, std::move(entry)).first;
    m_budget->m_recent.emplace_front(this, added);
    added->second.recent = m_budget->m_recent.begin();
    // The fonts' glyphs grew as they drew since they were last counted: all are counted anew when
    // a font comes, which is when the budget's fonts grow.
    for (const auto& [cache, kept] : m_budget->m_recent)
        cache->count(kept);
    trim(*m_budget, &added->second);
    return font;
}

void CWixoFontCache::count(Fonts::iterator entry)
{
    Entry& kept = entry->second;
    const std::size_t cost = kFontBytes + entry->first.face.size() * sizeof(wchar_t) +
                             (kept.font && kept.font->Size() ? kept.font->Size()->GlyphBytes() : 0);
    m_budget->m_used = m_budget->m_used - kept.cost + cost;
    kept.cost = cost;
}

void CWixoFontCache::markUsed(Fonts::iterator entry)
{
    m_budget->m_recent.splice(m_budget->m_recent.begin(), m_budget->m_recent, entry->second.recent);
    count(entry);
}

void CWixoFontCache::erase(Fonts::iterator entry)
{
    m_budget->m_used -= entry->second.cost;
    m_budget->m_released += entry->second.cost;
    m_budget->m_recent.erase(entry->second.recent);
    m_fonts.erase(entry);
}

void CWixoFontCache::trim(CBudget& budget, const Entry* keep)
{
    while (budget.m_used > budget.m_limit && !budget.m_recent.empty() && &budget.m_recent.back().second->second != keep)
    {
        const auto [cache, oldest] = budget.m_recent.back();
        cache->erase(oldest);
    }
    // Glyphs of many sizes are many blocks of all sizes: what they leave is handed back.
    if (budget.m_released >= kReleaseWorthTrimming)
    {
        budget.m_released = 0;
        ReleaseFreedMemory();
    }
}

void CWixoFontCache::SetBudget(std::size_t bytes)
{
    m_budget->m_limit = bytes;
    trim(*m_budget, nullptr);
}

std::size_t CWixoFontCache::GetUsed() const
{
    return m_budget->m_used;
}

void CWixoFontCache::SetScale(float x, float y)
{
    for (auto& [key, entry] : m_fonts)
    {
        const std::int32_t height = scaledHeight(entry.baseHeight, y);
        const std::int32_t width = scaledWidth(entry.baseWidth, x);
        if (height == scaledHeight(entry.baseHeight, m_scaleY) && width == scaledWidth(entry.baseWidth, m_scaleX))
            continue;
        entry.font.reset();
        entry.font = CreateFontW(key.face, key.style, height, width);
    }
    m_scaleX = x;
    m_scaleY = y;
}

void CWixoFontCache::Clear()
{
    while (!m_fonts.empty())
        erase(m_fonts.begin());
    trim(*m_budget, nullptr);
}

// ----- the process-wide text-metrics cache -----

CWixoFontCache& GetTextMetricsFontCache()
{
    static CWixoFontCache cache(nullptr, nullptr);
    return cache;
}

CCriticalSection& GetTextMetricsFontCacheLock()
{
    static CCriticalSection lock;
    return lock;
}

namespace
{

Platform::FontHandle TextMetricsFont(const std::wstring& face, std::int32_t size, std::uint32_t style)
{
    CScopedLock lock(GetTextMetricsFontCacheLock());
    return GetTextMetricsFontCache().GetFont(CFontKey{face, size, style});
}

} // namespace

CSize MeasureText(const std::string& text, const std::wstring& face, std::uint32_t style, std::int32_t size)
{
    return GetTextExtent(text, TextMetricsFont(face, size, style));
}

std::int32_t GetFontHeight(const std::wstring& face, std::uint32_t style, std::int32_t size)
{
    return GetFontHeight(TextMetricsFont(face, size, style));
}

Platform::FontHandle GetCachedFont(const std::wstring& face, std::int32_t size, std::uint32_t style)
{
    return GetTextMetricsFontCache().GetFont(CFontKey{face, size, style});
}

} // namespace MoxWixo
