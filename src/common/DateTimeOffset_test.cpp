/*
 * Tests the offset rules, the step from clock reading to UTC instant and back, and arithmetic,
 * comparison and rounding; every refused case is checked to give the minimum instant with a zero
 * offset.
 */
#include "common/DateTimeOffset.h"

#include <gtest/gtest.h>

namespace
{
using Kind = CDateTime::Kind;
constexpr std::int64_t kMinute = CTimeSpan::TicksPerMinute;
} // namespace

TEST(DateTimeOffset, OffsetsAreWholeMinutesWithin14Hours)
{
    // 840 minutes is the 14-hour edge; 30 seconds and one tick past an hour are not whole minutes.
    const struct
    {
        std::int64_t ticks;
        bool valid;
    } cases[] = {
        {0, true},
        {330 * kMinute, true},
        {-330 * kMinute, true},
        {840 * kMinute, true},
        {-840 * kMinute, true},
        {841 * kMinute, false},
        {-841 * kMinute, false},
        {30 * CTimeSpan::TicksPerSecond, false},
        {60 * kMinute + 1, false},
        {INT64_MIN, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(CDateTimeOffset::IsValidOffset(CTimeSpan(c.ticks)), c.valid) << c.ticks;
        const CDateTimeOffset value(CDateTime(2024, 6, 1, 12, 0, 0, 0), CTimeSpan(c.ticks));
        EXPECT_EQ(value.UtcDateTime().IsMinValue(), !c.valid) << c.ticks;
        EXPECT_EQ(value.Offset().Ticks(), c.valid ? c.ticks : 0) << c.ticks;
    }
}

TEST(DateTimeOffset, InstantIsTheClockMinusTheOffset)
{
    // 12:00 at +90 minutes is 10:30 UTC; the Local kind of the clock is ignored.
    const CDateTimeOffset value(CDateTime(2024, 6, 1, 12, 0, 0, 0, Kind::Local), 90);
    EXPECT_EQ(value.UtcDateTime(), CDateTime(2024, 6, 1, 10, 30, 0, 0));
    EXPECT_EQ(value.UtcDateTime().GetKind(), Kind::Utc);
    EXPECT_EQ(value.ClockTime().Value(), CDateTime(2024, 6, 1, 12, 0, 0, 0).Value());
    EXPECT_EQ(value.UtcTicks(), value.UtcDateTime().Ticks());
    EXPECT_EQ(CDateTimeOffset(2024, 6, 1, 12, 0, 0, 0, CTimeSpan::FromMinutes(90)), value);

    // The same instant seen with another offset compares equal.
    const CDateTimeOffset elsewhere = value.ToOffset(CTimeSpan::FromMinutes(-300));
    EXPECT_EQ(elsewhere, value);
    EXPECT_EQ(elsewhere.ClockTime(), CDateTime(2024, 6, 1, 5, 30, 0, 0));
    // 900 minutes passes 840, so ToOffset gives the default value.
    EXPECT_TRUE(value.ToOffset(CTimeSpan::FromMinutes(900)).UtcDateTime().IsMinValue());

    // Instants outside the calendar give the default value.
    const struct
    {
        CDateTime clock;
        int minutes;
    } outside[] = {
        {CDateTime(1, 1, 1, 0, 30, 0, 0), 60},
        {CDateTime::MaxValue, -1},
        {CDateTime(0xFFFFFFFFFFFFFFFFULL), 0},
    };
    // The first case falls 30 minutes below tick zero, the second a minute past the maximum, and
    // the all-ones ticks turn negative as a signed number.
    for (const auto& c : outside)
    {
        EXPECT_TRUE(CDateTimeOffset::ToUtc(c.clock, CTimeSpan::FromMinutes(c.minutes)).IsMinValue());
        const CDateTimeOffset v(c.clock, c.minutes);
        EXPECT_TRUE(v.UtcDateTime().IsMinValue());
        EXPECT_TRUE(v.Offset().IsZero());
    }
    // The exact lower edge: 01:00 less an hour is tick zero, which is still inside the calendar.
    EXPECT_EQ(CDateTimeOffset::ToUtc(CDateTime(1, 1, 1, 1, 0, 0, 0), CTimeSpan::FromMinutes(60)).Value(),
              CDateTime(0, Kind::Utc).Value());
    EXPECT_EQ(CDateTimeOffset::ToUtc(CDateTime::MaxValue, CTimeSpan::Zero), CDateTime::MaxValue);
    EXPECT_TRUE(CDateTimeOffset::ToUtc(CDateTime(5), CTimeSpan(INT64_MIN)).IsMinValue());
}

TEST(DateTimeOffset, ArithmeticComparisonAndRounding)
{
    // a is 21:59:59.600 UTC and b is 21:00 UTC, so a - b is 59:59.600.
    CDateTimeOffset a(CDateTime(2024, 6, 1, 23, 59, 59, 600), 120);
    const CDateTimeOffset b(CDateTime(2024, 6, 1, 22, 0, 0, 0), 60);
    EXPECT_LT(b, a);
    EXPECT_EQ(a - b, CTimeSpan(0, 0, 59, 59, 600, 0));
    EXPECT_FALSE(b.IsEarlierDate(a)); // both fall on 2024-06-01 in UTC

    // Rounding works on the UTC instant: 21:59:59.600 goes to 22:00:00, which reads as midnight
    // the next day at +02:00.
    const CDateTimeOffset rounded = a.Round(CDateTime::RoundSecond);
    EXPECT_EQ(rounded.ClockTime(), CDateTime(2024, 6, 2, 0, 0, 0, 0));
    EXPECT_EQ(rounded.Offset(), CTimeSpan::FromMinutes(120));
    // An unknown unit leaves the minimum instant, but the offset is still copied.
    const CDateTimeOffset unknown = a.Round(9);
    EXPECT_TRUE(unknown.UtcDateTime().IsMinValue());
    EXPECT_EQ(unknown.Offset(), CTimeSpan::FromMinutes(120));

    a += CTimeSpan::FromSeconds(1);
    EXPECT_EQ(a.ClockTime(), CDateTime(2024, 6, 2, 0, 0, 0, 600));
    // One day back from 2024-06-02 00:00:00.600.
    a -= CTimeSpan(1, 0, 0, 0, 0, 0);
    EXPECT_EQ(a.ClockTime(), CDateTime(2024, 6, 1, 0, 0, 0, 600));
    EXPECT_EQ(a.UtcDateTime().GetKind(), Kind::Utc);

    const CDateTimeOffset none;
    EXPECT_TRUE(none.UtcDateTime().IsMinValue());
    EXPECT_TRUE(none.Offset().IsZero());
}
