/*
 * Turns a timer type and two moments into the region's text. Kinds 1 and 2 take the span between
 * now and the target, in opposite directions, through FormatTimerSpan. Kinds 3 and 4 format now
 * with the given picture.
 */
#include "MoxWIXO/Display/Regions/TimerText.h"

#include "MoxWIXO/Display/Layout/TimerElement.h"
#include "common/DatePicture.h"

#include <algorithm>
#include <cstdio>

namespace MoxWixo
{

std::wstring FormatTimerSpan(const CTimeSpan& span)
{
    // A negative span counts as zero, so −1 tick gives "00:00".
    const std::int64_t ticks = std::max<std::int64_t>(0, span.Ticks());
    // Example: 2 h 5 s is 7205 seconds; minutes 120 is capped to 99, and seconds 7205 % 60 = 5,
    // giving "99:05".
    const std::int64_t minutes = std::min<std::int64_t>(99, ticks / CTimeSpan::TicksPerMinute);
    const std::int64_t seconds = ticks / CTimeSpan::TicksPerSecond % 60;
    // Both fields are at most two digits (minutes ≤ 99, seconds < 60), so "mm:ss" plus its
    // terminator fits in 8.
    wchar_t text[8];
    std::swprintf(text, 8, L"%02d:%02d", int(minutes), int(seconds));
    return text;
}

std::wstring TimerText(std::int32_t timerType, const CDateTime& now, const CDateTime& target,
                       const std::wstring& format)
{
    switch (timerType)
    {
    case TimerType::Elapse:
        return FormatTimerSpan(now - target);
    case TimerType::Expiration:
        return FormatTimerSpan(target - now);
    case TimerType::Date:
        return now.FormatDate(format.c_str(), LOCALE_USER_DEFAULT);
    case TimerType::Time:
        return now.FormatTime(format);
    default:
        return std::wstring();
    }
}

} // namespace MoxWixo
