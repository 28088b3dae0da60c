#include "MoxDisplayClient/CommandLineOptions.h"

#include <gtest/gtest.h>

namespace
{

struct Case
{
    std::vector<std::wstring> arguments; // after the program
    std::wstring dataRoot;
    bool crashReporter;
    std::int32_t minidumpType;
    bool atStart;
    bool atExit;
};

TEST(CommandLineOptions, ReadsEveryOptionAsWritten)
{
    const Case cases[] = {
        {{}, L"", false, 2, false, false},
        {{L"/srv/station"}, L"/srv/station", false, 2, false, false},
        {{L"relative/root", L"/d"}, L"relative/root", true, 2, false, false},
        {{L""}, L"", false, 2, false, false},
        // The options in any case; a later /r overrides an earlier one and the first argument.
        {{L"/first", L"/R", L"/second", L"/r", L"/third"}, L"/third", false, 2, false, false},
        {{L"/r"}, L"", false, 2, false, false}, // nothing to take
        {{L"/root", L"/r"}, L"/root", false, 2, false, false},
        {{L"/d", L"3"}, L"", true, 3, false, false},
        {{L"/D", L"  17abc"}, L"", true, 17, false, false},   // blanks skipped, the rest ignored
        {{L"/d", L"abc", L"/e2"}, L"", true, 2, false, true}, // abc consumed, type kept
        {{L"/d", L"/e1"}, L"", true, 2, false, false},        // /e1 consumed as the value
        {{L"/d", L"/e1", L"/E1"}, L"", true, 2, true, false},
        {{L"/d"}, L"", true, 2, false, false},
        {{L"/e1", L"/e2"}, L"", false, 2, true, true}, // no reporter: the flags alone
        {{L"/d", L"0", L"/E2", L"/r", L"/x"}, L"/x", true, 0, false, true},
        {{L"/e3", L"-d", L"/dd"}, L"/e3", false, 2, false, false}, // not options: the first is the root
    };
    for (const Case& c : cases)
    {
        std::vector<std::wstring> arguments{L"/opt/mox/MoxDisplayClient"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(testing::PrintToString(CommandLineLogText(arguments)));
        const CommandLineOptions options = ParseCommandLine(arguments);
        EXPECT_EQ(options.DataRoot, c.dataRoot);
        EXPECT_EQ(options.CrashReporter, c.crashReporter);
        EXPECT_EQ(options.MinidumpType, c.minidumpType);
        EXPECT_EQ(options.ReportAtStart, c.atStart);
        EXPECT_EQ(options.ReportAtExit, c.atExit);
    }
}

TEST(CommandLineOptions, LogTextJoinsTheArgumentsAfterTheProgram)
{
    EXPECT_EQ(CommandLineLogText({}), L"");
    EXPECT_EQ(CommandLineLogText({L"/bin/p"}), L"");
    EXPECT_EQ(CommandLineLogText({L"/bin/p", L"/r", L"/a b", L"", L"/d"}), L"/r /a b  /d");
}

} // namespace
