#pragma once

#include "net/DeadlineTimer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Ticks of 100 ns on CLOCK_BOOTTIME: monotonic (no jumps when the wall clock is set) and still
// counting while the machine sleeps, so a timer set for a wall-clock moment stays close to it.
int64_t MonotonicTicksNow();

// The pending timers as a binary min-heap on (due time, order of entry). Each timer has at most
// one entry, which carries all its waits, so cancelling is a removal at a known index:
// O(log n) for scheduling, cancelling and each due timer. Not locked: the I/O service guards it.
class CTimerQueue
{
public:
    // Appends the wait to the timer and gives the timer an entry if it has none.
    // True when the timer is now the earliest.
    bool Enqueue(CDeadlineTimerService::TimerState& timer, CTimerOperation* operation);
    // Moves the waits of every timer due at `now` to `out`, earliest first.
    void GetReadyOperations(int64_t now, std::vector<CTimerOperation*>& out);
    // Moves every wait of every timer to `out`, earliest timer first, each with `error` set.
    void GetAllOperations(std::vector<CTimerOperation*>& out, uint32_t error);
    // Moves the timer's waits to `out` with error 995 and removes its entry; the number moved.
    int CancelOperations(CDeadlineTimerService::TimerState& timer, std::vector<CTimerOperation*>& out);
    // Removes the timer's entry and deletes its waits without calling them.
    void Remove(CDeadlineTimerService::TimerState& timer);

    // How long a loop that sleeps with a time-out may wait for the earliest due time, counted from
    // `now`: 0 when it has come, 1 when less than one unit remains, else the whole units left, cut
    // to `maximum`; `maximum` when nothing waits. A negative maximum sets no limit (poll's -1 when
    // nothing waits, else at most INT_MAX).
    int WaitDurationMilliseconds(int maximum, int64_t now = MonotonicTicksNow()) const;
    // The same in microseconds with the maximum fixed at 300 s.
    int WaitDurationMicroseconds(int64_t now = MonotonicTicksNow()) const;

    bool IsEmpty() const { return m_heap.empty(); }
    int64_t EarliestDue() const { return m_heap.front()->dueTicks; }
    size_t Size() const { return m_heap.size(); }

private:
    bool earlier(size_t a, size_t b) const;
    void place(size_t index, CDeadlineTimerService::TimerState* timer);
    void siftUp(size_t index);
    void siftDown(size_t index);
    void removeAt(size_t index);

    std::vector<CDeadlineTimerService::TimerState*> m_heap;
    uint64_t m_nextSequence = 0;
};
