/*
 * Implements CDateTime's calendar arithmetic and its conversions. The constructors and operators
 * here send their results through a ticks range check. Any result outside 0 to MaxTicks becomes
 * the minimum value, the zero word, instead of spilling into the two kind bits. A date becomes
 * ticks by counting days under the Gregorian leap rules, and a day count turns back into a date by
 * splitting it into 400-, 100-, 4- and 1-year cycles. Conversions between UTC and local time add
 * or subtract the bias from CTimeZone::GetBias, and name tables serve the string helpers at the
 * end.
 */
#include "common/DateTime.h"

#include "common/TimeZone.h"

#include <array>

namespace
{
// Cumulative days before each month, indexes 0 to 12; entry 12 is the year's length, so table[m] -
// table[m-1] is the length of month m.
constexpr std::array<int, 13> kDaysBeforeMonthCommon = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr std::array<int, 13> kDaysBeforeMonthLeap = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

// 400 years hold 97 leap days, so 146097 = 400 * 365 + 97; a century has 24, and four years have
// 1.
constexpr int kDaysPer400Years = 146097;
constexpr int kDaysPer100Years = 36524;
constexpr int kDaysPer4Years = 1461;
constexpr int kDaysPerYear = 365;

const std::array<int, 13>& DaysBeforeMonth(bool leap)
{
    return leap ? kDaysBeforeMonthLeap : kDaysBeforeMonthCommon;
}

const wchar_t* const kDayNames[] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                    L"Thursday", L"Friday", L"Saturday"};
const wchar_t* const kMonthNames[] = {L"January", L"February", L"March",     L"April",   L"May",      L"June",
                                      L"July",    L"August",   L"September", L"October", L"November", L"December"};

template <std::size_t N>
bool FindName(const wchar_t* const (&names)[N], const std::wstring& text, int& index)
{
    for (std::size_t i = 0; i < N; ++i)
    {
        if (EqualsText(text, names[i]))
        {
            index = int(i);
            return true;
        }
    }
    return false;
}

// Kind 1 sets bit 62 and kind 2 sets bit 63.
constexpr std::uint64_t KindToBits(CDateTime::Kind kind)
{
    return std::uint64_t(kind) << CDateTime::KindShift;
}
} // namespace

CDateTime CDateTime::FromTicksChecked(std::int64_t ticks, std::uint64_t kindBits)
{
    // Negative or too large ticks become the minimum value, including the -1 that the operators
    // pass on overflow.
    if (ticks < 0 || std::uint64_t(ticks) > MaxTicks)
        return MinValue;
    return CDateTime(std::uint64_t(ticks) | kindBits);
}

CDateTime::CDateTime(std::uint64_t ticks, Kind kind)
{
    // Out-of-range ticks leave m_value at 0, so the kind is dropped as well.
    if (ticks <= MaxTicks)
        m_value = ticks | KindToBits(kind);
}

CDateTime::CDateTime(int year, int month, int day, Kind kind) : CDateTime(DateToTicks(year, month, day), kind) {}

CDateTime::CDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond, Kind kind)
{
    // The sum is taken in signed 64 bits, so an out-of-range time part reaches FromTicksChecked
    // instead of wrapping.
    const std::int64_t ticks =
        std::int64_t(DateToTicks(year, month, day)) + CTimeSpan::TimeToTicks(hour, minute, second, millisecond);
    *this = FromTicksChecked(ticks, KindToBits(kind));
}

CDateTime::CDateTime(const FILETIME& fileTime, Kind kind)
{
    const std::uint64_t value = FileTimeToUInt64(fileTime);
    // The test runs before the epoch is added, so the sum can never pass MaxTicks.
    if (value <= MaxTicks - FileTimeEpochTicks)
        m_value = (value + FileTimeEpochTicks) | KindToBits(kind);
}

CDateTime CDateTime::FromFileTime(std::uint64_t fileTime)
{
    return CDateTime(UInt64ToFileTime(fileTime), Kind::Unspecified);
}

CDateTime CDateTime::FromFileTimeUtc(std::uint64_t fileTime)
{
    return CDateTime(UInt64ToFileTime(fileTime), Kind::Utc);
}

CDateTime CDateTime::FromSystemTime(const SYSTEMTIME& st, Kind kind)
{
    return CDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, kind);
}

CDateTime CDateTime::FromUnixTime(std::int64_t seconds)
{
    // Bounds in whole seconds: the lower one is 0001-01-01 and the upper one the last whole second
    // before MaxTicks, so the multiplication below cannot overflow.
    constexpr std::int64_t kMinSeconds = -std::int64_t(UnixEpochTicks / 10000000);
    constexpr std::int64_t kMaxSeconds = std::int64_t((MaxTicks - UnixEpochTicks) / 10000000);
    if (seconds < kMinSeconds || seconds > kMaxSeconds)
        return MinValue;
    return CDateTime(std::uint64_t(std::int64_t(UnixEpochTicks) + seconds * CTimeSpan::TicksPerSecond),
                     Kind::Unspecified);
}

std::uint64_t CDateTime::UtcNowFileTime()
{
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    // The program's clock has always had millisecond resolution.
    const std::uint64_t value = FileTimeToUInt64(ft);
    // Truncates to the millisecond: 123456789 ticks become 123450000.
    return value - value % std::uint64_t(CTimeSpan::TicksPerMillisecond);
}

CDateTime CDateTime::UtcNow()
{
    return CDateTime(UInt64ToFileTime(UtcNowFileTime()), Kind::Utc);
}

CDateTime CDateTime::Now()
{
    const CDateTime utc = UtcNow();
    // The UTC ticks are relabelled local, and the bias for that UTC instant is subtracted.
    return CDateTime(utc.Ticks(), Kind::Local) - CTimeZone::GetBias(utc);
}

CDateTime CDateTime::ToUniversalTime() const
{
    if (GetKind() == Kind::Utc)
        return *this;
    // A value that is not UTC is taken as a local clock time: its ticks are relabelled UTC, and
    // the bias GetBias gives for this value is added.
    return CDateTime(Ticks(), Kind::Utc) + CTimeZone::GetBias(*this);
}

CDateTime CDateTime::ToLocalTime() const
{
    // Unspecified and local values keep their ticks and only change kind.
    if (GetKind() != Kind::Utc)
        return CDateTime(Ticks(), Kind::Local);
    return CDateTime(Ticks(), Kind::Local) - CTimeZone::GetBias(*this);
}

std::uint64_t CDateTime::ToFileTime() const
{
    return Ticks() < FileTimeEpochTicks ? 0 : Ticks() - FileTimeEpochTicks;
}

void CDateTime::ToSystemTime(SYSTEMTIME& st) const
{
    st.wYear = std::uint16_t(Year());
    st.wMonth = std::uint16_t(Month());
    st.wDayOfWeek = std::uint16_t(DayOfWeek());
    st.wDay = std::uint16_t(Day());
    st.wHour = std::uint16_t(Hour());
    st.wMinute = std::uint16_t(Minute());
    st.wSecond = std::uint16_t(Second());
    st.wMilliseconds = std::uint16_t(Millisecond());
}

std::int64_t CDateTime::ToUnixTime() const
{
    // Division truncates toward zero, so one tick before 1970 gives 0, not -1.
    return (std::int64_t(Ticks()) - std::int64_t(UnixEpochTicks)) / CTimeSpan::TicksPerSecond;
}

bool CDateTime::IsLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int CDateTime::DaysInMonth(int year, int month)
{
    if (month < 1 || month > 12)
        return 0;
    const auto& table = DaysBeforeMonth(IsLeapYear(year));
    return table[month] - table[month - 1];
}

bool CDateTime::IsValidDate(int year, int month, int day)
{
    return year >= 1 && year <= 9999 && day >= 1 && day <= DaysInMonth(year, month);
}

std::uint64_t CDateTime::DateToTicks(int year, int month, int day)
{
    // As unsigned, year - 1 and month - 1 wrap negatives to huge values, so one comparison each
    // checks both ends of 1 to 9999 and 1 to 12.
    if (unsigned(year - 1) > 9998u || unsigned(month - 1) > 11u)
        return 0;
    const auto& table = DaysBeforeMonth(IsLeapYear(year));
    if (day < 1 || day > table[month] - table[month - 1])
        return 0;
    const std::uint64_t y = std::uint64_t(year - 1);
    // Counts 365 days per completed year plus y/4 - y/100 + y/400 leap days. For 2009-03-07: y =
    // 2008, so 732920 + 502 - 20 + 5 = 733407, then + 59 + 6 = 733472 days.
    const std::uint64_t days =
        y * 365 + y / 4 - y / 100 + y / 400 + std::uint64_t(table[month - 1]) + std::uint64_t(day - 1);
    return days * TicksPerDay;
}

int CDateTime::GetDatePart(int part) const
{
    // Peels whole cycles off the day count; what remains in n is the 0-based day of the year.
    int n = int(Ticks() / TicksPerDay);
    const int y400 = n / kDaysPer400Years;
    n %= kDaysPer400Years;
    int y100 = n / kDaysPer100Years;
    if (y100 == 4)
        y100 = 3; // the last day of a 400-year cycle
    n -= y100 * kDaysPer100Years;
    const int y4 = n / kDaysPer4Years;
    n %= kDaysPer4Years;
    int y1 = n / kDaysPerYear;
    if (y1 == 4)
        y1 = 3; // the last day of a leap year
    n -= y1 * kDaysPerYear;
    if (part == PartYear)
        return y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1;
    if (part == PartDayOfYear)
        return n + 1;
    // The year is leap when it is the fourth of its 4-year group, except in the closing group of a
    // century (y4 == 24) that is not the fourth century. So 1900 (y100 2) is not leap and 2000
    // (y100 3) is.
    const bool leap = y1 == 3 && (y4 != 24 || y100 == 3);
    const auto& table = DaysBeforeMonth(leap);
    // No month is longer than 31 days, so n/32 + 1 never overshoots the true month, and the loop
    // only steps forward. For day 65 of 2009: 65 >> 5 is 2, so month 3; 65 < 90 keeps it there,
    // and the day is 65 - 59 + 1 = 7.
    int month = (n >> 5) + 1;
    while (n >= table[month])
        ++month;
    if (part == PartMonth)
        return month;
    return n - table[month - 1] + 1;
}

CDateTime::Kind CDateTime::GetKind() const
{
    const std::uint64_t bits = m_value >> KindShift;
    return bits == 1 ? Kind::Utc : bits == 2 ? Kind::Local : Kind::Unspecified;
}

CDateTime& CDateTime::operator+=(CTimeSpan span)
{
    std::int64_t ticks = 0;
    // On overflow the ticks become -1, so FromTicksChecked gives the minimum value; on success the
    // kind bits are kept.
    if (__builtin_add_overflow(std::int64_t(Ticks()), span.Ticks(), &ticks))
        ticks = -1;
    *this = FromTicksChecked(ticks, KindBits());
    return *this;
}

CDateTime& CDateTime::operator-=(CTimeSpan span)
{
    std::int64_t ticks = 0;
    if (__builtin_sub_overflow(std::int64_t(Ticks()), span.Ticks(), &ticks))
        ticks = -1;
    *this = FromTicksChecked(ticks, KindBits());
    return *this;
}

CDateTime CDateTime::Round(int unit) const
{
    // Indexed by RoundUnit: hour, minute, second, millisecond.
    static constexpr std::uint64_t kUnits[] = {
        std::uint64_t(CTimeSpan::TicksPerHour), std::uint64_t(CTimeSpan::TicksPerMinute),
        std::uint64_t(CTimeSpan::TicksPerSecond), std::uint64_t(CTimeSpan::TicksPerMillisecond)};
    if (unit < RoundHour || unit > RoundMillisecond)
        return MinValue;
    const std::uint64_t size = kUnits[unit];
    const std::uint64_t r = Ticks() % size;
    // An exact half rounds up: 30 seconds goes to the next minute, while anything less goes down.
    const std::uint64_t ticks = 2 * r < size ? Ticks() - r : Ticks() - r + size;
    // Rounding up near MaxValue can pass MaxTicks.
    if (ticks > MaxTicks)
        return MinValue;
    return CDateTime(ticks, GetKind());
}

std::int64_t CDateTime::SecondsBetween(CDateTime from, CDateTime to)
{
    // The comparison ignores kind, so values of mixed kinds give a plain tick difference.
    if (from.IsMinValue() || to.IsMinValue() || to <= from)
        return 0;
    return (to - from).Ticks() / CTimeSpan::TicksPerSecond;
}

std::int64_t CDateTime::SecondsSince() const
{
    if (IsMinValue())
        return 0;
    // Reads the clock of the matching kind; a value in the future gives a negative count.
    const CDateTime now = GetKind() == Kind::Utc ? UtcNow() : Now();
    return (now - *this).Ticks() / CTimeSpan::TicksPerSecond;
}

std::wstring DayOfWeekToString(int dayOfWeek)
{
    return dayOfWeek >= 0 && dayOfWeek <= 6 ? kDayNames[dayOfWeek] : L"";
}

bool ParseDayOfWeek(const std::wstring& text, int& dayOfWeek)
{
    return FindName(kDayNames, text, dayOfWeek);
}

std::wstring MonthToString(int month)
{
    return month >= 1 && month <= 12 ? kMonthNames[month - 1] : L"";
}

bool ParseMonth(const std::wstring& text, int& month)
{
    if (!FindName(kMonthNames, text, month))
        return false;
    // FindName gives a 0-based index, but months count from 1.
    ++month;
    return true;
}

bool EqualsText(std::wstring_view text, const wchar_t* name)
{
    return name != nullptr && text == name;
}
