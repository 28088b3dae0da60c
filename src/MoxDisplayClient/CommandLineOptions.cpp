/*
 * Turns the argument vector into CommandLineOptions in one pass: the first argument may name the
 * data root, then each option is matched without regard to case and may consume the argument after
 * it. CommandLineLogText only joins the arguments for the log and parses nothing.
 */
#include "MoxDisplayClient/CommandLineOptions.h"

#include <cwctype>
#include <locale>
#include <sstream>

namespace
{

// Each character folded with the locale's upper-case mapping, so "/R" is "/r".
bool IsOption(const std::wstring& argument, const wchar_t* option)
{
    const std::wstring wanted(option);
    // Different lengths never match, so "/dd" is not taken for "/d".
    if (argument.size() != wanted.size())
        return false;
    for (size_t i = 0; i < argument.size(); ++i)
    {
        if (std::towupper(static_cast<wint_t>(argument[i])) != std::towupper(static_cast<wint_t>(wanted[i])))
            return false;
    }
    return true;
}

bool IsAnyOption(const std::wstring& argument)
{
    // Decides only whether the first argument names the data root; the loop below matches the
    // options itself.
    return IsOption(argument, L"/r") || IsOption(argument, L"/d") || IsOption(argument, L"/e1") ||
           IsOption(argument, L"/e2");
}

// Leading blanks are skipped and trailing characters ignored; false when no number begins there.
bool ReadUnsigned(const std::wstring& text, std::int32_t& value)
{
    std::wistringstream stream(text);
    // The classic locale keeps the reading to plain decimal digits, whatever locale the process
    // runs under.
    stream.imbue(std::locale::classic());
    unsigned int number = 0;
    // On failure value is left untouched, so "/d abc" keeps the default type.
    if (!(stream >> number))
        return false;
    value = static_cast<std::int32_t>(number);
    return true;
}

} // namespace

CommandLineOptions ParseCommandLine(const std::vector<std::wstring>& arguments)
{
    CommandLineOptions options;
    if (arguments.size() >= 2 && !arguments[1].empty() && !IsAnyOption(arguments[1]))
        options.DataRoot = arguments[1];
    // The loop starts at the program itself and revisits the first argument; a data root taken
    // above is no option, so it falls through every branch.
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const std::wstring& argument = arguments[i];
        const bool hasNext = i + 1 < arguments.size();
        if (IsOption(argument, L"/r"))
        {
            if (hasNext)
                options.DataRoot = arguments[++i];
        }
        else if (IsOption(argument, L"/d"))
        {
            options.CrashReporter = true;
            if (hasNext)
                ReadUnsigned(arguments[++i], options.MinidumpType);
        }
        else if (IsOption(argument, L"/e1"))
        {
            options.ReportAtStart = true;
        }
        else if (IsOption(argument, L"/e2"))
        {
            options.ReportAtExit = true;
        }
    }
    return options;
}

// Starts at index 1 so the program is left out; an empty argument still adds its separator, giving
// two blanks in a row.
std::wstring CommandLineLogText(const std::vector<std::wstring>& arguments)
{
    std::wstring text;
    for (size_t i = 1; i < arguments.size(); ++i)
    {
        if (i > 1)
            text += L' ';
        text += arguments[i];
    }
    return text;
}
