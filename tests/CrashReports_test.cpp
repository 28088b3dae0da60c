// The crash reporter in a process that really crashes: each fatal signal leaves a report folder
// with the report and copies of the attached files, and the process still dies by that signal.
#include "MoxDisplayClient/ProcessTestSupport.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace
{

namespace fs = std::filesystem;
using MoxDisplayClientTesting::kSanitized;
using MoxDisplayClientTesting::ReadAll;

// Runs the child to its end; the signal that ended it, or 0 when it exited (status in exitCode).
int RunChild(const std::vector<std::string>& arguments, int& exitCode, pid_t& pid)
{
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (!MoxDisplayClientTesting::WaitForChild(pid, status))
    {
        ADD_FAILURE() << arguments[0] << " did not end within 60 s";
        return -1;
    }
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(CrashReports, EachFatalSignalLeavesAReportAndEndsTheProcessByItself)
{
    if (kSanitized)
        GTEST_SKIP()
            << "the sanitizers own the fatal signals in this build; crash reports are tested in the plain build";
    struct Case
    {
        const char* how;
        int signal;
        const char* name;
    } cases[] = {
        {"segv", SIGSEGV, "SIGSEGV"},
        {"bus", SIGBUS, "SIGBUS"},
        {"fpe", SIGFPE, "SIGFPE"},
        {"ill", SIGILL, "SIGILL"},
        {"abrt", SIGABRT, "SIGABRT"},
        // Only an alternate stack, set up for the thread through the thread hooks, lets the
        // handler run after a thread has used up its stack.
        {"thread-overflow", SIGSEGV, "SIGSEGV"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.how);
        MoxPlatform::Testing::TestFolder root;
        const fs::path log = root.Path() / "Log";
        const fs::path data = root.Path() / "Data";
        fs::create_directories(log);
        fs::create_directories(data);
        std::ofstream(log / "MoxDisplayClient.log", std::ios::binary) << std::string("\xFF\xFEl\0o\0g\0", 8);
        std::ofstream(data / "MoxDisplayClient.xml", std::ios::binary) << "<settings/>";
        // No network file: a missing attachment is left out of the report.

        int exitCode = 0;
        pid_t pid = 0;
        EXPECT_EQ(RunChild({MOX_CRASH_CHILD, log.string() + "/", data.string() + "/", c.how}, exitCode, pid), c.signal);

        const fs::path reports = log / "CrashReports";
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(reports))
            folders.push_back(entry.path());
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_TRUE(
            std::regex_match(folders[0].filename().string(), std::regex("20[0-9]{6}_[0-9]{6}_" + std::to_string(pid))))
            << folders[0];
        const std::string report = ReadAll(folders[0] / "report.txt");
        EXPECT_NE(report.find("Signal: " + std::to_string(c.signal) + " (" + c.name + ")\n"), std::string::npos)
            << report;
        for (const char* line : {"Application: MoxDisplayClient\n", "Version: 2023.2.1.0\n", "Minidump type: 7\n",
                                 "Backtrace:\n", "End of report\n"})
            EXPECT_NE(report.find(line), std::string::npos) << line << report;
        EXPECT_NE(report.find("Process: " + std::to_string(pid) + "\n"), std::string::npos) << report;
        // The backtrace names frames of the crashed program.
        EXPECT_NE(report.find("mox-crash-child("), std::string::npos) << report;

        EXPECT_EQ(ReadAll(folders[0] / "MoxDisplayClient.log"), ReadAll(log / "MoxDisplayClient.log"));
        EXPECT_EQ(ReadAll(folders[0] / "MoxDisplayClient.xml"), "<settings/>");
        EXPECT_FALSE(fs::exists(folders[0] / "TessaweaveNetwork.xml"));
    }
}

TEST(CrashReports, AProcessThatDoesNotCrashLeavesNoReport)
{
    MoxPlatform::Testing::TestFolder root;
    int exitCode = -1;
    pid_t pid = 0;
    EXPECT_EQ(RunChild({MOX_CRASH_CHILD, (root.Path() / "Log/").string(), (root.Path() / "Data/").string(), "exit"},
                       exitCode, pid),
              0);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(fs::is_directory(root.Path() / "Log" / "CrashReports"));
    EXPECT_TRUE(fs::is_empty(root.Path() / "Log" / "CrashReports"));
}

} // namespace
