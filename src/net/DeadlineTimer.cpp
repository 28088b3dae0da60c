#include "net/DeadlineTimer.h"

#include <limits>
#include <thread>

namespace {

int64_t SaturatingAdd(int64_t a, int64_t b)
{
    if (b > 0 && a > std::numeric_limits<int64_t>::max() - b)
        return std::numeric_limits<int64_t>::max();
    if (b < 0 && a < std::numeric_limits<int64_t>::min() - b)
        return std::numeric_limits<int64_t>::min();
    return a + b;
}

// The monotonic moment that corresponds to a wall-clock moment now. The two clocks are read as
// close together as possible: the monotonic reading is bracketed by two wall readings, and the
// tightest of a few brackets is kept, so a preemption between the reads does not skew the result.
int64_t WallToMonotonic(const CDateTime& moment)
{
    int64_t bestSpread = std::numeric_limits<int64_t>::max();
    int64_t result = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int64_t before = static_cast<int64_t>(CDateTime::UtcNow().Ticks());
        const int64_t monotonic = MonotonicTicksNow();
        const int64_t after = static_cast<int64_t>(CDateTime::UtcNow().Ticks());
        const int64_t spread = after - before;
        if (spread >= 0 && spread < bestSpread) {
            bestSpread = spread;
            const int64_t wallNow = before + spread / 2;
            result = SaturatingAdd(monotonic, static_cast<int64_t>(moment.Ticks()) - wallNow);
        }
        if (bestSpread <= 10) // within a microsecond
            break;
    }
    if (bestSpread == std::numeric_limits<int64_t>::max()) // the wall clock stepped back meanwhile
        result = SaturatingAdd(MonotonicTicksNow(), static_cast<int64_t>(moment.Ticks()) - static_cast<int64_t>(CDateTime::UtcNow().Ticks()));
    return result;
}

} // namespace

CDeadlineTimerService::CDeadlineTimerService(IIoService* service)
    : m_service(service), m_scheduler(service->GetTimerScheduler())
{
    m_scheduler->AttachTimerQueue(&m_queue);
}

CDateTime CDeadlineTimerService::GetExpiresAt(const CTimerState& timer) const
{
    return timer.expiry;
}

int CDeadlineTimerService::SetExpiresAt(CTimerState& timer, const CDateTime& expiry)
{
    const int cancelled = Cancel(timer);
    // The expiry is a wall-clock moment; it is turned into a monotonic one now, once, so a later
    // change of the wall clock neither hastens nor delays the timer.
    timer.expiry = expiry;
    timer.dueTicks = WallToMonotonic(expiry);
    timer.expirySet = true;
    return cancelled;
}

CTimeSpan CDeadlineTimerService::GetExpiresFromNow(const CTimerState& timer) const
{
    if (!timer.expirySet)
        return timer.expiry - CDateTime::UtcNow();
    return CTimeSpan(SaturatingAdd(timer.dueTicks, -MonotonicTicksNow()));
}

int CDeadlineTimerService::SetExpiresFromNow(CTimerState& timer, const CTimeSpan& span)
{
    const int cancelled = Cancel(timer);
    timer.expiry = CDateTime::UtcNow() + span;
    timer.dueTicks = SaturatingAdd(MonotonicTicksNow(), span.Ticks());
    timer.expirySet = true;
    return cancelled;
}

void CDeadlineTimerService::AsyncWait(CTimerState& timer, const CTimerOperation::Handler& handler, void* context)
{
    timer.pending = true;
    m_scheduler->ScheduleTimer(&m_queue, timer, handler, context);
}

void CDeadlineTimerService::Wait(const CTimerState& timer) const
{
    for (;;) {
        const int64_t remaining = timer.dueTicks - MonotonicTicksNow();
        if (!timer.expirySet || remaining <= 0)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds((remaining + 9) / 10));
    }
}

int CDeadlineTimerService::Cancel(CTimerState& timer)
{
    if (!timer.pending)
        return 0;
    const int count = m_scheduler->CancelTimer(&m_queue, timer);
    timer.pending = false;
    return count;
}

void CDeadlineTimerService::Destroy(CTimerState& timer)
{
    timer.alive->store(false);
    m_scheduler->RemoveTimer(&m_queue, timer);
}

CDeadlineTimer::CDeadlineTimer(IIoService* service)
    : m_service(service), m_timerService(service->GetDeadlineTimerService())
{
}

CDeadlineTimer::~CDeadlineTimer()
{
    m_timerService->Destroy(m_state);
}
