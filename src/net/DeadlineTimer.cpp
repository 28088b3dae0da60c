#include "net/DeadlineTimer.h"

#include "net/TimerQueue.h"
#include "platform/Mutex.h"
#include "platform/WinTime.h"

#include <limits>
#include <thread>

namespace
{

int64_t SaturatingAdd(int64_t a, int64_t b)
{
    if (b > 0 && a > std::numeric_limits<int64_t>::max() - b)
        return std::numeric_limits<int64_t>::max();
    if (b < 0 && a < std::numeric_limits<int64_t>::min() - b)
        return std::numeric_limits<int64_t>::min();
    return a + b;
}

// The wall clock in CDateTime ticks at full resolution (CDateTime::UtcNow keeps milliseconds only).
int64_t WallTicksNow()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const uint64_t fileTime = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<int64_t>(fileTime + CDateTime::FileTimeEpochTicks);
}

// The offset between the two clocks, shared by every timer of the process.
struct CClockOffset
{
    CMutex mutex;
    int64_t offset GUARDED_BY(mutex) = 0;
    int64_t measuredAt GUARDED_BY(mutex) = 0;
    bool measured GUARDED_BY(mutex) = false;
};

// Wall-clock moments are turned into monotonic ones through one offset between the two clocks,
// measured afresh at most every 100 ms: conversions made close together are exactly consistent
// (a later wall-clock expiry is never due before an earlier one), and a change of the wall
// clock is followed within that time by timers set after it.
int64_t WallToMonotonic(const CDateTime& moment)
{
    static CClockOffset clocks;
    constexpr int64_t kRefreshTicks = 100 * CTimeSpan::TicksPerMillisecond;

    CMutexLock lock(clocks.mutex);
    const int64_t now = MonotonicTicksNow();
    if (!clocks.measured || now - clocks.measuredAt > kRefreshTicks)
    {
        // The monotonic reading is bracketed by two wall readings; the tightest of a few
        // brackets is kept, so a preemption between the reads does not skew the offset.
        int64_t bestSpread = std::numeric_limits<int64_t>::max();
        for (int attempt = 0; attempt < 4 && bestSpread > 10; ++attempt)
        {
            const int64_t before = WallTicksNow();
            const int64_t monotonic = MonotonicTicksNow();
            const int64_t after = WallTicksNow();
            if (after >= before && after - before < bestSpread)
            {
                bestSpread = after - before;
                clocks.offset = before + bestSpread / 2 - monotonic;
            }
        }
        if (bestSpread == std::numeric_limits<int64_t>::max())
            clocks.offset = WallTicksNow() - MonotonicTicksNow();
        clocks.measuredAt = now;
        clocks.measured = true;
    }
    return SaturatingAdd(static_cast<int64_t>(moment.Ticks()), -clocks.offset);
}

} // namespace

CDeadlineTimerService::CDeadlineTimerService(IIoService* service)
    : m_queue(std::make_unique<CTimerQueue>()), m_service(service), m_scheduler(service->GetTimerScheduler())
{
    m_scheduler->AttachTimerQueue(m_queue.get());
}

CDeadlineTimerService::~CDeadlineTimerService() = default;

CDateTime CDeadlineTimerService::GetExpiresAt(const TimerState& timer) const
{
    return timer.expiry;
}

int CDeadlineTimerService::SetExpiresAt(TimerState& timer, const CDateTime& expiry)
{
    const int cancelled = Cancel(timer);
    // The expiry is a wall-clock moment; it is turned into a monotonic one now, once, so a later
    // change of the wall clock neither hastens nor delays the timer.
    timer.expiry = expiry;
    timer.dueTicks = WallToMonotonic(expiry);
    timer.expirySet = true;
    return cancelled;
}

CTimeSpan CDeadlineTimerService::GetExpiresFromNow(const TimerState& timer) const
{
    if (!timer.expirySet)
        return timer.expiry - CDateTime::UtcNow();
    return CTimeSpan(SaturatingAdd(timer.dueTicks, -MonotonicTicksNow()));
}

int CDeadlineTimerService::SetExpiresFromNow(TimerState& timer, const CTimeSpan& span)
{
    const int cancelled = Cancel(timer);
    timer.expiry = CDateTime::UtcNow() + span;
    timer.dueTicks = SaturatingAdd(MonotonicTicksNow(), span.Ticks());
    timer.expirySet = true;
    return cancelled;
}

void CDeadlineTimerService::AsyncWait(TimerState& timer, const CTimerOperation::Handler& handler, void* context)
{
    timer.pending = true;
    m_scheduler->ScheduleTimer(m_queue.get(), timer, handler, context);
}

void CDeadlineTimerService::Wait(const TimerState& timer) const
{
    for (;;)
    {
        const int64_t remaining = timer.dueTicks - MonotonicTicksNow();
        if (!timer.expirySet || remaining <= 0)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds((remaining + 9) / 10));
    }
}

int CDeadlineTimerService::Cancel(TimerState& timer)
{
    if (!timer.pending)
        return 0;
    const int count = m_scheduler->CancelTimer(m_queue.get(), timer);
    timer.pending = false;
    return count;
}

void CDeadlineTimerService::Destroy(TimerState& timer)
{
    timer.alive->store(false);
    m_scheduler->RemoveTimer(m_queue.get(), timer);
}

CDeadlineTimer::CDeadlineTimer(IIoService* service)
    : m_service(service), m_timerService(service->GetDeadlineTimerService())
{}

CDeadlineTimer::~CDeadlineTimer()
{
    m_timerService->Destroy(m_state);
}
