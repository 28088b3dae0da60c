#include "common/CriticalSection.h"
#include "common/Thread.h"
#include "common/WaitHandle.h"
#include "platform/TestFolder.h"
#include "platform/ThreadId.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Body = CThread::Body;

// Notes what happens on which thread, in order.
struct Journal
{
    CCriticalSection lock;
    std::vector<std::string> entries;
    void Add(const std::string& what)
    {
        CScopedLock guard(lock);
        entries.push_back(what + '@' + std::to_string(GetCurrentThreadId()));
    }
    std::vector<std::string> Get()
    {
        CScopedLock guard(lock);
        return entries;
    }
};

// A thread body that notes its call and the destruction of the copy that was called.
struct JournalledBody
{
    Journal* journal;
    bool called = false;
    void operator()()
    {
        called = true;
        journal->Add("body");
    }
    ~JournalledBody()
    {
        if (called)
            journal->Add("body deleted");
    }
};

class ThreadTest : public testing::Test
{
protected:
    ~ThreadTest() override { CThread::SetThreadHooks(Body(), Body()); }
};

TEST_F(ThreadTest, StartRefusesAnEmptyBody)
{
    CThread thread;
    EXPECT_FALSE(thread.Start(Body()));
    EXPECT_EQ(thread.GetThreadId(), 0u);
    EXPECT_TRUE(thread.Join());
}

TEST_F(ThreadTest, RunsTheBodyOnANewThreadWhoseIdIsKnownWhenStartReturns)
{
    CThread thread;
    CWaitHandle release(true, false);
    std::promise<std::uint32_t> bodyThreadId;
    ASSERT_TRUE(thread.Start(Body([&] {
        bodyThreadId.set_value(GetCurrentThreadId());
        release.Wait(20000);
    })));
    const std::uint32_t id = thread.GetThreadId(); // read while the body is still blocked
    release.Set();
    std::future<std::uint32_t> bodyId = bodyThreadId.get_future();
    ASSERT_EQ(bodyId.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the body did not run within 20 s";
    EXPECT_EQ(id, bodyId.get());
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_TRUE(thread.Join());
    EXPECT_EQ(thread.GetThreadId(), id) << "joining keeps the thread held";
    thread.Close();
    EXPECT_EQ(thread.GetThreadId(), 0u);
}

TEST_F(ThreadTest, AHeldThreadMustBeClosedBeforeTheNextStart)
{
    CThread thread;
    std::atomic<int> runs{0};
    Body body([&runs] { runs.fetch_add(1); });
    ASSERT_TRUE(thread.Start(body));
    EXPECT_TRUE(thread.Join());
    EXPECT_FALSE(thread.Start(body)) << "refused although the first thread has ended";
    EXPECT_TRUE(thread.Join()) << "joining an ended thread again";
    thread.Close();
    thread.Close();
    ASSERT_TRUE(thread.Start(body));
    EXPECT_TRUE(thread.Join());
    thread.Close();
    EXPECT_EQ(runs.load(), 2);
}

TEST_F(ThreadTest, AThreadCannotJoinItself)
{
    CThread thread;
    CWaitHandle started(true, false);
    std::promise<bool> joinResult;
    ASSERT_TRUE(thread.Start(Body([&] {
        started.Wait(20000);
        joinResult.set_value(thread.Join());
    })));
    started.Set();
    std::future<bool> joined = joinResult.get_future();
    ASSERT_EQ(joined.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the body did not run within 20 s";
    EXPECT_FALSE(joined.get());
    EXPECT_TRUE(thread.Join());
    thread.Close();
}

TEST_F(ThreadTest, HooksRunAroundTheBodyOnTheNewThread)
{
    Journal journal;
    CThread::SetThreadHooks(Body([&] { journal.Add("start hook"); }), Body([&] { journal.Add("exit hook"); }));
    CThread thread;
    ASSERT_TRUE(thread.Start(Body(JournalledBody{&journal})));
    const std::string on = '@' + std::to_string(thread.GetThreadId());
    ASSERT_TRUE(thread.Join());
    thread.Close();
    EXPECT_EQ(journal.Get(),
              (std::vector<std::string>{"start hook" + on, "body" + on, "body deleted" + on, "exit hook" + on}));
}

TEST_F(ThreadTest, EmptyHooksRemoveThem)
{
    Journal journal;
    CThread::SetThreadHooks(Body([&] { journal.Add("start hook"); }), Body([&] { journal.Add("exit hook"); }));
    CThread::SetThreadHooks(Body(), Body([&] { journal.Add("exit hook"); }));
    CThread first;
    ASSERT_TRUE(first.Start(Body([] {})));
    first.Join();
    const std::string on = '@' + std::to_string(first.GetThreadId());

    CThread::SetThreadHooks(Body(), Body());
    CThread second;
    ASSERT_TRUE(second.Start(Body([] {})));
    second.Join();
    EXPECT_EQ(journal.Get(), std::vector<std::string>{"exit hook" + on});
}

TEST_F(ThreadTest, LettingGoOfARunningThreadLeavesItRunning)
{
    // Both by Close and by destruction: the thread goes on without touching its former owner.
    for (bool byClose : {true, false})
    {
        SCOPED_TRACE(byClose ? "Close" : "destructor");
        auto release = std::make_shared<CWaitHandle>(true, false);
        std::promise<void> finished;
        auto thread = std::make_unique<CThread>();
        ASSERT_TRUE(thread->Start(Body([release, &finished] {
            release->Wait(20000);
            finished.set_value();
        })));
        if (byClose)
        {
            thread->Close();
            EXPECT_EQ(thread->GetThreadId(), 0u);
            EXPECT_TRUE(thread->Join());
            ASSERT_TRUE(thread->Start(Body([] {}))) << "a closed object starts again";
            thread->Join();
        }
        thread.reset();
        release->Set();
        EXPECT_EQ(finished.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready)
            << "the thread let go of did not finish within 20 s";
    }
}

TEST(ProcessorCount, IsPositive)
{
    EXPECT_GE(GetProcessorCount(), 1u);
}

// The processors a thread pinned to two of them may use are two, however many the machine has (the
// image cache's workers are counted by them); the cgroup's quota is the other bound, read on.
TEST(ProcessorCount, UsableProcessorsFollowTheAffinityMask)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const unsigned mine = GetUsableProcessorCount();
    EXPECT_GE(mine, 1u);
    EXPECT_LE(mine, unsigned(CPU_COUNT(&all)));
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &all))
            {
                CPU_SET(cpu, &one);
                break;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(GetUsableProcessorCount(), 1u);
    }).join();
}

// The quota of the process's control group and the groups above it, the least of them, as cgroup
// v2 ("cpu.max") and v1 (the cpu controller's "cpu.cfs_quota_us" over "cpu.cfs_period_us") write
// it; none where no group sets one.
TEST(ProcessorCount, CgroupQuotaIsTheLeastOfTheGroupAndItsParents)
{
    MoxPlatform::Testing::TestFolder folder;
    const std::string root = folder.Path().string();
    auto write = [&](const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
        std::ofstream(root + path) << text << "\n";
    };
    // v2: the station's group allows 2.5 processors, its parent 4, the root nothing.
    write("/unified/cgroup.controllers", "cpu memory");
    write("/unified/kiosk/cpu.max", "400000 100000");
    write("/unified/kiosk/station/cpu.max", "250000 100000");
    write("/unified/kiosk/station/display/cpu.max", "max 100000");
    EXPECT_DOUBLE_EQ(ReadCgroupProcessorQuota("0::/kiosk/station/display\n", root), 2.5);
    EXPECT_DOUBLE_EQ(ReadCgroupProcessorQuota("0::/kiosk\n", root), 4.0);
    // v1: the cpu controller's group, 1.5 processors; none (-1) above it.
    write("/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "150000");
    write("/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000");
    write("/cpu,cpuacct/docker/cpu.cfs_quota_us", "-1");
    write("/cpu,cpuacct/docker/cpu.cfs_period_us", "100000");
    EXPECT_DOUBLE_EQ(ReadCgroupProcessorQuota("12:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n0::/kiosk\n", root),
                     1.5);
    // A group seen from inside its container, whose mount is the group itself.
    write("/cpu/cpu.cfs_quota_us", "50000");
    write("/cpu/cpu.cfs_period_us", "100000");
    EXPECT_DOUBLE_EQ(ReadCgroupProcessorQuota("3:cpu:/far/away\n", root), 0.5);
    // No group limits it, or none can be read.
    EXPECT_DOUBLE_EQ(ReadCgroupProcessorQuota("0::/kiosk/other\n", root + "/nothing"), 0.0);
    EXPECT_DOUBLE_EQ(ReadCgroupProcessorQuota("", root), 0.0);
    EXPECT_DOUBLE_EQ(ReadCgroupProcessorQuota("garbage", root), 0.0);
}

} // namespace
