#pragma once
// Log levels: bits of a 32-bit mask. An entry carries one level and is written only when its
// level AND the mask is not zero.

#include <cstdint>
#include <string>

enum LogLevel : std::uint32_t
{
    LogLevelNone = 0,
    LogLevelCritical = 0x1,
    LogLevelGeneral = 0x2,
    LogLevelService = 0x4,
    LogLevelNetwork = 0x8,
    LogLevelTransaction = 0x10,
    LogLevelRedundancy = 0x80,
    LogLevelVerbose = 0x40000000,
    LogLevelTrace = 0x80000000,
    LogLevelAll = 0xFFFFFFFF,
};

// The name of one value: "All" for every bit, the table's name for a single level, "None" for
// anything else (0 and combinations included).
std::wstring LogLevelToString(std::uint32_t level);

// One name to its value, exact and case-sensitive; "All" is every bit, anything else 0.
std::uint32_t ParseLogLevel(const std::wstring& name);

// Names joined by "|" (empty parts skipped, parts not trimmed) to the OR of their values.
std::uint32_t ParseLogLevels(const std::wstring& text);

// "None" for 0, "All" for every bit, else the names of the set levels from the lowest bit up,
// joined by "|"; bits that name no level are left out, so such a mask alone gives "".
std::wstring LogLevelsToString(std::uint32_t mask);

// The texts of [first, last) joined with separator; empty for an empty range.
template <class Iterator>
std::wstring JoinStrings(const std::wstring& separator, Iterator first, Iterator last)
{
    std::wstring joined;
    for (Iterator it = first; it != last; ++it)
    {
        if (it != first)
            joined += separator;
        joined += *it;
    }
    return joined;
}
