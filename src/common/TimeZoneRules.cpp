/*
 * Turns a week-in-month rule into a date of a given year by finding the month's first matching
 * weekday and stepping whole weeks, with DayOfWeek giving the weekday of the month's first day.
 */
#include "common/TimeZoneRules.h"

#include "common/DateTime.h"

SYSTEMTIME CTimeZoneRules::GetTransitionDate(int year, const SYSTEMTIME& rule)
{
    SYSTEMTIME result{};
    if (rule.wMonth < 1 || rule.wMonth > 12 || rule.wDay < 1 || rule.wDay > 5 || rule.wDayOfWeek > 6 || year < 1 ||
        year > 9999)
        return result;
    // March 2024 begins on a Friday (5), so its first Sunday is 1 + (0 - 5 + 7) % 7 = 3, and week
    // 5 is 3 + 28 = 31.
    const int first = 1 + (rule.wDayOfWeek - DayOfWeek(year, rule.wMonth, 1) + 7) % 7;
    int day = first + 7 * (rule.wDay - 1);
    // April 2024: first Sunday 7, week 5 gives 35, past 30 days, so it steps back to 28.
    if (day > CDateTime::DaysInMonth(year, rule.wMonth))
        day -= 7; // only week 5 ("the last") can run past the month
    result = rule;
    result.wYear = std::uint16_t(year);
    result.wDay = std::uint16_t(day);
    return result;
}

int CTimeZoneRules::DayOfWeek(int year, int month, int day)
{
    static constexpr int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 1 || month > 12)
        return 0;
    const int y = month < 3 ? year - 1 : year;
    // The outer + 7 and % 7 keep the result in 0 to 6 should the sum be negative.
    return ((y + y / 4 - y / 100 + y / 400 + t[month - 1] + day) % 7 + 7) % 7;
}
