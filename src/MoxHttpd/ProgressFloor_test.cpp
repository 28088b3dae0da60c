#include "MoxHttpd/ProgressFloor.h"

#include "MoxHttpd/HttpLimits.h"

#include <gtest/gtest.h>

#include <vector>

using namespace MoxHttpd;
using namespace std::chrono_literals;

namespace
{

using Clock = CProgressFloor::Clock;

// The floor at its figure, just under and just over it, and judged late: each case brings its
// bytes into windows of the default figures, judged at the given moments after the start.
TEST(ProgressFloor, AWindowMustHoldTheFloorsBytesWhenItIsJudged)
{
    const std::uint64_t perWindow = std::uint64_t(kDefaultFloorBytesPerSecond) * kDefaultFloorWindowMs / 1000;
    ASSERT_EQ(perWindow, 240u * 1024) << "4 KiB/s over a minute";
    const struct
    {
        const char* name;
        std::vector<std::pair<std::chrono::milliseconds, std::uint64_t>> windows; // judged at, bytes since the last
        int underAt;                                                              // the first window under, or -1
    } cases[] = {
        {"exactly the floor, judged on time", {{60s, perWindow}, {120s, perWindow}, {180s, perWindow}}, -1},
        {"one byte short", {{60s, perWindow - 1}}, 0},
        {"one byte over", {{60s, perWindow + 1}}, -1},
        // A late look makes a longer window with the same bar: a peer on the floor is not cut for it,
        // and the next window begins at the look.
        {"exactly the floor, judged late", {{90s, perWindow}, {150s, perWindow}}, -1},
        {"short in a later window", {{60s, perWindow}, {120s, perWindow}, {180s, perWindow / 2}}, 2},
        {"nothing at all", {{60s, 0}}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Clock::time_point start{};
        CProgressFloor floor;
        floor.Start(kDefaultFloorBytesPerSecond, std::chrono::milliseconds(kDefaultFloorWindowMs), start);
        int under = -1;
        for (std::size_t i = 0; i < c.windows.size() && under < 0; ++i)
        {
            const auto [at, bytes] = c.windows[i];
            // Before the window has lasted its length, nothing is judged however little it holds.
            EXPECT_FALSE(floor.IsUnder(floor.WindowStart() + 59999ms));
            floor.Add(bytes);
            if (floor.IsUnder(start + at))
                under = static_cast<int>(i);
        }
        EXPECT_EQ(under, c.underAt);
        if (under >= 0)
        {
            EXPECT_LT(floor.WindowBytes(), perWindow) << "the window that fell short stays for the log";
        }
    }
}

// No rate or no window: no floor, whatever moves.
TEST(ProgressFloor, ZeroSetsNoFloor)
{
    for (const auto& [rate, window] : {std::pair{0u, 60000u}, std::pair{4096u, 0u}})
    {
        CProgressFloor floor;
        floor.Start(rate, std::chrono::milliseconds(window), Clock::time_point{});
        EXPECT_FALSE(floor.IsRunning());
        EXPECT_FALSE(floor.IsUnder(Clock::time_point{} + 24h));
    }
    CProgressFloor stopped;
    stopped.Start(4096, 1s, Clock::time_point{});
    stopped.Stop();
    EXPECT_FALSE(stopped.IsUnder(Clock::time_point{} + 1h));
}

} // namespace
