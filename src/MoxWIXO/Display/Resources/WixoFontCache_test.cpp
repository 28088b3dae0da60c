#include "MoxWIXO/Display/Resources/WixoFontCache.h"

#include "MoxWIXO/Display/Resources/FontTestFixture.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/FontFace.h"
#include "platform/GdiText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace MoxWixo
{
namespace
{

using Testing::FixtureFontTest;

// Metrics by (face, style, size), as the main window's source answers from the manifest.
class TableSource : public CWixoFontCache::IMetricsSource
{
public:
    bool GetMetrics(const std::wstring& face, std::uint32_t style, std::int32_t size, TEXTMETRICW* metrics) override
    {
        ++calls;
        auto found = table.find({face, style, size});
        if (found == table.end())
            return false;
        *metrics = found->second;
        return true;
    }
    static TEXTMETRICW Metrics(std::int32_t height, std::int32_t internalLeading, std::int32_t averageWidth)
    {
        TEXTMETRICW tm{};
        tm.tmHeight = height;
        tm.tmInternalLeading = internalLeading;
        tm.tmAveCharWidth = averageWidth;
        return tm;
    }

    std::map<std::tuple<std::wstring, std::uint32_t, std::int32_t>, TEXTMETRICW> table;
    int calls = 0;
};

using CWixoFontCacheTest = FixtureFontTest;

TEST(CFontKey, OrdersBySizeThenStyleThenFaceByCodeUnits)
{
    const CFontKey keys[] = {
        {L"Zeta", 10, 0},
        {L"Alpha", 10, 1},
        {L"Alpha", 12, 0},
        {L"Alpha", 12, 0},
    };
    EXPECT_TRUE(keys[0] < keys[1]);
    EXPECT_TRUE(keys[1] < keys[2]);
    EXPECT_FALSE(keys[2] < keys[3]);
    EXPECT_TRUE((CFontKey{L"Ab", 1, 0} < CFontKey{L"Abc", 1, 0}));   // a proper prefix first
    EXPECT_TRUE((CFontKey{L"Z", 1, 0} < CFontKey{L"a", 1, 0}));      // case counts
    EXPECT_TRUE((CFontKey{L"z", 1, 0} < CFontKey{L"\u00E9", 1, 0})); // unsigned units
}

TEST_F(CWixoFontCacheTest, AKeyKeepsItsFontUntilClear)
{
    CWixoFontCache cache(nullptr, nullptr);
    const CFontKey key{L"Mox Fixture", 15, 0};
    const Platform::FontHandle first = cache.GetFont(key);
    ASSERT_TRUE(first);
    EXPECT_EQ(cache.GetFont(key), first);
    // Keys that differ only in the case of the face are entries of their own.
    const Platform::FontHandle other = cache.GetFont(CFontKey{L"mox fixture", 15, 0});
    EXPECT_NE(other, first);
    EXPECT_EQ(other->GetFullName(), first->GetFullName());
    // Measured itself: 15 points are 20 pixels; the average width is the face's, 10.
    EXPECT_EQ(first->GetLogFont().height, -20);
    EXPECT_EQ(first->GetLogFont().width, 10);

    cache.Clear();
    const Platform::FontHandle again = cache.GetFont(key);
    EXPECT_NE(again, first);
    // Only the font went: the parsed face and its size (with the glyphs drawn at it) are the same.
    EXPECT_EQ(again->Face(), first->Face());
    EXPECT_EQ(again->Size(), first->Size());
}

TEST_F(CWixoFontCacheTest, ServerMetricsSizeTheFontUnlessTheyAreAbsurd)
{
    TableSource source;
    source.table[{L"Mox Fixture", 0, 15}] = TableSource::Metrics(30, 5, 11);
    source.table[{L"Mox Fixture", 1, 15}] = TableSource::Metrics(0, 0, 11);
    source.table[{L"Mox Fixture", 2, 15}] = TableSource::Metrics(1 << 30, 0, 11);
    source.table[{L"Mox Fixture", 4, 15}] = TableSource::Metrics(30, 40, 11);
    source.table[{L"Mox Fixture", 8, 15}] = TableSource::Metrics(30, 5, -3);
    source.table[{L"Mox Fixture", 0, 16}] = TableSource::Metrics(INT32_MAX, INT32_MIN, INT32_MAX);
    CWixoFontCache cache(&source, nullptr);

    // At 96 DPI and scale 1: lfHeight = tmInternalLeading − tmHeight, lfWidth = tmAveCharWidth.
    const Platform::FontHandle font = cache.GetFont(CFontKey{L"Mox Fixture", 15, 0});
    EXPECT_EQ(font->GetLogFont().height, -25);
    EXPECT_EQ(font->GetLogFont().width, 11);
    EXPECT_EQ(font->GetTextMetrics().tmAveCharWidth, 11);

    for (std::uint32_t style : {1u, 2u, 4u, 8u})
    {
        const Platform::FontHandle own = cache.GetFont(CFontKey{L"Mox Fixture", 15, style});
        EXPECT_EQ(own->GetLogFont().height, -20) << style;
        EXPECT_EQ(own->GetLogFont().width, style == 1 ? 11 : 10) << style; // a simulated bold is wider
    }
    EXPECT_EQ(cache.GetFont(CFontKey{L"Mox Fixture", 16, 0})->GetLogFont().height, -21);
    // Unknown to the source: measured.
    EXPECT_EQ(cache.GetFont(CFontKey{L"Mox Fixture", 30, 0})->GetLogFont().height, -40);
}

TEST_F(CWixoFontCacheTest, ScaleChangesRemakeOnlyTheFontsWhoseSizeChanges)
{
    CWixoFontCache cache(nullptr, nullptr);
    const CFontKey key{L"Mox Fixture", 15, 0};
    const Platform::FontHandle font = cache.GetFont(key);
    cache.SetScale(1.0f, 1.0f);
    EXPECT_EQ(cache.GetFont(key), font);
    cache.SetScale(1.01f, 1.02f); // −20.4 and 10.1 truncate to what they were
    EXPECT_EQ(cache.GetFont(key), font);
    cache.SetScale(2.0f, 1.5f);
    const Platform::FontHandle scaled = cache.GetFont(key);
    EXPECT_NE(scaled, font);
    EXPECT_EQ(scaled->GetLogFont().height, -30);
    EXPECT_EQ(scaled->GetLogFont().width, 20);
    // New keys are made at the current scale.
    EXPECT_EQ(cache.GetFont(CFontKey{L"Mox Fixture", 30, 0})->GetLogFont().height, -60);

    // Scales no window has: sizes stay within 1..2048 pixels; NaN counts as 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float x, y;
        std::int32_t height, width;
    } cases[] = {{1e30f, 1e30f, -2048, 2048}, {0.0f, 0.0f, -1, 0}, {nan, nan, -1, 0}, {-1.0f, -1.0f, 20, -10}};
    for (const Case& c : cases)
    {
        cache.SetScale(c.x, c.y);
        const Platform::FontHandle f = cache.GetFont(key);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->GetLogFont().height, c.height) << c.x;
        EXPECT_EQ(f->GetLogFont().width, c.width) << c.x;
    }
}

// A LOGFONT's face holds 31 characters: names alike in those make the same font, kept by those
// alone whatever the name's length; the server's metrics are found under the name it gave.
TEST_F(CWixoFontCacheTest, FaceNamesCountByTheirFirst31Characters)
{
    const std::wstring first31 = L"Mox Fixture" + std::wstring(20, L'_');
    TableSource source;
    source.table[{first31 + L" and a tail", 0, 15}] = TableSource::Metrics(30, 5, 11);
    CWixoFontCache cache(&source, nullptr);
    const Platform::FontHandle font = cache.GetFont(CFontKey{first31 + L" and a tail", 15, 0});
    ASSERT_TRUE(font);
    EXPECT_EQ(font->GetLogFont().height, -25); // the metrics given for the whole name
    EXPECT_EQ(cache.GetFont(CFontKey{first31 + std::wstring(10000, L'z'), 15, 0}), font);
    EXPECT_EQ(cache.GetFont(CFontKey{first31, 15, 0}), font);
    EXPECT_EQ(cache.GetCount(), 1u);
    EXPECT_EQ(cache.GetUsed(), CWixoFontCache::kFontBytes + 31 * sizeof(wchar_t));
    // A difference within the 31 is another font.
    EXPECT_NE(cache.GetFont(CFontKey{first31.substr(0, 30) + L"-" + L" and a tail", 15, 0}), font);
    EXPECT_EQ(cache.GetCount(), 2u);
}

// Past its budget the cache lets the fonts asked for least recently go, counting what each font
// takes and the glyphs drawn in it; a font that went is made again, alike, when next asked for.
TEST_F(CWixoFontCacheTest, FontsAndTheirGlyphsStayWithinTheBudgetTheLeastRecentlyAskedForGoingFirst)
{
    CWixoFontCache cache(nullptr, nullptr);
    const std::size_t font = CWixoFontCache::kFontBytes + std::wstring(L"Mox Fixture").size() * sizeof(wchar_t);
    cache.SetBudget(3 * font);
    const Platform::FontHandle ten = cache.GetFont(CFontKey{L"Mox Fixture", 10, 0});
    const Platform::FontHandle eleven = cache.GetFont(CFontKey{L"Mox Fixture", 11, 0});
    cache.GetFont(CFontKey{L"Mox Fixture", 12, 0});
    EXPECT_EQ(cache.GetCount(), 3u);
    EXPECT_EQ(cache.GetFont(CFontKey{L"Mox Fixture", 10, 0}), ten); // now asked for after 11 and 12
    cache.GetFont(CFontKey{L"Mox Fixture", 13, 0});
    EXPECT_EQ(cache.GetCount(), 3u);
    EXPECT_EQ(cache.GetUsed(), 3 * font);
    EXPECT_EQ(cache.GetFont(CFontKey{L"Mox Fixture", 10, 0}), ten);
    const Platform::FontHandle again = cache.GetFont(CFontKey{L"Mox Fixture", 11, 0}); // went, made again
    EXPECT_NE(again, eleven);
    EXPECT_EQ(again->GetLogFont().height, eleven->GetLogFont().height);
    EXPECT_EQ(again->GetTextMetrics().tmAveCharWidth, eleven->GetTextMetrics().tmAveCharWidth);

    // Glyphs drawn in a font count when the next font comes: here they leave room for it alone.
    const Platform::FontHandle large = cache.GetFont(CFontKey{L"Mox Fixture", 200, 0});
    auto bitmap = Platform::Bitmap::Create(400, 300);
    Platform::DeviceContext dc;
    dc.SelectBitmap(bitmap);
    dc.SelectFont(large);
    ASSERT_TRUE(Platform::ExtTextOut(dc, 0, 0, 0, nullptr, L"ABW"));
    const std::size_t glyphs = large->Size()->GlyphBytes();
    ASSERT_GT(glyphs, 0u);
    cache.SetBudget(glyphs + 2 * font);
    cache.GetFont(CFontKey{L"Mox Fixture", 14, 0});
    EXPECT_EQ(cache.GetCount(), 2u); // the one with the glyphs and the new one
    EXPECT_EQ(cache.GetFont(CFontKey{L"Mox Fixture", 200, 0}), large);
    EXPECT_EQ(cache.GetUsed(), glyphs + 2 * font);
    // A budget below one font keeps the font asked for.
    cache.SetBudget(1);
    EXPECT_EQ(cache.GetCount(), 0u);
    EXPECT_TRUE(cache.GetFont(CFontKey{L"Mox Fixture", 15, 0}));
    EXPECT_EQ(cache.GetCount(), 1u);
    cache.Clear();
    EXPECT_EQ(cache.GetUsed(), 0u);
}

// Caches that share a budget (the window's, one per scale) keep their fonts within it together:
// a font asked for in one lets the font asked for least recently go from another.
TEST_F(CWixoFontCacheTest, CachesSharingABudgetKeepTheirFontsWithinItTogether)
{
    const std::size_t font = CWixoFontCache::kFontBytes + std::wstring(L"Mox Fixture").size() * sizeof(wchar_t);
    CWixoFontCache::CBudget budget(3 * font);
    {
        CWixoFontCache one(nullptr, nullptr, &budget), two(nullptr, nullptr, &budget);
        two.SetScale(2.0f, 2.0f);
        const Platform::FontHandle first = one.GetFont(CFontKey{L"Mox Fixture", 10, 0});
        two.GetFont(CFontKey{L"Mox Fixture", 10, 0});
        one.GetFont(CFontKey{L"Mox Fixture", 11, 0});
        EXPECT_EQ(budget.GetCount(), 3u);
        two.GetFont(CFontKey{L"Mox Fixture", 11, 0}); // the first of `one` goes
        EXPECT_EQ(one.GetCount(), 1u);
        EXPECT_EQ(two.GetCount(), 2u);
        EXPECT_EQ(budget.GetUsed(), 3 * font);
        EXPECT_NE(one.GetFont(CFontKey{L"Mox Fixture", 10, 0}), first); // made again
        EXPECT_EQ(two.GetCount(), 1u);
        two.Clear();
        EXPECT_EQ(budget.GetCount(), 2u);
        EXPECT_EQ(budget.GetUsed(), 2 * font);
    }
    // Caches that go take their fonts out of the books.
    EXPECT_EQ(budget.GetCount(), 0u);
    EXPECT_EQ(budget.GetUsed(), 0u);
}

TEST_F(CWixoFontCacheTest, TheProcessWideCacheMeasuresText)
{
    EXPECT_EQ(MeasureText("AB", L"Mox Fixture", 0, 15), CSize(22, 20));
    EXPECT_EQ(MeasureText("", L"Mox Fixture", 0, 15), CSize(0, 20));
    EXPECT_EQ(GetFontHeight(L"Mox Fixture", 0, 15), 20);
    const Platform::FontHandle cached = GetCachedFont(L"Mox Fixture", 15, 0);
    CScopedLock lock(GetTextMetricsFontCacheLock());
    EXPECT_EQ(GetTextMetricsFontCache().GetFont(CFontKey{L"Mox Fixture", 15, 0}), cached);
    // Whatever the size asked, the font stays a font.
    EXPECT_EQ(GetCachedFont(L"Mox Fixture", INT32_MAX, 0)->GetTextMetrics().tmHeight, 2048);
}

} // namespace
} // namespace MoxWixo
