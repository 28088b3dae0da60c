#include "MoxHttpd/RequestPace.h"

#include "MoxHttpd/HttpLimits.h"

#include <algorithm>

namespace MoxHttpd
{
namespace
{

using std::chrono::milliseconds;

// How long `bytes` take at `rate` bytes per second; at most 2^30 s (34 years), which keeps the
// clock's arithmetic far from overflowing.
milliseconds timeAtRate(std::uint64_t bytes, std::uint32_t rate)
{
    constexpr std::uint64_t kMaxSeconds = std::uint64_t(1) << 30;
    const std::uint64_t seconds = bytes / rate;
    if (seconds >= kMaxSeconds)
        return std::chrono::seconds(kMaxSeconds);
    return milliseconds(seconds * 1000 + (bytes % rate) * 1000 / rate);
}

} // namespace

void CRequestPace::Begin(Clock::time_point now, std::uint32_t idleMs, std::uint32_t bytesPerSecond,
                         std::uint32_t windowMs, std::uint64_t bodyLimit)
{
    m_idleMs = idleMs;
    m_rate = bytesPerSecond;
    m_window = milliseconds(windowMs);
    m_hasFloor = bytesPerSecond != 0 && windowMs != 0;
    m_bodyLimit = bodyLimit;
    m_start = now;
    m_lastActivity = now;
    // The longest the body may be at the floor's rate bounds the request from its start.
    if (m_hasFloor)
        m_deadline = now + m_window + timeAtRate(bodyLimit, bytesPerSecond);
    // The floor's first window waits for the answer's first byte.
    m_floor.Stop();
    m_counted = 0;
    m_bodyBegan = false;
    m_dropStart.reset();
}

bool CRequestPace::NoteAnswerBegan(Clock::time_point now)
{
    if (!m_hasFloor || m_floor.IsRunning())
        return false;
    m_floor.Start(m_rate, m_window, now);
    return true;
}

bool CRequestPace::NoteProgress(Clock::time_point now, std::uint64_t progress, std::uint64_t bodyLength,
                                std::uint64_t declared)
{
    // The parser's count starts again with each message; a request reads one.
    const std::uint64_t arrived = progress >= m_counted ? progress - m_counted : progress;
    m_counted = progress;
    if (!m_floor.IsRunning())
        return false;
    m_floor.Add(arrived);
    if (m_bodyBegan || bodyLength == 0)
        return false;
    m_bodyBegan = true;
    if (declared == 0 || declared >= m_bodyLimit)
        return false;
    m_deadline = std::min(m_deadline, now + m_window + timeAtRate(declared, m_rate));
    return true;
}

bool CRequestPace::IsEndlessDrop(Clock::time_point now, bool dropping, std::uint64_t bodyLength)
{
    if (!m_floor.IsRunning() || !dropping)
        return false;
    if (!m_dropStart)
    {
        m_dropStart = now;
        return false;
    }
    const bool pastBytes =
        m_bodyLimit <= UINT64_MAX / kDroppedBodyLimitFactor && bodyLength > m_bodyLimit * kDroppedBodyLimitFactor;
    return pastBytes && now - *m_dropStart >= m_window;
}

CRequestPace::Clock::time_point CRequestPace::NextCheck() const
{
    Clock::time_point next = Clock::time_point::max();
    if (m_idleMs != 0)
        next = m_lastActivity + milliseconds(m_idleMs);
    if (m_hasFloor)
        next = std::min(next, m_deadline);
    if (m_floor.IsRunning())
        next = std::min(next, m_floor.WindowEnd());
    return next;
}

CRequestPace::EVerdict CRequestPace::Judge(Clock::time_point now)
{
    if (m_idleMs != 0 && now - m_lastActivity >= milliseconds(m_idleMs))
        return EVerdict::Idle;
    if (!m_hasFloor)
        return EVerdict::Running;
    if (now >= m_deadline)
        return EVerdict::Deadline;
    if (m_floor.IsUnder(now))
        return EVerdict::UnderFloor;
    return EVerdict::Running;
}

} // namespace MoxHttpd
