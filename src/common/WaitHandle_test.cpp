/*
 * Tests the wait handle: signal state after mixes of Set, Reset and zero-time Wait, time-outs, how
 * many threads one Set releases, a waiter freeing the handle at once, and the state after failed
 * creation. That failure is produced by replacing the nothrow operator new with one a thread-local
 * flag can force to return null.
 */
#include "common/WaitHandle.h"
#include "platform/Sanitizers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <new>
#include <thread>
#include <vector>

// clang's ThreadSanitizer links its own operator new into the executable, so a test cannot put its
// own in its place there.
#if MOX_THREAD_SANITIZER && defined(__clang__)
#define MOX_TEST_REPLACES_NEW 0
#else
#define MOX_TEST_REPLACES_NEW 1
#endif

namespace
{
// Makes the next nothrow allocations on this thread fail, as when the system runs out of
// resources: the only way a wait handle's creation can fail here.
thread_local bool t_failNothrowNew = false;
} // namespace

#if MOX_TEST_REPLACES_NEW
// Replaces the global nothrow form for the whole test program; when not forced it forwards to the
// throwing form and turns any exception into null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (t_failNothrowNew)
        return nullptr;
    try
    {
        return ::operator new(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
#endif

namespace
{

bool Finished(std::future<bool>& f)
{
    // A zero wait only polls: ready means the async waiter has already returned.
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

struct WaitCase
{
    const char* name;
    bool manualReset;
    bool initiallySignalled;
    int setsBeforeWaiting;
    bool resetBeforeWaiting;
    std::vector<bool> waits; // results of successive Wait(0)
};

TEST(WaitHandle, SignalStateFollowsTheResetKind)
{
    // Zero time-outs show the state at each moment; with automatic reset two Sets before a wait
    // still give one true, since the flag is a bool and does not count.
    const WaitCase cases[] = {
        {"auto, not signalled", false, false, 0, false, {false, false}},
        {"auto, created signalled", false, true, 0, false, {true, false}},
        {"auto, set once", false, false, 1, false, {true, false}},
        {"auto, set twice before any wait", false, false, 2, false, {true, false}},
        {"auto, set then reset", false, false, 1, true, {false}},
        {"manual, not signalled", true, false, 0, false, {false}},
        {"manual, created signalled", true, true, 0, false, {true, true, true}},
        {"manual, set", true, false, 1, false, {true, true}},
        {"manual, set then reset", true, false, 1, true, {false}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CWaitHandle handle(c.manualReset, c.initiallySignalled);
        for (int i = 0; i < c.setsBeforeWaiting; ++i)
            EXPECT_TRUE(handle.Set());
        if (c.resetBeforeWaiting)
        {
            EXPECT_TRUE(handle.Reset());
        }
        for (bool expected : c.waits)
            EXPECT_EQ(handle.Wait(0), expected);
        EXPECT_FALSE(handle.HasError());
    }
}

TEST(WaitHandle, TimeOutReturnsFalseWithoutError)
{
    CWaitHandle handle(false, false);
    EXPECT_FALSE(handle.Wait(30));
    EXPECT_FALSE(handle.HasError());
    EXPECT_TRUE(handle.Set());
    EXPECT_TRUE(handle.Wait(30));
}

TEST(WaitHandle, AutomaticResetReleasesOneWaiterPerSet)
{
    CWaitHandle handle(false, false);
    std::vector<std::future<bool>> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.push_back(std::async(std::launch::async, [&] { return handle.Wait(60000); }));

    EXPECT_TRUE(handle.Set());
    // Wait until one waiter is through; the other must still be waiting for its own Set.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls instead of blocking so the other waiter's state can still be checked once one is
    // through or the deadline passes.
    while (!Finished(waiters[0]) && !Finished(waiters[1]) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(Finished(waiters[0]) || Finished(waiters[1])) << "no waiter was released within 20 s";
    EXPECT_FALSE(Finished(waiters[0]) && Finished(waiters[1]));

    EXPECT_TRUE(handle.Set());
    for (auto& w : waiters)
        EXPECT_TRUE(w.get());
    // Both Sets were consumed, so the automatic-reset handle is non-signalled again.
    EXPECT_FALSE(handle.Wait(0));
}

TEST(WaitHandle, ManualResetReleasesEveryWaiterAndStaysSignalled)
{
    CWaitHandle handle(true, false);
    std::vector<std::future<bool>> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(std::async(std::launch::async, [&] { return handle.Wait(60000); }));
    EXPECT_TRUE(handle.Set());
    for (auto& w : waiters)
        EXPECT_TRUE(w.get());
    // Manual reset: the Set is still in force after every waiter passed.
    EXPECT_TRUE(handle.Wait(0));
}

TEST(WaitHandle, WaiterMayDestroyTheHandleAsSoonAsItIsReleased)
{
    for (int i = 0; i < 200; ++i)
    {
        // On the heap so the waiter can delete the handle right after Wait returns while the
        // setter thread may still be finishing Set; 200 rounds give the timing many chances.
        auto* handle = new CWaitHandle(false, false);
        std::thread setter([handle] { handle->Set(); });
        EXPECT_TRUE(handle->Wait(20000)) << "the other thread's Set did not arrive within 20 s";
        delete handle;
        setter.join();
    }
}

TEST(WaitHandle, FailedCreationLeavesAHandleThatNeverBlocks)
{
    if (!MOX_TEST_REPLACES_NEW)
        GTEST_SKIP() << "no allocation can be made to fail where the sanitizer owns operator new";
    t_failNothrowNew = true;
    // Only this construction sees the forced failure; clearing the flag right after keeps later
    // nothrow allocations on this thread working.
    CWaitHandle handle(true, true);
    t_failNothrowNew = false;

    EXPECT_TRUE(handle.HasError());
    EXPECT_FALSE(handle.Set());
    EXPECT_FALSE(handle.Reset());
    // A manual-reset handle created signalled would pass every wait, so these false results come
    // from the missing event.
    EXPECT_FALSE(handle.Wait());
    EXPECT_FALSE(handle.Wait(CWaitHandle::kInfinite));
    EXPECT_FALSE(handle.Wait(0));
    EXPECT_TRUE(handle.HasError());
}

} // namespace
