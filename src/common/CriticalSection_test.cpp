/*
 * Tests the re-entrant critical section and its two scope guards. A helper asks a second thread
 * whether it could take the section right then. The tests use it to show that the section stays
 * held until the last Leave, that both guards hold it for their scope, and that they let it go
 * when an exception passes and through CLock's virtual destructor. Concurrent increments under
 * nested guards check that updates are not lost. In checked builds, death tests check that
 * AssertHeld aborts on any thread that does not hold the section.
 */
#include "common/CriticalSection.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

// These tests take the section again while holding it, and in ways no guard describes: it is
// re-entrant, which clang's thread-safety analysis does not model.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace
{

// Whether another thread could take the section right now (it releases it again at once).
bool FreeForOtherThreads(CCriticalSection& section)
{
    // The probe must run on another thread: try_lock from the owning thread would succeed by
    // re-entry and prove nothing.
    return std::async(std::launch::async,
                      [&section] {
                          if (!section.try_lock())
                              return false;
                          section.unlock();
                          return true;
                      })
        .get();
}

TEST(CriticalSection, IsReleasedForOtherThreadsOnlyAfterTheLastLeave)
{
    CCriticalSection section;
    section.Enter();
    section.Enter();
    EXPECT_FALSE(FreeForOtherThreads(section));
    // After one Leave the depth is still 1, so another thread still cannot take the section.
    section.Leave();
    EXPECT_FALSE(FreeForOtherThreads(section));
    section.Leave();
    EXPECT_TRUE(FreeForOtherThreads(section));
}

TEST(CriticalSection, KeepsConcurrentUpdatesWhole)
{
    CCriticalSection section;
    long total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i)
            {
                CScopedLock lock(section);
                CScopedLock again(&section); // re-entry from the same thread
                ++total;
            }
        });
    for (auto& t : threads)
        t.join();
    // Each of the four threads adds 20000, so a lost update would leave the total below 80000.
    EXPECT_EQ(total, 4 * 20000);
}

TEST(CriticalSection, AssertHeldPassesWhileTheCallingThreadHoldsIt)
{
    CCriticalSection section;
    CScopedLock lock(section);
    section.AssertHeld();
    {
        CScopedLock again(section);
        section.AssertHeld();
    }
    // The inner guard brought the depth from 2 back to 1, so the recorded owner is still this
    // thread.
    section.AssertHeld(); // entered once still
}

#if defined(MOX_THREAD_CHECKS)
TEST(CriticalSectionDeathTest, AssertHeldAbortsWhereTheCallingThreadDoesNotHoldIt)
{
    // The threadsafe style re-executes the test binary for each death statement, which matters
    // because the last case starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const failure = "Lock check failed: .* needs a critical section that the calling thread does not hold";
    CCriticalSection section;
    EXPECT_DEATH(section.AssertHeld(), failure);
    // A matching Enter and Leave bring the depth back to 0 and clear the owner, so the check fails
    // afterwards.
    EXPECT_DEATH(
        {
            section.Enter();
            section.Leave();
            section.AssertHeld();
        },
        failure);
    // Held by another thread is not held by this one.
    EXPECT_DEATH(
        {
            CScopedLock lock(section);
            std::thread([&] { section.AssertHeld(); }).join();
        },
        failure);
}
#endif

template <class Guard>
class ScopeGuard : public testing::Test
{};
using GuardTypes = testing::Types<CScopedLock, CLock>;
TYPED_TEST_SUITE(ScopeGuard, GuardTypes);

TYPED_TEST(ScopeGuard, HoldsTheSectionForItsScope)
{
    CCriticalSection section;
    {
        TypeParam guard(section);
        EXPECT_FALSE(FreeForOtherThreads(section));
    }
    EXPECT_TRUE(FreeForOtherThreads(section));
}

TYPED_TEST(ScopeGuard, LeavesWhenAnExceptionPasses)
{
    CCriticalSection section;
    try
    {
        TypeParam guard(&section);
        throw std::runtime_error("passing through");
    }
    catch (const std::runtime_error&)
    {}
    EXPECT_TRUE(FreeForOtherThreads(section));
}

TEST(ScopeGuard, CLockLeavesThroughItsVirtualDestructor)
{
    struct CNamedLock : CLock
    {
        using CLock::CLock;
    };
    CCriticalSection section;
    std::unique_ptr<CLock> guard = std::make_unique<CNamedLock>(section);
    EXPECT_FALSE(FreeForOtherThreads(section));
    guard.reset();
    EXPECT_TRUE(FreeForOtherThreads(section));
}

} // namespace
