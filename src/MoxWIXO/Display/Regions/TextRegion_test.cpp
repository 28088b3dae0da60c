// Text regions with the fixture face (every glyph a plain rectangle, FontTestFixture.h): where the
// ink lands for each alignment, worked out from the face's numbers (at 15 points, 20 pixels: ascent
// 16, descent 4; "A" advances 12 with ink from 2 to 10 and 14 pixels high, "B" advances 10 with ink
// from 1 to 9, 12 pixels above and 2 below the baseline), within 1 pixel; clipping at the text
// area, the box drawn without a font, and the invalidations.

#include "MoxWIXO/Display/Regions/TextRegion.h"

#include "MoxWIXO/Display/Resources/FontTestFixture.h"
#include "MoxWIXO/Display/Resources/WixoFontCache.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/FontShaping.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using MoxWixo::CRegion;
using MoxWixo::CTextRegion;
using MoxWixo::CXmlFont;

constexpr std::uint32_t kPaper = 0xFFFFFFFF; // the font's background: solid white

struct TextCanvas
{
    TextCanvas()
    {
        bitmap = Platform::Bitmap::Create(140, 80);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 140; ++x)
                bitmap->Row(y)[x] = 0xFF336699;
        dc.SelectBitmap(bitmap);
    }
    // The smallest rectangle holding every pixel that is neither paper nor ground.
    CRectangle Ink() const
    {
        CRectangle ink;
        bool any = false;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 140; ++x)
            {
                const std::uint32_t p = bitmap->Row(y)[x];
                if (p == kPaper || p == 0xFF336699)
                    continue;
                if (!any)
                    ink = CRectangle::FromSides(x, y, x + 1, y + 1), any = true;
                ink.Union(CRectangle::FromSides(x, y, x + 1, y + 1));
            }
        return ink;
    }
    std::shared_ptr<Platform::Bitmap> bitmap;
    Platform::DeviceContext dc;
};

class TextRegionTest : public MoxWixo::Testing::FixtureFontTest
{
protected:
    void SetUp() override
    {
        FixtureFontTest::SetUp();
        m_cache = std::make_unique<MoxWixo::CWixoFontCache>(nullptr, &m_reference);
    }
    void TearDown() override
    {
        m_cache.reset();
        FixtureFontTest::TearDown();
    }
    std::unique_ptr<CTextRegion> Region(const std::wstring& text, std::int32_t horizontal, std::int32_t vertical,
                                        MoxWixo::CWixoFontCache* cache)
    {
        const CXmlFont font(L"Mox Fixture", 15, 0, CColor::Black, CColor::White);
        auto region = std::make_unique<CTextRegion>(1, 0, CRectangle::FromSides(10, 10, 110, 60), font, cache);
        region->SetPadding(MoxWixo::CSideSizes(5, 5, 5, 5));
        region->SetText(text);
        region->SetHorizontalAlignment(horizontal);
        region->SetVerticalAlignment(vertical);
        return region;
    }

    Platform::DeviceContext m_reference;
    std::unique_ptr<MoxWixo::CWixoFontCache> m_cache;
};

const CRectangle kEverything(0, 0, 1000, 1000);

TEST_F(TextRegionTest, InkLandsWhereTheFontsMetricsPutIt)
{
    ASSERT_NE(m_cache->GetFont(MoxWixo::CFontKey{L"Mox Fixture", 15, 0}), nullptr);
    // The text area is (15, 15, 105, 55); "AB" is 22 pixels wide and 20 high. For each alignment,
    // the pen's left edge and baseline, then the ink: x from left + 2 to left + 21, y from
    // baseline − 14 to baseline + 2.
    struct Case
    {
        std::int32_t horizontal, vertical;
        int left, baseline;
    } cases[] = {
        {0, 0, 15, 15 + 16},      {1, 1, 15 + 45 - 11, 15 + (40 - 20) / 2 + 16},
        {2, 2, 105 - 22, 55 - 4}, {2, 0, 105 - 22, 15 + 16},
        {0, 2, 15, 55 - 4},
    };
    for (const Case& c : cases)
    {
        TextCanvas canvas;
        auto region = Region(L"AB", c.horizontal, c.vertical, m_cache.get());
        region->Update(canvas.dc);
        ASSERT_TRUE(region->Draw(canvas.dc, kEverything, 0, 0, 1.0f, 1.0f));
        const CRectangle ink = canvas.Ink();
        SCOPED_TRACE(testing::Message() << "alignment " << c.horizontal << "," << c.vertical);
        EXPECT_NEAR(ink.left, c.left + 2, 1);
        EXPECT_NEAR(ink.right, c.left + 21, 1);
        EXPECT_NEAR(ink.top, c.baseline - 14, 1);
        EXPECT_NEAR(ink.bottom, c.baseline + 2, 1);
        EXPECT_EQ(canvas.bitmap->Row(12)[12], kPaper); // the box behind the text
    }
}

TEST_F(TextRegionTest, TextStopsAtTheTextAreaAndTheClip)
{
    TextCanvas canvas;
    auto region = Region(L"WWWWWWWWWW", 0, 0, m_cache.get()); // 180 pixels: far wider than the area
    region->Update(canvas.dc);
    ASSERT_TRUE(region->Draw(canvas.dc, kEverything, 0, 0, 1.0f, 1.0f));
    EXPECT_LE(canvas.Ink().right, 105);
    EXPECT_GT(canvas.Ink().right, 100);

    TextCanvas clipped;
    ASSERT_TRUE(region->Draw(clipped.dc, CRectangle::FromSides(0, 0, 40, 1000), 0, 0, 1.0f, 1.0f));
    EXPECT_LE(clipped.Ink().right, 40);
    EXPECT_EQ(clipped.bitmap->Row(30)[60], 0xFF336699u); // the box is clipped too
}

TEST_F(TextRegionTest, ScaledTextFollowsTheScaledArea)
{
    MoxWixo::CWixoFontCache scaled(nullptr, &m_reference);
    scaled.SetScale(0.5f, 0.5f);
    TextCanvas canvas;
    auto region = Region(L"AB", 0, 0, &scaled);
    region->Update(canvas.dc);
    ASSERT_TRUE(region->Draw(canvas.dc, kEverything, 4, 2, 0.5f, 0.5f));
    // Area (15, 15, 105, 55) at origin (4, 2) and half size: (10 (9.5 away from zero), 9 (8.5), ...);
    // the font at 10 pixels: ascent 8, "A" ink from 1 to 5.
    const CRectangle ink = canvas.Ink();
    EXPECT_NEAR(ink.left, 10 + 1, 1);
    EXPECT_NEAR(ink.top, 9 + 8 - 7, 1);
}

TEST_F(TextRegionTest, TheRunIsShapedAgainOnlyForANewTextOrANewFont)
{
    auto region = Region(L"AB", 0, 0, m_cache.get());
    const auto paint = [&region] {
        TextCanvas canvas;
        region->Update(canvas.dc);
        EXPECT_TRUE(region->Draw(canvas.dc, kEverything, 0, 0, 1.0f, 1.0f));
        return canvas.Ink();
    };
    const auto shapedBy = [](const auto& step) {
        const std::uint64_t before = Platform::ShapeTextCountOnThisThread();
        step();
        return Platform::ShapeTextCountOnThisThread() - before;
    };
    CRectangle first, again;
    EXPECT_EQ(shapedBy([&] { first = paint(); }), 1u);
    EXPECT_EQ(shapedBy([&] { again = paint(); }), 0u);
    EXPECT_EQ(again, first);
    EXPECT_EQ(shapedBy([&] {
                  region->SetText(L"AB");
                  paint();
              }),
              0u); // the same text

    // "W" is 18 pixels wide where "AB" is 22.
    CRectangle changed;
    EXPECT_EQ(shapedBy([&] {
                  region->SetText(L"W");
                  changed = paint();
              }),
              1u);
    EXPECT_NE(changed.GetWidth(), first.GetWidth());
    EXPECT_EQ(shapedBy([&] { paint(); }), 0u);

    // A new scale replaces the font under the same key; so does a cleared cache.
    const Platform::FontHandle before = m_cache->GetFont(MoxWixo::CFontKey{L"Mox Fixture", 15, 0});
    m_cache->SetScale(2.0f, 2.0f);
    ASSERT_NE(m_cache->GetFont(MoxWixo::CFontKey{L"Mox Fixture", 15, 0}), before);
    CRectangle larger;
    EXPECT_EQ(shapedBy([&] { larger = paint(); }), 1u);
    EXPECT_GT(larger.GetHeight(), changed.GetHeight());
    m_cache->Clear();
    EXPECT_EQ(shapedBy([&] { paint(); }), 1u);
    EXPECT_EQ(shapedBy([&] { paint(); }), 0u);
}

TEST_F(TextRegionTest, WithoutAFontOnlyTheBoxIsDrawn)
{
    TextCanvas canvas;
    auto region = Region(L"AB", 0, 0, nullptr);
    region->Update(canvas.dc);
    EXPECT_TRUE(region->Draw(canvas.dc, kEverything, 0, 0, 1.0f, 1.0f));
    EXPECT_EQ(canvas.Ink(), CRectangle());
    EXPECT_EQ(canvas.bitmap->Row(30)[60], kPaper);

    // A text area emptied by the padding: the box, no text, false.
    TextCanvas crowded;
    auto full = Region(L"AB", 0, 0, m_cache.get());
    full->SetPadding(MoxWixo::CSideSizes(50, 50, 0, 0));
    full->Update(crowded.dc);
    EXPECT_FALSE(full->Draw(crowded.dc, kEverything, 0, 0, 1.0f, 1.0f));
    EXPECT_EQ(crowded.Ink(), CRectangle());
}

struct Raises
{
    void OnInvalidated(void* sender, CRegion* region) { calls.push_back({sender, region}); }
    std::vector<std::pair<void*, CRegion*>> calls;
};

TEST_F(TextRegionTest, TextAndAlignmentChangesRaiseTheInvalidation)
{
    auto region = Region(L"AB", 0, 0, m_cache.get());
    Raises raises;
    region->AddInvalidatedHandler(MoxWixo::RegionInvalidatedHandler(&raises, &Raises::OnInvalidated));
    region->SetText(L"AB");            // the same text raises all the same
    region->SetHorizontalAlignment(0); // unchanged: nothing
    region->SetVerticalAlignment(2);
    ASSERT_EQ(raises.calls.size(), 2u);
    for (const auto& [sender, changed] : raises.calls)
    {
        EXPECT_NE(sender, static_cast<void*>(region.get())); // the box is the sender
        EXPECT_EQ(changed, region.get());
    }
    EXPECT_EQ(region->GetType(), MoxWixo::RegionTypeText);
}

} // namespace
