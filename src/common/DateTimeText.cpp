// The text forms of CDateTime and CDateTimeOffset.

#include "common/DatePicture.h"
#include "common/DateTime.h"
#include "common/DateTimeOffset.h"
#include "common/TimeZone.h"

#include <cmath>
#include <cstdlib>

namespace
{
// Indexed by DayOfWeek(), Sunday first; the month table is indexed by Month() - 1.
const wchar_t* const kDayAbbreviations[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
const wchar_t* const kMonthAbbreviations[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                              L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};

// Appends value in decimal, zero-filled to width, never cut.
void Put(std::wstring& text, std::int64_t value, int width)
{
    // For example 7 at width 3 gives 007, and 12345 at width 4 stays 12345.
    const std::wstring digits = std::to_wstring(value);
    if (digits.size() < std::size_t(width))
        text.append(std::size_t(width) - digits.size(), L'0');
    text += digits;
}

// yyyy, separator, MM, separator, dd (no separator when it is 0).
void PutDate(std::wstring& text, const CDateTime& t, wchar_t separator)
{
    Put(text, t.Year(), 4);
    // A zero separator gives the compact yyyyMMdd of ToDateString.
    if (separator != 0)
        text += separator;
    Put(text, t.Month(), 2);
    if (separator != 0)
        text += separator;
    Put(text, t.Day(), 2);
}

// hh:mm:ss with the given hour.
void PutClock(std::wstring& text, const CDateTime& t, int hour)
{
    // The hour comes from the caller so the 12-hour form can write 12 for midnight and noon.
    Put(text, hour, 2);
    text += L':';
    Put(text, t.Minute(), 2);
    text += L':';
    Put(text, t.Second(), 2);
}

bool IsDigit(wchar_t ch)
{
    return ch >= L'0' && ch <= L'9';
}

// count decimal digits at pos and nothing else.
bool ReadDigits(const std::wstring& text, std::size_t pos, std::size_t count, int& value)
{
    // The range check comes before any index; count is at most 4 in every call here, so value
    // cannot overflow an int.
    if (pos + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i)
    {
        if (!IsDigit(text[i]))
            return false;
        value = value * 10 + (text[i] - L'0');
    }
    return true;
}

// The fixed-width forms (RFC 1123, the 12-hour forms, yyyyMMdd, HH:mm:ss) read each field as a
// stream reads an unsigned number, white space before it skipped: " 7" is 7, as a day written
// with a blank for its zero ("Sun,  6 Nov ...") needs. Anything after the digits refuses the
// field, where a stream would stop and keep what it read: in a fixed-width text it means the
// fields have slipped, and "8:" read as 8 would give a wrong time without a word. Signs are
// refused too (a stream wraps "-1" to 65535).
bool ParseUInt16(const std::wstring& text, std::size_t pos, std::size_t count, int& value)
{
    if (pos + count > text.size())
        return false;
    const std::size_t end = pos + count;
    std::size_t i = pos;
    // Skips the C white-space characters, space and tab through carriage return; a field of blanks
    // only leaves i at end and is refused, and " 7" becomes a one-digit read of 7.
    while (i < end && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r')))
        ++i;
    return i < end && ReadDigits(text, i, end - i, value);
}

template <std::size_t N>
int FindAbbreviation(const wchar_t* const (&names)[N], const std::wstring& text, std::size_t pos)
{
    for (std::size_t i = 0; i < N; ++i)
    {
        // Every name is three letters, compared at pos; the tests show lowercase names refused.
        // Callers check the length first, since substr throws when pos passes the end.
        if (EqualsText(std::wstring_view(text).substr(pos, 3), names[i]))
            return int(i);
    }
    return -1;
}

struct ClockFields
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The fields must name a real date and a time of day no later than 23:59:59.999 (a second of
// 60 is taken where a form allows leap seconds, and carries into the next minute).
CDateTime MakeChecked(const ClockFields& f, int maxSecond = 59)
{
    if (!CDateTime::IsValidDate(f.year, f.month, f.day) || f.hour > 23 || f.minute > 59 || f.second > maxSecond ||
        f.millisecond > 999)
        return CDateTime::MinValue;
    return CDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second, f.millisecond);
}

using FieldReader = bool (*)(const std::wstring&, std::size_t, std::size_t, int&);

// Reads "hh:mm:ss" at pos, each field with `read`.
bool ReadClock(const std::wstring& text, std::size_t pos, ClockFields& f, FieldReader read = ReadDigits)
{
    // Fields sit at pos, pos+3 and pos+6 with colons between; ReadDigits is the strict default,
    // while ParseUInt16 lets blanks lead a field.
    return read(text, pos, 2, f.hour) && text[pos + 2] == L':' && read(text, pos + 3, 2, f.minute) &&
           text[pos + 5] == L':' && read(text, pos + 6, 2, f.second);
}

// The 12-hour forms: "yyyy/MM/dd hh:mm:ss[:fff] AM".
CDateTime ParseTwelveHour(const std::wstring& text, bool withMilliseconds)
{
    // The designator starts at 20, or at 24 after ":fff", so the whole text is 22 or 26
    // characters.
    const std::size_t designator = withMilliseconds ? 24 : 20;
    if (text.size() != designator + 2)
        return CDateTime::MinValue;
    ClockFields f;
    if (!ParseUInt16(text, 0, 4, f.year) || text[4] != L'/' || !ParseUInt16(text, 5, 2, f.month) || text[7] != L'/' ||
        !ParseUInt16(text, 8, 2, f.day) || text[10] != L' ' || !ReadClock(text, 11, f, ParseUInt16))
        return CDateTime::MinValue;
    // The milliseconds follow a colon, not a point.
    if (withMilliseconds && (text[19] != L':' || !ParseUInt16(text, 20, 3, f.millisecond)))
        return CDateTime::MinValue;
    // The hour is checked as written, 1 to 12, before it is turned to 24-hour.
    if (text[designator - 1] != L' ' || f.hour < 1 || f.hour > 12)
        return CDateTime::MinValue;
    const std::wstring ampm = text.substr(designator);
    if (ampm != L"AM" && ampm != L"PM")
        return CDateTime::MinValue;
    // 12 AM becomes 0, 12 PM stays 12 and 4 PM becomes 16.
    f.hour = f.hour % 12 + (ampm == L"PM" ? 12 : 0);
    return MakeChecked(f);
}

void PutTwelveHour(std::wstring& text, const CDateTime& t, bool withMilliseconds)
{
    PutDate(text, t, L'/');
    text += L' ';
    PutClock(text, t, t.Hour() % 12 == 0 ? 12 : t.Hour() % 12);
    if (withMilliseconds)
    {
        text += L':';
        Put(text, t.Millisecond(), 3);
    }
    // Hours 0 to 11 are AM, so midnight prints 12 AM.
    text += t.Hour() < 12 ? L" AM" : L" PM";
}
} // namespace

std::wstring CDateTime::ToRfc1123String() const
{
    // The kind is not looked at: the fields are written as they are and labelled GMT.
    std::wstring text = kDayAbbreviations[DayOfWeek()];
    text += L", ";
    Put(text, Day(), 2);
    text += L' ';
    text += kMonthAbbreviations[Month() - 1];
    text += L' ';
    Put(text, Year(), 4);
    text += L' ';
    PutClock(text, *this, Hour());
    text += L" GMT";
    return text;
}

CDateTime CDateTime::ParseRfc1123(const std::wstring& text)
{
    // "Sun, 06 Nov 1994 08:49:37 GMT": fixed positions.
    if (text.size() != 29 || FindAbbreviation(kDayAbbreviations, text, 0) < 0)
        return MinValue;
    // Fixed places: day 5, month name 8, year 12, hour 17, minute 20, second 23; the day name need
    // only be one of the seven, and the zone text at the end is not read.
    const int month = FindAbbreviation(kMonthAbbreviations, text, 8);
    ClockFields f;
    if (month < 0 || !ParseUInt16(text, 5, 2, f.day) || !ParseUInt16(text, 12, 4, f.year) ||
        !ParseUInt16(text, 17, 2, f.hour) || !ParseUInt16(text, 20, 2, f.minute) || !ParseUInt16(text, 23, 2, f.second))
        return MinValue;
    // Index 0 is January.
    f.month = month + 1;
    // RFC 7231 §7.1.1.1: the second may be 60 (a leap second).
    return MakeChecked(f, 60);
}

std::wstring CDateTime::ToIso8601String(CTimeSpan offset, wchar_t separator) const
{
    std::wstring text;
    PutDate(text, *this, L'-');
    text += separator;
    PutClock(text, *this, Hour());
    // Zero milliseconds are left out, so whole seconds write no fraction.
    if (Millisecond() > 0)
    {
        text += L'.';
        Put(text, Millisecond(), 3);
    }
    if (offset.IsZero())
    {
        text += L'Z';
        return text;
    }
    // Sub-minute ticks are dropped; the sign and both parts come from the signed minute count, so
    // -30 minutes writes -00:30 and 100 hours writes +100:00 because Put never cuts.
    const std::int64_t minutes = offset.Ticks() / CTimeSpan::TicksPerMinute;
    text += minutes < 0 ? L'-' : L'+';
    Put(text, std::llabs(minutes / 60), 2);
    text += L':';
    Put(text, std::llabs(minutes % 60), 2);
    return text;
}

std::wstring CDateTime::ToIso8601String(wchar_t separator) const
{
    // A UTC value writes Z; any other asks the zone, and a zone offset of zero also writes Z.
    if (GetKind() == Kind::Utc)
        return ToIso8601String(CTimeSpan::Zero, separator);
    return ToIso8601String(CTimeZone::GetUtcOffset(*this), separator);
}

CDateTime CDateTime::ParseIso8601(const std::wstring& text)
{
    // "yyyy-MM-ddTHH:mm:ss" with any separator, then optionally "." and digits.
    ClockFields f;
    // The separator at index 10 is not checked, so T, a blank or any other character passes.
    if (text.size() < 19 || !ReadDigits(text, 0, 4, f.year) || text[4] != L'-' || !ReadDigits(text, 5, 2, f.month) ||
        text[7] != L'-' || !ReadDigits(text, 8, 2, f.day) || !ReadClock(text, 11, f))
        return MinValue;
    if (text.size() > 19)
    {
        // A point must have at least one digit after it.
        if (text[19] != L'.' || text.size() == 20)
            return MinValue;
        // The fraction is read as an integer: a binary floating-point product loses a
        // millisecond on fractions such as .251.
        int scale = 100;
        // Each digit adds its value times 100, 10, 1, then 0, so .9999999 gives 999 and .5 gives
        // 500; digits past the third must still be digits.
        for (std::size_t i = 20; i < text.size(); ++i)
        {
            if (!IsDigit(text[i]))
                return MinValue;
            f.millisecond += (text[i] - L'0') * scale;
            scale /= 10;
        }
    }
    return MakeChecked(f);
}

std::pair<CDateTime, CTimeSpan> ParseIso8601DateTime(const std::wstring& text)
{
    const std::pair<CDateTime, CTimeSpan> failed(CDateTime::MinValue, CTimeSpan::Zero);
    // The search starts where the seconds end, so the date's hyphens are not taken for a sign; a
    // valid fraction holds only digits, so the first Z, + or - after it begins the zone.
    const std::size_t zone = text.size() > 19 ? text.find_first_of(L"Z+-", 19) : std::wstring::npos;
    if (zone == std::wstring::npos)
        return failed;
    // The clock part, fraction included, goes through the strict clock parser.
    const CDateTime clock = CDateTime::ParseIso8601(text.substr(0, zone));
    if (clock.IsMinValue())
        return failed;
    if (text[zone] == L'Z')
        return {clock, CTimeSpan::Zero};
    int hours = 0;
    int minutes = 0;
    // The offset must be exactly ±hh:mm up to the end of the text; the hours are not bounded here,
    // and CDateTimeOffset::ParseIso8601 applies the 14-hour limit.
    if (text.size() != zone + 6 || !ReadDigits(text, zone + 1, 2, hours) || text[zone + 3] != L':' ||
        !ReadDigits(text, zone + 4, 2, minutes))
        return failed;
    const CTimeSpan offset = CTimeSpan(0, hours, minutes, 0, 0, 0);
    return {clock, text[zone] == L'-' ? -offset : offset};
}

CDateTime CDateTime::FromIso8601String(const std::wstring& text)
{
    const auto [clock, offset] = ParseIso8601DateTime(text);
    if (clock.IsMinValue())
        return MinValue;
    // A zero offset gives the clock as UTC; any other is moved to UTC and then to local time, or
    // gives the minimum value when it leaves the calendar.
    if (offset.IsZero())
        return clock.SpecifyUtc();
    const CDateTime utc = CDateTimeOffset::ToUtc(clock, offset);
    return utc.IsMinValue() ? MinValue : utc.ToLocalTime();
}

std::wstring CDateTime::ToString() const
{
    std::wstring text;
    PutTwelveHour(text, *this, false);
    return text;
}

std::wstring CDateTime::ToStringWithMilliseconds() const
{
    std::wstring text;
    PutTwelveHour(text, *this, true);
    return text;
}

CDateTime CDateTime::Parse(const std::wstring& text)
{
    return ParseTwelveHour(text, false);
}

CDateTime CDateTime::ParseWithMilliseconds(const std::wstring& text)
{
    return ParseTwelveHour(text, true);
}

std::wstring CDateTime::ToDateString() const
{
    std::wstring text;
    PutDate(text, *this, 0);
    return text;
}

CDateTime CDateTime::ParseDateString(const std::wstring& text)
{
    ClockFields f;
    if (text.size() != 8 || !ParseUInt16(text, 0, 4, f.year) || !ParseUInt16(text, 4, 2, f.month) ||
        !ParseUInt16(text, 6, 2, f.day))
        return MinValue;
    return MakeChecked(f);
}

std::wstring CDateTime::ToTimeString() const
{
    std::wstring text;
    PutClock(text, *this, Hour());
    return text;
}

CDateTime CDateTime::ParseTimeString(const std::wstring& text)
{
    ClockFields f;
    if (text.size() != 8 || !ReadClock(text, 0, f, ParseUInt16))
        return MinValue;
    // The date and millisecond come from the current UTC time; only the clock fields come from the
    // text.
    const CDateTime today = UtcNow();
    f.year = today.Year();
    f.month = today.Month();
    f.day = today.Day();
    f.millisecond = today.Millisecond();
    return MakeChecked(f);
}

std::wstring CDateTime::FormatTime(const std::wstring& pattern) const
{
    std::wstring text;
    const int hour = Hour();
    for (std::size_t i = 0; i < pattern.size();)
    {
        const wchar_t ch = pattern[i];
        // Only a single quoted character, as 'h', is a literal; an unclosed quote falls to the
        // default case and prints itself.
        if (ch == L'\'' && i + 2 < pattern.size() && pattern[i + 2] == L'\'')
        {
            text += pattern[i + 1];
            i += 3;
            continue;
        }
        std::size_t run = 1;
        int value = -1;
        switch (ch)
        {
        case L'H':
            value = hour;
            break;
        case L'h':
            // Hours above 12 lose 12; 0 stays 0 and 12 stays 12, as the tests expect.
            value = hour > 12 ? hour - 12 : hour;
            break;
        case L'm':
            value = Minute();
            break;
        case L's':
            value = Second();
            break;
        case L't':
            break;
        default:
            text += ch;
            ++i;
            continue;
        }
        // A run of one letter writes no padding and any longer run pads to two digits; longer runs
        // do not widen further.
        while (i + run < pattern.size() && pattern[i + run] == ch)
            ++run;
        i += run;
        if (ch == L't')
        {
            // One t writes A or P, two or more write AM or PM.
            text += hour < 12 ? L'A' : L'P';
            if (run > 1)
                text += L'M';
        }
        else
        {
            Put(text, value, run > 1 ? 2 : 1);
        }
    }
    return text;
}

// The locale only chooses English names here, so it is not passed on.
std::wstring CDateTime::FormatDate(const wchar_t* pattern, std::uint32_t /*locale*/) const
{
    return formatPicture(FormatDatePicture, pattern);
}

std::wstring CDateTime::FormatTimeLocale(const wchar_t* pattern, std::uint32_t /*locale*/) const
{
    return formatPicture(FormatTimePicture, pattern);
}

std::wstring CDateTime::formatPicture(PictureFormatter formatter, const wchar_t* pattern) const
{
    // The value goes into a zero-filled SYSTEMTIME, which the picture formatter reads before
    // appending to text.
    SYSTEMTIME st{};
    ToSystemTime(st);
    std::wstring text;
    formatter(st, pattern, text);
    return text;
}

std::wstring CDateTime::FormatDateTime(const wchar_t* datePattern, const std::wstring& separator,
                                       const wchar_t* timePattern, std::uint32_t locale) const
{
    return FormatDate(datePattern, locale) + separator + FormatTimeLocale(timePattern, locale);
}

std::wstring CDateTime::ToShortTimeString() const
{
    // A leading-zero 12-hour clock: 14:05 gives 02:05 PM.
    return FormatTimeLocale(L"hh':'mm tt", LOCALE_INVARIANT);
}

std::wstring CDateTimeOffset::ToIso8601String() const
{
    // The clock reading comes first and the offset after it, so the text parses back to the same
    // instant and offset.
    return ClockTime().ToIso8601String(Offset(), L'T');
}

CDateTimeOffset CDateTimeOffset::ParseIso8601(const std::wstring& text)
{
    const auto [clock, offset] = ParseIso8601DateTime(text);
    // The shared parser takes any hh:mm offset, so the 14-hour limit is applied here; the
    // constructor can still refuse a clock that leaves the calendar.
    if (clock.IsMinValue() || !IsValidOffset(offset))
        return CDateTimeOffset();
    return CDateTimeOffset(clock, offset);
}
