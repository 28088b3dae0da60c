#include "MoxHttpd/RequestPace.h"

#include "MoxHttpd/HttpLimits.h"

#include <gtest/gtest.h>

using namespace MoxHttpd;
using namespace std::chrono_literals;

namespace
{

using Clock = CRequestPace::Clock;
using Verdict = CRequestPace::EVerdict;

constexpr std::uint32_t kRate = 4096;
const Clock::time_point kStart{};

// An answer fed to the pace every 50 ms at `rate` bytes a second from its first byte at `begins`, its
// head of `head` bytes first, the rest its body, dropped past `dropPast` bytes; the first moment and
// verdict (or an endless drop) at which the request ends, looked at as a loop would every 50 ms.
struct CEnd
{
    std::chrono::milliseconds at;
    Verdict verdict;
    bool endlessDrop;
};

CEnd Feed(CRequestPace& pace, std::chrono::milliseconds begins, std::uint64_t head, double rate, std::uint64_t declared,
          std::uint64_t dropPast, std::chrono::milliseconds until = 3600s)
{
    std::uint64_t last = 0;
    for (std::chrono::milliseconds t = 0ms; t <= until; t += 50ms)
    {
        const Clock::time_point now = kStart + t;
        if (t >= begins)
        {
            const double seconds = std::chrono::duration<double>(t - begins).count();
            const std::uint64_t progress = head + static_cast<std::uint64_t>(rate * seconds);
            const std::uint64_t body = progress - head;
            if (progress != last)
                pace.NoteMoved(now);
            last = progress;
            (void)pace.NoteAnswerBegan(now);
            (void)pace.NoteProgress(now, progress, body, declared);
            if (pace.IsEndlessDrop(now, body > dropPast, body))
                return {t, Verdict::Running, true};
        }
        const Verdict verdict = pace.Judge(now);
        if (verdict != Verdict::Running)
            return {t, verdict, false};
    }
    return {until, Verdict::Running, false};
}

} // namespace

// The floor judges the answer from its first byte: thinking before it is the idle limit's to judge
// (25 s with a limit of 30 s is kept), a head dripping a byte every 5 s is given up at the end of its
// first window, and a server silent for its idle limit is given up then, however long it took to
// begin. Looked at every 50 ms, at the figures of the field.
TEST(RequestPace, TheFloorJudgesTheAnswerFromItsFirstByte)
{
    const struct
    {
        const char* name;
        std::chrono::milliseconds begins;
        double rate;
        std::chrono::milliseconds endsAt; // 0: never within the hour
        Verdict verdict;
    } cases[] = {
        {"25 s of thinking, then at the floor", 25s, kRate, 0ms, Verdict::Running},
        {"25 s of thinking, then a byte every 5 s", 25s, 0.2, 25s + 60s, Verdict::UnderFloor},
        {"a byte every 5 s at once", 0ms, 0.2, 60s, Verdict::UnderFloor},
        {"30 s of thinking", 3600s, kRate, 30s, Verdict::Idle},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CRequestPace pace;
        pace.Begin(kStart, kDefaultIdleTimeoutMs, kRate, kDefaultFloorWindowMs, 64u << 20);
        EXPECT_EQ(pace.NextCheck(), kStart + 30s) << "the idle limit first";
        // A head of 1 byte; the rest a body that never ends.
        const CEnd end = Feed(pace, c.begins, 1, c.rate, 0, UINT64_MAX);
        EXPECT_EQ(end.verdict, c.verdict);
        if (c.verdict != Verdict::Running)
        {
            EXPECT_EQ(end.at, c.endsAt);
        }
    }
}

// However long a body declares itself, its request ends by the deadline of its limit: one window plus
// the limit at the floor's rate from the request's start. A body dropped over its limit that keeps
// to the floor (10 GB declared, at one and a half times the floor) ends there, 7 s in with these
// figures, not when it has passed twice its limit (8 s) nor by the deadline of its declared length
// (weeks); one four times faster than the floor ends by the rule for dropped bodies, past twice its
// limit (3 s) and a window after passing it (2.5 s).
TEST(RequestPace, ADeclaredLengthPastTheLimitEndsByTheLimitsDeadline)
{
    constexpr std::uint64_t kLimit = 6 * kRate;
    const struct
    {
        const char* name;
        double rate;
        std::chrono::milliseconds endsAt;
        Verdict verdict;
        bool endlessDrop;
    } cases[] = {
        {"at one and a half times the floor", 1.5 * kRate, 7000ms, Verdict::Deadline, false},
        {"at four times the floor", 4.0 * kRate, 3050ms, Verdict::Running, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CRequestPace pace;
        pace.Begin(kStart, 0, kRate, 1000, kLimit);
        EXPECT_EQ(pace.NextCheck(), kStart + 1000ms + 6000ms) << "one window plus the limit at the floor's rate";
        const CEnd end = Feed(pace, 0ms, 100, c.rate, 10'000'000'000ull, kLimit);
        EXPECT_EQ(end.verdict, c.verdict);
        EXPECT_EQ(end.endlessDrop, c.endlessDrop);
        EXPECT_EQ(end.at, c.endsAt);
    }
}

// A declared length shorter than the limit brings the deadline to one window plus that length at
// the floor's rate from the body's first byte (a body slower than it is then under the floor too;
// the deadline stands behind the windows should a late look let one pass).
TEST(RequestPace, ADeclaredLengthWithinTheLimitBringsTheDeadlineNearer)
{
    CRequestPace pace;
    pace.Begin(kStart, 0, kRate, 1000, 64u << 20);
    EXPECT_TRUE(pace.NoteAnswerBegan(kStart));
    EXPECT_FALSE(pace.NoteProgress(kStart, 200, 0, 2 * kRate)) << "the head alone";
    EXPECT_TRUE(pace.NoteProgress(kStart + 500ms, 201, 1, 2 * kRate)) << "the body's first byte";
    EXPECT_FALSE(pace.NoteProgress(kStart + 600ms, 202, 2, 2 * kRate));
    // Each window kept to the floor, so that only the deadline can end the request.
    std::uint64_t progress = 202;
    for (const auto at : {1000ms, 2000ms, 3000ms})
    {
        progress += kRate;
        (void)pace.NoteProgress(kStart + at, progress, progress - 200, 2 * kRate);
        EXPECT_EQ(pace.Judge(kStart + at), Verdict::Running);
    }
    EXPECT_EQ(pace.NextCheck(), kStart + 500ms + 1000ms + 2000ms);
    EXPECT_EQ(pace.Judge(kStart + 3499ms), Verdict::Running);
    EXPECT_EQ(pace.Judge(kStart + 3500ms), Verdict::Deadline);

    // A declared length past the limit leaves the limit's deadline.
    CRequestPace past;
    past.Begin(kStart, 0, kRate, 1000, 6 * kRate);
    (void)past.NoteAnswerBegan(kStart);
    EXPECT_FALSE(past.NoteProgress(kStart + 500ms, 201, 1, 10'000'000'000ull));
    EXPECT_EQ(past.NextCheck(), kStart + 1000ms);
}

// The idle limit counts from the last byte moved, whatever the floor: at it the request is given
// up, a millisecond before it is not. No floor sets no deadline.
TEST(RequestPace, TheIdleLimitCountsFromTheLastByte)
{
    CRequestPace pace;
    pace.Begin(kStart, 2500, 0, 0, kDefaultBodyLimit);
    for (std::chrono::milliseconds t = 0ms; t < 10s; t += 2400ms)
    {
        pace.NoteMoved(kStart + t);
        EXPECT_EQ(pace.Judge(kStart + t + 2399ms), Verdict::Running);
    }
    EXPECT_EQ(pace.NextCheck(), kStart + 9600ms + 2500ms);
    EXPECT_EQ(pace.Judge(kStart + 9600ms + 2499ms), Verdict::Running);
    EXPECT_EQ(pace.Judge(kStart + 9600ms + 2500ms), Verdict::Idle);

    CRequestPace unbounded;
    unbounded.Begin(kStart, 0, 0, 0, kDefaultBodyLimit);
    EXPECT_EQ(unbounded.NextCheck(), Clock::time_point::max());
    EXPECT_FALSE(unbounded.NoteAnswerBegan(kStart));
    EXPECT_EQ(unbounded.Judge(kStart + 24h), Verdict::Running);
}
