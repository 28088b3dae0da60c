#include "common/TickClock.h"

#include <gtest/gtest.h>

namespace
{

TEST(TickClock, StartsAtItsValueAndFollowsTheTickCounter)
{
    const CDateTime start(2026, 12, 12, 8, 30, 0, 0, CDateTime::Kind::Local);
    CTickClock clock(start);
    const CDateTime first = clock.Now();
    const CDateTime second = clock.Now();
    EXPECT_GE(first, start);
    EXPECT_GE(second, first);
    EXPECT_LT(second - start, CTimeSpan::FromSeconds(60));
    EXPECT_EQ(second.GetKind(), CDateTime::Kind::Local);
}

// The real counter wraps only after 49.7 days, so the wrap is shown with counter values of the
// test's choosing.
std::uint32_t g_ticks = 0;
std::uint32_t testTicks()
{
    return g_ticks;
}

TEST(TickClock, AdvancesAcrossTheCounterWrap)
{
    g_ticks = 0xFFFFFF00u;
    const CDateTime start(2026, 1, 1, 0, 0, 0, 0, CDateTime::Kind::Utc);
    CTickClock clock(start, &testTicks);
    EXPECT_EQ(clock.Now(), start);
    g_ticks = 0x10; // 0x110 ms later, past the wrap
    EXPECT_EQ(clock.Now(), start + CTimeSpan(0x110 * CTimeSpan::TicksPerMillisecond));
    EXPECT_EQ(clock.Now(), start + CTimeSpan(0x110 * CTimeSpan::TicksPerMillisecond));
    g_ticks = 0x10 + 1500;
    EXPECT_EQ(clock.Now(), start + CTimeSpan((0x110 + 1500) * CTimeSpan::TicksPerMillisecond));
}

} // namespace
