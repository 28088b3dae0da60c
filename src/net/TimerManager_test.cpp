#include "net/TimerManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace
{

CTimeSpan milliseconds(std::int64_t ms)
{
    return CTimeSpan(ms * 10000);
}

// What fired, on which thread, shared with the manager's thread. Declared before the managers of
// a test, so that they stop (and join their threads) before it goes.
class Log
{
public:
    ITimerManager::TimerHandler Handler(int tag, std::function<void()> action = nullptr)
    {
        return ITimerManager::TimerHandler([this, tag, action](void* argument) {
            EXPECT_EQ(argument, nullptr);
            if (action)
                action();
            // Noted last, notified under the lock: a test that sees the tag may end at once.
            std::lock_guard guard(m_lock);
            m_fired.push_back(tag);
            m_threads.push_back(std::this_thread::get_id());
            m_changed.notify_all();
        });
    }
    // Waits (at most 20 s) until the condition holds over what fired.
    bool WaitFor(const std::function<bool(const std::vector<int>&)>& condition)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return condition(m_fired); });
    }
    bool WaitForTag(int tag)
    {
        return WaitFor(
            [tag](const std::vector<int>& fired) { return std::find(fired.begin(), fired.end(), tag) != fired.end(); });
    }
    std::vector<int> Fired()
    {
        std::lock_guard guard(m_lock);
        return m_fired;
    }
    int Count(int tag)
    {
        std::lock_guard guard(m_lock);
        return int(std::count(m_fired.begin(), m_fired.end(), tag));
    }
    std::vector<std::thread::id> Threads()
    {
        std::lock_guard guard(m_lock);
        return m_threads;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<int> m_fired;
    std::vector<std::thread::id> m_threads;
};

TEST(TimerManager, RefusesWhileStoppedAndNegativeIntervals)
{
    Log log;
    CTimerManager manager;
    EXPECT_EQ(manager.SetTimer(milliseconds(10), log.Handler(0)), -1);
    ASSERT_TRUE(manager.Start());
    EXPECT_TRUE(manager.Start());
    EXPECT_EQ(manager.SetTimer(CTimeSpan(-1), log.Handler(0)), -1);
    EXPECT_EQ(manager.SetTimer(milliseconds(10), ITimerManager::TimerHandler()), -1);
    EXPECT_EQ(manager.SetTimer(milliseconds(5000), log.Handler(1)), 0);
    EXPECT_EQ(manager.SetTimer(milliseconds(5000), log.Handler(2)), 1);
    manager.Stop();
    EXPECT_EQ(manager.SetTimer(milliseconds(10), log.Handler(3)), -1);
    EXPECT_TRUE(log.Fired().empty()) << "stopped with timers pending: none runs";
}

TEST(TimerManager, ZeroRunsAtOnceOnTheManagersThread)
{
    Log log;
    CTimerManager manager;
    ASSERT_TRUE(manager.Start());
    manager.SetTimer(CTimeSpan(), log.Handler(1));
    ASSERT_TRUE(log.WaitForTag(1));
    ASSERT_EQ(log.Threads().size(), 1u);
    EXPECT_NE(log.Threads()[0], std::this_thread::get_id());
}

TEST(TimerManager, AnEarlierNewTimerIsWaitedForFirst)
{
    Log log;
    CTimerManager manager;
    ASSERT_TRUE(manager.Start());
    manager.SetTimer(milliseconds(3000), log.Handler(3000));
    // The thread takes the next timer before it runs a due one: once the immediate timer has
    // run, it waits for the 3000 ms one, and the two below come in ahead of a current timer.
    manager.SetTimer(CTimeSpan(), log.Handler(0));
    ASSERT_TRUE(log.WaitForTag(0));
    manager.SetTimer(milliseconds(30), log.Handler(30));
    manager.SetTimer(milliseconds(100), log.Handler(100));
    ASSERT_TRUE(log.WaitFor([](const std::vector<int>& fired) { return fired.size() == 4; }));
    EXPECT_EQ(log.Fired(), (std::vector<int>{0, 30, 100, 3000}));
}

TEST(TimerManager, KilledTimersNeverFire)
{
    Log log;
    // The kills come while the manager's thread is held inside an immediate timer's handler, so
    // they come before it can take either timer, however long a busy machine keeps this thread:
    // it took the 300 ms one as its next, the current timer it waits for, before it ran the
    // handler, and holds the 400 ms one pending. Declared before the manager, whose thread they
    // must outlive.
    std::mutex gate;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    CTimerManager manager;
    ASSERT_TRUE(manager.Start());
    int current = manager.SetTimer(milliseconds(300), log.Handler(1));
    int pending = manager.SetTimer(milliseconds(400), log.Handler(2));
    manager.SetTimer(CTimeSpan(), log.Handler(0, [&] {
        std::unique_lock hold(gate);
        entered = true;
        changed.notify_all();
        changed.wait_for(hold, std::chrono::seconds(20), [&] { return released; });
    }));
    {
        std::unique_lock wait(gate);
        ASSERT_TRUE(changed.wait_for(wait, std::chrono::seconds(20), [&] { return entered; }))
            << "the immediate timer did not run";
    }
    manager.KillTimer(current);
    manager.KillTimer(pending);
    {
        std::lock_guard release(gate);
        released = true;
        changed.notify_all();
    }
    ASSERT_TRUE(log.WaitForTag(0));
    manager.KillTimer(-1);
    manager.KillTimer(777);
    manager.SetTimer(milliseconds(500), log.Handler(3));
    ASSERT_TRUE(log.WaitForTag(3));
    EXPECT_EQ(log.Count(1) + log.Count(2), 0);
    EXPECT_EQ(log.Fired().back(), 3);
}

TEST(TimerManager, AHandlerMaySetKillOrStopWhileItRuns)
{
    struct Case
    {
        const char* name;
        std::function<void(CTimerManager&, Log&, int own, int other)> action;
        int otherFires;
        int newFires;
    };
    const Case cases[] = {
        {"kills itself", [](CTimerManager& m, Log&, int own, int) { m.KillTimer(own); }, 1, 0},
        {"kills the other", [](CTimerManager& m, Log&, int, int other) { m.KillTimer(other); }, 0, 0},
        {"sets a new one",
         [](CTimerManager& m, Log& log, int own, int) { EXPECT_NE(m.SetTimer(milliseconds(10), log.Handler(3)), own); },
         1, 1},
        {"stops its own manager", [](CTimerManager& m, Log&, int, int) { m.Stop(); }, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Log log;
        int own = -1, other = -1;
        std::mutex ready;
        // A timer of the test's own, set by the first handler after its action, tells when the
        // others had their chance: set on the same manager, whose one thread runs its timers in
        // the order they fall due, it comes after the other timer (due before the handler could
        // run) and after one that the action set, however late a busy machine lets that thread
        // run; a manager that the action stopped runs nothing more, and one of the test's brings
        // it then.
        CTimerManager witness;
        ASSERT_TRUE(witness.Start());
        CTimerManager manager;
        ASSERT_TRUE(manager.Start());
        {
            // The handler must see both identifiers: hold it back until they are known.
            std::lock_guard guard(ready);
            own = manager.SetTimer(milliseconds(10), log.Handler(1, [&] {
                std::lock_guard wait(ready);
                c.action(manager, log, own, other);
                if (manager.SetTimer(milliseconds(150), log.Handler(9)) == -1)
                    witness.SetTimer(milliseconds(150), log.Handler(9));
            }));
            other = manager.SetTimer(milliseconds(60), log.Handler(2));
        }
        ASSERT_TRUE(log.WaitForTag(9));
        if (c.newFires)
        {
            ASSERT_TRUE(log.WaitForTag(3));
        }
        EXPECT_EQ(log.Count(1), 1);
        EXPECT_EQ(log.Count(2), c.otherFires);
        EXPECT_EQ(log.Count(3), c.newFires);
    }
}

TEST(TimerManager, TimersSetFromManyThreadsEachFireOnce)
{
    Log log;
    CTimerManager manager;
    ASSERT_TRUE(manager.Start());
    constexpr int kThreads = 4, kEach = 150;
    std::vector<std::thread> setters;
    for (int t = 0; t < kThreads; ++t)
        setters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
            {
                int tag = t * kEach + i;
                // Intervals that keep replacing the current timer with earlier ones.
                EXPECT_GE(manager.SetTimer(milliseconds((kEach - i) % 7 * 3), log.Handler(tag)), 0);
                if (i % 10 == 0)
                    std::this_thread::yield();
            }
        });
    for (auto& setter : setters)
        setter.join();
    ASSERT_TRUE(log.WaitFor([](const std::vector<int>& fired) { return fired.size() >= kThreads * kEach; }));
    std::vector<int> fired = log.Fired();
    std::sort(fired.begin(), fired.end());
    for (int tag = 0; tag < kThreads * kEach; ++tag)
        ASSERT_EQ(fired[tag], tag) << "missing or repeated";
}

} // namespace
