#include "window/Win32TimerManager.h"

#include "platform/MessageLoop.h"
#include "platform/Sanitizers.h"
#include "platform/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using Platform::Test::PlatformReports;
using Platform::Test::PumpUntil;
using Platform::Test::RunOnOwnThread;

CTimeSpan milliseconds(std::int64_t ms)
{
    return CTimeSpan(ms * 10000);
}

// Records the timers that fired and can run an action inside a handler.
struct Log
{
    std::vector<int> fired;
    std::function<void()> action;
    ITimerManager::TimerHandler Handler(int tag)
    {
        return ITimerManager::TimerHandler([this, tag](void* argument) {
            EXPECT_EQ(argument, nullptr);
            fired.push_back(tag);
            if (action)
                std::exchange(action, nullptr)();
        });
    }
    int Count(int tag) const { return int(std::count(fired.begin(), fired.end(), tag)); }
};

struct ExposedManager : CWin32TimerManager
{
    using CWin32TimerManager::nextTimerId;
    using CWin32TimerManager::windowTimerInterval;
};

TEST(Win32TimerManager, IdentifiersCountUpAndWrapToOne)
{
    const std::pair<int, int> cases[] = {{0, 1}, {1, 2}, {41, 42}, {2147483646, 2147483647}, {2147483647, 1}};
    for (auto [last, next] : cases)
        EXPECT_EQ(ExposedManager::nextTimerId(last), next) << last;

    PlatformReports reports;
    RunOnOwnThread([&] {
        CWin32TimerManager manager;
        Log log;
        EXPECT_EQ(manager.SetTimer(milliseconds(10), log.Handler(0)), -1) << "not started";
        ASSERT_TRUE(manager.Start()) << reports.Lines();
        EXPECT_TRUE(manager.Start());
        int first = manager.SetTimer(milliseconds(1000), log.Handler(1));
        EXPECT_EQ(first, 1);
        EXPECT_EQ(manager.SetTimer(milliseconds(1000), log.Handler(2)), first + 1);
        EXPECT_EQ(manager.SetTimer(milliseconds(10), ITimerManager::TimerHandler()), -1);
    });
}

TEST(Win32TimerManager, TimersFireOnceInExpiryOrderOnTheStartingThread)
{
    PlatformReports reports;
    RunOnOwnThread([&] {
        CWin32TimerManager manager;
        ASSERT_TRUE(manager.Start()) << reports.Lines();
        Log log;
        auto self = std::this_thread::get_id();
        bool sameThread = true;
        log.action = [&] { sameThread = std::this_thread::get_id() == self; };
        // Set out of order, 400 ms apart in expiry. Each falls due its interval after its call (10 ms
        // at the least), and a busy machine may keep this thread between two calls: of two timers
        // whose due times the test's readings of the clock around their calls keep apart, the
        // earlier fires first, however long that is. In the plain build, the calls are quick
        // enough for the order of the intervals.
        struct CSetTimer
        {
            int tag;
            std::chrono::steady_clock::time_point earliest; // when it falls due at the earliest
            std::chrono::steady_clock::time_point latest;   // and at the latest
        };
        std::vector<CSetTimer> set;
        for (int interval : {1200, 400, 800, 0}) // zero is not refused
        {
            const auto before = std::chrono::steady_clock::now();
            manager.SetTimer(milliseconds(interval), log.Handler(interval));
            set.push_back({interval, before + std::chrono::milliseconds(interval),
                           std::chrono::steady_clock::now() + std::chrono::milliseconds(interval + 10)});
        }
        ASSERT_TRUE(PumpUntil([&] { return log.fired.size() == 4; }));
#if !MOX_ADDRESS_SANITIZER && !MOX_THREAD_SANITIZER
        EXPECT_EQ(log.fired, (std::vector<int>{0, 400, 800, 1200}));
#endif
        const auto place = [&](int tag) {
            return std::find(log.fired.begin(), log.fired.end(), tag) - log.fired.begin();
        };
        for (const CSetTimer& first : set)
        {
            EXPECT_EQ(log.Count(first.tag), 1) << first.tag;
            for (const CSetTimer& second : set)
                if (first.latest < second.earliest)
                {
                    EXPECT_LT(place(first.tag), place(second.tag)) << first.tag << " fell due before " << second.tag;
                }
        }
        EXPECT_TRUE(sameThread);
        // Later timers find that the earlier ones did not come back.
        manager.SetTimer(milliseconds(120), log.Handler(-1));
        ASSERT_TRUE(PumpUntil([&] { return log.Count(-1) == 1; }));
        EXPECT_EQ(log.fired.size(), 5u);
    });
}

// A window timer waits at most 2^31 − 1 ms: longer intervals wait that long instead of keeping the
// low 32 bits of their milliseconds, which turned a tab's idle timeout of 4 294 968 s into 704 ms.
TEST(Win32TimerManager, LongIntervalsAreClampedNotWrapped)
{
    const std::pair<CTimeSpan, std::uint32_t> cases[] = {
        {milliseconds(500), 500u},
        {CTimeSpan(9999), 0u},                          // under a millisecond: truncated
        {CTimeSpan::FromSeconds(4294968), 2147483647u}, // wrapped to 704 ms before
        {CTimeSpan::FromSeconds(50 * 86400), 2147483647u},
        {CTimeSpan(std::int64_t(0x7FFFFFFFFFFFFFFF)), 2147483647u},
        {milliseconds(2147483647), 2147483647u},
        {milliseconds(-5), 0u}, // due already: at once
    };
    for (const auto& [interval, expected] : cases)
        EXPECT_EQ(ExposedManager::windowTimerInterval(interval), expected) << interval.Ticks();

    PlatformReports reports;
    RunOnOwnThread([&] {
        CWin32TimerManager manager;
        ASSERT_TRUE(manager.Start()) << reports.Lines();
        Log log;
        manager.SetTimer(CTimeSpan::FromSeconds(50 * 86400), log.Handler(50));
        manager.SetTimer(CTimeSpan::FromSeconds(4294968), log.Handler(4294968));
        // A short timer set afterwards fires first, a second later, and the long ones wait on.
        manager.SetTimer(milliseconds(1000), log.Handler(1));
        ASSERT_TRUE(PumpUntil([&] { return log.Count(1) == 1; }));
        EXPECT_EQ(log.fired, std::vector<int>{1});
    });
}

TEST(Win32TimerManager, KilledAndStoppedTimersNeverFire)
{
    PlatformReports reports;
    RunOnOwnThread([&] {
        CWin32TimerManager manager;
        ASSERT_TRUE(manager.Start()) << reports.Lines();
        Log log;
        int killed = manager.SetTimer(milliseconds(10), log.Handler(1));
        manager.KillTimer(killed);
        manager.KillTimer(killed);
        manager.KillTimer(-1);
        manager.KillTimer(12345);
        manager.SetTimer(milliseconds(60), log.Handler(2));
        ASSERT_TRUE(PumpUntil([&] { return log.Count(2) == 1; }));
        EXPECT_EQ(log.Count(1), 0);

        manager.SetTimer(milliseconds(10), log.Handler(3));
        manager.Stop();
        EXPECT_EQ(manager.SetTimer(milliseconds(10), log.Handler(4)), -1) << "stopped";
        ASSERT_TRUE(manager.Start()) << reports.Lines(); // a stopped manager starts again
        manager.SetTimer(milliseconds(60), log.Handler(5));
        ASSERT_TRUE(PumpUntil([&] { return log.Count(5) == 1; }));
        EXPECT_EQ(log.Count(3), 0);
    });
}

TEST(Win32TimerManager, AHandlerMaySetKillOrStopWhileItRuns)
{
    struct Case
    {
        const char* name;
        std::function<void(std::unique_ptr<CWin32TimerManager>&, Log&, int own, int other)> action;
        int otherFires; // how often the other timer (tag 2) fires
        int newFires;   // how often a timer set by the handler (tag 3) fires
    };
    const Case cases[] = {
        {"kills itself", [](auto& m, Log&, int own, int) { m->KillTimer(own); }, 1, 0},
        {"kills the other", [](auto& m, Log&, int, int other) { m->KillTimer(other); }, 0, 0},
        {"sets a new one",
         [](auto& m, Log& log, int own, int) { EXPECT_NE(m->SetTimer(milliseconds(10), log.Handler(3)), own); }, 1, 1},
        {"stops the manager", [](auto& m, Log&, int, int) { m->Stop(); }, 0, 0},
        {"deletes the manager", [](auto& m, Log&, int, int) { m.reset(); }, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PlatformReports reports;
        RunOnOwnThread([&] {
            auto manager = std::make_unique<CWin32TimerManager>();
            ASSERT_TRUE(manager->Start()) << reports.Lines();
            Log log;
            // A timer of the test's own, set by the first handler after its action, tells when the
            // others had their chance: it comes after the other timer and after one that the
            // action set, however late a busy machine lets this thread run the first handler.
            CWin32TimerManager witness;
            ASSERT_TRUE(witness.Start()) << reports.Lines();
            int own = manager->SetTimer(milliseconds(10), log.Handler(1));
            int other = manager->SetTimer(milliseconds(40), log.Handler(2));
            log.action = [&] {
                c.action(manager, log, own, other);
                witness.SetTimer(milliseconds(150), log.Handler(9));
            };
            ASSERT_TRUE(PumpUntil([&] { return log.Count(9) == 1; }));
            EXPECT_EQ(log.Count(1), 1);
            EXPECT_EQ(log.Count(2), c.otherFires);
            EXPECT_EQ(log.Count(3), c.newFires);
        });
    }
}

} // namespace
