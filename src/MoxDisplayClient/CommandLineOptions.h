#pragma once
// The client's command line:
//
//   MoxDisplayClient [<data root>] [/r <data root>] [/d [<minidump type>]] [/e1] [/e2]
//
// Options are whole arguments compared without regard to case. A first argument that is none of
// the options names the data root (a Linux path begins with '/', so the options are told apart by
// name, not by their slash). "/r" takes the next argument as the data root; "/d" turns the crash
// reporter on and always consumes the next argument, which sets the minidump type only when it
// reads as an unsigned decimal number; with "/d", "/e1" and "/e2" write a crash report at start
// and at exit. Later options override earlier ones; anything else is ignored.

#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::int32_t kDefaultMinidumpType = 2;

struct CommandLineOptions
{
    // Empty: the default data root.
    std::wstring DataRoot;
    bool CrashReporter = false;
    std::int32_t MinidumpType = kDefaultMinidumpType;
    bool ReportAtStart = false;
    bool ReportAtExit = false;
};

// arguments: the whole vector, the program first.
CommandLineOptions ParseCommandLine(const std::vector<std::wstring>& arguments);

// The arguments after the program joined by single blanks, as the start of the log shows them.
std::wstring CommandLineLogText(const std::vector<std::wstring>& arguments);
