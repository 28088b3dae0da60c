// Timer texts: the span format at its edges (seconds within the minute, the cap at 99 minutes,
// nothing below zero) and the four kinds of timer from a fixed present moment.

#include "MoxWIXO/Display/Regions/TimerText.h"

#include <gtest/gtest.h>

namespace
{

using MoxWixo::FormatTimerSpan;
using MoxWixo::TimerText;

TEST(TimerText, SpansAsMinutesAndSeconds)
{
    const std::pair<std::int64_t, const wchar_t*> cases[] = {
        {0, L"00:00"},
        {9'999'999, L"00:00"},
        {59 * 10'000'000LL, L"00:59"},
        {60 * 10'000'000LL, L"01:00"},
        {75 * 10'000'000LL, L"01:15"},
        {(2 * 3600 + 5) * 10'000'000LL, L"99:05"},
        {INT64_MAX, L"99:05"},
        {-1, L"00:00"},
        {INT64_MIN, L"00:00"},
    };
    for (auto [ticks, text] : cases)
        EXPECT_EQ(FormatTimerSpan(CTimeSpan(ticks)), text) << ticks;
}

TEST(TimerText, EveryKindOfTimer)
{
    const CDateTime target(CDateTime::DateToTicks(2024, 3, 9) + 14 * CTimeSpan::TicksPerHour);
    const CDateTime later = target + CTimeSpan::FromSeconds(59);
    const CDateTime earlier = target - CTimeSpan::FromSeconds(75);
    EXPECT_EQ(TimerText(1, target, target, L""), L"00:00");
    EXPECT_EQ(TimerText(1, later, target, L""), L"00:59");
    EXPECT_EQ(TimerText(1, earlier, target, L""), L"00:00"); // not started yet
    EXPECT_EQ(TimerText(2, earlier, target, L""), L"01:15");
    EXPECT_EQ(TimerText(2, later, target, L""), L"00:00"); // past its end
    EXPECT_EQ(TimerText(3, later, target, L"ddd d MMM yyyy"), L"Sat 9 Mar 2024");
    EXPECT_EQ(TimerText(4, later, target, L"hh:mm:ss t"), L"02:00:59 P");
    EXPECT_EQ(TimerText(4, later, target, L"H'h'mm"), L"14h00");
    EXPECT_EQ(TimerText(5, later, target, L"H"), L"");
    // A server's format is a picture, never a printf or strftime format.
    EXPECT_EQ(TimerText(3, later, target, L"%s%n%x"), L"%s%n%x");
    EXPECT_EQ(TimerText(4, later, target, L"%s%n"), L"%59%n");
}

} // namespace
