/*
 * Checks GetTransitionDate against known week-in-month dates and against each kind of refused
 * rule. Checks DayOfWeek against CDateTime's own weekday over the ends of the year range and the
 * century leap-year exceptions. The Rule helper builds a rule with wYear 0 and a 02:00 change, and
 * each resolved date must keep that hour.
 */
#include "common/TimeZoneRules.h"

#include "common/DateTime.h"
#include "common/TimeZone.h"

#include <gtest/gtest.h>

namespace
{
// The week goes into wDay as the rule format uses it: 1 to 4, or 5 for the last.
SYSTEMTIME Rule(int month, int week, int weekday, int hour = 2)
{
    SYSTEMTIME rule{};
    rule.wMonth = std::uint16_t(month);
    rule.wDay = std::uint16_t(week);
    rule.wDayOfWeek = std::uint16_t(weekday);
    rule.wHour = std::uint16_t(hour);
    return rule;
}
} // namespace

TEST(TimeZoneRules, TransitionDates)
{
    const struct
    {
        int year;
        SYSTEMTIME rule;
        int day;
    } cases[] = {
        {2024, Rule(3, 5, 0), 31},                            // last Sunday of March
        {2024, Rule(3, 2, 0), 10},                            // second Sunday of March
        {2024, Rule(4, 5, 0), 28},                            // last Sunday of April
        {2024, Rule(10, 1, 0), 6}, {2024, Rule(2, 5, 4), 29}, // last Thursday of a leap February
        {2023, Rule(2, 5, 2), 28}, {2024, Rule(9, 4, 6), 28},
    };
    for (const auto& c : cases)
    {
        const SYSTEMTIME date = CTimeZoneRules::GetTransitionDate(c.year, c.rule);
        EXPECT_EQ(date.wYear, c.year);
        EXPECT_EQ(date.wMonth, c.rule.wMonth);
        EXPECT_EQ(date.wDay, c.day) << c.rule.wMonth << "/" << c.rule.wDay;
        EXPECT_EQ(date.wHour, 2);
        // An independent check that the resolved day falls on the rule's weekday.
        EXPECT_EQ(CDateTime(c.year, c.rule.wMonth, c.day).DayOfWeek(), c.rule.wDayOfWeek);
    }
    // Rules that do not describe a change give the all-zero date.
    const struct
    {
        int year;
        SYSTEMTIME rule;
    } refused[] = {
        {2024, Rule(0, 1, 0)}, {2024, Rule(13, 1, 0)}, {2024, Rule(3, 0, 0)},  {2024, Rule(3, 6, 0)},
        {2024, Rule(3, 1, 7)}, {0, Rule(3, 1, 0)},     {10000, Rule(3, 1, 0)},
    };
    // Each refused row breaks one bound: month 0 or 13, week 0 or 6, weekday 7, year 0 or 10000.
    for (const auto& c : refused)
    {
        const SYSTEMTIME date = CTimeZoneRules::GetTransitionDate(c.year, c.rule);
        EXPECT_TRUE(SystemTimeEquals(date, SYSTEMTIME{})) << c.year << " " << c.rule.wMonth << "/" << c.rule.wDay;
    }
}

TEST(TimeZoneRules, DayOfWeekMatchesTheCalendar)
{
    // Years 100, 1900 and 2000 test the century rules, and the last day of each month is included.
    for (int year : {1, 4, 100, 1582, 1900, 2000, 2024, 2038, 9999})
        for (int month = 1; month <= 12; ++month)
            for (int day : {1, 15, CDateTime::DaysInMonth(year, month)})
                EXPECT_EQ(CTimeZoneRules::DayOfWeek(year, month, day), CDateTime(year, month, day).DayOfWeek())
                    << year << "-" << month << "-" << day;
}
