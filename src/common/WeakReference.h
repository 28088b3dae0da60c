#pragma once
// CWeakToken: callbacks that may come after their owner is gone, dropped instead of reaching
// freed memory. The owner keeps a token among its members and binds the callbacks that others
// hold (timer waits, socket and HTTP completions) through it instead of to a raw this:
//
//     m_timer.AsyncWait(CDeadlineTimer::Handler(m_lifetime.Bind(this, &CPinger::onTick)));
//
// and revokes it first thing in its destructor. A bound call made after that returns at once
// without calling (with R() for a result); one made before calls the owner as a plain delegate
// would.
//
// Threads: the token and every call bound through it share one small state (kept alive by each
// of them, so a call that outlives its token still finds it). A call holds the state's lock while
// it runs, and Revoke takes that lock to mark the owner gone, so:
//  - when Revoke returns, no bound call is running on another thread and none will start; a call
//    that was running there has finished first (Revoke waits for it);
//  - the lock is re-entrant: a call that destroys its own owner (the owner's last act, as a
//    closed handler may) revokes from the same thread and goes on; so may a call that makes
//    another call bound through the same token.
// Hence two rules: revoke before anything a callback uses goes (first in the destructor), and
// never while holding a lock that a bound callback takes, or the two wait for each other. Calls
// bound through one token run one at a time; each costs one uncontended lock, so bind
// completions and timers through a token, not a per-message path.

#include "common/CriticalSection.h"

#include <memory>
#include <utility>

namespace MoxWeak
{

struct CState
{
    CCriticalSection lock;
    bool alive GUARDED_BY(lock) = true;
};

} // namespace MoxWeak

// A call of object->*method while the token that made it has not been revoked. Copyable (each
// copy shares the state); two compare equal when they bind the same method of the same object
// through the same token, so a handler list can remove one.
template <class T, class R, class... Args>
class CWeakCall
{
public:
    using Method = R (T::*)(Args...);

    CWeakCall(std::shared_ptr<MoxWeak::CState> state, T* object, Method method)
        : m_state(std::move(state)), m_object(object), m_method(method)
    {}

    R operator()(Args... args) const
    {
        // A copy of the state: the call may destroy the delegate that holds this object.
        const std::shared_ptr<MoxWeak::CState> state = m_state;
        CScopedLock lock(state->lock);
        if (!state->alive)
            return R();
        return (m_object->*m_method)(std::forward<Args>(args)...);
    }

    friend bool operator==(const CWeakCall&, const CWeakCall&) = default;

private:
    std::shared_ptr<MoxWeak::CState> m_state;
    T* m_object;
    Method m_method;
};

class CWeakToken
{
public:
    CWeakToken() : m_state(std::make_shared<MoxWeak::CState>()) {}
    // Revokes, for an owner that has not.
    ~CWeakToken() { Revoke(); }
    CWeakToken(const CWeakToken&) = delete;
    CWeakToken& operator=(const CWeakToken&) = delete;

    // Every call bound through the token is dropped from now on; waits for one that is running on
    // another thread. Idempotent.
    void Revoke()
    {
        CScopedLock lock(m_state->lock);
        m_state->alive = false;
    }

    bool IsRevoked() const
    {
        CScopedLock lock(m_state->lock);
        return !m_state->alive;
    }

    // object->*method, called only while the token stands; a function object for a delegate.
    template <class T, class R, class... Args>
    CWeakCall<T, R, Args...> Bind(T* object, R (T::*method)(Args...)) const
    {
        return CWeakCall<T, R, Args...>(m_state, object, method);
    }

private:
    const std::shared_ptr<MoxWeak::CState> m_state;
};
