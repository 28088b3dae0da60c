#pragma once
// The client processes a test starts, each judged at its end. One the test waits for (WaitExit)
// ends as the test says it should, with status 0 unless it says otherwise; one the test did not
// wait for, or that did not end while it waited, is stopped by SIGTERM and exits with status 0, as
// one that ended by itself meanwhile must have; one still running 30 s after SIGTERM is killed and
// fails the test. Each writes its standard error into a file of its own, which the instances it
// starts share, and a sanitizer's report there fails the test whatever the status said.
//
// Include it after gtest.

#include "MoxDisplayClient/ProcessTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace ClientEndsTest
{

class CClientEnds
{
public:
    // The files of standard error go into the folder.
    explicit CClientEnds(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    // Starts the program (argv and envp as posix_spawn takes them); -1 when it could not start.
    pid_t Start(char* const argv[], char* const envp[])
    {
        const std::filesystem::path errors =
            m_folder / ("client " + std::to_string(m_standardErrors.size() + 1) + " stderr");
        m_standardErrors.push_back(errors);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp), 0);
        ::posix_spawn_file_actions_destroy(&actions);
        if (pid > 0)
            m_started.push_back(pid);
        return pid > 0 ? pid : -1;
    }

    // Waits for the client (one started here, or an instance that became the test's child) to end:
    // its exit status (1000 + signal for a signal), which fails the test unless it is the one
    // expected (1000 + signal for an end by a signal); nullopt when the client did not end within
    // the limit, and is then stopped and judged with the others.
    std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds limit, int expected = 0)
    {
        const std::optional<int> exit = TakeExit(pid, limit);
        if (exit)
        {
            EXPECT_EQ(*exit, expected) << "client " << pid << " ended with " << EndText(*exit) << ", not "
                                       << EndText(expected);
        }
        return exit;
    }

    // Ends a client the test has not waited for, and judges its end.
    void Stop(pid_t pid)
    {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended < 0)
            return; // not our child, or reaped before
        if (ended == pid)
        {
            std::erase(m_started, pid);
            const int exit = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
            EXPECT_EQ(exit, 0) << "client " << pid << " ended by itself with " << EndText(exit);
            return;
        }
        ::kill(pid, SIGTERM);
        if (const std::optional<int> exit = TakeExit(pid, std::chrono::seconds(30)))
        {
            EXPECT_EQ(*exit, 0) << "client " << pid << " stopped by SIGTERM ended with " << EndText(*exit);
            return;
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        std::erase(m_started, pid);
        ADD_FAILURE() << "client " << pid << " did not end within 30 s of SIGTERM";
    }
    // Stops every client started and not yet waited for.
    void StopAll()
    {
        for (pid_t pid : std::vector<pid_t>(m_started))
            Stop(pid);
    }

    // A sanitizer's report on a client's standard error fails the test; what each client wrote
    // there is shown, quoted, when the test has failed.
    void JudgeStandardErrors()
    {
        for (const std::filesystem::path& file : m_standardErrors)
        {
            const std::string text = MoxDisplayClientTesting::ReadAll(file);
            EXPECT_EQ(MoxDisplayClientTesting::SanitizerReport(text), "")
                << "a client's standard error (" << file.filename().string() << ") holds a sanitizer's report";
            if (::testing::Test::HasFailure() && !text.empty())
            {
                std::printf("%s:\n", file.filename().string().c_str());
                for (std::size_t at = 0; at < text.size();)
                {
                    std::size_t end = text.find('\n', at);
                    if (end == std::string::npos)
                        end = text.size();
                    std::printf("  | %s\n", text.substr(at, end - at).c_str());
                    at = end + 1;
                }
            }
        }
    }

    static std::string EndText(int exit)
    {
        return exit >= 1000 ? "signal " + std::to_string(exit - 1000) : "status " + std::to_string(exit);
    }

private:
    // The exit status once the child ended, taken off the list; nullopt when it did not end within
    // the limit, or is no child of ours.
    std::optional<int> TakeExit(pid_t pid, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;)
        {
            int status = 0;
            const pid_t ended = ::waitpid(pid, &status, WNOHANG);
            if (ended == pid)
            {
                std::erase(m_started, pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
            }
            if (ended < 0 || std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::filesystem::path m_folder;
    std::vector<pid_t> m_started;
    std::vector<std::filesystem::path> m_standardErrors;
};

} // namespace ClientEndsTest
