// The resident set of a process as the kernel reports it, for tests that hold memory to a budget:
// a figure of /proc/PID/status, a new start of its peak, and the test program run again for one
// test as a process of its own (the resident set is the whole process's), told by an environment
// variable that it is the measuring one. Header only, for tests.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace Platform::Test
{

// A figure of the process's status in bytes ("VmRSS", "VmHWM"); 0 when it cannot be read (a
// process that has ended, say).
inline std::size_t ResidentBytes(const std::string& field, pid_t pid = ::getpid())
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::stringstream status;
    status << file.rdbuf();
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

// Starts a new peak of the process's resident set (VmHWM) at its present size; false when the
// kernel cannot (then the peak is that of the whole run).
inline bool ResetPeakResident(pid_t pid = ::getpid())
{
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

// Runs this test program again for the test `name` alone, with `variable`=`value` in its
// environment, and returns what it printed. Memory it gives back leaves it at once, not kept in
// the sanitizer's quarantine; leaks are not looked for there. Expects it to end with 0.
inline std::string RunTestInChild(const std::string& name, const std::string& variable, const std::string& value)
{
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return {};
    // The child is a run of GoogleTest of its own: the premature-exit file the run of the tests
    // was given is this process's, which the child would make and remove as its own.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "ASAN_OPTIONS=", 13) != 0 &&
            std::strncmp(*entry, "TEST_PREMATURE_EXIT_FILE=", 25) != 0)
            environment.emplace_back(*entry);
    environment.push_back(variable + "=" + value);
    const char* asan = std::getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                          "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + name;
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    std::string text;
    if (spawned == 0)
    {
        char buffer[4096];
        for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, std::size_t(n));
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    }
    close(output[0]);
    return text;
}

} // namespace Platform::Test
