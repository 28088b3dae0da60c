/*
 * Checks WaitDurationMilliseconds and WaitDurationMicroseconds against a fixed now for a table of
 * due times, covering the rounding up, the truncation, the maximum and the INT_MAX cap. Each case
 * builds a real queue through CQueueWithTimers. A further test checks that the default clock
 * argument stays within the expected bounds.
 */
#include "net/TimerQueue.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

namespace
{

constexpr int64_t kTicksPerMicrosecond = 10;
constexpr int64_t kTicksPerMillisecond = 10000;
constexpr int64_t kTicksPerSecond = 10000000;

// A queue holding one timer per due time given, each with one wait; the waits are deleted
// without being called at the end.
class CQueueWithTimers
{
public:
    explicit CQueueWithTimers(const std::vector<int64_t>& dueTicks)
    {
        for (int64_t due : dueTicks)
        {
            m_timers.push_back(std::make_unique<CDeadlineTimerService::TimerState>());
            m_timers.back()->dueTicks = due;
            // The queue holds each wait until the destructor's Remove deletes it.
            m_queue.Enqueue(*m_timers.back(),
                            new CTimerOperation(CTimerOperation::Handler(), nullptr, m_timers.back()->alive));
        }
    }
    ~CQueueWithTimers()
    {
        for (auto& timer : m_timers)
            m_queue.Remove(*timer);
    }
    const CTimerQueue& Queue() const { return m_queue; }

private:
    CTimerQueue m_queue;
    std::vector<std::unique_ptr<CDeadlineTimerService::TimerState>> m_timers;
};

TEST(TimerQueueTest, WaitDurationRoundsAsALoopNeedsIt)
{
    // A now well above zero keeps the past due times positive.
    const int64_t now = 1000 * kTicksPerSecond;
    const struct
    {
        std::vector<int64_t> due; // relative to now
        int maximum;
        int milliseconds;
        int microseconds;
        const char* what;
    } cases[] = {
        {{}, 5000, 5000, 300000000, "nothing waits"},
        {{}, -1, -1, 300000000, "nothing waits, no limit"},
        {{-kTicksPerSecond}, 5000, 0, 0, "past"},
        {{0}, 5000, 0, 0, "due now"},
        {{1}, 5000, 1, 1, "100 ns left"},
        {{kTicksPerMicrosecond / 2}, 5000, 1, 1, "half a microsecond left"},
        {{kTicksPerMillisecond / 2}, 5000, 1, 500, "half a millisecond left"},
        {{2 * kTicksPerMillisecond + 9999}, 5000, 2, 2999, "whole units, truncated"},
        {{5 * kTicksPerSecond}, 5000, 5000, 5000000, "exactly the maximum"},
        {{10 * kTicksPerSecond}, 5000, 5000, 10000000, "beyond the maximum"},
        {{10 * kTicksPerSecond}, -1, 10000, 10000000, "no limit"},
        {{299 * kTicksPerSecond}, 1000000, 299000, 299000000, "under 300 s"},
        {{301 * kTicksPerSecond}, 1000000, 301000, 300000000, "over 300 s"},
        {{3000000 * kTicksPerSecond}, -1, INT_MAX, 300000000, "beyond what an int holds"},
        {{9 * kTicksPerSecond, 3 * kTicksPerMillisecond, 7 * kTicksPerSecond}, 5000, 3, 3000, "the earliest counts"},
    };
    // For example, "whole units, truncated" is 29999 ticks, which gives 2 ms and 2999 µs; "beyond
    // what an int holds" is 3e9 ms, which is cut to INT_MAX.
    for (const auto& c : cases)
    {
        std::vector<int64_t> due;
        for (int64_t relative : c.due)
            due.push_back(now + relative);
        const CQueueWithTimers timers(due);
        EXPECT_EQ(timers.Queue().WaitDurationMilliseconds(c.maximum, now), c.milliseconds) << c.what;
        EXPECT_EQ(timers.Queue().WaitDurationMicroseconds(now), c.microseconds) << c.what;
    }
}

TEST(TimerQueueTest, WaitDurationCountsFromTheClockByDefault)
{
    // The due time is taken from the clock before the wait is computed, so the elapsed time can
    // only lower the result, and the test checks bounds rather than an exact value.
    const CQueueWithTimers timers({MonotonicTicksNow() + 60 * kTicksPerSecond});
    const int milliseconds = timers.Queue().WaitDurationMilliseconds(INT_MAX);
    EXPECT_GT(milliseconds, 0);
    EXPECT_LE(milliseconds, 60000);
    EXPECT_LE(timers.Queue().WaitDurationMicroseconds(), 60000000);
}

} // namespace
