/*
 * Expands Windows-style date and time pictures into text for a SYSTEMTIME. One shared scanner
 * walks the picture: it copies quoted text and doubled quotes, groups each run of equal
 * characters, and hands the run to a field writer. Runs the writer does not know are copied as
 * they stand. The date and time entry points differ only in their writers and default pictures.
 * Once the text passes MaxPictureTextLength the scanner stops and returns false with an empty
 * text.
 */
#include "common/DatePicture.h"

#include "common/DateTime.h"

#include <algorithm>
#include <functional>

namespace
{
const wchar_t* const kShortDayNames[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
const wchar_t* const kShortMonthNames[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                           L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};

// Only values below 10 get a leading zero, and only in the two-digit form.
void AppendNumber(std::wstring& text, int value, bool twoDigits)
{
    if (twoDigits && value < 10)
        text += L'0';
    text += std::to_wstring(value);
}

// Appends the field for a run of count letters, or returns false when the letter is not a field.
using FieldWriter = std::function<bool(wchar_t letter, std::size_t count, std::wstring& text)>;

bool FormatPicture(const wchar_t* picture, const FieldWriter& writeField, std::wstring& text)
{
    text.clear();
    // The loop stops once the text passes the bound, and each step adds at most one field or one
    // capped run, so the text never grows far past it.
    for (std::size_t i = 0; picture[i] != L'\0' && text.size() <= MaxPictureTextLength;)
    {
        const wchar_t ch = picture[i];
        // A doubled quote outside a quotation is one literal quote; testing it first keeps '' from
        // opening an empty quotation.
        if (ch == L'\'' && picture[i + 1] == L'\'')
        {
            text += ch;
            i += 2;
            continue;
        }
        if (ch == L'\'')
        {
            // Quoted text up to the closing quote (or the end); '' stands for one quote.
            ++i;
            while (picture[i] != L'\0' && text.size() <= MaxPictureTextLength)
            {
                if (picture[i] == L'\'')
                {
                    // Inside a quotation, a lone quote ends it, while a doubled quote skips the
                    // first and copies the second, so 'it''s' gives it's.
                    if (picture[i + 1] != L'\'')
                    {
                        ++i;
                        break;
                    }
                    ++i;
                }
                text += picture[i++];
            }
            continue;
        }
        std::size_t run = 1;
        while (picture[i + run] == ch)
            ++run;
        if (!writeField(ch, run, text))
            text.append(std::min(run, MaxPictureTextLength + 1), ch);
        i += run;
    }
    if (text.size() > MaxPictureTextLength)
    {
        text.clear();
        return false;
    }
    return true;
}
} // namespace

bool FormatDatePicture(const SYSTEMTIME& time, const wchar_t* picture, std::wstring& text)
{
    const FieldWriter field = [&time](wchar_t letter, std::size_t count, std::wstring& out) {
        switch (letter)
        {
        case L'd':
            // One or two d's give the day number, three the short name, four or more the full
            // name; the modulo keeps any day-of-week inside the tables.
            if (count <= 2)
                AppendNumber(out, time.wDay, count == 2);
            else if (count == 3)
                out += kShortDayNames[time.wDayOfWeek % 7];
            else
                out += DayOfWeekToString(time.wDayOfWeek % 7);
            return true;
        case L'M':
            // A month outside 1 to 12 writes nothing but still counts as a field, so its letters
            // are not copied either.
            if (time.wMonth < 1 || time.wMonth > 12)
                return true;
            if (count <= 2)
                AppendNumber(out, time.wMonth, count == 2);
            else if (count == 3)
                out += kShortMonthNames[time.wMonth - 1];
            else
                out += MonthToString(time.wMonth);
            return true;
        case L'y':
            if (count == 1)
                out += std::to_wstring(time.wYear % 10);
            else if (count == 2)
                AppendNumber(out, time.wYear % 100, true);
            else
            {
                std::wstring year = std::to_wstring(time.wYear);
                // Three or more y's give the year zero-filled to at least four digits, so year 5
                // gives 0005.
                out.append(year.size() < 4 ? 4 - year.size() : 0, L'0');
                out += year;
            }
            return true;
        case L'g':
            out += L"A.D.";
            return true;
        default:
            return false;
        }
    };
    return FormatPicture(picture != nullptr ? picture : L"M/d/yyyy", field, text);
}

bool FormatTimePicture(const SYSTEMTIME& time, const wchar_t* picture, std::wstring& text)
{
    const FieldWriter field = [&time](wchar_t letter, std::size_t count, std::wstring& out) {
        const bool twoDigits = count >= 2;
        switch (letter)
        {
        case L'h':
            // Hours 0 and 12 both show as 12; hour 14 shows as 2.
            AppendNumber(out, time.wHour % 12 == 0 ? 12 : time.wHour % 12, twoDigits);
            return true;
        case L'H':
            AppendNumber(out, time.wHour, twoDigits);
            return true;
        case L'm':
            AppendNumber(out, time.wMinute, twoDigits);
            return true;
        case L's':
            AppendNumber(out, time.wSecond, twoDigits);
            return true;
        case L't':
            out += time.wHour < 12 ? L'A' : L'P';
            if (twoDigits)
                out += L'M';
            return true;
        default:
            return false;
        }
    };
    return FormatPicture(picture != nullptr ? picture : L"h:mm:ss tt", field, text);
}
