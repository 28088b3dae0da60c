#pragma once
// The calendar arithmetic of Windows time-zone rules: a change written as "the n-th weekday of a
// month" (wYear 0, wDay 1 to 4, or 5 for the last) turned into a date of a given year.

#include "platform/WinTime.h"

class CTimeZoneRules
{
public:
    // The rule's date in the given year, with the rule's time of day. An all-zero SYSTEMTIME for
    // a rule without a change (wMonth 0) and for one that is not a valid rule: month outside
    // 1 to 12, week outside 1 to 5, weekday outside 0 to 6, year outside 1 to 9999.
    static SYSTEMTIME GetTransitionDate(int year, const SYSTEMTIME& rule);
    // 0 for Sunday.
    static int DayOfWeek(int year, int month, int day);
};
