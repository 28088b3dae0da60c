/*
 * Checks both picture formatters against pairs of picture and expected text, using a fixed
 * Saturday, 2009-03-07 14:05:09, built through CDateTime. The cases cover field lengths, quoting,
 * letters foreign to the picture kind, the empty and null pictures, midnight and noon on 12-hour
 * clocks, and the text bound.
 */
#include "common/DatePicture.h"

#include "common/DateTime.h"

#include <gtest/gtest.h>

namespace
{
SYSTEMTIME At(int year, int month, int day, int hour, int minute, int second)
{
    SYSTEMTIME st{};
    CDateTime(year, month, day, hour, minute, second, 0).ToSystemTime(st);
    return st;
}

std::wstring Date(const SYSTEMTIME& st, const wchar_t* picture)
{
    // Starting with stale text shows that the formatter replaces the text instead of appending to
    // it.
    std::wstring text = L"stale";
    EXPECT_TRUE(FormatDatePicture(st, picture, text));
    return text;
}
} // namespace

TEST(DatePicture, DatePictures)
{
    const SYSTEMTIME saturday = At(2009, 3, 7, 14, 5, 9);
    const struct
    {
        const wchar_t* picture;
        const wchar_t* text;
    } cases[] = {
        {L"d/M/y", L"7/3/9"},
        {L"dd.MM.yy", L"07.03.09"},
        {L"ddd, MMM yyyy", L"Sat, Mar 2009"},
        {L"dddd d MMMM yyyyy gg", L"Saturday 7 March 2009 A.D."},
        {L"dddddd MMMMMM", L"Saturday March"}, // longer runs read as the longest field
        {L"'day' d 'of' MMMM", L"day 7 of March"},
        {L"d''M", L"7'3"},
        {L"'it''s' d", L"it's 7"},
        {L"'unclosed d", L"unclosed d"},
        {L"hh:mm", L"hh:mm"}, // time letters mean nothing in a date picture
        {L"", L""},
        {nullptr, L"3/7/2009"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Date(saturday, c.picture), c.text) << (c.picture ? c.picture : L"(null)");
    // Year 5 checks the fills: four digits for yyyy, two for yy and the last digit for y.
    EXPECT_EQ(Date(At(5, 12, 31, 0, 0, 0), L"yyyy yy y"), L"0005 05 5");
}

TEST(DatePicture, TimePictures)
{
    const struct
    {
        int hour;
        const wchar_t* picture;
        const wchar_t* text;
    } cases[] = {
        {14, L"h:m:s t", L"2:5:9 P"},
        {14, L"hh:mm:ss tt", L"02:05:09 PM"},
        {0, L"h:mm tt", L"12:05 AM"}, // 12-hour clocks show midnight as 12
        {12, L"h:mm tt", L"12:05 PM"},
        {0, L"HH'h'mm", L"00h05"},
        {23, L"HHH:mmm:sss ttt", L"23:05:09 PM"},
        {14, L"dd MM", L"dd MM"},
        {14, nullptr, L"2:05:09 PM"},
    };
    for (const auto& c : cases)
    {
        std::wstring text;
        EXPECT_TRUE(FormatTimePicture(At(2009, 3, 7, c.hour, 5, 9), c.picture, text));
        EXPECT_EQ(text, c.text) << (c.picture ? c.picture : L"(null)");
    }
}

TEST(DatePicture, TextIsBounded)
{
    // Pictures come from the server: a picture whose text would pass the bound gives no text.
    const SYSTEMTIME st = At(2009, 3, 7, 14, 5, 9);
    std::wstring manyFields;
    // Each "g " gives "A.D." plus a space, five characters, so 256 pairs make 1280 characters,
    // past the bound of 1024.
    for (std::size_t i = 0; i < MaxPictureTextLength / 4; ++i)
        manyFields += L"g "; // six characters of text each
    const struct
    {
        std::wstring picture;
        bool fits;
        std::size_t length;
    } cases[] = {
        {std::wstring(100000, L'g'), true, 4}, // one run is one field
        {manyFields, false, 0},
        {std::wstring(MaxPictureTextLength, L'x'), true, MaxPictureTextLength},
        {std::wstring(MaxPictureTextLength + 1, L'x'), false, 0},
        {L"'" + std::wstring(5000, L'q'), false, 0},
        {std::wstring(2000, L'\''), true, 1000}, // pairs of quotes, one quote each
    };
    for (const auto& c : cases)
    {
        std::wstring date = L"stale";
        std::wstring time = L"stale";
        EXPECT_EQ(FormatDatePicture(st, c.picture.c_str(), date), c.fits) << c.picture.substr(0, 8).c_str();
        EXPECT_EQ(date.size(), c.length);
        // These letters mean other things in time pictures, so for the time text only the bound is
        // checked.
        FormatTimePicture(st, c.picture.c_str(), time);
        EXPECT_LE(time.size(), MaxPictureTextLength);
    }
}
