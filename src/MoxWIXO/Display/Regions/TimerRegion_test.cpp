// Timer regions on a tick counter of the test's own: the text follows the counter, never the wall
// clock; Refresh answers whether the text changed and raises the invalidation twice when it did.

#include "MoxWIXO/Display/Regions/TimerRegion.h"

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
using MoxWixo::CTimerRegion;
using MoxWixo::CXmlFont;

// Shared by every test in this file, so each test sets it before building its timers.
std::uint32_t g_ticks = 0;
std::uint32_t TestTicks()
{
    return g_ticks;
}

// Keeps only the region argument of each raise, in order, so tests can check which region came
// first.
struct TimerRaises
{
    void OnInvalidated(void*, CRegion* region) { regions.push_back(region); }
    std::vector<CRegion*> regions;
};

const CDateTime kTarget(CDateTime::DateToTicks(2024, 3, 9) + 14 * CTimeSpan::TicksPerHour);

// Builds a timer with id 4 and z-order 2 whose clock starts at current and reads TestTicks; with
// no font cache the text is still computed.
std::unique_ptr<CTimerRegion> Timer(std::int32_t type, const CDateTime& current, const std::wstring& format = L"",
                                    MoxWixo::CWixoFontCache* fonts = nullptr)
{
    const CXmlFont font(L"Mox Fixture", 15, 0, CColor::Black, CColor::White);
    return std::make_unique<CTimerRegion>(4, 2, CRectangle(0, 0, 100, 30), font, fonts, type, current, kTarget, format,
                                          &TestTicks);
}

TEST(TimerRegion, TextsFollowTheTickCounter)
{
    g_ticks = 4000000000u; // close to the counter's wrap, which the clock must cross
    auto elapsed = Timer(1, kTarget);
    // Starting 75 seconds before the target, the countdown reads 01:15.
    auto countdown = Timer(2, kTarget - CTimeSpan::FromSeconds(75));
    auto clock = Timer(4, kTarget, L"HH:mm:ss");
    auto date = Timer(3, kTarget, L"yyyy-MM-dd");
    EXPECT_EQ(elapsed->GetTextRegion().GetText(), L"00:00");
    EXPECT_EQ(countdown->GetTextRegion().GetText(), L"01:15");
    EXPECT_EQ(clock->GetTextRegion().GetText(), L"14:00:00");
    EXPECT_EQ(date->GetTextRegion().GetText(), L"2024-03-09");

    // 59 000 ms is 59 seconds after the start: "00:59".
    g_ticks += 59000;
    EXPECT_EQ(elapsed->GetTimerText(), L"00:59");
    g_ticks += 1000;
    // 60 000 ms in all: the elapsed timer rolls to a minute, the countdown has 75 − 60 = 15
    // seconds left, and the clock moves to 14:01:00.
    EXPECT_EQ(elapsed->GetTimerText(), L"01:00");
    EXPECT_EQ(countdown->GetTimerText(), L"00:15");
    EXPECT_EQ(clock->GetTimerText(), L"14:01:00");
    // 3 660 000 ms in all is 61 minutes: below the 99 cap, so "61:00"; the countdown's negative
    // span is floored at "00:00".
    g_ticks += 3600000u; // past the countdown's end
    EXPECT_EQ(countdown->GetTimerText(), L"00:00");
    EXPECT_EQ(elapsed->GetTimerText(), L"61:00");
}

TEST(TimerRegion, RefreshRaisesTwiceOnlyForANewText)
{
    g_ticks = 0;
    auto timer = Timer(1, kTarget);
    TimerRaises raises;
    timer->AddInvalidatedHandler(MoxWixo::RegionInvalidatedHandler(&raises, &TimerRaises::OnInvalidated));
    // No ticks have passed, so the text equals the one set by the constructor.
    EXPECT_FALSE(timer->Refresh());
    EXPECT_TRUE(raises.regions.empty());
    g_ticks += 1000;
    // One second turns the text into "00:01"; the text region's SetText raises first, then Refresh
    // raises for the timer.
    EXPECT_TRUE(timer->Refresh());
    ASSERT_EQ(raises.regions.size(), 2u);
    EXPECT_EQ(raises.regions[0], &timer->GetTextRegion());
    EXPECT_EQ(raises.regions[1], timer.get());
    EXPECT_EQ(timer->GetTextRegion().GetText(), L"00:01");

    raises.regions.clear();
    timer->SetHorizontalAlignment(0); // unchanged
    EXPECT_TRUE(raises.regions.empty());
    timer->SetHorizontalAlignment(1);
    // The first raise comes from the text region's own setter, the second from the timer.
    ASSERT_EQ(raises.regions.size(), 2u);
    EXPECT_EQ(raises.regions[1], timer.get());
    EXPECT_EQ(timer->GetHorizontalAlignment(), 1);
    EXPECT_EQ(timer->GetType(), MoxWixo::RegionTypeTimer);
    // Both are read from the text region, which was given 4 and 2 by Timer.
    EXPECT_EQ(timer->GetId(), 4);
    EXPECT_EQ(timer->GetZOrder(), 2);
}

using TimerRegionFonts = MoxWixo::Testing::FixtureFontTest;

TEST_F(TimerRegionFonts, PaintsShapeTheTextOnlyWhenItChanged)
{
    g_ticks = 0;
    Platform::DeviceContext reference;
    MoxWixo::CWixoFontCache fonts(nullptr, &reference);
    auto timer = Timer(1, kTarget, L"", &fonts);
    Platform::DeviceContext dc;
    dc.SelectBitmap(Platform::Bitmap::Create(100, 30));
    const auto paints = [&](int count) {
        const std::uint64_t before = Platform::ShapeTextCountOnThisThread();
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(timer->Draw(dc, CRectangle(0, 0, 100, 30), 0, 0, 1.0f, 1.0f));
        return Platform::ShapeTextCountOnThisThread() - before;
    };
    // Three draws shape the run once; the text region reuses it while the text and font stay the
    // same.
    EXPECT_EQ(paints(3), 1u);
    EXPECT_FALSE(timer->Refresh());
    EXPECT_EQ(paints(2), 0u);
    g_ticks += 1000;
    // The new text is shaped once on the next draw and then reused.
    EXPECT_TRUE(timer->Refresh());
    EXPECT_EQ(paints(2), 1u);
}

} // namespace
