#pragma once
// A clock that starts at a given value and advances with the system's millisecond tick counter
// only: changes of the wall clock do not move it. Not thread-safe; one owner reads it.

#include "common/DateTime.h"

#include <cstdint>

class CTickClock
{
public:
    using TickSource = std::uint32_t (*)();

    // tickSource reads the 32-bit millisecond counter (GetTickCount unless given).
    explicit CTickClock(const CDateTime& start, TickSource tickSource = nullptr);

    // The start value plus the milliseconds counted since construction; the kind of the start
    // value is kept. Correct across the counter's wrap after 49.7 days.
    CDateTime Now();

private:
    TickSource m_tickSource;
    std::uint32_t m_lastTick;
    CDateTime m_value;
};
