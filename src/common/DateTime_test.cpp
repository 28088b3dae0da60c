/*
 * Checks CDateTime and the English day and month names against fixed cases and against the C
 * library. One test walks every day of the supported range through gmtime_r. The others pin down
 * the edge dates, the kind bits stored beside the ticks, the Unix time and FILETIME conversions,
 * the clock, arithmetic and rounding at the limits of the range, and the name parsers. Results
 * that fall outside the range are expected as the minimum value, usually checked as Value() == 0,
 * which also shows that no kind bits are kept.
 */
#include "common/DateTime.h"

#include <gtest/gtest.h>

#include <ctime>

namespace
{
using Kind = CDateTime::Kind;
// Ticks in one day, used as an unsigned multiplier to turn a day number into the ticks of its
// midnight.
constexpr std::int64_t kDay = CTimeSpan::TicksPerDay;
} // namespace

TEST(DateTime, EveryDayAgreesWithTheCLibraryCalendar)
{
    // glibc's gmtime_r counts the proleptic Gregorian calendar on its own; walk every day of the
    // range through both.
    const std::uint64_t lastDay = CDateTime::MaxTicks / std::uint64_t(kDay);
    for (std::uint64_t day = 0; day <= lastDay; ++day)
    {
        // The 12345 extra ticks put the time a little after midnight. Truncating toward zero
        // therefore stays on the same calendar day on both sides of the Unix epoch: a time of
        // 00:00:00.0012345 before 1970 truncates up to 00:00:00 or 00:00:01, never to the day
        // before.
        const CDateTime t(day * std::uint64_t(kDay) + 12345, Kind::Utc);
        const std::time_t seconds = t.ToUnixTime();
        std::tm tm{};
        ASSERT_NE(gmtime_r(&seconds, &tm), nullptr);
        ASSERT_EQ(t.Year(), tm.tm_year + 1900) << day;
        ASSERT_EQ(t.Month(), tm.tm_mon + 1) << day;
        ASSERT_EQ(t.Day(), tm.tm_mday) << day;
        ASSERT_EQ(t.DayOfYear(), tm.tm_yday + 1) << day;
        ASSERT_EQ(t.DayOfWeek(), tm.tm_wday) << day;
        // Round trip: the calendar date of day N must map back to exactly N days of ticks, the
        // midnight without the 12345-tick offset.
        ASSERT_EQ(CDateTime::DateToTicks(t.Year(), t.Month(), t.Day()), day * std::uint64_t(kDay)) << day;
    }
}

TEST(DateTime, DatesOutsideTheCalendarGiveZeroTicks)
{
    const struct
    {
        // valid says whether the date exists: 2000 is a leap year (a century divisible by 400),
        // 1900 is not, and years must lie from 1 to 9999.
        int y, m, d;
        bool valid;
    } cases[] = {
        {2000, 2, 29, true},  {2024, 2, 29, true},  {1900, 2, 29, false}, {2023, 2, 29, false}, {0, 1, 1, false},
        {-1, 1, 1, false},    {10000, 1, 1, false}, {1, 1, 1, true},      {9999, 12, 31, true}, {2023, 0, 1, false},
        {2023, 13, 1, false}, {2023, 4, 31, false}, {2023, 1, 0, false},
    };
    for (const auto& c : cases)
    {
        const CDateTime t(c.y, c.m, c.d);
        // An impossible date gives the minimum value. So does 0001-01-01, which is a real date
        // that equals the minimum, so the expectation has to allow for both.
        EXPECT_EQ(t.IsMinValue(), !c.valid || (c.y == 1 && c.m == 1 && c.d == 1)) << c.y << "-" << c.m << "-" << c.d;
        if (c.valid)
        {
            EXPECT_EQ(t.Year() * 10000 + t.Month() * 100 + t.Day(), c.y * 10000 + c.m * 100 + c.d);
        }
    }
    // A valid time on an impossible date lands on 0001-01-01.
    EXPECT_EQ(CDateTime(1994, 2, 31, 8, 49, 37, 0).Ticks(), std::uint64_t(CTimeSpan::TimeToTicks(8, 49, 37, 0)));
}

TEST(DateTime, PartsAtTheEdges)
{
    const struct
    {
        std::uint64_t ticks;
        int year, month, day, dayOfYear, dayOfWeek;
    } cases[] = {
        {0, 1, 1, 1, 1, 1}, // 0001-01-01 was a Monday
        {CDateTime::MaxTicks, 9999, 12, 31, 365, 5},
        {CDateTime::DateToTicks(400, 12, 31), 400, 12, 31, 366, 0}, // last day of a 400-year cycle
        {CDateTime::UnixEpochTicks, 1970, 1, 1, 1, 4},
        {CDateTime::FileTimeEpochTicks, 1601, 1, 1, 1, 1},
        {CDateTime::DateToTicks(2038, 1, 19), 2038, 1, 19, 19, 2},
    };
    for (const auto& c : cases)
    {
        // The kind is Local here to show that it plays no part in splitting ticks into calendar
        // parts.
        const CDateTime t(c.ticks, Kind::Local);
        EXPECT_EQ(t.Year(), c.year) << c.ticks;
        EXPECT_EQ(t.Month(), c.month) << c.ticks;
        EXPECT_EQ(t.Day(), c.day) << c.ticks;
        EXPECT_EQ(t.DayOfYear(), c.dayOfYear) << c.ticks;
        EXPECT_EQ(t.DayOfWeek(), c.dayOfWeek) << c.ticks;
    }
    const CDateTime max = CDateTime::MaxValue;
    EXPECT_EQ(max.Hour(), 23);
    EXPECT_EQ(max.Minute(), 59);
    EXPECT_EQ(max.Second(), 59);
    EXPECT_EQ(max.Millisecond(), 999);

    // In the day-of-week numbering used here, 0 is Sunday, as the edge cases show (0001-01-01 is
    // 1, a Monday; 1970-01-01 is 4, a Thursday). So wDayOfWeek 5 means Friday.
    SYSTEMTIME st{};
    CDateTime(2026, 12, 11, 16, 19, 53, 250).ToSystemTime(st);
    EXPECT_EQ(st.wYear, 2026);
    EXPECT_EQ(st.wMonth, 12);
    EXPECT_EQ(st.wDayOfWeek, 5);
    EXPECT_EQ(st.wDay, 11);
    EXPECT_EQ(st.wHour, 16);
    EXPECT_EQ(st.wMinute, 19);
    EXPECT_EQ(st.wSecond, 53);
    EXPECT_EQ(st.wMilliseconds, 250);
    EXPECT_EQ(CDateTime::FromSystemTime(st), CDateTime(2026, 12, 11, 16, 19, 53, 250));
}

TEST(DateTime, KindBitsAreKeptApartFromTheTicks)
{
    // FILETIME zero is the FILETIME epoch, 1601-01-01, so Ticks() equals FileTimeEpochTicks.
    const CDateTime utc(FILETIME{0, 0}, Kind::Utc);
    EXPECT_EQ(utc.Ticks(), CDateTime::FileTimeEpochTicks);
    // Value() is the raw word: the ticks with the Utc kind bits set above them, which KindBits()
    // returns on their own.
    EXPECT_EQ(utc.Value(), 0x4701CE1722770000ULL);
    EXPECT_EQ(utc.GetKind(), Kind::Utc);
    EXPECT_EQ(utc.KindBits(), 0x4000000000000000ULL);

    const CDateTime local(utc.Ticks(), Kind::Local);
    EXPECT_EQ(local, utc); // comparisons ignore the kind
    EXPECT_EQ(local.GetKind(), Kind::Local);
    // With both top bits set, the kind reads as Unspecified, and Ticks() strips those bits,
    // leaving 5.
    EXPECT_EQ(CDateTime(0xC000000000000005ULL).GetKind(), Kind::Unspecified);
    EXPECT_EQ(CDateTime(0xC000000000000005ULL).Ticks(), 5u);
    EXPECT_EQ(local.SpecifyUtc().GetKind(), Kind::Utc);
    EXPECT_EQ(local.SpecifyUtc().Ticks(), local.Ticks());
    // Ticks past MaxTicks are refused entirely: the whole word is 0, so the Utc kind is not kept
    // either.
    EXPECT_EQ(CDateTime(CDateTime::MaxTicks + 1, Kind::Utc).Value(), 0u);

    const CDateTime t(2024, 2, 29, 13, 14, 15, 16, Kind::Local);
    EXPECT_EQ(t.Date(), CDateTime(2024, 2, 29));
    EXPECT_EQ(t.Date().GetKind(), Kind::Local);
    EXPECT_EQ(t.TimeOfDay().Ticks(), CTimeSpan::TimeToTicks(13, 14, 15, 16));
    // The hash ignores the kind, which matches equality ignoring it.
    EXPECT_EQ(t.GetHashCode(), CDateTime(t.Ticks(), Kind::Utc).GetHashCode());
    EXPECT_TRUE(t.IsSameDate(CDateTime(2024, 2, 29, 23, 0, 0, 0)));
    EXPECT_TRUE(t.IsEarlierDate(CDateTime(2024, 3, 1)));
    // IsEarlierDate compares dates only and is strict, so the same day is not earlier.
    EXPECT_FALSE(t.IsEarlierDate(CDateTime(2024, 2, 29)));
}

TEST(DateTime, FileTimeAndUnixTimeConversions)
{
    EXPECT_EQ(CDateTime::FromUnixTime(0).Ticks(), CDateTime::UnixEpochTicks);
    // FromUnixTime leaves the kind Unspecified, unlike FromFileTimeUtc.
    EXPECT_EQ(CDateTime::FromUnixTime(0).GetKind(), Kind::Unspecified);
    // 2038-01-19 03:14:08 is one second past what a signed 32-bit count holds.
    const CDateTime after2038 = CDateTime::FromUnixTime(2147483648LL);
    EXPECT_EQ(after2038, CDateTime(2038, 1, 19, 3, 14, 8, 0));
    EXPECT_EQ(after2038.ToUnixTime(), 2147483648LL);
    // 253402300799 is the last whole second of 9999-12-31. One second more, and one second before
    // -62135596800 (0001-01-01), both fall outside the range and give the minimum value.
    EXPECT_EQ(CDateTime::FromUnixTime(253402300799LL), CDateTime(9999, 12, 31, 23, 59, 59, 0));
    EXPECT_TRUE(CDateTime::FromUnixTime(253402300800LL).IsMinValue());
    EXPECT_EQ(CDateTime::FromUnixTime(-62135596800LL).Ticks(), 0u);
    EXPECT_TRUE(CDateTime::FromUnixTime(-62135596801LL).IsMinValue());
    // Truncation toward zero on both sides of the epoch.
    EXPECT_EQ(CDateTime(1969, 12, 31, 23, 59, 59, 500).ToUnixTime(), 0);
    EXPECT_EQ(CDateTime(1969, 12, 31, 23, 59, 58, 500).ToUnixTime(), -1);
    EXPECT_EQ(CDateTime(1970, 1, 1, 0, 0, 1, 999).ToUnixTime(), 1);

    EXPECT_EQ(CDateTime::FromFileTime(0).Ticks(), CDateTime::FileTimeEpochTicks);
    EXPECT_EQ(CDateTime::FromFileTimeUtc(123).GetKind(), Kind::Utc);
    EXPECT_EQ(CDateTime::FromFileTime(123).ToFileTime(), 123u);
    EXPECT_EQ(CDateTime(1600, 12, 31).ToFileTime(), 0u); // before FILETIME's epoch
    // The largest FILETIME count that still lands inside the range: its ticks plus the epoch
    // offset equal MaxTicks exactly.
    const std::uint64_t lastFileTime = CDateTime::MaxTicks - CDateTime::FileTimeEpochTicks;
    EXPECT_EQ(CDateTime::FromFileTime(lastFileTime), CDateTime::MaxValue);
    EXPECT_TRUE(CDateTime::FromFileTime(lastFileTime + 1).IsMinValue());
    // An all-ones count must be refused without the epoch addition wrapping around into a small,
    // seemingly valid value.
    EXPECT_TRUE(CDateTime::FromFileTime(~0ULL).IsMinValue());
}

TEST(DateTime, UtcNowIsTheSystemClockToTheMillisecond)
{
    // time() reads the coarse clock, which can lag the precise one by a tick across a second
    // boundary; compare against the same clock UtcNow reads.
    const auto realSeconds = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return std::int64_t(ts.tv_sec);
    };
    const std::int64_t before = realSeconds();
    const CDateTime now = CDateTime::UtcNow();
    const std::int64_t after = realSeconds();
    EXPECT_EQ(now.GetKind(), Kind::Utc);
    EXPECT_GE(now.ToUnixTime(), before);
    EXPECT_LE(now.ToUnixTime(), after);
    // UtcNow keeps whole milliseconds only, so the ticks are a multiple of TicksPerMillisecond.
    EXPECT_EQ(now.Ticks() % std::uint64_t(CTimeSpan::TicksPerMillisecond), 0u);
}

TEST(DateTime, ArithmeticStaysInsideTheCalendar)
{
    // 2024 is a leap year, so two hours past 2024-02-28 23:00 land on 02-29. Going back 366 days
    // crosses that leap day and reaches 2023-02-28. The += operator keeps the Utc kind.
    CDateTime t(2024, 2, 28, 23, 0, 0, 0, Kind::Utc);
    t += CTimeSpan(0, 2, 0, 0, 0, 0);
    EXPECT_EQ(t, CDateTime(2024, 2, 29, 1, 0, 0, 0));
    EXPECT_EQ(t.GetKind(), Kind::Utc);
    t -= CTimeSpan(366, 0, 0, 0, 0, 0);
    EXPECT_EQ(t, CDateTime(2023, 2, 28, 1, 0, 0, 0));
    // Subtracting a later date from an earlier one gives a negative span: 2023 has 365 days.
    EXPECT_EQ((CDateTime(2023, 1, 1) - CDateTime(2024, 1, 1)).Ticks(), -365 * kDay);

    // Out of range is refused with the minimum value instead of spilling into the kind bits.
    const struct
    {
        CDateTime start;
        CTimeSpan span;
    } refused[] = {
        {CDateTime(CDateTime::MaxTicks, Kind::Utc), CTimeSpan(1)},
        {CDateTime(0, Kind::Local), CTimeSpan(-1)},
        {CDateTime(5, Kind::Utc), CTimeSpan(INT64_MIN)},
        {CDateTime(CDateTime::MaxTicks, Kind::Utc), CTimeSpan(INT64_MAX)},
    };
    for (const auto& c : refused)
        EXPECT_EQ((c.start + c.span).Value(), 0u);
    EXPECT_EQ((CDateTime(5, Kind::Utc) - CTimeSpan(INT64_MIN)).Value(), 0u);
    // This subtraction is not refused: it lands exactly on tick 0, the lowest allowed value.
    EXPECT_EQ((CDateTime::MaxValue - CTimeSpan(static_cast<std::int64_t>(CDateTime::MaxTicks))).Value(), 0u);
}

TEST(DateTime, RoundGoesHalvesUp)
{
    // 10:29:30.500 rounds down to the hour (29.5 minutes is under half), up to 10:30 for the
    // minute, and the 500 ms half goes up to second 31.
    const CDateTime t(2024, 3, 10, 10, 29, 30, 500, Kind::Utc);
    EXPECT_EQ(t.Round(CDateTime::RoundHour), CDateTime(2024, 3, 10, 10, 0, 0, 0));
    EXPECT_EQ(t.Round(CDateTime::RoundMinute), CDateTime(2024, 3, 10, 10, 30, 0, 0));
    EXPECT_EQ(t.Round(CDateTime::RoundSecond), CDateTime(2024, 3, 10, 10, 29, 31, 0));
    EXPECT_EQ(t.Round(CDateTime::RoundMillisecond), t);
    EXPECT_EQ(t.Round(CDateTime::RoundHour).GetKind(), Kind::Utc);
    // 5000 ticks is half a millisecond, so it rounds up to 10000. The resulting Value() carries no
    // kind bits.
    EXPECT_EQ(CDateTime(0xC000000000000000ULL | 5000).Round(CDateTime::RoundMillisecond).Value(), 10000u);
    // A unit outside the named Round constants gives 0 instead of a value.
    EXPECT_EQ(CDateTime(12345, Kind::Utc).Round(4).Value(), 0u);
    EXPECT_EQ(CDateTime(12345, Kind::Utc).Round(-1).Value(), 0u);
    // Rounding MaxValue up to the next hour passes the range and gives the minimum value.
    EXPECT_TRUE(CDateTime::MaxValue.Round(CDateTime::RoundHour).IsMinValue());
}

TEST(DateTime, SecondsBetween)
{
    const CDateTime a(2024, 1, 1, 0, 0, 0, 0);
    const CDateTime b(2024, 1, 1, 0, 1, 1, 999);
    // 61.999 seconds truncate to 61. A reversed order, and a MinValue start, give 0 rather than a
    // negative or a huge count.
    EXPECT_EQ(CDateTime::SecondsBetween(a, b), 61);
    EXPECT_EQ(CDateTime::SecondsBetween(b, a), 0);
    EXPECT_EQ(CDateTime::SecondsBetween(CDateTime::MinValue, b), 0);
    EXPECT_EQ(CDateTime::SecondsBetween(a, a), 0);
}

TEST(DateTime, EnglishNames)
{
    const wchar_t* days[] = {L"Sunday", L"Monday", L"Tuesday", L"Wednesday", L"Thursday", L"Friday", L"Saturday"};
    for (int i = 0; i < 7; ++i)
    {
        int n = -1;
        // Names are exact English with a capital first letter. Lowercase forms, abbreviations and
        // longer words are rejected further down.
        EXPECT_EQ(DayOfWeekToString(i), days[i]);
        EXPECT_TRUE(ParseDayOfWeek(days[i], n));
        EXPECT_EQ(n, i);
    }
    for (int m = 1; m <= 12; ++m)
    {
        int n = -1;
        EXPECT_TRUE(ParseMonth(MonthToString(m), n));
        EXPECT_EQ(n, m);
    }
    EXPECT_EQ(MonthToString(5), L"May");
    for (int bad : {-1, 7, 100})
        EXPECT_EQ(DayOfWeekToString(bad), L"");
    for (int bad : {0, 13})
        EXPECT_EQ(MonthToString(bad), L"");
    int n = 42;
    for (const wchar_t* text : {L"sunday", L"Sun", L"", L"Mondays"})
        EXPECT_FALSE(ParseDayOfWeek(text, n));
    for (const wchar_t* text : {L"january", L"Jan", L"Sept"})
        EXPECT_FALSE(ParseMonth(text, n));
    // Failed parses leave the output untouched, so it still holds 42.
    EXPECT_EQ(n, 42);
}
