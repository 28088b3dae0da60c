/*
 * Tests CManifestHandOver across threads: a completion called on another thread ends the wait as
 * completed, Stop ends current and later waits as not completed, and each ticket's completion
 * releases only its own wait. The 50 ms checks show that a wait really blocks before anything
 * releases it.
 */
#include "MoxDisplayClient/ManifestHandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace
{

using namespace std::chrono_literals;

TEST(ManifestHandOver, TheWaitEndsWhenTheCompletionIsCalledOnAnotherThread)
{
    CManifestHandOver handOver;
    const CManifestHandOver::CTicket ticket = handOver.Begin();
    CManifestHandOver::Completion completion = ticket.GetCompletion();
    // The completion is copied into the thread. Whether it runs before or after Wait begins, Wait
    // must return true.
    std::thread window([completion]() mutable { completion(); });
    EXPECT_TRUE(handOver.Wait(ticket));
    window.join();
}

TEST(ManifestHandOver, StopEndsAWaitInProgressAndEveryLaterOne)
{
    CManifestHandOver handOver;
    const CManifestHandOver::CTicket ticket = handOver.Begin();
    auto waiting = std::async(std::launch::async, [&] { return handOver.Wait(ticket); });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    handOver.Stop();
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_TRUE(handOver.IsStopping());
    // The ticket is begun after Stop, so Wait returns false without blocking.
    EXPECT_FALSE(handOver.Wait(handOver.Begin()));
}

TEST(ManifestHandOver, ALateCompletionOfAnAbandonedTicketReleasesNoOtherWait)
{
    auto handOver = std::make_unique<CManifestHandOver>();
    const CManifestHandOver::CTicket first = handOver->Begin();
    CManifestHandOver::Completion late = first.GetCompletion();
    const CManifestHandOver::CTicket second = handOver->Begin();
    // The first ticket's completion runs before the second wait starts, yet that wait must still
    // block.
    late();
    auto waiting = std::async(std::launch::async, [&] { return handOver->Wait(second); });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    second.GetCompletion()();
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    // A completion the window still holds may be called after the hand-over is gone.
    handOver.reset();
    // The handler holds its ticket's state through a shared pointer, not the hand-over.
    late();
}

TEST(ManifestHandOver, CompletionsAreEqualWhenTheyCompleteTheSameTicket)
{
    CManifestHandOver handOver;
    const CManifestHandOver::CTicket first = handOver.Begin();
    const CManifestHandOver::CTicket second = handOver.Begin();
    const CManifestHandOver::Completion completion = first.GetCompletion();
    EXPECT_TRUE(completion == first.GetCompletion());
    EXPECT_TRUE(completion == CManifestHandOver::Completion(CManifestHandOver::CCompletionHandler(first)));
    EXPECT_FALSE(completion == second.GetCompletion());
    // An empty Completion equals no ticket's handler.
    EXPECT_FALSE(completion == CManifestHandOver::Completion());
}

} // namespace
