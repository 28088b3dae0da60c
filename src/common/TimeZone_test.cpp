// Local time against real zones of the system's time-zone database.

#include "common/DateTimeOffset.h"
#include "common/TimeZone.h"
#include "common/TimeZoneRules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

namespace
{
using Kind = CDateTime::Kind;

// Sets TZ for the life of the object (the process is single-threaded while tests run).
class ScopedTimeZone
{
public:
    // Saves any TZ already set before overwriting it, so the destructor can put the process back
    // as it was.
    explicit ScopedTimeZone(const char* zone)
    {
        // The value is copied into a string because the pointer from getenv may not survive the
        // setenv that follows.
        if (const char* old = std::getenv("TZ"))
            m_old = old, m_hadOld = true;
        setenv("TZ", zone, 1);
        // tzset makes the C library read the new TZ; the localtime_r calls in the test bodies rely
        // on this, as TimeZone.cpp's comment notes.
        tzset();
    }
    // Restores the old TZ, or removes TZ when there was none, then re-reads it so later tests see
    // the original zone.
    ~ScopedTimeZone()
    {
        if (m_hadOld)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    // Tells an unset TZ apart from one that was set to an empty string.
    bool m_hadOld = false;
};

// A local clock reading with zero seconds and milliseconds, for table rows.
CDateTime Local(int y, int mo, int d, int h, int mi)
{
    return CDateTime(y, mo, d, h, mi, 0, 0, Kind::Local);
}

CDateTime Utc(int y, int mo, int d, int h, int mi)
{
    return CDateTime(y, mo, d, h, mi, 0, 0, Kind::Utc);
}

// Which ways a pair of local clock time and UTC instant holds.
enum class Way
{
    // Local to UTC and UTC to local each give the other value.
    Both,
    // Only local to UTC holds: the clock time lies in a skipped hour, so the UTC result converts
    // back to a later clock reading.
    ToUtc,
    // Only UTC to local holds: the instant is the second pass of a repeated hour, whose clock time
    // converts back to the first pass.
    ToLocal
};

struct LocalCase
{
    const char* zone;
    CDateTime local;
    CDateTime utc;
    Way way;
    const char* what;
};
} // namespace

// Each row pins one conversion near a real change in a real zone, including half-hour offsets and
// dates after 2038, beyond the 32-bit time_t range.
TEST(TimeZone, ClockTimesAndInstantsConvertWithTheirOwnDaylightState)
{
    // Berlin's skipped hour: 02:30 on 31 March 2024 takes the +1 offset in force before the
    // change, becoming 01:30 UTC, which reads back as 03:30. In the repeated hour, 02:30 on 27
    // October is the first pass at +2 (00:30 UTC). The second pass at 01:30 UTC shows the same
    // clock but cannot come back.
    const LocalCase cases[] = {
        {"UTC", Local(2024, 7, 1, 12, 0), Utc(2024, 7, 1, 12, 0), Way::Both, "no offset"},
        {"Europe/Berlin", Local(2024, 1, 15, 12, 0), Utc(2024, 1, 15, 11, 0), Way::Both, "winter"},
        {"Europe/Berlin", Local(2024, 7, 15, 12, 0), Utc(2024, 7, 15, 10, 0), Way::Both, "summer"},
        {"Europe/Berlin", Local(2024, 3, 31, 1, 59), Utc(2024, 3, 31, 0, 59), Way::Both, "before the skipped hour"},
        {"Europe/Berlin", Local(2024, 3, 31, 2, 30), Utc(2024, 3, 31, 1, 30), Way::ToUtc, "skipped: offset before"},
        {"Europe/Berlin", Local(2024, 3, 31, 3, 0), Utc(2024, 3, 31, 1, 0), Way::Both, "first daylight minute"},
        {"Europe/Berlin", Local(2024, 10, 27, 1, 59), Utc(2024, 10, 26, 23, 59), Way::Both, "before the repeat"},
        {"Europe/Berlin", Local(2024, 10, 27, 2, 30), Utc(2024, 10, 27, 0, 30), Way::Both, "repeated: first"},
        {"Europe/Berlin", Local(2024, 10, 27, 2, 30), Utc(2024, 10, 27, 1, 30), Way::ToLocal, "repeated: second"},
        {"Europe/Berlin", Local(2024, 10, 27, 3, 0), Utc(2024, 10, 27, 2, 0), Way::Both, "after the repeat"},
        {"Europe/Berlin", Local(2040, 7, 1, 12, 0), Utc(2040, 7, 1, 10, 0), Way::Both, "after 2038"},
        {"Europe/Berlin", Local(2040, 12, 1, 0, 0), Utc(2040, 11, 30, 23, 0), Way::Both, "after 2038, winter"},
        {"America/New_York", Local(2024, 7, 4, 12, 0), Utc(2024, 7, 4, 16, 0), Way::Both, "summer"},
        {"America/New_York", Local(2024, 12, 25, 12, 0), Utc(2024, 12, 25, 17, 0), Way::Both, "winter"},
        {"America/New_York", Local(2024, 3, 10, 2, 30), Utc(2024, 3, 10, 7, 30), Way::ToUtc, "skipped hour"},
        {"America/New_York", Local(2024, 11, 3, 1, 30), Utc(2024, 11, 3, 5, 30), Way::Both, "repeated: first"},
        {"America/New_York", Local(2024, 11, 3, 1, 30), Utc(2024, 11, 3, 6, 30), Way::ToLocal, "repeated: second"},
        {"America/New_York", Local(2024, 11, 3, 2, 0), Utc(2024, 11, 3, 7, 0), Way::Both, "after the repeat"},
        {"Australia/Lord_Howe", Local(2024, 1, 15, 12, 0), Utc(2024, 1, 15, 1, 0), Way::Both, "summer +11:00"},
        {"Australia/Lord_Howe", Local(2024, 6, 15, 12, 0), Utc(2024, 6, 15, 1, 30), Way::Both, "winter +10:30"},
        {"Australia/Lord_Howe", Local(2024, 4, 7, 1, 45), Utc(2024, 4, 6, 14, 45), Way::Both, "repeated: first"},
        {"Australia/Lord_Howe", Local(2024, 4, 7, 1, 45), Utc(2024, 4, 6, 15, 15), Way::ToLocal, "repeated: second"},
        {"Australia/Lord_Howe", Local(2024, 10, 6, 2, 15), Utc(2024, 10, 5, 15, 45), Way::ToUtc, "skipped half hour"},
        {"Asia/Kolkata", Local(2024, 6, 15, 12, 0), Utc(2024, 6, 15, 6, 30), Way::Both, "+05:30"},
        {"Asia/Kolkata", Local(2024, 1, 1, 0, 0), Utc(2023, 12, 31, 18, 30), Way::Both, "across the year"},
    };
    for (const auto& c : cases)
    {
        // A fresh ScopedTimeZone for each row, so each row sees only its own zone and TZ is
        // restored after the last.
        ScopedTimeZone tz(c.zone);
        if (c.way != Way::ToLocal)
        {
            // Results are compared as ISO text so that a mismatch prints readable times.
            const CDateTime utc = c.local.ToUniversalTime();
            EXPECT_EQ(utc.GetKind(), Kind::Utc);
            EXPECT_EQ(utc.ToIso8601String(), c.utc.ToIso8601String()) << c.zone << ": " << c.what;
            // An unspecified value is a local clock time too.
            EXPECT_EQ(CDateTime(c.local.Ticks(), Kind::Unspecified).ToUniversalTime(), c.utc)
                << c.zone << ": " << c.what;
        }
        if (c.way != Way::ToUtc)
        {
            // UTC to local must give the same clock reading and be marked Local.
            const CDateTime local = c.utc.ToLocalTime();
            EXPECT_EQ(local.GetKind(), Kind::Local);
            EXPECT_EQ(local.ToIso8601String(CTimeSpan::Zero, L' '), c.local.ToIso8601String(CTimeSpan::Zero, L' '))
                << c.zone << ": " << c.what;
        }
        // A UTC value stays as it is, a local one keeps its ticks.
        EXPECT_EQ(c.utc.ToUniversalTime().Value(), c.utc.Value());
        EXPECT_EQ(CDateTime(c.local.Ticks(), Kind::Unspecified).ToLocalTime().Value(), c.local.Value());
    }
}

TEST(TimeZone, LocalAndUniversalTimeRoundTripOverGeneratedInstants)
{
    // A fixed seed, so a failing instant comes back on the next run.
    std::mt19937_64 random(20261212);
    // The range runs to 2100 to cover offsets long after 2038.
    const std::uint64_t from = Utc(1971, 1, 1, 0, 0).Ticks();
    const std::uint64_t to = Utc(2100, 1, 1, 0, 0).Ticks();
    for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata", "UTC"})
    {
        ScopedTimeZone tz(zone);
        for (int i = 0; i < 2000; ++i)
        {
            const CDateTime utc(from + random() % (to - from), Kind::Utc);
            const CDateTime local = utc.ToLocalTime();
            const CDateTime back = local.ToUniversalTime();
            // Only the second pass through a repeated hour reads back as its first pass.
            if (back != utc)
            {
                // The first pass of a repeated hour comes earlier than the second by the size of
                // the change: an hour in most zones, 30 minutes at Lord Howe. So a mismatch must
                // be earlier and must show the same clock reading.
                ASSERT_LT(back, utc) << zone << " " << utc.ToIso8601String();
                ASSERT_EQ(back.ToLocalTime(), local) << zone << " " << utc.ToIso8601String();
            }
            // The offset of an instant agrees with the C library's.
            const std::time_t seconds = utc.ToUnixTime();
            std::tm tm{};
            localtime_r(&seconds, &tm);
            // The expected offset is cut to whole minutes by the division by 60, just as
            // BiasOfOffset cuts it.
            ASSERT_EQ(CTimeZone::GetUtcOffset(utc).Ticks(), tm.tm_gmtoff / 60 * CTimeSpan::TicksPerMinute) << zone;
        }
    }
}

// GetLocal must describe each zone's current local year: bias, names, both absolute change dates,
// and whether daylight time exists.
TEST(TimeZone, SystemZoneDescribesThisYear)
{
    // Week-in-month rules resolved for the current year through GetTransitionDate, so the expected
    // dates follow the year the test runs in.
    SYSTEMTIME lastSundayMarch{};
    lastSundayMarch.wMonth = 3;
    lastSundayMarch.wDay = 5;
    lastSundayMarch.wHour = 2;
    SYSTEMTIME lastSundayOctober = lastSundayMarch;
    lastSundayOctober.wMonth = 10;
    // Berlin returns to standard time at 03:00 on the daylight clock, since ReadZone writes each
    // change on the clock in force before it.
    lastSundayOctober.wHour = 3;
    SYSTEMTIME secondSundayMarch = lastSundayMarch;
    secondSundayMarch.wDay = 2;
    SYSTEMTIME firstSundayNovember = lastSundayMarch;
    firstSundayNovember.wMonth = 11;
    firstSundayNovember.wDay = 1;
    // firstSundayApril and firstSundayOctober copy the week-1 Sunday rule at 02:00 and change only
    // the month.
    SYSTEMTIME firstSundayApril = firstSundayNovember;
    firstSundayApril.wMonth = 4;
    SYSTEMTIME firstSundayOctober = firstSundayNovember;
    firstSundayOctober.wMonth = 10;

    const struct
    {
        const char* zone;
        std::uint32_t id; // 0 none, else standard or daylight as now
        // Bias is the standard offset negated in minutes, for example -330 for +05:30 and -630 for
        // +10:30. daylightBias is the extra daylight shift, -30 where the clock moves half an
        // hour.
        int bias, daylightBias;
        const wchar_t* standardName;
        const wchar_t* daylightName;
        // Empty rules have wMonth 0, so GetTransitionDate gives the all-zero date that a zone
        // without daylight time stores.
        SYSTEMTIME daylightRule, standardRule;
    } cases[] = {
        {"UTC", 0, 0, 0, L"UTC", L"UTC", {}, {}},
        {"Asia/Kolkata", 0, -330, 0, L"IST", L"IST", {}, {}},
        {"Europe/Berlin", 1, -60, -60, L"CET", L"CEST", lastSundayMarch, lastSundayOctober},
        {"America/New_York", 1, 300, -60, L"EST", L"EDT", secondSundayMarch, firstSundayNovember},
        {"Australia/Lord_Howe", 1, -630, -30, L"+1030", L"+11", firstSundayOctober, firstSundayApril},
    };
    for (const auto& c : cases)
    {
        ScopedTimeZone tz(c.zone);
        const CTimeZone zone = CTimeZone::GetLocal();
        const int year = CDateTime::Now().Year(); // the zone describes its own local year
        const TIME_ZONE_INFORMATION& info = zone.GetInformation();
        EXPECT_EQ(info.Bias, c.bias) << c.zone;
        EXPECT_EQ(info.StandardBias, 0) << c.zone;
        EXPECT_EQ(info.DaylightBias, c.daylightBias) << c.zone;
        EXPECT_STREQ(info.StandardName, c.standardName) << c.zone;
        EXPECT_STREQ(info.DaylightName, c.daylightName) << c.zone;
        // SystemTimeEquals compares wDayOfWeek as well, so the stored change dates must carry the
        // Sunday the rules name.
        EXPECT_TRUE(SystemTimeEquals(info.DaylightDate, CTimeZoneRules::GetTransitionDate(year, c.daylightRule)))
            << c.zone;
        EXPECT_TRUE(SystemTimeEquals(info.StandardDate, CTimeZoneRules::GetTransitionDate(year, c.standardRule)))
            << c.zone;
        // Rows with id 0 expect TIME_ZONE_ID_UNKNOWN; the others accept daylight or standard,
        // whichever is in force when the test runs.
        if (c.id == 0)
            EXPECT_EQ(zone.GetIdentifier(), TIME_ZONE_ID_UNKNOWN) << c.zone;
        else
            EXPECT_NE(zone.GetIdentifier(), TIME_ZONE_ID_UNKNOWN) << c.zone;
        // The current bias is the bias of this instant.
        EXPECT_EQ(zone.GetBias(), CTimeZone::GetBias(CDateTime::UtcNow())) << c.zone;
        EXPECT_EQ(zone.GetUtcOffset(), -zone.GetBias());
        // GetClockBias counts whole seconds and GetBias whole minutes; they agree here because
        // these zones' offsets are whole minutes.
        EXPECT_EQ(CTimeZone::GetClockBias(), zone.GetBias());
        // A second reading equals the first under operator==, which leaves out DaylightBias and
        // the identifier.
        EXPECT_EQ(zone, CTimeZone::GetLocal());
    }
}

TEST(TimeZone, ZonesCompareWithoutDaylightBiasAndIdentifier)
{
    TIME_ZONE_INFORMATION a{};
    a.Bias = -60;
    a.DaylightBias = -60;
    TIME_ZONE_INFORMATION b = a;
    b.DaylightBias = 0;
    // The two zones differ only in DaylightBias and identifier, neither of which operator==
    // compares.
    EXPECT_EQ(CTimeZone(a, 1), CTimeZone(b, 2));
    b.StandardDate.wMonth = 10;
    // A different StandardDate does break equality.
    EXPECT_FALSE(CTimeZone(a, 1) == CTimeZone(b, 1));
    // The zone of a failed lookup is UTC by name, with no bias.
    const CTimeZone none;
    // Default construction takes its names from UtcZone and leaves every bias at 0.
    EXPECT_STREQ(none.GetInformation().StandardName, L"Coordinated Universal Time");
    EXPECT_EQ(none.GetBias(), CTimeSpan::Zero);
    EXPECT_FALSE(none.IsDaylight());
    TIME_ZONE_INFORMATION daylight{};
    daylight.Bias = 300;
    daylight.StandardBias = 7;
    daylight.DaylightBias = -60;
    // Daylight: Bias 300 plus DaylightBias -60 gives 240 minutes, and StandardBias 7 is ignored.
    EXPECT_EQ(CTimeZone(daylight, TIME_ZONE_ID_DAYLIGHT).GetBias(), CTimeSpan::FromMinutes(240));
    // TIME_ZONE_ID_UNKNOWN is not daylight, so Bias 300 plus StandardBias 7 gives 307.
    EXPECT_EQ(CTimeZone(daylight, TIME_ZONE_ID_UNKNOWN).GetBias(), CTimeSpan::FromMinutes(307));
}

TEST(TimeZone, ClocksNowAgreeWithTheSystemClock)
{
    for (const char* zone : {"Europe/Berlin", "Asia/Kolkata", "Australia/Lord_Howe", "UTC"})
    {
        ScopedTimeZone tz(zone);
        // The UtcNow readings before and after bracket both local readings, so each must land
        // between them once taken to UTC.
        const CDateTime before = CDateTime::UtcNow();
        const CDateTime now = CDateTime::Now();
        const CDateTimeOffset stamp = CDateTimeOffset::Now();
        const CDateTime after = CDateTime::UtcNow();
        EXPECT_EQ(now.GetKind(), Kind::Local);
        const CDateTime nowUtc = now.ToUniversalTime();
        EXPECT_GE(nowUtc, before) << zone;
        EXPECT_LE(nowUtc, after) << zone;
        EXPECT_GE(stamp.UtcDateTime(), before) << zone;
        EXPECT_LE(stamp.UtcDateTime(), after) << zone;
        EXPECT_EQ(stamp.UtcDateTime().GetKind(), Kind::Utc);
        // The offset stored in a CDateTimeOffset must be the zone's offset for that very instant.
        EXPECT_EQ(stamp.Offset(), CTimeZone::GetUtcOffset(stamp.UtcDateTime())) << zone;
        EXPECT_GE(CDateTime(before.Ticks(), Kind::Utc).SecondsSince(), 0);
        // In zones east of UTC this holds only if the local ticks are taken to UTC before the
        // elapsed time is counted.
        EXPECT_GE(CDateTime(now.Ticks() - 20 * CTimeSpan::TicksPerSecond, Kind::Local).SecondsSince(), 20);
        EXPECT_EQ(CDateTime::MinValue.SecondsSince(), 0);
    }
}

// Local and unspecified values print the offset of their own date in ISO 8601. A zero offset
// prints Z. Reading the text back lands on the same instant.
TEST(TimeZone, OffsetsOfLocalValuesAndIsoTexts)
{
    const struct
    {
        const char* zone;
        CDateTime local;
        // The Berlin rows take +01:00 or +02:00 from each date's own season, and St_Johns prints a
        // negative half-hour offset as -03:30.
        const wchar_t* iso;
    } cases[] = {
        {"Europe/Berlin", CDateTime(2026, 12, 11, 16, 19, 53, 250, Kind::Local), L"2026-12-11T16:19:53.250+01:00"},
        {"Europe/Berlin", CDateTime(2026, 7, 11, 16, 19, 53, 0, Kind::Local), L"2026-07-11T16:19:53+02:00"},
        {"America/New_York", CDateTime(2026, 1, 2, 3, 4, 5, 6, Kind::Local), L"2026-01-02T03:04:05.006-05:00"},
        {"America/St_Johns", CDateTime(2026, 1, 2, 3, 4, 5, 0, Kind::Local), L"2026-01-02T03:04:05-03:30"},
        {"Asia/Kolkata", CDateTime(2026, 1, 2, 3, 4, 5, 0, Kind::Unspecified), L"2026-01-02T03:04:05+05:30"},
        {"Australia/Lord_Howe", CDateTime(2026, 6, 1, 0, 0, 0, 0, Kind::Local), L"2026-06-01T00:00:00+10:30"},
        {"UTC", CDateTime(2026, 6, 1, 0, 0, 0, 0, Kind::Local), L"2026-06-01T00:00:00Z"},
        {"Asia/Kolkata", CDateTime(2026, 6, 1, 0, 0, 0, 0, Kind::Utc), L"2026-06-01T00:00:00Z"},
    };
    for (const auto& c : cases)
    {
        ScopedTimeZone tz(c.zone);
        EXPECT_EQ(c.local.ToIso8601String(L'T'), c.iso) << c.zone;
        // A CDateTimeOffset built from the value must print the same text and agree with the
        // CDateTime conversions.
        const CDateTimeOffset value(c.local);
        EXPECT_EQ(value.ToIso8601String(), c.iso) << c.zone;
        EXPECT_EQ(value.UtcDateTime(), c.local.ToUniversalTime()) << c.zone;
        EXPECT_EQ(value.LocalDateTime(), c.local.ToLocalTime()) << c.zone;
        // Read back: "Z" gives the clock in UTC, any other offset the instant as a local value.
        const CDateTime read = CDateTime::FromIso8601String(c.iso);
        // In the UTC zone a Local value prints Z and so reads back as Utc.
        EXPECT_EQ(read.GetKind(), value.Offset().IsZero() ? Kind::Utc : Kind::Local) << c.zone;
        EXPECT_EQ(read.ToUniversalTime(), value.UtcDateTime()) << c.zone;
    }
}
