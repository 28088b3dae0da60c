/*
 * Keeps pending deadline timers in a vector-backed binary min-heap ordered by due ticks, then by
 * entry sequence, where each TimerState records its own heap index so cancelling and removal reach
 * it directly. Enqueue attaches a wait and inserts the timer once. GetReadyOperations,
 * GetAllOperations, CancelOperations and Remove empty a timer's waits and drop its entry through
 * removeAt. Every swap goes through place, which keeps each stored heapIndex equal to the timer's
 * slot. The WaitDuration functions turn the earliest due tick into a sleep time-out.
 */
#include "net/TimerQueue.h"

#include "net/NetErrors.h"

#include <time.h>

#include <algorithm>
#include <limits>

int64_t MonotonicTicksNow()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    // Ten million ticks per second, nanoseconds divided by 100: 2 s and 350 ns give 20000003.
    return static_cast<int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

bool CTimerQueue::Enqueue(CDeadlineTimerService::TimerState& timer, CTimerOperation* operation)
{
    timer.operations.push_back(operation);
    // A timer already queued keeps its slot and sequence, so adding more waits to it leaves the
    // order unchanged.
    if (timer.heapIndex == CDeadlineTimerService::TimerState::NotQueued)
    {
        // The sequence breaks ties, so timers with equal due ticks come out in the order they were
        // first queued.
        timer.sequence = m_nextSequence++;
        m_heap.push_back(&timer);
        timer.heapIndex = m_heap.size() - 1;
        siftUp(timer.heapIndex);
    }
    // True tells the caller that the earliest due time may have moved closer, so a sleeping loop's
    // time-out may need shortening.
    return m_heap.front() == &timer;
}

void CTimerQueue::GetReadyOperations(int64_t now, std::vector<CTimerOperation*>& out)
{
    while (!m_heap.empty() && m_heap.front()->dueTicks <= now)
    {
        CDeadlineTimerService::TimerState* timer = m_heap.front();
        out.insert(out.end(), timer->operations.begin(), timer->operations.end());
        // The waits are cleared before removeAt marks the timer NotQueued, so a later Enqueue
        // starts from an empty list and gets a fresh entry.
        timer->operations.clear();
        removeAt(0);
    }
}

void CTimerQueue::GetAllOperations(std::vector<CTimerOperation*>& out, uint32_t error)
{
    while (!m_heap.empty())
    {
        CDeadlineTimerService::TimerState* timer = m_heap.front();
        for (CTimerOperation* operation : timer->operations)
        {
            operation->SetError(error);
            out.push_back(operation);
        }
        timer->operations.clear();
        removeAt(0);
    }
}

int CTimerQueue::CancelOperations(CDeadlineTimerService::TimerState& timer, std::vector<CTimerOperation*>& out)
{
    const int count = static_cast<int>(timer.operations.size());
    for (CTimerOperation* operation : timer.operations)
    {
        operation->SetError(MoxNetError::OperationAborted);
        out.push_back(operation);
    }
    timer.operations.clear();
    // A timer out of the heap still gives up its waits; it just has no entry to remove.
    if (timer.heapIndex != CDeadlineTimerService::TimerState::NotQueued)
        removeAt(timer.heapIndex);
    return count;
}

void CTimerQueue::Remove(CDeadlineTimerService::TimerState& timer)
{
    // Unlike CancelOperations, the waits are destroyed here rather than handed back to the caller.
    for (CTimerOperation* operation : timer.operations)
        delete operation;
    timer.operations.clear();
    if (timer.heapIndex != CDeadlineTimerService::TimerState::NotQueued)
        removeAt(timer.heapIndex);
}

namespace
{

int WaitUnits(const CTimerQueue& queue, int64_t now, int64_t ticksPerUnit, int maximum)
{
    if (queue.IsEmpty())
        return maximum;
    const int64_t remaining = queue.EarliestDue() - now;
    if (remaining <= 0)
        return 0;
    // Less than one unit left rounds up to 1 rather than down to 0, so the loop does not spin on a
    // zero time-out; 5000 ticks in milliseconds gives 1.
    if (remaining < ticksPerUnit)
        return 1;
    const int64_t units = remaining / ticksPerUnit;
    // A negative maximum caps at INT_MAX, while an empty queue returns maximum itself, so poll's
    // -1 passes through only when nothing waits.
    const int64_t limit = maximum < 0 ? std::numeric_limits<int>::max() : maximum;
    return static_cast<int>(std::min(units, limit));
}

} // namespace

int CTimerQueue::WaitDurationMilliseconds(int maximum, int64_t now) const
{
    return WaitUnits(*this, now, 10000, maximum);
}

int CTimerQueue::WaitDurationMicroseconds(int64_t now) const
{
    // 300000000 microseconds is the fixed 300 s cap.
    return WaitUnits(*this, now, 10, 300000000);
}

bool CTimerQueue::earlier(size_t a, size_t b) const
{
    const CDeadlineTimerService::TimerState* x = m_heap[a];
    const CDeadlineTimerService::TimerState* y = m_heap[b];
    return x->dueTicks != y->dueTicks ? x->dueTicks < y->dueTicks : x->sequence < y->sequence;
}

void CTimerQueue::place(size_t index, CDeadlineTimerService::TimerState* timer)
{
    m_heap[index] = timer;
    timer->heapIndex = index;
}

void CTimerQueue::siftUp(size_t index)
{
    while (index > 0)
    {
        // Parent of slot i is (i-1)/2: slots 5 and 6 both have parent 2.
        const size_t parent = (index - 1) / 2;
        if (!earlier(index, parent))
            break;
        CDeadlineTimerService::TimerState* child = m_heap[index];
        place(index, m_heap[parent]);
        place(parent, child);
        index = parent;
    }
}

void CTimerQueue::siftDown(size_t index)
{
    const size_t size = m_heap.size();
    for (;;)
    {
        const size_t left = 2 * index + 1;
        if (left >= size)
            return;
        size_t best = left;
        if (left + 1 < size && earlier(left + 1, left))
            best = left + 1;
        if (!earlier(best, index))
            return;
        CDeadlineTimerService::TimerState* parent = m_heap[index];
        place(index, m_heap[best]);
        place(best, parent);
        index = best;
    }
}

void CTimerQueue::removeAt(size_t index)
{
    CDeadlineTimerService::TimerState* removed = m_heap[index];
    removed->heapIndex = CDeadlineTimerService::TimerState::NotQueued;
    CDeadlineTimerService::TimerState* last = m_heap.back();
    m_heap.pop_back();
    // When the removed entry was the last slot, popping it is enough and nothing moves into its
    // place.
    if (index == m_heap.size())
        return;
    place(index, last);
    // The moved last entry may be earlier than its new parent or later than its children; at most
    // one of the two sifts moves it, and siftDown starts from wherever siftUp left it.
    siftUp(index);
    siftDown(last->heapIndex);
}
