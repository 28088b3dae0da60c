/*
 * Holds one window's start and byte count; IsUnder weighs the count against BytesPerWindow only
 * once the window has run out, and starts the next window when it met the floor.
 */
#include "MoxHttpd/ProgressFloor.h"

namespace MoxHttpd
{

void CProgressFloor::Start(std::uint32_t bytesPerSecond, std::chrono::milliseconds window, Clock::time_point now)
{
    m_rate = window.count() > 0 ? bytesPerSecond : 0;
    m_window = window;
    m_windowStart = now;
    m_windowBytes = 0;
}

std::uint64_t CProgressFloor::BytesPerWindow() const
{
    // Multiplying before dividing keeps the fraction of a second: 4096 B/s over 60000 ms gives
    // 4096 × 60000 / 1000 = 245760 bytes.
    return std::uint64_t(m_rate) * static_cast<std::uint64_t>(m_window.count()) / 1000;
}

bool CProgressFloor::IsUnder(Clock::time_point now)
{
    if (!IsRunning() || now < WindowEnd())
        return false;
    if (m_windowBytes < BytesPerWindow())
        return true;
    m_windowBytes = 0;
    m_windowStart = now;
    return false;
}

} // namespace MoxHttpd
