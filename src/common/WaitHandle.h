#pragma once
// An event one thread sets and another waits on, with automatic or manual reset.

#include <cstdint>

class CWaitHandle
{
public:
    // A time-out of this many milliseconds never expires.
    static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

    // An automatic-reset handle releases one waiter per Set and returns to non-signalled as it
    // does; a manual-reset handle releases every waiter and stays signalled until Reset.
    // When the event cannot be created the object has no event: HasError() is true, Set and Reset
    // fail and both Wait forms return false at once, so nobody blocks on it.
    CWaitHandle(bool manualReset, bool initiallySignalled);
    virtual ~CWaitHandle();
    CWaitHandle(const CWaitHandle&) = delete;
    CWaitHandle& operator=(const CWaitHandle&) = delete;

    bool Set();
    bool Reset();

    // True when the handle was signalled (consuming the signal of an automatic-reset handle).
    bool Wait();
    // The same, giving up after timeoutMs milliseconds (false then, error flag unchanged);
    // kInfinite waits without limit.
    bool Wait(std::uint32_t timeoutMs);

    // Set when the event could not be created; nothing in the class clears it.
    bool HasError() const { return m_error; }

private:
    struct Event;
    Event* m_event = nullptr;
    bool m_error = false;
};
