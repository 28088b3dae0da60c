// Process entry of the real executable: what it logs and creates at start, crash reports on
// request, the wait for an older instance's mutex and the restart of an updated file.
#include "MoxDisplayClient/NamedMutex.h"
#include "MoxDisplayClient/ProcessTestSupport.h"
#include "common/StringUtils.h"
#include "platform/TestFolder.h"
#include "platform/TestUser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace
{

namespace fs = std::filesystem;
using MoxDisplayClientTesting::Eventually;
using MoxDisplayClientTesting::ReadAll;
using MoxDisplayClientTesting::WriteAll;

const std::string kShuttingDown = "---------- MoxDisplayClient Shutting Down ----------";

// Without a display the client cannot open its window: process entry runs from start to end by
// itself, and the failure is told on standard error with the log's place, and by the exit status.
const int kWindowFailed = 1;

// The messages of the log file (the last field of each line), decoded from UTF-16LE.
std::vector<std::string> LogMessages(const fs::path& log)
{
    const std::string bytes = ReadAll(log);
    if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0)
        return {};
    const std::string text = WideToUtf8(Utf16LeToWide(bytes.substr(2)));
    std::vector<std::string> messages;
    size_t at = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    {
        // time, process, thread, level, file, line, function, message: the message is the rest.
        size_t field = at;
        for (int i = 0; i < 7 && field != std::string::npos; ++i)
            field = text.find(',', field) + 1;
        messages.push_back(text.substr(field, end - field));
    }
    return messages;
}

class ProcessEntry : public testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("PROGRAMDATA", (m_root / "programdata").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", m_root.c_str(), 1);
        // Without a display the application cannot create its window and returns at once, so
        // the process runs through process entry from start to end by itself.
        ::unsetenv("DISPLAY");
        // Instances that a client starts become ours when it ends, so that their end is seen.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    void TearDown() override
    {
        // What no test waited for (the clients of a test that stopped early, instances a client
        // started) ends as a start here ends: without a display, or handing over to the updated file
        // it started in its place.
        for (pid_t pid : Children())
        {
            const int exit = Wait(pid); // -1: did not end, a failure already
            EXPECT_TRUE(exit == kWindowFailed || exit == 0 || exit < 0)
                << "client " << pid << ", which no test waited for, ended with "
                << (exit >= 1000 ? "signal " + std::to_string(exit - 1000) : "status " + std::to_string(exit));
        }
        JudgeStandardError();
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // Starts the program with standard error going to a file (StandardError reads it), and
    // with the test's environment and the entries given ("NAME=value") in place of its own.
    pid_t Start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {})
    {
        std::vector<char*> argv;
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> entries = environment;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry = *e;
            const std::size_t name = entry.find('=') + 1;
            if (std::none_of(environment.begin(), environment.end(),
                             [&](const std::string& own) { return own.compare(0, name, entry, 0, name) == 0; }))
                entries.push_back(entry);
        }
        std::vector<char*> envp;
        for (std::string& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        JudgeStandardError(); // what the instances before wrote there, before it is emptied
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 2, m_stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        ::posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    std::string StandardError() { return ReadAll(m_stderr); }
    // A sanitizer's report there fails the test, whatever the exit status said.
    void JudgeStandardError()
    {
        EXPECT_EQ(MoxDisplayClientTesting::SanitizerReport(StandardError()), "")
            << "the clients' standard error holds a sanitizer's report:\n"
            << Quoted(StandardError());
    }
    static std::string Quoted(const std::string& text)
    {
        std::string quoted = "  | ";
        for (char c : text)
            quoted += c == '\n' ? std::string("\n  | ") : std::string(1, c);
        return quoted;
    }
    // The exit status (1000 + signal for a signal); the client's standard error judged.
    int Wait(pid_t pid)
    {
        int status = 0;
        if (!MoxDisplayClientTesting::WaitForChild(pid, status))
        {
            ADD_FAILURE() << "the client did not end within 60 s";
            return -1;
        }
        JudgeStandardError();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    // Our children: the clients started and not yet waited for, and the instances they started.
    static std::vector<pid_t> Children()
    {
        std::vector<pid_t> children;
        for (const MoxDisplayClientTesting::ChildProcess& child : MoxDisplayClientTesting::ChildProcesses())
            children.push_back(child.pid);
        return children;
    }
    int Run(const std::vector<std::string>& arguments) { return Wait(Start(arguments)); }

    // True once the process sits in flock(2) (system call 73 on x86-64): it waits for the mutex.
    static bool WaitsInFlock(pid_t pid)
    {
        return ReadAll("/proc/" + std::to_string(pid) + "/syscall").rfind("73 ", 0) == 0;
    }

    MoxPlatform::Testing::TestFolder m_folder;
    const fs::path m_root = m_folder.Path();
    const std::string m_client = fs::canonical(MOX_CLIENT).string();
    const fs::path m_stderr = m_root / "stderr.txt";
};

std::string NoDisplayLine(const fs::path& root)
{
    return "MoxDisplayClient: cannot open the main window: no X display (DISPLAY is not set); see " +
           (root / "Log" / "MoxDisplayClient.log").string() + "\n";
}

TEST_F(ProcessEntry, LogsItsStartAndMakesTheDataFolders)
{
    const fs::path root = m_root / "station root";
    ASSERT_EQ(Run({m_client, root.string(), "/D", "5", "/e1"}), kWindowFailed);
    EXPECT_EQ(StandardError(), NoDisplayLine(root));
    EXPECT_TRUE(fs::is_directory(root / "Data"));
    const std::vector<std::string> messages = LogMessages(root / "Log" / "MoxDisplayClient.log");
    const std::string log = (root / "Log").string() + "/";
    const std::vector<std::string> expected{
        "---------- MoxDisplayClient 2023.2.1.0 Starting ----------",
        "Copyright (C) 2023 Velmora. All rights reserved.",
        "CommandLine: " + root.string() + " /D 5 /e1",
        "CrashRpt installed. Crash reports will be saved to '" + log + "'. CrashRpt logs will be saved to '" + log +
            "Logs'",
    };
    ASSERT_GT(messages.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 4), expected);
    EXPECT_EQ(messages[messages.size() - 2],
              "Start-up failed: cannot open the main window: no X display (DISPLAY is not set)");
    EXPECT_EQ(messages.back(), kShuttingDown);
    // "/e1": one report at start, with the minidump type of the command line.
    std::vector<fs::path> reports;
    for (const auto& entry : fs::directory_iterator(root / "Log" / "CrashReports"))
        reports.push_back(entry.path());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(ReadAll(reports[0] / "report.txt").find("Minidump type: 5\n"), std::string::npos);
}

TEST_F(ProcessEntry, WithoutArgumentsUsesTheDefaultDataRootAndNoCrashReporter)
{
    ASSERT_EQ(Run({m_client, "/e1", "/e2"}), kWindowFailed);
    const fs::path root = m_root / "programdata" / "Velmora" / "Tessaweave" / "MoxDisplayClient";
    EXPECT_EQ(StandardError(), NoDisplayLine(root));
    EXPECT_TRUE(fs::is_directory(root / "Data"));
    const std::vector<std::string> messages = LogMessages(root / "Log" / "MoxDisplayClient.log");
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[2], "CommandLine: /e1 /e2");
    EXPECT_EQ(messages.back(), kShuttingDown);
    EXPECT_FALSE(fs::exists(root / "Log" / "CrashReports"));
}

TEST_F(ProcessEntry, AFailedCrashReporterIsLoggedAfterTheStartLines)
{
    const fs::path root = m_root / "root";
    fs::create_directories(root / "Log");
    WriteAll(root / "Log" / "CrashReports", "in the way");
    ASSERT_EQ(Run({m_client, "/r", root.string(), "/d"}), kWindowFailed);
    const std::vector<std::string> messages = LogMessages(root / "Log" / "MoxDisplayClient.log");
    ASSERT_GE(messages.size(), 5u);
    EXPECT_EQ(messages[2], "CommandLine: /r " + root.string() + " /d");
    EXPECT_EQ(messages[3].rfind("Failed to install CrashRpt: cannot create the report folder", 0), 0u) << messages[3];
}

TEST_F(ProcessEntry, WaitsUntilTheOlderInstanceReleasesTheMutex)
{
    const fs::path root = m_root / "root";
    auto held = std::make_unique<CNamedMutex>(MakeInstanceMutexName(Utf8ToWide(m_client)));
    ASSERT_TRUE(held->Wait());
    const pid_t pid = Start({m_client, root.string()});
    ASSERT_TRUE(Eventually([&] { return WaitsInFlock(pid); }));
    EXPECT_FALSE(fs::exists(root)); // nothing made before the mutex was ours
    held.reset();
    EXPECT_EQ(Wait(pid), kWindowFailed);
    const std::vector<std::string> messages = LogMessages(root / "Log" / "MoxDisplayClient.log");
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages.back(), kShuttingDown);
}

// The product version in the version note of an executable's bytes: its revision changed.
std::string WithProductRevision(std::string bytes, uint16_t revision)
{
    const std::string marker("MoxVersion\0\0MOXV", 16);
    const size_t note = bytes.find(marker);
    if (note == std::string::npos || bytes.find(marker, note + 1) != std::string::npos)
        return {};
    // After the magic: format, file version MS and LS, product version MS and LS (little-endian).
    const size_t productLs = note + 12 + 4 * 5;
    bytes[productLs] = static_cast<char>(revision & 0xFF);
    bytes[productLs + 1] = static_cast<char>(revision >> 8);
    return bytes;
}

// While the new instance waited, its file was replaced by another version: it starts that file
// with the same arguments and ends before making anything.
TEST_F(ProcessEntry, StartsTheUpdatedFileInItsPlace)
{
    const fs::path bin = m_root / "bin";
    fs::create_directories(bin);
    const fs::path client = bin / "MoxDisplayClient";
    fs::copy_file(m_client, client);
    const std::string updated = WithProductRevision(ReadAll(m_client), 9);
    ASSERT_FALSE(updated.empty());
    WriteAll(bin / "update", updated);
    fs::permissions(bin / "update", fs::perms::owner_all);

    const fs::path root = m_root / "root";
    auto held = std::make_unique<CNamedMutex>(MakeInstanceMutexName(Utf8ToWide(client.string())));
    ASSERT_TRUE(held->Wait());
    const pid_t pid = Start({client.string(), root.string(), "/r", root.string()});
    ASSERT_TRUE(Eventually([&] { return WaitsInFlock(pid); }));
    fs::rename(bin / "update", client);
    held.reset();
    // Ending to let the updated file run in its place is no failure.
    EXPECT_EQ(Wait(pid), 0);
    // The updated instance, ours once its starter ended, ends as any start without a display.
    std::vector<pid_t> updatedInstance;
    ASSERT_TRUE(Eventually([&] { return (updatedInstance = Children()).size() == 1; }))
        << Children().size() << " instances";
    EXPECT_EQ(Wait(updatedInstance[0]), kWindowFailed);

    const fs::path log = root / "Log" / "MoxDisplayClient.log";
    ASSERT_TRUE(Eventually([&] {
        const std::vector<std::string> messages = LogMessages(log);
        return !messages.empty() && messages.back() == kShuttingDown;
    }));
    const std::vector<std::string> messages = LogMessages(log);
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[0], "---------- MoxDisplayClient 2023.2.1.9 Starting ----------");
    EXPECT_EQ(messages[2], "CommandLine: " + root.string() + " /r " + root.string());
    // Standard error is shared: only the updated instance, which has no display, said anything.
    EXPECT_TRUE(Eventually([&] { return StandardError() == NoDisplayLine(root); })) << StandardError();
}

// Each start that cannot go on: one line on standard error saying what failed and where the log is
// (or that nothing was logged), and the exit status 1. Some are seen only as an ordinary user,
// whom root's folders refuse.
TEST_F(ProcessEntry, AStartThatCannotGoOnSaysWhyOnStandardErrorAndFails)
{
    namespace Testing = MoxPlatform::Testing;
    const std::string why = Testing::WhyNotAsNobody();
    fs::permissions(m_root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // For the ordinary user: a copy of the program it can reach, and a folder for its lock file.
    const fs::path program = why.empty() ? Testing::CopyProgramForNobody(m_client, m_root) : fs::path(m_client);
    const fs::path run = m_root / "run";
    fs::create_directories(run);
    std::vector<std::string> nobodyEnvironment{"XDG_RUNTIME_DIR=" + run.string()};
    if (why.empty())
    {
        Testing::GiveToNobody(run);
        if (const std::string suppressions = Testing::LeakSuppressionsForNobody(m_root); !suppressions.empty())
            nobodyEnvironment.push_back(suppressions);
    }

    // A display number no server answers on.
    int unused = 4711;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(unused)))
        ++unused;
    const std::string display = ":" + std::to_string(unused);

    const struct
    {
        const char* what;
        bool asNobody;
        std::function<fs::path()> prepare; // the data root
        std::vector<std::string> environment;
        std::string failure; // what the line says failed; {root} stands for the data root
        bool logged;
    } cases[] = {
        {"a display no server answers on",
         false,
         [&] { return m_root / "no server"; },
         {"DISPLAY=" + display},
         "cannot open the main window: cannot connect to the X display \"" + display + "\"",
         true},
        {"a data root that is a file",
         false,
         [&] {
             WriteAll(m_root / "file", "in the way");
             return m_root / "file";
         },
         {},
         "cannot write to the data root {root}/ (not a folder)",
         false},
        {"a log folder that is a file",
         false,
         [&] {
             fs::create_directories(m_root / "log is a file");
             WriteAll(m_root / "log is a file" / "Log", "in the way");
             return m_root / "log is a file";
         },
         {},
         "cannot write to the log folder {root}/Log/ (not a folder)",
         false},
        {"root's data root",
         true,
         [&] {
             fs::create_directories(m_root / "root's");
             return m_root / "root's";
         },
         {},
         "cannot write to the data root {root}/ (Permission denied)",
         false},
        {"root's data root with a log folder of the user's",
         true,
         [&] {
             fs::create_directories(m_root / "root's with log" / "Log");
             fs::create_directories(m_root / "root's with log" / "Data");
             Testing::GiveToNobody(m_root / "root's with log" / "Log");
             return m_root / "root's with log";
         },
         {},
         "cannot write to the data root {root}/ (Permission denied)",
         true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.asNobody && !why.empty())
        {
            std::printf("skipped as an ordinary user: %s\n", why.c_str());
            continue;
        }
        const fs::path root = c.prepare();
        std::vector<std::string> command{c.asNobody ? program.string() : m_client, root.string()};
        std::vector<std::string> environment = c.environment;
        if (c.asNobody)
        {
            std::vector<std::string> asNobody = Testing::AsNobodyCommand();
            command.insert(command.begin(), asNobody.begin(), asNobody.end());
            environment.insert(environment.end(), nobodyEnvironment.begin(), nobodyEnvironment.end());
        }
        EXPECT_EQ(Wait(Start(command, environment)), 1);

        std::string failure = c.failure;
        if (const std::size_t at = failure.find("{root}"); at != std::string::npos)
            failure.replace(at, 6, root.string());
        const fs::path log = root / "Log" / "MoxDisplayClient.log";
        EXPECT_EQ(StandardError(), "MoxDisplayClient: " + failure +
                                       (c.logged ? "; see " + log.string() : "; nothing was logged") + "\n");
        if (c.logged)
        {
            const std::vector<std::string> messages = LogMessages(log);
            ASSERT_GE(messages.size(), 2u);
            EXPECT_EQ(messages[messages.size() - 2], "Start-up failed: " + failure);
            EXPECT_EQ(messages.back(), kShuttingDown);
        }
    }
}

} // namespace
