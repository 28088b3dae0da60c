/*
 * Checks CVersion's text parsing against a table of inputs, its decimal output for parts above the
 * signed 32-bit range, and its ordering, including a pair where unsigned and signed comparison
 * disagree.
 */
#include "common/Version.h"

#include <gtest/gtest.h>

namespace
{

TEST(Version, ParsesItsTextForm)
{
    struct Case
    {
        const wchar_t* text;
        CVersion expected;
    } cases[] = {
        {L"2023.2.1.0", {2023, 2, 1, 0}},
        {L"1.2.3", {1, 2, 3, 0}},
        {L"1.2.3.4.5", {1, 2, 3, 4}},
        {L"1.2.3x", {1, 2, 3, 0}},
        {L" 1. 2. +3.4", {1, 2, 3, 4}},
        {L"4294967295.0.0.1", {4294967295u, 0, 0, 1}},
        {L"99999999999.1.2.3", {4294967295u, 1, 2, 3}}, // held at the maximum, never wrapped
        {L"1.2", {0, 0, 0, 0}},
        {L"", {0, 0, 0, 0}},
        {L"a.b.c.d", {0, 0, 0, 0}},
        {L"1..2.3", {0, 0, 0, 0}},
        {L"1 .2.3", {0, 0, 0, 0}},
        {L"1.-2.3.4", {0, 0, 0, 0}}, // the parts are unsigned
        {L"1.2.-3.4", {0, 0, 0, 0}},
        {L"1.2.3.-4", {1, 2, 3, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        // The defaulted operator== compares all four parts, so a single wrong field fails the
        // case; the trace prints the input text on failure.
        EXPECT_EQ(CVersion(std::wstring(c.text)), c.expected);
    }
}

TEST(Version, PrintsUnsignedParts)
{
    EXPECT_EQ(CVersion(2023, 2, 1, 0).ToString(), L"2023.2.1.0");
    // 2147483648 is one past the largest signed 32-bit value, so a signed conversion would print
    // it as negative.
    EXPECT_EQ(CVersion(4294967295u, 2147483648u, 0, 7).ToString(), L"4294967295.2147483648.0.7");
    EXPECT_EQ(CVersion(std::wstring(L"3000000000.1.2.3")).ToString(), L"3000000000.1.2.3");
}

TEST(Version, ComparesPartByPartAsUnsigned)
{
    struct Case
    {
        CVersion a, b;
        // Both results are checked for each pair, so an equal pair must also report not-less.
        bool less, equal;
    } cases[] = {
        {{1, 2, 3, 4}, {1, 2, 3, 4}, false, true},
        {{1, 9, 0, 0}, {1, 10, 0, 0}, true, false},
        {{1, 10, 0, 0}, {1, 9, 0, 0}, false, false},
        {{1, 2, 3, 4}, {1, 2, 3, 5}, true, false},
        {{2, 0, 0, 0}, {1, 99, 99, 99}, false, false},
        {{1, 0, 0, 0}, {2147483648u, 0, 0, 0}, true, false}, // a signed compare would say otherwise
    };
    for (const Case& c : cases)
    {
        // The message prints both versions, since the case table has no names.
        EXPECT_EQ(c.a < c.b, c.less) << testing::PrintToString(c.a.ToString() + L" < " + c.b.ToString());
        EXPECT_EQ(c.a == c.b, c.equal) << testing::PrintToString(c.a.ToString() + L" == " + c.b.ToString());
    }
}

} // namespace
