/*
 * Converts between level bits and their names through one table. A single value is matched
 * exactly, while masks are split and joined on '|'.
 */
#include "MoxLogManager/LogLevel.h"

#include "common/StringUtils.h"

#include <vector>

namespace
{

struct LevelName
{
    std::uint32_t value;
    const wchar_t* name;
};

// In bit order: this is also the order of the names in a line's level field.
constexpr LevelName kLevelNames[] = {
    {LogLevelCritical, L"Critical"},       {LogLevelGeneral, L"General"},
    {LogLevelService, L"Service"},         {LogLevelNetwork, L"Network"},
    {LogLevelTransaction, L"Transaction"}, {LogLevelRedundancy, L"Redundancy"},
    {LogLevelVerbose, L"Verbose"},         {LogLevelTrace, L"Trace"},
};

} // namespace

std::wstring LogLevelToString(std::uint32_t level)
{
    // Only an exact single-bit value matches the table, so 3 (Critical and General) gives None.
    if (level == LogLevelAll)
        return L"All";
    for (const LevelName& entry : kLevelNames)
        if (entry.value == level)
            return entry.name;
    return L"None";
}

std::uint32_t ParseLogLevel(const std::wstring& name)
{
    // "None" is not in the table: it, and any unknown or differently cased name, gives 0.
    if (name == L"All")
        return LogLevelAll;
    for (const LevelName& entry : kLevelNames)
        if (name == entry.name)
            return entry.value;
    return LogLevelNone;
}

std::uint32_t ParseLogLevels(const std::wstring& text)
{
    std::vector<std::wstring> parts;
    SplitString(text, L'|', parts, true);
    std::uint32_t mask = 0;
    // Unknown parts add 0; for example "General|Network" gives 2 | 8 = 10.
    for (const std::wstring& part : parts)
        mask |= ParseLogLevel(part);
    return mask;
}

std::wstring LogLevelsToString(std::uint32_t mask)
{
    if (mask == LogLevelNone)
        return L"None";
    if (mask == LogLevelAll)
        return L"All";
    std::wstring names;
    for (const LevelName& entry : kLevelNames)
    {
        // Bits without a table entry are skipped, so 0x20 alone gives an empty text.
        if ((mask & entry.value) == 0)
            continue;
        if (!names.empty())
            names += L'|';
        names += entry.name;
    }
    return names;
}
