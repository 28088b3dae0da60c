#pragma once

#include "common/DateTime.h"
#include "common/Functor.h"
#include "net/IoService.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// Ticks of 100 ns on CLOCK_BOOTTIME: monotonic (no jumps when the wall clock is set) and still
// counting while the machine sleeps, so a timer set for a wall-clock moment stays close to it.
int64_t MonotonicTicksNow();

// One waiting handler of a deadline timer. It completes with 0 when due and 995 when cancelled,
// and not at all once its timer has been destroyed.
class CTimerOperation : public CIocpOperation
{
public:
    using Handler = CDelegate<void (*)(uint32_t, void*)>;

    CTimerOperation(const Handler& handler, void* context, std::shared_ptr<const std::atomic<bool>> alive)
        : m_handler(handler), m_context(context), m_alive(std::move(alive))
    {}

    void SetError(uint32_t error) { m_error = error; }
    void complete(IIoService* service, uint32_t error, uint32_t bytes) override;

private:
    Handler m_handler;
    void* m_context;
    std::shared_ptr<const std::atomic<bool>> m_alive;
};

// The state of one deadline timer, held by its CDeadlineTimer and worked on by the services.
struct CTimerState
{
    static constexpr size_t NotQueued = static_cast<size_t>(-1);

    CTimerState() : alive(std::make_shared<std::atomic<bool>>(true)) {}
    ~CTimerState() { alive->store(false); }
    CTimerState(const CTimerState&) = delete;
    CTimerState& operator=(const CTimerState&) = delete;

    CDateTime expiry;     // as the owner set it
    int64_t dueTicks = 0; // the same moment on the monotonic clock
    bool expirySet = false;
    bool pending = false; // set by every wait, cleared by a cancel
    // Waits not yet due or cancelled, in call order; owned here until moved to the loop.
    std::deque<CTimerOperation*> operations;
    // Position in the queue's heap, and the order of entry among equal expiries.
    size_t heapIndex = NotQueued;
    uint64_t sequence = 0;
    // False once the timer is gone; operations already handed to the loop check it.
    std::shared_ptr<std::atomic<bool>> alive;
};

// The pending timers as a binary min-heap on (due time, order of entry). Each timer has at most
// one entry, which carries all its waits, so cancelling is a removal at a known index:
// O(log n) for scheduling, cancelling and each due timer. Not locked: the I/O service guards it.
class CTimerQueue
{
public:
    // Appends the wait to the timer and gives the timer an entry if it has none.
    // True when the timer is now the earliest.
    bool Enqueue(CTimerState& timer, CTimerOperation* operation);
    // Moves the waits of every timer due at `now` to `out`, earliest first.
    void GetReadyOperations(int64_t now, std::vector<CIocpOperation*>& out);
    // Moves every wait of every timer to `out`, earliest timer first, each with `error` set.
    void GetAllOperations(std::vector<CIocpOperation*>& out, uint32_t error);
    // Moves the timer's waits to `out` with error 995 and removes its entry; the number moved.
    int CancelOperations(CTimerState& timer, std::vector<CIocpOperation*>& out);
    // Removes the timer's entry and deletes its waits without calling them.
    void Remove(CTimerState& timer);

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
    void place(size_t index, CTimerState* timer);
    void siftUp(size_t index);
    void siftDown(size_t index);
    void removeAt(size_t index);

    std::vector<CTimerState*> m_heap;
    uint64_t m_nextSequence = 0;
};
