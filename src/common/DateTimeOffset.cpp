/*
 * Builds and converts offset instants: the offset-taking constructors check the offset with
 * IsValidOffset, turn the clock reading into a UTC instant with ToUtc, and store both fields only
 * when both steps succeed, so a refusal leaves the default members. ClockTime reverses ToUtc, and
 * the arithmetic and rounding move only the instant while the offset stays.
 */
#include "common/DateTimeOffset.h"

#include "common/TimeZone.h"

CDateTimeOffset::CDateTimeOffset(CDateTime clock, CTimeSpan offset)
{
    // An instant outside the calendar fails like an invalid offset: the default value, never
    // the minimum instant with some offset.
    if (!IsValidOffset(offset))
        return;
    const CDateTime utc = ToUtc(clock, offset);
    if (utc.IsMinValue())
        return;
    m_utc = utc;
    m_offset = offset;
}

CDateTimeOffset::CDateTimeOffset(CDateTime clock, int offsetMinutes)
    : CDateTimeOffset(clock, CTimeSpan::FromMinutes(offsetMinutes))
{}

CDateTimeOffset::CDateTimeOffset(int year, int month, int day, int hour, int minute, int second, int millisecond,
                                 CTimeSpan offset)
    : CDateTimeOffset(CDateTime(year, month, day, hour, minute, second, millisecond), offset)
{}

CDateTimeOffset::CDateTimeOffset(CDateTime value)
{
    // A UTC value keeps the zero offset the member starts with, so its instant is the value
    // itself.
    if (value.GetKind() != CDateTime::Kind::Utc)
        m_offset = CTimeZone::GetUtcOffset(value);
    m_utc = ToUtc(value, m_offset);
}

bool CDateTimeOffset::IsValidOffset(CTimeSpan offset)
{
    return offset.Ticks() % CTimeSpan::TicksPerMinute == 0 && offset.Ticks() >= -MaxOffsetTicks &&
           offset.Ticks() <= MaxOffsetTicks;
}

CDateTime CDateTimeOffset::ToUtc(CDateTime clock, CTimeSpan offset)
{
    std::int64_t r = 0;
    // The cast makes a clock beyond the signed range negative, so it fails on r < 0; for example
    // 0001-01-01 00:30 at +01:00 gives -30 minutes and so the minimum value.
    if (__builtin_sub_overflow(std::int64_t(clock.Ticks()), offset.Ticks(), &r) || r < 0 ||
        std::uint64_t(r) > CDateTime::MaxTicks)
        return CDateTime::MinValue;
    return CDateTime(std::uint64_t(r), CDateTime::Kind::Utc);
}

CDateTimeOffset CDateTimeOffset::Now()
{
    const CDateTime utc = CDateTime::UtcNow();
    const CTimeSpan offset = CTimeZone::GetUtcOffset(utc);
    CDateTimeOffset result;
    if (IsValidOffset(offset))
    {
        result.m_utc = utc;
        result.m_offset = offset;
    }
    return result;
}

CDateTime CDateTimeOffset::ClockTime() const
{
    // Adding the offset back undoes ToUtc: 10:30 UTC at +01:30 reads 12:00, marked Unspecified
    // because it is no longer a UTC instant.
    return CDateTime(m_utc.Ticks(), CDateTime::Kind::Unspecified) + m_offset;
}

CDateTimeOffset CDateTimeOffset::ToOffset(CTimeSpan offset) const
{
    if (!IsValidOffset(offset))
        return CDateTimeOffset();
    CDateTimeOffset result;
    result.m_utc = m_utc.SpecifyUtc();
    result.m_offset = offset;
    return result;
}

CDateTimeOffset& CDateTimeOffset::operator+=(CTimeSpan span)
{
    // Only the instant moves and the offset stays, so the clock reading shifts by the same span.
    m_utc += span;
    return *this;
}

CDateTimeOffset& CDateTimeOffset::operator-=(CTimeSpan span)
{
    m_utc -= span;
    return *this;
}

CDateTimeOffset CDateTimeOffset::Round(int unit) const
{
    CDateTimeOffset result(*this);
    result.m_utc = m_utc.Round(unit);
    return result;
}
