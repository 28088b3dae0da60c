/*
 * Tests each text form against fixed examples and then round trips over generated instants: RFC
 * 1123, ISO 8601 with and without offsets, the 12-hour, compact date and clock forms, clock
 * patterns and the locale pictures. The generator uses a fixed seed, so a failing instant appears
 * again on every run.
 */
#include "common/DatePicture.h"
#include "common/DateTime.h"
#include "common/DateTimeOffset.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using Kind = CDateTime::Kind;

// Instants spread over the whole calendar, to the millisecond.
class InstantSource
{
public:
    CDateTime Next()
    {
        // Picks a whole millisecond from zero to the last millisecond within MaxTicks, marked UTC.
        const std::uint64_t ms = m_random() % (CDateTime::MaxTicks / CTimeSpan::TicksPerMillisecond + 1);
        return CDateTime(ms * CTimeSpan::TicksPerMillisecond, Kind::Utc);
    }
    // Whole minutes from -840 to 840, the full valid offset range.
    std::int64_t NextOffsetMinutes() { return std::int64_t(m_random() % (2 * 14 * 60 + 1)) - 14 * 60; }

private:
    std::mt19937_64 m_random{1123};
};

CDateTime WholeSecond(CDateTime t)
{
    // Drops the sub-second ticks and the kind, which is what the whole-second forms give back.
    return CDateTime(t.Ticks() - t.Ticks() % CTimeSpan::TicksPerSecond, Kind::Unspecified);
}

// The number of generated instants in each round-trip test.
constexpr int kGenerated = 5000;
} // namespace

TEST(DateTimeText, Rfc1123FormAndParse)
{
    const CDateTime t(1994, 11, 6, 8, 49, 37, 0);
    EXPECT_EQ(t.ToRfc1123String(), L"Sun, 06 Nov 1994 08:49:37 GMT");
    // The kind does not change the RFC 1123 text.
    EXPECT_EQ(CDateTime(t.Ticks(), Kind::Utc).ToRfc1123String(), L"Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(CDateTime::ParseRfc1123(L"Sun, 06 Nov 1994 08:49:37 GMT").Value(), t.Value()); // unspecified
    // Year 1 is padded to four digits; the first day is a Monday.
    EXPECT_EQ(CDateTime(1, 1, 1).ToRfc1123String(), L"Mon, 01 Jan 0001 00:00:00 GMT");
    EXPECT_EQ(CDateTime::MaxValue.ToRfc1123String(), L"Fri, 31 Dec 9999 23:59:59 GMT");

    // An expected CDateTime() marks a text the parser refuses.
    const struct
    {
        const wchar_t* text;
        CDateTime expected;
    } cases[] = {
        {L"Sun, 06 Nov 1994 08:49:37 UTC", t}, // the zone text is not read
        {L"Mon, 06 Nov 1994 08:49:37 GMT", t}, // nor the day name checked
        {L"Thu, 29 Feb 2024 23:59:59 GMT", CDateTime(2024, 2, 29, 23, 59, 59, 0)},
        {L"Sat, 31 Dec 2016 23:59:60 GMT", CDateTime(2017, 1, 1)}, // RFC 7231 leap second
        {L"sun, 06 Nov 1994 08:49:37 GMT", CDateTime()},
        {L"Sun, 06 nov 1994 08:49:37 GMT", CDateTime()},
        {L"Sun, 06 Nov 1994 08:49:37 GMT ", CDateTime()}, // 30 characters
        {L"Sun, 6 Nov 1994 08:49:37 GMT", CDateTime()},
        {L"Sun, 31 Feb 1994 08:49:37 GMT", CDateTime()}, // impossible date refused
        {L"Thu, 29 Feb 2023 08:49:37 GMT", CDateTime()},
        {L"Sun, 00 Nov 1994 08:49:37 GMT", CDateTime()},
        {L"Sun, 06 Nov 0000 08:49:37 GMT", CDateTime()},
        {L"Sun, 06 Nov 1994 24:00:00 GMT", CDateTime()},
        {L"Sun, 06 Nov 1994 08:60:37 GMT", CDateTime()},
        {L"Sun, 06 Nov 1994 08:49:61 GMT", CDateTime()},
        {L"Sun,  6 Nov 1994 08:49:37 GMT", t}, // a blank before a digit is skipped
        {L"Sun,  7 Nov 1994  8:49:37 GMT", CDateTime(1994, 11, 7, 8, 49, 37, 0)},
        {L"Sun, 7a Nov 1994 08:49:37 GMT", CDateTime()}, // but nothing after it
        {L"Sun, 06 Nov 1994 8:49:37  GMT", CDateTime()}, // slipped: would read 08:09:07
        {L"Sun, 06 Nov 1994 08:49: 7 GMT", CDateTime(1994, 11, 6, 8, 49, 7, 0)},
        {L"Sun, 06 Nov 1994 08:-9:37 GMT", CDateTime()},
        {L"Sun,    Nov 1994 08:49:37 GMT", CDateTime()}, // blanks only
        {L"Sun, 06 Nov +994 08:49:37 GMT", CDateTime()},
        {L"Sun, 06 Nov 1994 08:4x:37 GMT", CDateTime()},
        {L"", CDateTime()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDateTime::ParseRfc1123(c.text).Value(), c.expected.Value()) << c.text;
}

TEST(DateTimeText, Rfc1123RoundTripsOverGeneratedInstants)
{
    InstantSource source;
    for (int i = 0; i < kGenerated; ++i)
    {
        // Whole seconds, since the RFC 1123 form has no fraction.
        const CDateTime t = WholeSecond(source.Next());
        const std::wstring text = t.ToRfc1123String();
        // Padding the year to four digits keeps the length at 29 for every year from 1 to 9999.
        ASSERT_EQ(text.size(), 29u) << text;
        ASSERT_EQ(CDateTime::ParseRfc1123(text).Value(), t.Value()) << text;
    }
}

TEST(DateTimeText, IsoFormWritesMillisecondsOnlyWhenNotZero)
{
    const CTimeSpan plus2 = CTimeSpan::FromMinutes(120);
    // Covers a dropped and a written fraction, a blank separator with Z, a negative offset under
    // an hour, the 14-hour edge and an offset of 100 hours, which widens the hour field.
    const struct
    {
        CDateTime t;
        CTimeSpan offset;
        wchar_t separator;
        const wchar_t* text;
    } cases[] = {
        {CDateTime(2026, 1, 2, 12, 0, 0, 0), plus2, L'T', L"2026-01-02T12:00:00+02:00"},
        {CDateTime(2026, 1, 2, 12, 0, 0, 7), plus2, L'T', L"2026-01-02T12:00:00.007+02:00"},
        {CDateTime(2026, 1, 2, 12, 0, 0, 250), CTimeSpan::Zero, L' ', L"2026-01-02 12:00:00.250Z"},
        {CDateTime(2026, 1, 2, 12, 0, 0, 0), CTimeSpan::FromMinutes(-30), L'T', L"2026-01-02T12:00:00-00:30"},
        {CDateTime(2026, 1, 2, 12, 0, 0, 0), CTimeSpan::FromMinutes(-(14 * 60)), L'T', L"2026-01-02T12:00:00-14:00"},
        {CDateTime(2026, 1, 2, 12, 0, 0, 0), CTimeSpan::FromMinutes(330), L'T', L"2026-01-02T12:00:00+05:30"},
        {CDateTime(7, 1, 2, 3, 4, 5, 0), CTimeSpan::FromMinutes(100 * 60), L'T', L"0007-01-02T03:04:05+100:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.t.ToIso8601String(c.offset, c.separator), c.text);

    // 16:19:53.250 at +01:00 is 15:19:53.250 UTC.
    const CDateTimeOffset value(CDateTime(2026, 12, 11, 16, 19, 53, 250), CTimeSpan::FromMinutes(60));
    EXPECT_EQ(value.ToIso8601String(), L"2026-12-11T16:19:53.250+01:00");
    EXPECT_EQ(value.ToOffset(CTimeSpan::Zero).ToIso8601String(), L"2026-12-11T15:19:53.250Z");
    // A UTC value writes Z without asking the zone.
    EXPECT_EQ(CDateTime(2026, 12, 11, 15, 19, 53, 0, Kind::Utc).ToIso8601String(), L"2026-12-11T15:19:53Z");
}

TEST(DateTimeText, IsoParse)
{
    const CTimeSpan zero;
    // Refused texts expect the minimum clock and a zero offset, the pair the parser returns on
    // failure.
    const struct
    {
        const wchar_t* text;
        CDateTime clock;
        CTimeSpan offset;
    } cases[] = {
        {L"2020-01-01T10:00:00Z", CDateTime(2020, 1, 1, 10, 0, 0, 0), zero},
        {L"2020-01-01 10:00:00Z", CDateTime(2020, 1, 1, 10, 0, 0, 0), zero},
        {L"2020-01-01T10:00:00+01:30", CDateTime(2020, 1, 1, 10, 0, 0, 0), CTimeSpan::FromMinutes(90)},
        {L"2020-01-01T10:00:00-00:30", CDateTime(2020, 1, 1, 10, 0, 0, 0), CTimeSpan::FromMinutes(-30)},
        {L"2020-01-01T10:00:00.5Z", CDateTime(2020, 1, 1, 10, 0, 0, 500), zero},
        {L"2020-01-01T10:00:00.25Z", CDateTime(2020, 1, 1, 10, 0, 0, 250), zero},
        {L"2020-01-01T10:00:00.251Z", CDateTime(2020, 1, 1, 10, 0, 0, 251), zero},
        {L"2020-01-01T10:00:00.253Z", CDateTime(2020, 1, 1, 10, 0, 0, 253), zero},
        {L"2020-01-01T10:00:00.502Z", CDateTime(2020, 1, 1, 10, 0, 0, 502), zero},
        {L"2020-01-01T10:00:00.9999999+00:00", CDateTime(2020, 1, 1, 10, 0, 0, 999), zero},
        {L"2020-01-01T10:00:00", CDateTime(), zero}, // no zone
        {L"2020-01-01T10:00:00+1:30", CDateTime(), zero},
        {L"2020-01-01T10:00:00+01:3", CDateTime(), zero},
        {L"2020-01-01T10:00:00+01:300", CDateTime(), zero},
        {L"2020-01-01T10:00:00+0a:00", CDateTime(), zero},
        {L"2020-01-01T10:00:00.Z", CDateTime(), zero},
        {L"2020-01-01T10:00:00.2x5Z", CDateTime(), zero},
        {L"2020-01-01T10:00:00 Z", CDateTime(), zero},
        {L"2020-02-30T10:00:00Z", CDateTime(), zero}, // impossible date refused
        {L"2020-01-01T24:00:00Z", CDateTime(), zero},
        {L"2020-01-01T10:60:00Z", CDateTime(), zero},
        {L"2020-1-01T10:00:00Z", CDateTime(), zero},
        {L" 2020-01-01T10:00:00Z", CDateTime(), zero},
        {L"2020/01/01T10:00:00Z", CDateTime(), zero},
        {L"", CDateTime(), zero},
    };
    // Each text goes through the shared parser that both CDateTime and CDateTimeOffset use.
    for (const auto& c : cases)
    {
        const auto [clock, offset] = ParseIso8601DateTime(c.text);
        EXPECT_EQ(clock.Value(), c.clock.Value()) << c.text;
        EXPECT_EQ(offset, c.offset) << c.text;
    }
    // The clock-only parser reads a fraction when there is no zone.
    EXPECT_EQ(CDateTime::ParseIso8601(L"2020-01-01T10:00:00.5").Millisecond(), 500);
    // It refuses a zone, since only a point may follow the seconds.
    EXPECT_TRUE(CDateTime::ParseIso8601(L"2020-01-01T10:00:00Z").IsMinValue());

    // Only offsets of whole minutes within 14 hours make a CDateTimeOffset.
    EXPECT_EQ(CDateTimeOffset::ParseIso8601(L"2020-01-01T10:00:00+14:00").Offset(), CTimeSpan::FromMinutes(840));
    // 10:00 at +14:00 is 20:00 on the previous day in UTC.
    EXPECT_EQ(CDateTimeOffset::ParseIso8601(L"2020-01-01T10:00:00+14:00").UtcDateTime(),
              CDateTime(2019, 12, 31, 20, 0, 0, 0));
    // Offsets past 14 hours, a clock that leaves the calendar and a missing zone all give the
    // default value.
    for (const wchar_t* text : {L"2020-01-01T10:00:00+14:01", L"2020-01-01T10:00:00-15:00",
                                L"0001-01-01T00:30:00+01:00", L"2020-01-01T10:00:00"})
    {
        const CDateTimeOffset v = CDateTimeOffset::ParseIso8601(text);
        EXPECT_TRUE(v.UtcDateTime().IsMinValue()) << text;
        EXPECT_TRUE(v.Offset().IsZero()) << text;
    }
    // Z gives a UTC-kind value with the milliseconds intact.
    const CDateTime utc = CDateTime::FromIso8601String(L"2020-01-01T10:00:00.125Z");
    EXPECT_EQ(utc.GetKind(), Kind::Utc);
    EXPECT_EQ(utc, CDateTime(2020, 1, 1, 10, 0, 0, 125));
    EXPECT_TRUE(CDateTime::FromIso8601String(L"junk").IsMinValue());
}

TEST(DateTimeText, IsoRoundTripsOverGeneratedInstantsAndOffsets)
{
    InstantSource source;
    for (int i = 0; i < kGenerated; ++i)
    {
        const CDateTime clock = source.Next();
        // Every fifth offset is zero, so the Z path is covered.
        const CTimeSpan offset = CTimeSpan::FromMinutes(i % 5 == 0 ? 0 : source.NextOffsetMinutes());
        const CDateTimeOffset value(clock, offset);
        // A clock near either end can leave the calendar once the offset is taken off; such values
        // cannot round trip.
        if (value.UtcDateTime().IsMinValue())
            continue; // the clock minus the offset fell outside the calendar
        const std::wstring text = value.ToIso8601String();
        const CDateTimeOffset back = CDateTimeOffset::ParseIso8601(text);
        // Instant, offset and text all survive the round trip.
        ASSERT_EQ(back.UtcDateTime().Value(), value.UtcDateTime().Value()) << text;
        ASSERT_EQ(back.Offset(), offset) << text;
        ASSERT_EQ(back.ToIso8601String(), text);
        // The clock part before the zone, parsed alone, gives back the clock with its
        // milliseconds.
        ASSERT_EQ(
            CDateTime::ParseIso8601(clock.ToIso8601String(offset, L'T').substr(0, text.find_first_of(L"Z+-", 19))),
            clock)
            << text;
    }
}

TEST(DateTimeText, FixedWidthFormsRoundTrip)
{
    // Afternoon hours print less 12 with PM; midnight prints 12 AM and noon 12 PM.
    EXPECT_EQ(CDateTime(2026, 12, 11, 16, 19, 53, 0).ToString(), L"2026/12/11 04:19:53 PM");
    EXPECT_EQ(CDateTime(2026, 12, 11, 0, 0, 0, 0).ToString(), L"2026/12/11 12:00:00 AM");
    EXPECT_EQ(CDateTime(2026, 12, 11, 12, 0, 0, 0).ToString(), L"2026/12/11 12:00:00 PM");
    EXPECT_EQ(CDateTime(2026, 12, 11, 16, 19, 53, 7).ToStringWithMilliseconds(), L"2026/12/11 04:19:53:007 PM");
    EXPECT_EQ(CDateTime(2026, 2, 3).ToDateString(), L"20260203");
    EXPECT_EQ(CDateTime(2026, 2, 3, 4, 5, 6, 0).ToTimeString(), L"04:05:06");

    InstantSource source;
    for (int i = 0; i < kGenerated; ++i)
    {
        const CDateTime t = source.Next();
        const CDateTime second = WholeSecond(t);
        // ToString drops milliseconds, so the result is compared with the whole second.
        ASSERT_EQ(CDateTime::Parse(t.ToString()).Value(), second.Value()) << t.ToString();
        // The millisecond form keeps every millisecond, so only the kind is dropped.
        ASSERT_EQ(CDateTime::ParseWithMilliseconds(t.ToStringWithMilliseconds()).Value(),
                  CDateTime(t.Ticks(), Kind::Unspecified).Value())
            << t.ToStringWithMilliseconds();
        // The date form compares with midnight of the same day.
        ASSERT_EQ(CDateTime::ParseDateString(t.ToDateString()).Value(), t.Date().Ticks()) << t.ToDateString();
    }

    // Refused: hour 00 or 13, an unknown or lowercase designator, February 30, a short second
    // field, a trailing blank and hyphens.
    for (const wchar_t* text :
         {L"2026/12/11 00:19:53 PM", L"2026/12/11 13:19:53 PM", L"2026/12/11 04:19:53 XM", L"2026/12/11 04:19:53 pm",
          L"2026/02/30 04:19:53 PM", L"2026/12/11 04:19:5 PM", L"2026/12/11 04:19:53 PM ", L"2026-12-11 04:19:53 PM"})
        EXPECT_TRUE(CDateTime::Parse(text).IsMinValue()) << text;
    EXPECT_TRUE(CDateTime::ParseWithMilliseconds(L"2026/12/11 04:19:53:0x7 PM").IsMinValue());
    // Refused: an impossible date, seven characters, hyphens, year 0, a letter, and a month field
    // with a blank after its digit.
    for (const wchar_t* text : {L"20260230", L"2026023", L"2026-2-3", L"00000101", L"2026 2x3", L"20262 03"})
        EXPECT_TRUE(CDateTime::ParseDateString(text).IsMinValue()) << text;
    // A field may have blanks before its digits, never anything after them.
    EXPECT_EQ(CDateTime::ParseDateString(L"2026 203").Value(), CDateTime(2026, 2, 3).Value());
    // Month and day fields of " 2" and " 3" read as 2 and 3.
    EXPECT_EQ(CDateTime::ParseDateString(L"2026 2 3").Value(), CDateTime(2026, 2, 3).Value());
    // Blanks lead the year field, which reads as year 26.
    EXPECT_EQ(CDateTime::ParseDateString(L"  260203").Value(), CDateTime(26, 2, 3).Value());
    // Day " 1" and hour " 4" with PM give 16:19 on December 1.
    EXPECT_EQ(CDateTime::Parse(L"2026/12/ 1  4:19:53 PM").Value(), CDateTime(2026, 12, 1, 16, 19, 53, 0).Value());

    // Reading the clock before and after allows for a date change during the parse.
    const CDateTime before = CDateTime::UtcNow();
    const CDateTime time = CDateTime::ParseTimeString(L"23:59:58");
    const CDateTime after = CDateTime::UtcNow();
    // 23:59:58 is 86398 seconds into the day.
    EXPECT_EQ(time.Hour() * 3600 + time.Minute() * 60 + time.Second(), 86398);
    EXPECT_TRUE(time.IsSameDate(before) || time.IsSameDate(after));
    // Texts not eight characters long are refused, and "2:59:58 " fails because its hour field
    // ends in a colon.
    for (const wchar_t* text : {L"24:00:00", L"23:60:00", L"23-59-58", L"2:59:58", L"23:59:58 ", L"2:59:58 "})
        EXPECT_TRUE(CDateTime::ParseTimeString(text).IsMinValue()) << text;
    // A blank before a single-digit hour is accepted.
    const CDateTime early = CDateTime::ParseTimeString(L" 2:59:58");
    EXPECT_EQ(early.Hour() * 3600 + early.Minute() * 60 + early.Second(), 2 * 3600 + 59 * 60 + 58);
}

TEST(DateTimeText, ClockPatterns)
{
    // One letter writes unpadded, two or more pad to two digits, a quoted character is a literal,
    // and 12-hour h keeps 0 and 12 as they are.
    const struct
    {
        int h, m, s;
        const wchar_t* pattern;
        const wchar_t* text;
    } cases[] = {
        {0, 5, 9, L"hh:mm:ss tt", L"00:05:09 AM"},
        {7, 30, 0, L"H:mm", L"7:30"},
        {13, 45, 0, L"h'h'mm", L"1h45"},
        {0, 30, 0, L"h", L"0"},
        {12, 30, 0, L"h", L"12"},
        {23, 30, 0, L"h", L"11"},
        {23, 30, 0, L"HHH:mmmm t", L"23:30 P"},
        {9, 3, 4, L"H:m:s", L"9:3:4"},
        {9, 3, 4, L"'a' 'H'x", L"a Hx"},
        {9, 3, 4, L"' 'H", L" 9"},
        {9, 3, 4, L"'H", L"'9"}, // an unclosed quote prints itself
        {9, 3, 4, L"H'", L"9'"},
        {9, 3, 4, L"", L""},
    };
    // Each case formats a time on 2026-01-01 and compares the whole text.
    for (const auto& c : cases)
        EXPECT_EQ(CDateTime(2026, 1, 1, c.h, c.m, c.s, 0).FormatTime(c.pattern), c.text) << c.pattern;
}

TEST(DateTimeText, WindowsPicturesOfTheValue)
{
    // The locale argument is passed, but the expected names are English.
    const CDateTime t(2009, 3, 7, 14, 5, 9, 0); // a Saturday
    EXPECT_EQ(t.FormatDate(L"dddd d MMMM yyyy", LOCALE_USER_DEFAULT), L"Saturday 7 March 2009");
    EXPECT_EQ(t.FormatTimeLocale(L"hh:mm:ss tt", LOCALE_USER_DEFAULT), L"02:05:09 PM");
    EXPECT_EQ(t.ToShortTimeString(), L"02:05 PM");
    EXPECT_EQ(t.FormatDateTime(L"yyyy-MM-dd", L" / ", L"HH:mm", LOCALE_INVARIANT), L"2009-03-07 / 14:05");
    // A pattern one character longer than MaxPictureTextLength gives an empty string.
    EXPECT_EQ(t.FormatDate(std::wstring(MaxPictureTextLength + 1, L'x').c_str(), LOCALE_USER_DEFAULT), L"");
}
