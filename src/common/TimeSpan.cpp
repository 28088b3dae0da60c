/*
 * Builds and combines 100-ns tick counts with checked arithmetic: any step that overflows, or any
 * result beyond the tick range, gives the zero span rather than a wrapped value.
 */
#include "common/TimeSpan.h"

#include <cmath>
#include <limits>

namespace
{
// Microsecond totals up to this size still fit in 64 bits after the final ×10 to ticks.
constexpr std::int64_t kMaxMicroseconds = std::numeric_limits<std::int64_t>::max() / 10;

// Computes acc × factor + addend in place and returns false as soon as either step overflows.
bool MulAdd(std::int64_t& acc, std::int64_t factor, std::int64_t addend)
{
    return !__builtin_mul_overflow(acc, factor, &acc) && !__builtin_add_overflow(acc, addend, &acc);
}
} // namespace

CTimeSpan::CTimeSpan(std::int64_t days, std::int64_t hours, std::int64_t minutes, std::int64_t seconds,
                     std::int64_t milliseconds, std::int64_t microseconds)
{
    // Each step is checked before it can overflow: with 64-bit parts the plain expression is
    // undefined behaviour long before the final range test could see it.
    std::int64_t total = days;
    const bool fits = MulAdd(total, 24, hours) && MulAdd(total, 60, minutes) && MulAdd(total, 60, seconds) &&
                      MulAdd(total, 1000, milliseconds) && MulAdd(total, 1000, microseconds);
    // Otherwise m_ticks keeps its zero default, which makes the span zero.
    if (fits && total >= -kMaxMicroseconds && total <= kMaxMicroseconds)
        m_ticks = total * 10;
}

CTimeSpan CTimeSpan::FromSeconds(std::int64_t seconds)
{
    return CTimeSpan(0, 0, 0, seconds, 0, 0);
}

CTimeSpan CTimeSpan::FromMinutes(std::int64_t minutes)
{
    return CTimeSpan(0, 0, minutes, 0, 0, 0);
}

CTimeSpan CTimeSpan::FromMilliseconds(std::int64_t milliseconds)
{
    return CTimeSpan(0, 0, 0, 0, milliseconds, 0);
}

CTimeSpan CTimeSpan::Interval(double value, int scale)
{
    if (std::isnan(value))
        return Zero;
    // Adding ±0.5 before truncating rounds half away from zero: 1.5 at scale 1 gives 2.0, which
    // becomes 2 ms, and -1.5 gives -2 ms.
    const double x = value * scale + (value >= 0 ? 0.5 : -0.5);
    // The negated test also rejects infinities, and the double bound keeps the conversion to int64
    // defined.
    if (!(x <= double(MaxMilliseconds) && x >= -double(MaxMilliseconds)))
        return Zero;
    return CTimeSpan(std::int64_t(x) * TicksPerMillisecond);
}

std::int64_t CTimeSpan::TimeToTicks(std::int32_t hour, std::int32_t minute, std::int32_t second,
                                    std::int32_t millisecond)
{
    // 32-bit parts times these factors stay far inside 64 bits.
    const std::int64_t total =
        std::int64_t(hour) * 3600000 + std::int64_t(minute) * 60000 + std::int64_t(second) * 1000 + millisecond;
    if (total > MaxMilliseconds || total < -MaxMilliseconds)
        return 0;
    return total * TicksPerMillisecond;
}

double CTimeSpan::TotalMilliseconds() const
{
    const double ms = double(m_ticks) * 0.0001;
    if (ms > double(MaxMilliseconds))
        return double(MaxMilliseconds);
    if (ms < -double(MaxMilliseconds))
        return -double(MaxMilliseconds);
    return ms;
}

double CTimeSpan::TotalMicroseconds() const
{
    constexpr double limit = 922337203685477632.0;
    const double us = double(m_ticks) * 0.1;
    return us > limit ? limit : us < -limit ? -limit : us;
}

CTimeSpan& CTimeSpan::operator+=(CTimeSpan other)
{
    // On overflow the wrapped sum is dropped and the span becomes zero, so the maximum tick count
    // plus one tick gives zero.
    if (__builtin_add_overflow(m_ticks, other.m_ticks, &m_ticks))
        m_ticks = 0;
    return *this;
}

CTimeSpan& CTimeSpan::operator-=(CTimeSpan other)
{
    if (__builtin_sub_overflow(m_ticks, other.m_ticks, &m_ticks))
        m_ticks = 0;
    return *this;
}

CTimeSpan CTimeSpan::operator-() const
{
    // Negating the int64 minimum would overflow, so it gives zero like every other result that
    // does not fit.
    if (m_ticks == std::numeric_limits<std::int64_t>::min())
        return Zero;
    return CTimeSpan(-m_ticks);
}
