#pragma once
// An instant: 100-ns ticks since 0001-01-01 00:00:00 of the proleptic Gregorian calendar in the
// low 62 bits of one word, its kind (unspecified, UTC, local) in the top two. Comparisons and
// differences ignore the kind. The all-zero word is the minimum value; it is what every failed
// parse, conversion or out-of-range operation returns, and callers test for it with Ticks() == 0.

#include "common/TimeSpan.h"
#include "platform/WinTime.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

class CDateTime
{
public:
    enum class Kind : std::uint8_t
    {
        Unspecified = 0,
        Utc = 1,
        Local = 2
    };

    static constexpr std::uint64_t KindShift = 62;
    static constexpr std::uint64_t TicksMask = (std::uint64_t(1) << KindShift) - 1;
    static constexpr std::uint64_t MaxTicks = 3155378975999999999ULL;          // 9999-12-31 23:59:59.9999999
    static constexpr std::uint64_t FileTimeEpochTicks = 504911232000000000ULL; // 1601-01-01
    static constexpr std::uint64_t UnixEpochTicks = 621355968000000000ULL;     // 1970-01-01

    static const CDateTime MinValue;
    static const CDateTime MaxValue;

    constexpr CDateTime() = default;
    // The word unchanged, kind bits included.
    constexpr explicit CDateTime(std::uint64_t value) : m_value(value) {}
    // The minimum value when ticks lie beyond MaxTicks.
    CDateTime(std::uint64_t ticks, Kind kind);
    // An invalid date contributes 0 ticks, so a valid time on an invalid date lands on
    // 0001-01-01; a result outside the calendar's range gives the minimum value.
    CDateTime(int year, int month, int day, Kind kind = Kind::Unspecified);
    CDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
              Kind kind = Kind::Unspecified);
    CDateTime(const FILETIME& fileTime, Kind kind);

    static CDateTime FromFileTime(std::uint64_t fileTime);
    static CDateTime FromFileTimeUtc(std::uint64_t fileTime);
    static CDateTime FromSystemTime(const SYSTEMTIME& st, Kind kind = Kind::Unspecified);
    // Seconds since 1970-01-01, in 64 bits so that instants from 2038 on are representable.
    static CDateTime FromUnixTime(std::int64_t seconds);
    // The system clock, read to the millisecond, kind UTC.
    static CDateTime UtcNow();
    static std::uint64_t UtcNowFileTime();
    // The local clock: the system clock plus the zone's offset at this instant, kind local.
    static CDateTime Now();

    // A UTC value as it stands; any other value is a local clock time and gets the zone's bias
    // for that time (see CTimeZone::GetBias). Kind UTC.
    CDateTime ToUniversalTime() const;
    // A UTC value gets the zone's offset for that instant; any other value keeps its ticks.
    // Kind local.
    CDateTime ToLocalTime() const;

    // 100-ns ticks since 1601-01-01; 0 for instants before 1601, which FILETIME cannot hold.
    std::uint64_t ToFileTime() const;
    void ToSystemTime(SYSTEMTIME& st) const;
    // Whole seconds since 1970-01-01, truncated toward zero.
    std::int64_t ToUnixTime() const;
    CDateTime SpecifyUtc() const { return CDateTime(Ticks(), Kind::Utc); }

    static bool IsLeapYear(int year);
    static bool IsValidDate(int year, int month, int day);
    static int DaysInMonth(int year, int month);
    // Ticks of midnight of the date, or 0 for a date outside 0001-01-01 to 9999-12-31.
    static std::uint64_t DateToTicks(int year, int month, int day);

    enum DatePart
    {
        PartYear = 0,
        PartDayOfYear = 1,
        PartMonth = 2,
        PartDay = 3
    };
    int GetDatePart(int part) const;
    int Year() const { return GetDatePart(PartYear); }
    int Month() const { return GetDatePart(PartMonth); }
    int Day() const { return GetDatePart(PartDay); }
    int DayOfYear() const { return GetDatePart(PartDayOfYear); }
    // 0 is Sunday; 0001-01-01 was a Monday.
    int DayOfWeek() const { return int((Ticks() / TicksPerDay + 1) % 7); }
    int Hour() const { return int(Ticks() / CTimeSpan::TicksPerHour % 24); }
    int Minute() const { return int(Ticks() / CTimeSpan::TicksPerMinute % 60); }
    int Second() const { return int(Ticks() / CTimeSpan::TicksPerSecond % 60); }
    int Millisecond() const { return int(Ticks() / CTimeSpan::TicksPerMillisecond % 1000); }

    constexpr std::uint64_t Ticks() const { return m_value & TicksMask; }
    constexpr std::uint64_t Value() const { return m_value; }
    constexpr std::uint64_t KindBits() const { return m_value & ~TicksMask; }
    // Both kind bits set reads as unspecified.
    Kind GetKind() const;
    bool IsMinValue() const { return Ticks() == 0; }
    CDateTime Date() const { return CDateTime(m_value - Ticks() % TicksPerDay); }
    CTimeSpan TimeOfDay() const { return CTimeSpan(std::int64_t(Ticks() % TicksPerDay)); }
    std::uint32_t GetHashCode() const { return std::uint32_t(Ticks()) ^ std::uint32_t(Ticks() >> 32); }

    // Results outside 0001-01-01 to MaxValue give the minimum value rather than spilling into
    // the kind bits.
    CDateTime& operator+=(CTimeSpan span);
    CDateTime& operator-=(CTimeSpan span);
    friend CDateTime operator+(CDateTime t, CTimeSpan span) { return t += span; }
    friend CDateTime operator-(CDateTime t, CTimeSpan span) { return t -= span; }
    friend CTimeSpan operator-(CDateTime a, CDateTime b)
    {
        return CTimeSpan(std::int64_t(a.Ticks()) - std::int64_t(b.Ticks()));
    }
    friend bool operator==(CDateTime a, CDateTime b) { return a.Ticks() == b.Ticks(); }
    friend std::strong_ordering operator<=>(CDateTime a, CDateTime b) { return a.Ticks() <=> b.Ticks(); }

    bool IsEarlierDate(CDateTime other) const { return Date() < other.Date(); }
    bool IsSameDate(CDateTime other) const { return Date() == other.Date(); }

    enum RoundUnit
    {
        RoundHour = 0,
        RoundMinute = 1,
        RoundSecond = 2,
        RoundMillisecond = 3
    };
    // To the nearest unit, halves up; the minimum value for an unknown unit or a result past
    // the maximum.
    CDateTime Round(int unit) const;

    // Whole seconds from from to to; 0 when either is the minimum or to is not later.
    static std::int64_t SecondsBetween(CDateTime from, CDateTime to);
    // Whole seconds from this value to now (UtcNow for a UTC value, else Now); 0 for the minimum.
    std::int64_t SecondsSince() const;

    // Texts. Every field is decimal, zero-filled to its width and never cut; formatters print the
    // ticks as they stand, whatever the kind. Parsers take digits only where the form has
    // digits, check every range and give the minimum value for anything else.

    // "Sun, 06 Nov 1994 08:49:37 GMT" (RFC 1123 §5.2.14, the HTTP date of RFC 7231 §7.1.1.1);
    // the caller passes a UTC value.
    std::wstring ToRfc1123String() const;
    // Exactly that form with case-sensitive English names; kind unspecified (the caller treats
    // it as UTC). The day name is not checked against the date, nor the zone text read.
    static CDateTime ParseRfc1123(const std::wstring& text);

    // yyyy-MM-dd, separator, HH:mm:ss, ".fff" only when the millisecond is not 0, then "Z" for a
    // zero offset or the offset as +hh:mm / -hh:mm (ISO 8601 extended format).
    std::wstring ToIso8601String(CTimeSpan offset, wchar_t separator) const;
    // The offset from the kind: zero for UTC, the zone's offset for that clock time otherwise.
    std::wstring ToIso8601String(wchar_t separator = L'T') const;
    // yyyy-MM-dd?HH:mm:ss with any one separator character, optionally '.' and a fraction of at
    // least one digit (milliseconds from its first three digits, the rest truncated); no zone.
    static CDateTime ParseIso8601(const std::wstring& text);
    // A complete ISO 8601 time: "Z" gives the clock marked UTC, another offset the instant as
    // a local value.
    static CDateTime FromIso8601String(const std::wstring& text);

    // "yyyy/MM/dd hh:mm:ss AM" (22 characters) and with ":fff" after the seconds (26).
    std::wstring ToString() const;
    std::wstring ToStringWithMilliseconds() const;
    static CDateTime Parse(const std::wstring& text);
    static CDateTime ParseWithMilliseconds(const std::wstring& text);
    // "yyyyMMdd", midnight when parsed.
    std::wstring ToDateString() const;
    static CDateTime ParseDateString(const std::wstring& text);
    // "HH:mm:ss"; parsed onto today's UTC date and the current UTC millisecond.
    std::wstring ToTimeString() const;
    static CDateTime ParseTimeString(const std::wstring& text);

    // The clock pattern of the timer elements: runs of H (0-23), h (12-hour, 0 at midnight),
    // m, s (one letter: no fill, two or more: two digits) and t ("AM"/"PM", one letter: "A"/"P");
    // 'x' prints the single character x; everything else prints itself.
    std::wstring FormatTime(const std::wstring& pattern) const;
    // Windows date and time pictures (see DatePicture.h); empty when the picture's text would
    // be too long. The locale only selects English names.
    std::wstring FormatDate(const wchar_t* pattern, std::uint32_t locale) const;
    std::wstring FormatTimeLocale(const wchar_t* pattern, std::uint32_t locale) const;
    std::wstring FormatDateTime(const wchar_t* datePattern, const std::wstring& separator, const wchar_t* timePattern,
                                std::uint32_t locale) const;
    // "hh:mm tt" in the invariant locale.
    std::wstring ToShortTimeString() const;

private:
    static constexpr std::uint64_t TicksPerDay = std::uint64_t(CTimeSpan::TicksPerDay);
    static CDateTime FromTicksChecked(std::int64_t ticks, std::uint64_t kindBits);
    using PictureFormatter = bool (*)(const SYSTEMTIME&, const wchar_t*, std::wstring&);
    std::wstring formatPicture(PictureFormatter formatter, const wchar_t* pattern) const;

    std::uint64_t m_value = 0;
};

inline constexpr CDateTime CDateTime::MinValue{};
inline constexpr CDateTime CDateTime::MaxValue{CDateTime::MaxTicks};

// English names, exact and case-sensitive: 0 "Sunday" to 6 "Saturday", 1 "January" to
// 12 "December"; other numbers give an empty text, other texts false.
std::wstring DayOfWeekToString(int dayOfWeek);
bool ParseDayOfWeek(const std::wstring& text, int& dayOfWeek);
std::wstring MonthToString(int month);
bool ParseMonth(const std::wstring& text, int& month);
// The exact, case-sensitive comparison by which day and month names are recognised; false for a
// null name.
bool EqualsText(std::wstring_view text, const wchar_t* name);

// An ISO 8601 time with its zone: the clock time and its offset, or (minimum, zero) unless the
// text is yyyy-MM-dd?HH:mm:ss[.f...] followed by "Z" or by +hh:mm / -hh:mm.
std::pair<CDateTime, CTimeSpan> ParseIso8601DateTime(const std::wstring& text);
