/*
 * Exercises the epoll completion service only through its public dispatch, run and stop calls,
 * with a counter handler and lambdas sent through DispatchCall. The tests pin down the ordering
 * rules: calls run first-in first-out on the loop thread, and calls from several threads keep each
 * thread's own order. They also pin down stopping: work queued before Stop still completes,
 * nothing runs after Stop returns, later dispatches are refused, and one Stop ends every thread
 * running the loop. The last tests check that a throwing handler is logged without ending the
 * loop, and that destroying a never-run service drops its queue without calling it.
 */
#include "net/IocpService.h"

#include "net/NetTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;

void CountCall(void* context)
{
    // The context is the counter itself, so each completed call adds exactly one; tests compare
    // the total with how many dispatches were accepted.
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

TEST(IocpService, DispatchedCallsRunInOrderOnTheLoopThread)
{
    CLoopThread loop;
    std::vector<int> order;
    std::thread::id loopThread;
    CGate done;
    // The first call records the loop's thread id before the thousand numbered calls are queued,
    // so each of those can check it runs on that same thread.
    ASSERT_TRUE(DispatchCall(loop.Service(), [&] { loopThread = std::this_thread::get_id(); }));
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(DispatchCall(loop.Service(), [&, i] {
            EXPECT_EQ(std::this_thread::get_id(), loopThread);
            order.push_back(i);
        }));
    // Opening the gate from a call queued last means, given first-in first-out order, every
    // numbered call has already run once WaitOpen returns.
    ASSERT_TRUE(DispatchCall(loop.Service(), [&] { done.Open(); }));
    ASSERT_TRUE(done.WaitOpen());
    EXPECT_NE(loopThread, std::this_thread::get_id());
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(IocpService, PostsFromManyThreadsAllCompleteInEachThreadsOrder)
{
    constexpr int kThreads = 4;
    constexpr int kPosts = 20000;
    CLoopThread loop;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i)
                ASSERT_TRUE(DispatchCall(loop.Service(), [&seen, t, i] { seen[t].push_back(i); }));
        });
    for (std::thread& poster : posters)
        poster.join();
    loop.Stop(); // everything posted before the stop completes before Stop returns
    for (int t = 0; t < kThreads; ++t)
    {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPosts));
        for (int i = 0; i < kPosts; ++i)
            ASSERT_EQ(seen[t][i], i);
    }
}

TEST(IocpService, NoHandlerRunsAfterStopReturns)
{
    CLoopThread loop;
    std::atomic<int> ran{0};
    std::atomic<bool> stopReturned{false};
    std::atomic<int> lateRuns{0};
    for (int i = 0; i < 200; ++i)
        DispatchCall(loop.Service(), [&] {
            std::this_thread::sleep_for(100us);
            if (stopReturned.load())
                lateRuns.fetch_add(1);
            ran.fetch_add(1);
        });
    loop.Service()->Stop();
    stopReturned = true;
    EXPECT_EQ(ran.load(), 200);
    EXPECT_EQ(lateRuns.load(), 0);
    std::atomic<int> refused{0};
    // Once stopped, Dispatch returns false and never calls the handler; refused staying 0 after
    // the loop is torn down confirms the call was not kept and run later.
    EXPECT_FALSE(loop.Service()->Dispatch(IIoService::DispatchHandler(&CountCall), &refused));
    loop.Stop();
    EXPECT_EQ(refused.load(), 0);
}

TEST(IocpService, StopBeforeRunLetsALaterRunFinishWhatWasQueued)
{
    auto service = CreateIoService(0);
    std::atomic<int> count{0};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(service->Dispatch(IIoService::DispatchHandler(&CountCall), &count));
    service->Stop();
    service->Stop(); // a second stop does nothing
    // Stopping before any Run refuses new work but keeps the three calls already queued.
    EXPECT_FALSE(service->Dispatch(IIoService::DispatchHandler(&CountCall), &count));
    service->Run(); // returns after the three queued calls
    EXPECT_EQ(count.load(), 3);
    service->Run(); // and a later run finds nothing and returns too
    EXPECT_EQ(count.load(), 3);
}

TEST(IocpService, StopFromAHandlerLetsTheQueuedCallsFinish)
{
    auto service = CreateIoService(0);
    std::vector<int> order;
    IIoService* raw = service.get();
    DispatchCall(raw, [&] { order.push_back(1); });
    DispatchCall(raw, [&] {
        raw->Stop(); // from the loop thread: returns at once instead of waiting for itself
        order.push_back(2);
    });
    DispatchCall(raw, [&] { order.push_back(3); });
    service->Run();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(IocpService, OneStopEndsEveryLoopThread)
{
    auto service = CreateIoService(0);
    std::atomic<int> count{0};
    // Two threads run the same loop at once; the single Stop must make both Run calls return, or
    // the joins below never finish.
    std::thread first([&] { service->Run(); });
    std::thread second([&] { service->Run(); });
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(service->Dispatch(IIoService::DispatchHandler(&CountCall), &count));
    service->Stop();
    first.join();
    second.join();
    EXPECT_EQ(count.load(), 1000);
}

TEST(IocpService, ReportsTheLoopsStartAndEndAndSurvivesAThrowingHandler)
{
    CNetworkLogRecorder log;
    {
        CLoopThread loop;
        CGate after;
        // The exception is caught by the loop and logged with its message; the next call still
        // opening the gate shows the loop kept going.
        DispatchCall(loop.Service(), [] { throw std::runtime_error("boom"); });
        DispatchCall(loop.Service(), [&] { after.Open(); });
        EXPECT_TRUE(after.WaitOpen());
    }
    // Checked after the loop's scope has closed, so the stopping message has been written by then.
    EXPECT_TRUE(log.Has(L"I/O completion port service starting on thread "));
    EXPECT_TRUE(log.Has(L"CIocpService::Run(): a completion handler threw - boom"));
    EXPECT_TRUE(log.Has(L"I/O completion port service stopping on thread "));
}

TEST(IocpService, DestroyingAServiceThatNeverRanFreesWhatWasQueued)
{
    std::atomic<int> count{0};
    {
        auto service = CreateIoService(0);
        ASSERT_TRUE(service->Dispatch(IIoService::DispatchHandler(&CountCall), &count));
    }
    EXPECT_EQ(count.load(), 0); // deleted, never called (and nothing leaks)
}

} // namespace
