/*
 * Tests for CTimeSpan, a signed 64-bit tick count in which, going by the expected values, a second
 * is 10,000,000 ticks and a millisecond 10,000. Each constructor, factory and operator is driven
 * to and just past the edge of the int64 range. The expectation they share is that a result that
 * cannot fit comes back as a zero span, not a wrapped value. The Total* readings instead stay
 * finite at the extremes. Table rows print their inputs on failure so a broken row can be found.
 */
#include "common/TimeSpan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Limits used to push each conversion just past what 64-bit ticks can hold.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
} // namespace

TEST(TimeSpan, SixPartConstructorCarriesAndRefusesWhatDoesNotFit)
{
    const struct
    {
        // Day, hour, minute, second, millisecond and microsecond inputs, then the tick count
        // expected; 0 marks a refused span.
        std::int64_t d, h, m, s, ms, us, ticks;
    } cases[] = {
        {0, 25, 0, 0, 0, 0, 25 * CTimeSpan::TicksPerHour},
        {1, -1, 0, 0, 0, 0, 23 * CTimeSpan::TicksPerHour},
        {0, 0, 0, -90, 0, 0, -90 * CTimeSpan::TicksPerSecond},
        {0, 0, 0, 0, 1, 1, 10010},
        {10675199, 0, 0, 0, 0, 0, 10675199 * CTimeSpan::TicksPerDay},
        {-10675199, 0, 0, 0, 0, 0, -10675199 * CTimeSpan::TicksPerDay},
        {10675200, 0, 0, 0, 0, 0, 0}, // beyond the range of ticks
        {0, 0, 0, 0, 0, kInt64Max / 10, kInt64Max / 10 * 10},
        {0, 0, 0, 0, 0, kInt64Max / 10 + 1, 0},
        // Each of these overflows 64 bits part-way through the arithmetic.
        {kInt64Max, 0, 0, 0, 0, 0, 0},
        {kInt64Min, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, kInt64Max / 1000, 0, 0, 0},
        {0, 0, 0, 0, kInt64Max, 0, 0},
        {0, 0, 0, 0, 0, kInt64Min, 0},
    };
    // The largest day count is 10675199 because kInt64Max / 864000000000 ticks per day is about
    // 10675199.1, so 10675200 days must give 0.
    for (const auto& c : cases)
        EXPECT_EQ(CTimeSpan(c.d, c.h, c.m, c.s, c.ms, c.us).Ticks(), c.ticks) << c.d << " " << c.s << " " << c.us;
    // A negative count keeps its sign through the factory.
    EXPECT_EQ(CTimeSpan::FromSeconds(-5).Ticks(), -50000000);
    EXPECT_EQ(CTimeSpan::FromMinutes(90).Ticks(), 90 * CTimeSpan::TicksPerMinute);
    // kInt64Max seconds cannot be scaled into ticks, so the factory gives a zero span.
    EXPECT_TRUE(CTimeSpan::FromSeconds(kInt64Max).IsZero());
    EXPECT_EQ(CTimeSpan::FromMilliseconds(-1500).Ticks(), -15000000);
    // MaxMilliseconds is the largest count accepted, and one past it in either direction is
    // refused.
    EXPECT_EQ(CTimeSpan::FromMilliseconds(CTimeSpan::MaxMilliseconds).Ticks(),
              CTimeSpan::MaxMilliseconds * CTimeSpan::TicksPerMillisecond);
    EXPECT_TRUE(CTimeSpan::FromMilliseconds(CTimeSpan::MaxMilliseconds + 1).IsZero());
    EXPECT_TRUE(CTimeSpan::FromMilliseconds(-CTimeSpan::MaxMilliseconds - 1).IsZero());
}

TEST(TimeSpan, TimeToTicksSumsInMilliseconds)
{
    // Hours and seconds past their usual ranges are summed, not refused.
    EXPECT_EQ(CTimeSpan::TimeToTicks(25, 0, 61, 0), (25 * 3600 + 61) * CTimeSpan::TicksPerSecond);
    EXPECT_EQ(CTimeSpan::TimeToTicks(-1, 0, 0, 0), -CTimeSpan::TicksPerHour);
    EXPECT_EQ(CTimeSpan::TimeToTicks(0, 0, 0, 999), 9990000);
    // The total in milliseconds must leave room for the factor of 10000 ticks.
    EXPECT_EQ(CTimeSpan::TimeToTicks(256204778, 0, 0, 0), 256204778LL * 3600000 * CTimeSpan::TicksPerMillisecond);
    // The limit is on the millisecond total: 256204778 hours is 922337200800000 ms, under
    // kInt64Max / 10000 = 922337203685477, while 256204779 hours is 922337204400000 ms and is
    // refused.
    EXPECT_EQ(CTimeSpan::TimeToTicks(256204779, 0, 0, 0), 0);
    const std::int32_t big = std::numeric_limits<std::int32_t>::max();
    // All four parts at int32 max overflow the total and give 0.
    EXPECT_EQ(CTimeSpan::TimeToTicks(big, big, big, big), 0);
    EXPECT_EQ(CTimeSpan::TimeToTicks(-big - 1, 0, 0, 0), 0);
}

// Every part of a negative span is negative, truncated toward zero rather than floored.
TEST(TimeSpan, NegativeSpansHaveNegativeParts)
{
    const CTimeSpan span(-(CTimeSpan::TicksPerDay + 2 * CTimeSpan::TicksPerHour + 3 * CTimeSpan::TicksPerMinute +
                           4 * CTimeSpan::TicksPerSecond + 5 * CTimeSpan::TicksPerMillisecond + 60));
    EXPECT_EQ(span.Days(), -1);
    EXPECT_EQ(span.Hours(), -2);
    EXPECT_EQ(span.Minutes(), -3);
    EXPECT_EQ(span.Seconds(), -4);
    EXPECT_EQ(span.Milliseconds(), -5);
    // Microseconds counts within the second: 5 ms plus 60 ticks is 50060 ticks, or 5006
    // microseconds at 10 ticks each.
    EXPECT_EQ(span.Microseconds(), -5006);
    EXPECT_DOUBLE_EQ(CTimeSpan(-CTimeSpan::TicksPerDay / 2).TotalDays(), -0.5);
    EXPECT_DOUBLE_EQ(CTimeSpan(-15 * CTimeSpan::TicksPerMinute).TotalHours(), -0.25);
}

TEST(TimeSpan, TotalsClampAtTheLargestSpan)
{
    // The largest span reads as the whole-millisecond count kInt64Max / 10000, with the fraction
    // dropped.
    EXPECT_EQ(CTimeSpan(kInt64Max).TotalMilliseconds(), 922337203685477.0);
    EXPECT_EQ(CTimeSpan(kInt64Min).TotalMilliseconds(), -922337203685477.0);
    // This is the double nearest to kInt64Max / 10 (922337203685477580), since doubles of this
    // size are 128 apart.
    EXPECT_EQ(CTimeSpan(kInt64Max).TotalMicroseconds(), 922337203685477632.0);
    EXPECT_DOUBLE_EQ(CTimeSpan(12345).TotalMilliseconds(), 1.2345);
    EXPECT_DOUBLE_EQ(CTimeSpan(25 * CTimeSpan::TicksPerSecond).TotalSeconds(), 25.0);
}

TEST(TimeSpan, IntervalRoundsToMillisecondsAndRefusesNaNAndOverflow)
{
    const struct
    {
        // Value times scale is a count of milliseconds, rounded to a whole one: 1.5 x 1000 is 1500
        // ms, or 15000000 ticks.
        double value;
        int scale;
        // 0 marks a refused interval, as for NaN, infinities and 1e15 ms, which is more than the
        // 922337203685477 ms a span holds.
        std::int64_t ticks;
    } cases[] = {
        {1.5, 1000, 15000000},
        {0.4, 1, 0},
        {0.5, 1, 10000}, // halves go away from zero
        {-0.5, 1, -10000},
        {-2.25, 60000, -135000 * CTimeSpan::TicksPerMillisecond},
        {std::nan(""), 1, 0},
        {std::numeric_limits<double>::infinity(), 1, 0},
        {-std::numeric_limits<double>::infinity(), 1, 0},
        {1e15, 1, 0},
        {922337203685476.0, 1, 922337203685476 * CTimeSpan::TicksPerMillisecond},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CTimeSpan::Interval(c.value, c.scale).Ticks(), c.ticks) << c.value << " x " << c.scale;
}

TEST(TimeSpan, ArithmeticRefusesOverflow)
{
    CTimeSpan a(5);
    a += CTimeSpan(7);
    EXPECT_EQ(a.Ticks(), 12);
    a -= CTimeSpan(20);
    EXPECT_EQ(a.Ticks(), -8);
    EXPECT_EQ((-a).Ticks(), 8);
    // A sum or difference past either limit gives zero.
    EXPECT_TRUE((CTimeSpan(kInt64Max) + CTimeSpan(1)).IsZero());
    EXPECT_TRUE((CTimeSpan(kInt64Min) - CTimeSpan(1)).IsZero());
    // kInt64Min has no positive counterpart in int64, so negating it gives zero too.
    EXPECT_TRUE((-CTimeSpan(kInt64Min)).IsZero());
    EXPECT_LT(CTimeSpan(-1), CTimeSpan::Zero);
    EXPECT_EQ(CTimeSpan(3), CTimeSpan(3));
}
