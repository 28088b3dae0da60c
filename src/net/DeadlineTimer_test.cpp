/*
 * Tests CDeadlineTimer on a running loop: single and shared expiries, cancellation counts, firing
 * order, waits armed before the loop runs, service stop, and timers destroyed or cancelled while
 * completions are pending. CTimerUser binds one timer's completions to a mutex-guarded list of
 * error codes, which tests poll through WaitFor. CLoopBlocker holds the loop thread inside a
 * dispatched call, so several timers fall due before any of them is collected. Error 0 means the
 * wait ended at its expiry; 995 means it was aborted.
 */
#include "net/DeadlineTimer.h"

#include "net/NetTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace
{

using namespace std::chrono_literals;

CTimeSpan Millis(int64_t ms)
{
    // Scales milliseconds by the tick rate; negative values give a span in the past, which the
    // blocking-wait test relies on.
    return CTimeSpan(ms * CTimeSpan::TicksPerMillisecond);
}

// Records every completion of one timer, with the error and the context it came with.
class CTimerUser
{
public:
    explicit CTimerUser(IIoService* service) : m_timer(std::make_unique<CDeadlineTimer>(service)) {}

    CDeadlineTimer& Timer() { return *m_timer; }
    // The handler carries no context pointer of its own, so the first test can require that
    // completions arrive with a null context.
    void Wait() { m_timer->AsyncWait(CDeadlineTimer::Handler(this, &CTimerUser::onTimer)); }
    // onTimer checks m_timer for null, so a completion reaching this object after the reset does
    // not dereference it; the destruction tests expect no completion to arrive at all.
    void DestroyTimer() { m_timer.reset(); }

    std::vector<uint32_t> Errors() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }
    // Waits (bounded) until `count` completions have arrived.
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked before the first sleep, so counts already reached return at
        // once. After 20 seconds it returns false, and a test fails instead of hanging.
        return m_changed.wait_for(lock, 20s, [&] { return m_errors.size() >= count; });
    }

    std::function<void(uint32_t)> onComplete;
    // Both flags start true and can only be cleared, so they report on every completion so far,
    // not just the last.
    bool expiryPassedWhenRun = true;
    bool contextWasNull = true;

private:
    void onTimer(uint32_t error, void* context)
    {
        // Only successful completions are checked: a positive time left means the handler ran
        // before its expiry.
        if (error == 0 && m_timer && m_timer->GetExpiresFromNow().Ticks() > 0)
            expiryPassedWhenRun = false;
        contextWasNull = contextWasNull && context == nullptr;
        // onComplete runs outside the lock and before the error is recorded, so it may call into
        // other users. A WaitFor on this user sees the completion only after onComplete has
        // returned.
        if (onComplete)
            onComplete(error);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.push_back(error);
        m_changed.notify_all();
    }

    std::unique_ptr<CDeadlineTimer> m_timer;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<uint32_t> m_errors;
};

// Holds the loop in a call until released, so that timers can fall due without being handled.
// The gates are shared with the held call, which may still be leaving them after the release.
class CLoopBlocker
{
public:
    // The lambda captures the shared gates by value, so the held call can still open and wait on
    // them after the blocker is gone.
    explicit CLoopBlocker(IIoService* service) : m_gates(std::make_shared<Gates>())
    {
        DispatchCall(service, [gates = m_gates] {
            gates->entered.Open();
            gates->release.WaitOpen();
        });
        // When the constructor returns, the loop thread is known to be inside the held call.
        m_gates->entered.WaitOpen();
    }
    // Leaving the blocker's scope releases the loop, which the tests use to let collected timers
    // run.
    ~CLoopBlocker() { Release(); }
    void Release() { m_gates->release.Open(); }

private:
    struct Gates
    {
        CGate entered;
        CGate release;
    };
    std::shared_ptr<Gates> m_gates;
};

TEST(DeadlineTimer, FiresOnceWithSuccessAfterItsExpiry)
{
    CLoopThread loop;
    CTimerUser user(loop.Service());
    EXPECT_EQ(user.Timer().SetExpiresFromNow(Millis(30)), 0);
    user.Wait();
    ASSERT_TRUE(user.WaitFor(1));
    EXPECT_EQ(user.Errors(), std::vector<uint32_t>{0});
    EXPECT_TRUE(user.expiryPassedWhenRun);
    EXPECT_TRUE(user.contextWasNull);
    EXPECT_LE(user.Timer().GetExpiresFromNow().Ticks(), 0);
}

TEST(DeadlineTimer, NewExpiryCancelsThePendingWait)
{
    CLoopThread loop;
    CTimerUser user(loop.Service());
    user.Timer().SetExpiresFromNow(Millis(60000));
    user.Wait();
    // Setting a new expiry cancels the pending wait and returns the count, here 1; the cancelled
    // wait completes with 995.
    EXPECT_EQ(user.Timer().SetExpiresAt(CDateTime::UtcNow() + Millis(60000)), 1);
    ASSERT_TRUE(user.WaitFor(1));
    EXPECT_EQ(user.Errors(), std::vector<uint32_t>{995});
    EXPECT_EQ(user.Timer().Cancel(), 0); // nothing waits until AsyncWait is called again
}

TEST(DeadlineTimer, TwoWaitsCompleteTogetherInCallOrder)
{
    CLoopThread loop;
    CTimerUser user(loop.Service());
    std::vector<int> order;
    user.Timer().SetExpiresFromNow(Millis(10));
    user.Timer().AsyncWait(
        CDeadlineTimer::Handler([&order](uint32_t error, void*) { order.push_back(error == 0 ? 1 : -1); }));
    user.Timer().AsyncWait(
        CDeadlineTimer::Handler([&order](uint32_t error, void*) { order.push_back(error == 0 ? 2 : -2); }));
    // All three waits share one expiry and run in the order they were started, so once this last
    // wait has completed, the two lambdas have already run.
    user.Wait();
    ASSERT_TRUE(user.WaitFor(1));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    user.Timer().SetExpiresFromNow(Millis(60000));
    user.Wait();
    user.Wait();
    // Both pending waits are cancelled, so the list becomes the earlier 0 followed by two 995s.
    EXPECT_EQ(user.Timer().Cancel(), 2);
    ASSERT_TRUE(user.WaitFor(3));
    EXPECT_EQ(user.Errors(), (std::vector<uint32_t>{0, 995, 995}));
}

TEST(DeadlineTimer, CancelFindsNothingOnceTheTimerHasFired)
{
    CLoopThread loop;
    CTimerUser user(loop.Service());
    EXPECT_EQ(user.Timer().Cancel(), 0); // idle
    {
        CLoopBlocker blocker(loop.Service());
        user.Timer().SetExpiresFromNow(Millis(0));
        user.Wait();
        // The timer is due while the loop is held. After the release it completes with 0, and
        // Cancel then finds no wait left.
        std::this_thread::sleep_for(20ms); // due, but the loop is held
        blocker.Release();
        ASSERT_TRUE(user.WaitFor(1));
    }
    EXPECT_EQ(user.Timer().Cancel(), 0);
    EXPECT_EQ(user.Errors(), std::vector<uint32_t>{0});
}

TEST(DeadlineTimer, ExpiryInThePastFiresAtOnce)
{
    CLoopThread loop;
    CTimerUser user(loop.Service());
    user.Timer().SetExpiresAt(CDateTime::UtcNow() - Millis(5000));
    user.Wait();
    ASSERT_TRUE(user.WaitFor(1));
    EXPECT_EQ(user.Errors(), std::vector<uint32_t>{0});
}

TEST(DeadlineTimer, TimersFireInExpiryOrder)
{
    CLoopThread loop;
    // Distinct expiries a millisecond apart, armed in shuffled order from one base moment.
    std::vector<int64_t> delays(200);
    for (size_t i = 0; i < delays.size(); ++i)
        delays[i] = static_cast<int64_t>(i);
    // A fixed seed keeps the arming order the same on every run.
    std::shuffle(delays.begin(), delays.end(), std::mt19937(1234));
    std::vector<std::unique_ptr<CDeadlineTimer>> timers;
    std::vector<int64_t> fired;
    std::mutex firedMutex;
    CGate all;
    // Far enough ahead that arming them all is over before the first falls due.
    const CDateTime base = CDateTime::UtcNow() + Millis(500);
    for (int64_t delay : delays)
    {
        timers.push_back(std::make_unique<CDeadlineTimer>(loop.Service()));
        timers.back()->SetExpiresAt(base + Millis(delay));
        timers.back()->AsyncWait(CDeadlineTimer::Handler([&, delay](uint32_t error, void*) {
            EXPECT_EQ(error, 0u);
            std::lock_guard<std::mutex> lock(firedMutex);
            fired.push_back(delay);
            // The gate opens only with the 200th completion, under the same lock that guards
            // fired.
            if (fired.size() == delays.size())
                all.Open();
        }));
    }
    ASSERT_TRUE(all.WaitOpen());
    std::sort(delays.begin(), delays.end());
    // Sorting gives 0 to 199 in order, so any completion out of expiry order fails the comparison.
    EXPECT_EQ(fired, delays);
}

TEST(DeadlineTimer, WaitArmedBeforeTheLoopRunsFiresOnceItDoes)
{
    // No loop thread runs yet, so the wait below is armed on an idle service.
    auto service = CreateIoService(0);
    CTimerUser user(service.get());
    user.Timer().SetExpiresFromNow(Millis(1));
    user.Wait();
    // The 1 ms expiry is already past when Run starts.
    std::this_thread::sleep_for(10ms);
    std::thread loop([&] { service->Run(); });
    EXPECT_TRUE(user.WaitFor(1));
    service->Stop();
    loop.join();
    EXPECT_EQ(user.Errors(), std::vector<uint32_t>{0});
}

TEST(DeadlineTimer, StopCompletesPendingWaitsAsAbortedAndDropsLaterOnes)
{
    CLoopThread loop;
    CTimerUser user(loop.Service());
    user.Timer().SetExpiresFromNow(Millis(60000));
    user.Wait();
    // Stop is called from outside the loop, so it returns only after the pending wait has
    // completed with 995.
    loop.Service()->Stop();
    EXPECT_EQ(user.Errors(), std::vector<uint32_t>{995}); // before Stop returned
    user.Timer().SetExpiresFromNow(Millis(0));
    // A wait started after the stop is never queued, so Cancel finds nothing and no second error
    // appears.
    user.Wait(); // after the stop: dropped, never called
    EXPECT_EQ(user.Timer().Cancel(), 0);
    loop.Stop();
    EXPECT_EQ(user.Errors(), std::vector<uint32_t>{995});
}

TEST(DeadlineTimer, DestroyedTimerNeverCallsItsHandler)
{
    CLoopThread loop;
    // A wait still in the queue.
    CTimerUser waiting(loop.Service());
    waiting.Timer().SetExpiresFromNow(Millis(20));
    waiting.Wait();
    // The timer is destroyed before its 20 ms expiry, so this wait must never reach onTimer.
    waiting.DestroyTimer();
    // A wait that has fired and sits in the loop's queue behind a held call: the first held call
    // arms the timer and queues the second from the loop thread, so the due timer is collected
    // in between.
    CTimerUser fired(loop.Service());
    CGate secondEntered;
    CGate releaseSecond;
    DispatchCall(loop.Service(), [&] {
        fired.Timer().SetExpiresFromNow(Millis(0));
        fired.Wait();
        // This call is queued from the loop thread while the timer is already due. The timer is
        // collected before this call runs, and its completion waits behind the held call.
        DispatchCall(loop.Service(), [&] {
            secondEntered.Open();
            releaseSecond.WaitOpen();
        });
    });
    ASSERT_TRUE(secondEntered.WaitOpen());
    // The timer is destroyed while its completion is still queued. CIocpTimerOp::complete checks
    // the alive flag and skips the handler.
    fired.DestroyTimer();
    releaseSecond.Open();
    CGate flushed;
    // The queue is first in, first out, so once this call has run, every earlier completion has
    // been handled.
    DispatchCall(loop.Service(), [&] { flushed.Open(); });
    ASSERT_TRUE(flushed.WaitOpen());
    EXPECT_TRUE(waiting.Errors().empty());
    EXPECT_TRUE(fired.Errors().empty());
}

TEST(DeadlineTimer, HandlerMayCancelOrDestroyOtherTimers)
{
    CLoopThread loop;
    CTimerUser first(loop.Service());
    CTimerUser cancelled(loop.Service());
    CTimerUser destroyed(loop.Service());
    cancelled.Timer().SetExpiresFromNow(Millis(60000));
    cancelled.Wait();
    destroyed.Timer().SetExpiresFromNow(Millis(60000));
    destroyed.Wait();
    // The last one is due together with the first but queued behind it.
    CTimerUser sameTime(loop.Service());
    first.onComplete = [&](uint32_t) {
        // The cancelled wait is still pending, so Cancel counts exactly one and queues its 995.
        EXPECT_EQ(cancelled.Timer().Cancel(), 1);
        destroyed.DestroyTimer();
        // sameTime is due together with first but queued after it, so destroying it here
        // suppresses a completion that is already collected.
        sameTime.DestroyTimer();
    };
    {
        CLoopBlocker blocker(loop.Service());
        first.Timer().SetExpiresFromNow(Millis(0));
        first.Wait();
        sameTime.Timer().SetExpiresFromNow(Millis(0));
        sameTime.Wait();
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(cancelled.WaitFor(1));
    CGate flushed;
    DispatchCall(loop.Service(), [&] { flushed.Open(); });
    ASSERT_TRUE(flushed.WaitOpen());
    EXPECT_EQ(first.Errors(), std::vector<uint32_t>{0});
    EXPECT_EQ(cancelled.Errors(), std::vector<uint32_t>{995});
    EXPECT_TRUE(destroyed.Errors().empty());
    EXPECT_TRUE(sameTime.Errors().empty());
}

TEST(DeadlineTimer, BlockingWaitReturnsOnceTheExpiryHasPassed)
{
    CLoopThread loop;
    CDeadlineTimer timer(loop.Service());
    // A negative delay puts the expiry in the past, so the blocking Wait returns at once.
    timer.SetExpiresFromNow(Millis(-100));
    timer.Wait(); // in the past: at once
    timer.SetExpiresFromNow(Millis(20));
    timer.Wait();
    // The blocking Wait returns only once the 20 ms expiry has passed, leaving no time remaining.
    EXPECT_LE(timer.GetExpiresFromNow().Ticks(), 0);
}

} // namespace
