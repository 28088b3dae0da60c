/*
 * Tests CEventThread, here a worker that takes ownership of posted items and runs them one by one,
 * in posting order, on its own thread. The Journal records each job's name and thread and counts
 * deletions, so a test can check the order, the thread and that every job was freed. The bool
 * given to the constructor chooses whether jobs still queued at destruction run (drain) or are
 * only deleted. A thread built with an empty Handler never runs and refuses posts, and a handler
 * may move an item out to keep it.
 */
#include "common/WorkerThread.h"

#include "common/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Records what the jobs did; a job can be held back until the test releases it.
struct Journal
{
    // Guards every field below; changed is notified by both Add and OpenGate, so one condition
    // variable serves the count and the gate waits.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> entries;
    std::vector<std::thread::id> threads;
    int deleted = 0;
    bool gateOpen = true;

    void Add(const std::string& entry)
    {
        std::lock_guard lock(mutex);
        entries.push_back(entry);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }
    bool WaitForCount(size_t count)
    {
        std::unique_lock lock(mutex);
        // False after 20 seconds, so a worker that never runs the jobs fails the test rather than
        // hanging it.
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return entries.size() >= count; });
    }
    void WaitForGate()
    {
        std::unique_lock lock(mutex);
        // The result is ignored: after 20 seconds a gated job carries on, and the test then sees
        // the wrong entries instead of blocking forever.
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return gateOpen; });
    }
    void OpenGate()
    {
        std::lock_guard lock(mutex);
        gateOpen = true;
        changed.notify_all();
    }
};

class RecordingJob : public CWorkerThread::IJob
{
public:
    RecordingJob(Journal& journal, std::string name, bool gated = false)
        : m_journal(journal), m_name(std::move(name)), m_gated(gated)
    {}
    // Counts each deletion, whether the job ran or not, so tests can prove the thread freed what
    // it owned.
    ~RecordingJob() override
    {
        std::lock_guard lock(m_journal.mutex);
        ++m_journal.deleted;
    }
    void Execute() override
    {
        m_journal.Add(m_name);
        if (m_gated)
            m_journal.WaitForGate();
    }

private:
    Journal& m_journal;
    std::string m_name;
    bool m_gated;
};

using CJobThread = CEventThread<CWorkerThread::IJob>;

TEST(WorkerThread, RunsJobsInOrderOnItsOwnThreadAndDeletesThem)
{
    Journal journal;
    {
        CJobThread worker(true);
        ASSERT_TRUE(worker.IsRunning());
        for (const char* name : {"a", "b", "c"})
            EXPECT_TRUE(worker.Post(std::make_unique<RecordingJob>(journal, name)));
        ASSERT_TRUE(journal.WaitForCount(3));
        EXPECT_EQ(journal.entries, (std::vector<std::string>{"a", "b", "c"}));
        // The first and last entries on one thread, and not the test's, shows the jobs ran on the
        // worker thread.
        EXPECT_EQ(journal.threads[0], journal.threads[2]);
        EXPECT_NE(journal.threads[0], std::this_thread::get_id());
    }
    // Leaving the scope has stopped the worker, so all three jobs must have been deleted by now.
    EXPECT_EQ(journal.deleted, 3);
}

TEST(WorkerThread, FunctionJobsCallTheirFunctionObject)
{
    std::atomic<int> calls{0};
    Journal journal;
    {
        CJobThread worker(true);
        EXPECT_TRUE(worker.Post(CWorkerThread::MakeJob([&] { ++calls; })));
        EXPECT_TRUE(worker.Post(std::make_unique<RecordingJob>(journal, "after")));
        // Jobs run in order, so once "after" is recorded the function job posted before it has
        // run.
        ASSERT_TRUE(journal.WaitForCount(1));
    }
    EXPECT_EQ(calls.load(), 1);
}

// Jobs queued behind a running one when the owner goes away: run with draining, deleted without.
TEST(WorkerThread, StoppingDrainsOrDropsWhatIsStillQueued)
{
    for (bool drain : {true, false})
    {
        SCOPED_TRACE(drain ? "draining" : "not draining");
        Journal journal;
        journal.gateOpen = false;
        std::thread opener;
        {
            CJobThread worker(drain);
            ASSERT_TRUE(worker.Post(std::make_unique<RecordingJob>(journal, "first", true)));
            ASSERT_TRUE(worker.Post(std::make_unique<RecordingJob>(journal, "second")));
            ASSERT_TRUE(worker.Post(std::make_unique<RecordingJob>(journal, "third")));
            ASSERT_TRUE(journal.WaitForCount(1)); // "first" holds the thread
            // The destructor blocks this thread while "first" waits on the gate, so another thread
            // opens it. It waits until IsRunning is false so that, without draining, "second"
            // cannot start before the worker stops.
            opener = std::thread([&] {
                // The destructor below has cleared the running flag before it waits for the thread.
                while (worker.IsRunning())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                journal.OpenGate();
            });
        }
        opener.join();
        EXPECT_EQ(journal.entries,
                  drain ? (std::vector<std::string>{"first", "second", "third"}) : (std::vector<std::string>{"first"}));
        EXPECT_EQ(journal.deleted, 3);
    }
}

TEST(WorkerThread, RefusesAndDeletesJobsWhenNotRunning)
{
    Journal journal;
    CEventThread<CWorkerThread::IJob> idle{CEventThread<CWorkerThread::IJob>::Handler(), true};
    EXPECT_FALSE(idle.IsRunning());
    EXPECT_FALSE(idle.Post(std::make_unique<RecordingJob>(journal, "never")));
    EXPECT_FALSE(idle.Post(nullptr));
    // The refused job is deleted and nullptr deletes nothing, so the count is 1.
    EXPECT_EQ(journal.deleted, 1);
    EXPECT_TRUE(journal.entries.empty());
}

// The worker is a CThread: the crash reporter reaches it through the thread hooks.
TEST(WorkerThread, RunsBetweenTheThreadHooks)
{
    // Static so the capture-less lambdas can reach the counters.
    static std::atomic<int> starts{0}, exits{0};
    CThread::SetThreadHooks(CThread::Body([] { ++starts; }), CThread::Body([] { ++exits; }));
    {
        CJobThread worker(true);
        EXPECT_EQ(starts.load(), 1);
    }
    CThread::SetThreadHooks(CThread::Body(), CThread::Body());
    EXPECT_EQ(exits.load(), 1);
}

// A handler may keep an item; the thread deletes only what it is left with.
TEST(WorkerThread, AHandlerMayTakeItemsOver)
{
    std::vector<std::unique_ptr<int>> kept;
    std::mutex mutex;
    {
        CEventThread<int> thread(CEventThread<int>::Handler([&](std::unique_ptr<int>& item) {
                                     std::lock_guard lock(mutex);
                                     // The handler runs on the worker thread, hence the lock. For
                                     // 0 to 5 it moves out 0, 2 and 4, so kept[2] is 4, and the
                                     // thread deletes the odd ones it is left with.
                                     if (*item % 2 == 0)
                                         kept.push_back(std::move(item));
                                 }),
                                 true);
        for (int i = 0; i < 6; ++i)
            thread.Post(std::make_unique<int>(i));
    }
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(*kept[2], 4);
}

} // namespace
