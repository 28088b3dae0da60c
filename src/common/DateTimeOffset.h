#pragma once
// An instant (kept in UTC) with the UTC offset of the clock that observed it. A valid offset is
// a whole number of minutes within 14 hours either way; every construction that fails gives the
// default value, the minimum instant with a zero offset.

#include "common/DateTime.h"
#include "common/TimeSpan.h"

#include <string>

class CDateTimeOffset
{
public:
    static constexpr std::int64_t MaxOffsetTicks = 14 * CTimeSpan::TicksPerHour;

    CDateTimeOffset() = default;
    // clock is the local clock reading (its kind is ignored); offset = clock - UTC.
    CDateTimeOffset(CDateTime clock, CTimeSpan offset);
    CDateTimeOffset(CDateTime clock, int offsetMinutes);
    CDateTimeOffset(int year, int month, int day, int hour, int minute, int second, int millisecond, CTimeSpan offset);
    // A UTC value gets offset zero; any other value is a local clock reading and gets the
    // zone's offset for it.
    explicit CDateTimeOffset(CDateTime value);

    static bool IsValidOffset(CTimeSpan offset);
    // clock - offset marked UTC; the minimum value when it falls outside the calendar.
    static CDateTime ToUtc(CDateTime clock, CTimeSpan offset);
    // The system clock and the zone's offset at that instant, read once.
    static CDateTimeOffset Now();

    CDateTime ClockTime() const;
    std::uint64_t UtcTicks() const { return m_utc.Ticks(); }
    CDateTime UtcDateTime() const { return m_utc; }
    CDateTime LocalDateTime() const { return m_utc.ToLocalTime(); }
    CTimeSpan Offset() const { return m_offset; }
    // The same instant with another offset; the default value for an invalid offset.
    CDateTimeOffset ToOffset(CTimeSpan offset) const;

    CDateTimeOffset& operator+=(CTimeSpan span);
    CDateTimeOffset& operator-=(CTimeSpan span);
    friend CTimeSpan operator-(const CDateTimeOffset& a, const CDateTimeOffset& b) { return a.m_utc - b.m_utc; }
    friend bool operator==(const CDateTimeOffset& a, const CDateTimeOffset& b) { return a.m_utc == b.m_utc; }
    friend auto operator<=>(const CDateTimeOffset& a, const CDateTimeOffset& b) { return a.m_utc <=> b.m_utc; }
    bool IsEarlierDate(const CDateTimeOffset& other) const { return m_utc.IsEarlierDate(other.m_utc); }
    CDateTimeOffset Round(int unit) const;

    // yyyy-MM-ddTHH:mm:ss[.fff] of the clock time, then "Z" or ±hh:mm.
    std::wstring ToIso8601String() const;
    // The default value unless the text is a complete ISO 8601 time with a valid offset.
    static CDateTimeOffset ParseIso8601(const std::wstring& text);

private:
    CDateTime m_utc;
    CTimeSpan m_offset;
};
