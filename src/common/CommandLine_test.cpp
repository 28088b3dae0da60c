/*
 * Tests the Windows-style splitter, the quoter and the process-argument reader against each other
 * and against fixed cases. The table covers the program-name rules (no escapes, text after the
 * closing quote), blanks, quoted parts, backslash runs before and away from quotes, doubled quotes
 * and an unclosed quote. The round-trip tests join arguments with QuoteCommandLineArgument or
 * GetCommandLineText and require the splitter to return the same list.
 */
#include "common/CommandLine.h"

#include "common/Process.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using Args = std::vector<std::wstring>;

TEST(CommandLine, SplitsByTheQuoteAndBackslashRules)
{
    struct Case
    {
        const wchar_t* line;
        Args expected;
    } cases[] = {
        {L"prog a b", {L"prog", L"a", L"b"}},
        {L"prog  \t a \t ", {L"prog", L"a"}},
        {L"/opt/mox/MoxDisplayClient /d /var/lib/mox /E1",
         {L"/opt/mox/MoxDisplayClient", L"/d", L"/var/lib/mox", L"/E1"}},
        {L"\"C:\\Program Files\\x.exe\" /r", {L"C:\\Program Files\\x.exe", L"/r"}},
        {L"\"pro g\"x y", {L"pro gx", L"y"}},
        {L"C:\\dir\\\"prog a", {L"C:\\dir\\\"prog", L"a"}}, // no escapes in the program
        {L"prog \"a b\" c", {L"prog", L"a b", L"c"}},
        {L"prog a\"b c\"d", {L"prog", L"ab cd"}},
        {L"prog a\\\\b", {L"prog", L"a\\\\b"}},
        {L"prog a\\\"b", {L"prog", L"a\"b"}},
        {L"prog a\\\\\\\"b", {L"prog", L"a\\\"b"}},
        {L"prog \"a\\\\\" b", {L"prog", L"a\\", L"b"}},
        {L"prog \"a\"\"b\"", {L"prog", L"a\"b"}},
        {L"prog \"\" x", {L"prog", L"", L"x"}},
        {L"prog \"unclosed arg", {L"prog", L"unclosed arg"}},
        {L"prog K\u00fcche", {L"prog", L"K\u00fcche"}},
    };
    for (const Case& c : cases)
    {
        // Tracing the line identifies the failing case, because every case shares one assertion.
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.line)));
        EXPECT_EQ(SplitCommandLine(c.line), c.expected);
    }
}

TEST(CommandLine, AnEmptyLineGivesTheRunningProgram)
{
    std::unique_ptr<wchar_t[]> own(GetOwnImagePath());
    ASSERT_TRUE(own);
    // Null and empty input both give the running program's path as the only argument.
    EXPECT_EQ(SplitCommandLine(L""), Args{own.get()});
    EXPECT_EQ(SplitCommandLine(nullptr), Args{own.get()});
}

TEST(CommandLine, QuotedArgumentsSplitBackUnchanged)
{
    // The list includes an empty argument, trailing backslashes and lone quotes, which survive
    // only with quoting or doubled backslashes.
    const Args arguments{L"plain", L"",          L"two words",       L"tab\there",         L"quote\"inside",
                         L"\"",    L"ends\\",    L"ends in space\\", L"\\\\server\\share", L"back\\\"quote",
                         L"\"\"",  L"K\u00fcche"};
    std::wstring text;
    for (const std::wstring& a : arguments)
        text += QuoteCommandLineArgument(a) + L" ";
    EXPECT_EQ(SplitArgumentText(text), arguments);
    EXPECT_EQ(QuoteCommandLineArgument(L"plain"), L"plain");
    EXPECT_EQ(QuoteCommandLineArgument(L"a b\\"), L"\"a b\\\\\"");
}

TEST(CommandLine, ReadsTheProcessArguments)
{
    const Args arguments = GetCommandLineArguments();
    ASSERT_FALSE(arguments.empty());
    // The test binary's own name must appear in the first argument.
    EXPECT_NE(arguments[0].find(L"mox_common_tests"), std::wstring::npos);
    // The text form splits back into the same arguments (gtest's own options among them).
    EXPECT_EQ(SplitCommandLine(GetCommandLineText().c_str()), arguments);
}

} // namespace
