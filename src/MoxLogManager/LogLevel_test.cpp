/*
 * Tests the level-name conversions in both directions, including unnamed bits, untrimmed and empty
 * parts, and a round trip for each of the 32 bits.
 */
#include "MoxLogManager/LogLevel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

TEST(LogLevelTest, MaskToNames)
{
    // 0x400000D4 is 0x40000000 + 0x80 + 0x40 + 0x10 + 0x4; 0x40 has no name and drops out, and
    // 0x7FFFFFFF lacks Trace, so it is not All.
    const struct
    {
        std::uint32_t mask;
        const wchar_t* names;
    } cases[] = {
        {0, L"None"},
        {0xFFFFFFFF, L"All"},
        {1, L"Critical"},
        {3, L"Critical|General"},
        {0x80000001, L"Critical|Trace"},
        {0x400000D4, L"Service|Transaction|Redundancy|Verbose"},
        {0x7FFFFFFF, L"Critical|General|Service|Network|Transaction|Redundancy|Verbose"},
        {0x20, L""},
        {0x28, L"Network"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogLevelsToString(c.mask), c.names) << std::hex << c.mask;
}

TEST(LogLevelTest, OneLevelToName)
{
    const struct
    {
        std::uint32_t level;
        const wchar_t* name;
    } cases[] = {
        {1, L"Critical"},
        {2, L"General"},
        {4, L"Service"},
        {8, L"Network"},
        {16, L"Transaction"},
        {128, L"Redundancy"},
        {0x40000000, L"Verbose"},
        {0x80000000, L"Trace"},
        {0xFFFFFFFF, L"All"},
        {0, L"None"},
        {3, L"None"},
        {0x20, L"None"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogLevelToString(c.level), c.name) << std::hex << c.level;
}

TEST(LogLevelTest, NamesToMask)
{
    const struct
    {
        const wchar_t* text;
        std::uint32_t mask;
    } cases[] = {
        {L"General|Network", 10},
        {L"|Trace||", 0x80000000},
        {L"critical", 0},
        {L"None", 0},
        {L"All", 0xFFFFFFFF},
        {L"Critical| General", 1},
        {L"Verbose|Redundancy|Transaction|Service", 0x40000094},
        {L"", 0},
        {L"Network|Network", 8},
    };
    // Empty parts are skipped but spaces are not trimmed, so " General" adds nothing and that case
    // gives 1.
    for (const auto& c : cases)
        EXPECT_EQ(ParseLogLevels(c.text), c.mask) << c.text;
    EXPECT_EQ(ParseLogLevel(L"Trace"), 0x80000000u);
    // A single name is not split, so a joined text gives 0.
    EXPECT_EQ(ParseLogLevel(L"General|Network"), 0u);
}

TEST(LogLevelTest, NamesOfEveryLevelParseBack)
{
    for (std::uint32_t bit = 1; bit != 0; bit <<= 1)
    {
        const std::wstring names = LogLevelsToString(bit | LogLevelCritical);
        // 0xC000009F is the OR of all eight named levels, so unnamed bits cannot survive the round
        // trip; Critical is ORed in so that an unnamed bit still yields a non-empty name list.
        const std::uint32_t known = (bit & 0xC000009F) | LogLevelCritical;
        EXPECT_EQ(ParseLogLevels(names), known) << names;
    }
}

TEST(LogLevelTest, JoinStrings)
{
    const std::vector<std::wstring> none;
    const std::vector<std::wstring> three{L"a", L"", L"c"};
    EXPECT_EQ(JoinStrings(L", ", none.begin(), none.end()), L"");
    EXPECT_EQ(JoinStrings(L", ", three.begin(), three.begin() + 1), L"a");
    EXPECT_EQ(JoinStrings(L", ", three.begin(), three.end()), L"a, , c");
}

} // namespace
