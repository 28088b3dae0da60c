/*
 * Adds to a stored date the milliseconds counted between successive tick reads, starting from the
 * reading taken at construction.
 */
#include "common/TickClock.h"

#include "platform/WinTime.h"

CTickClock::CTickClock(const CDateTime& start, TickSource tickSource)
    : m_tickSource(tickSource != nullptr ? tickSource : &GetTickCount), m_lastTick(m_tickSource()), m_value(start)
{}

CDateTime CTickClock::Now()
{
    const std::uint32_t tick = m_tickSource();
    const std::uint32_t elapsed = tick - m_lastTick; // unsigned: right across the wrap
    m_lastTick = tick;
    // From 0xFFFFFF00 to 0x10, elapsed is 0x110, which is 272 ms.
    m_value += CTimeSpan(std::int64_t(elapsed) * CTimeSpan::TicksPerMillisecond);
    return m_value;
}
