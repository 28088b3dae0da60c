#pragma once
// A signed duration in 100-ns ticks. Every construction or operation whose result does not fit
// gives the zero span instead of wrapping.

#include <compare>
#include <cstdint>

class CTimeSpan
{
public:
    static constexpr std::int64_t TicksPerMillisecond = 10000;
    static constexpr std::int64_t TicksPerSecond = 10000000;
    static constexpr std::int64_t TicksPerMinute = 600000000;
    static constexpr std::int64_t TicksPerHour = 36000000000;
    static constexpr std::int64_t TicksPerDay = 864000000000;
    // The largest number of milliseconds whose tick count fits in 64 bits.
    static constexpr std::int64_t MaxMilliseconds = 922337203685477;

    static const CTimeSpan Zero;

    constexpr CTimeSpan() = default;
    constexpr explicit CTimeSpan(std::int64_t ticks) : m_ticks(ticks) {}
    // ((days × 86400 + hours × 3600 + minutes × 60 + seconds) × 1000 + ms) × 1000 + µs, then × 10;
    // zero when any step overflows or the total does not fit as ticks.
    CTimeSpan(std::int64_t days, std::int64_t hours, std::int64_t minutes, std::int64_t seconds,
              std::int64_t milliseconds, std::int64_t microseconds);

    static CTimeSpan FromSeconds(std::int64_t seconds);
    static CTimeSpan FromMinutes(std::int64_t minutes);
    // milliseconds × 10000 ticks; zero beyond ±MaxMilliseconds.
    static CTimeSpan FromMilliseconds(std::int64_t milliseconds);
    // value units of scale milliseconds each, rounded half away from zero to a millisecond;
    // zero for NaN and for results beyond ±MaxMilliseconds.
    static CTimeSpan Interval(double value, int scale);
    // hour × 3600000 + minute × 60000 + second × 1000 + millisecond, in ticks; no part is limited
    // on its own (25 hours carry); 0 when the total lies beyond ±MaxMilliseconds.
    static std::int64_t TimeToTicks(std::int32_t hour, std::int32_t minute, std::int32_t second,
                                    std::int32_t millisecond);

    constexpr std::int64_t Ticks() const { return m_ticks; }
    // Parts truncate toward zero, so a negative span has negative parts.
    std::int64_t Days() const { return m_ticks / TicksPerDay; }
    int Hours() const { return int(m_ticks / TicksPerHour % 24); }
    int Minutes() const { return int(m_ticks / TicksPerMinute % 60); }
    int Seconds() const { return int(m_ticks / TicksPerSecond % 60); }
    int Milliseconds() const { return int(m_ticks / TicksPerMillisecond % 1000); }
    int Microseconds() const { return int(m_ticks / 10 % 1000000); }

    // Clamped to ±MaxMilliseconds (and its microsecond counterpart) so the double converts back
    // to a 64-bit count.
    double TotalMilliseconds() const;
    double TotalMicroseconds() const;
    double TotalSeconds() const { return double(m_ticks) * 1e-7; }
    double TotalMinutes() const { return double(m_ticks) * (1.0 / 600000000.0); }
    double TotalHours() const { return double(m_ticks) * (1.0 / 36000000000.0); }
    double TotalDays() const { return double(m_ticks) * (1.0 / 864000000000.0); }

    bool IsZero() const { return m_ticks == 0; }

    CTimeSpan& operator+=(CTimeSpan other);
    CTimeSpan& operator-=(CTimeSpan other);
    CTimeSpan operator-() const;
    friend CTimeSpan operator+(CTimeSpan a, CTimeSpan b) { return a += b; }
    friend CTimeSpan operator-(CTimeSpan a, CTimeSpan b) { return a -= b; }
    friend constexpr auto operator<=>(CTimeSpan, CTimeSpan) = default;

private:
    std::int64_t m_ticks = 0;
};

inline constexpr CTimeSpan CTimeSpan::Zero{};
