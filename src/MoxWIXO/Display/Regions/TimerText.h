#pragma once
// The texts of timer regions: a span of time as minutes and seconds, and the texts of the four
// kinds of timer from the present moment. Formats come from the display server: dates are read
// by the bounded picture reader (common/DatePicture.h), times by CDateTime's own clock pattern;
// neither reaches printf or strftime.

#include "common/DateTime.h"
#include "common/TimeSpan.h"

#include <cstdint>
#include <string>

namespace MoxWixo
{

// "mm:ss": whole minutes capped at 99, at least two digits, and the seconds within the minute.
// A span of 0 or less shows "00:00" (a countdown past its end, a count-up before its start).
std::wstring FormatTimerSpan(const CTimeSpan& span);

// The text of a timer of the kind (1 elapsed since the target, 2 left until the target, 3 the
// date of now in the date picture, 4 the time of now in the clock pattern); empty for another
// kind.
std::wstring TimerText(std::int32_t timerType, const CDateTime& now, const CDateTime& target,
                       const std::wstring& format);

} // namespace MoxWixo
