#pragma once
// Support for the tests that start programs and watch what they leave behind: bounded waits for
// a condition and for a child's end, whole-file reads and writes, whether the sanitizers run in
// this build, and the reports they write into a program's output.
// Only test files include it.

#include "platform/Sanitizers.h"
#include "platform/TestFolder.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace MoxDisplayClientTesting
{

// Whether AddressSanitizer runs in this build: its handlers then own the fatal signals.
constexpr bool kSanitized = MOX_ADDRESS_SANITIZER;

// Polls until the condition holds; false once 30 seconds have passed without it (wide enough
// for a loaded machine).
inline bool Eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Waits for the child to end and reaps it, its wait status in status; false, after ending it by
// SIGKILL, when it has not ended within 60 seconds.
inline bool WaitForChild(pid_t pid, int& status)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;)
    {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return true;
        if (ended < 0 && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The first line of a process's output that holds a sanitizer's report, or empty when none does.
// A report is found in one of these forms anywhere in a line (PID, LINE and COLUMN numbers, NAME
// letters), as scripts/test-run.py finds it in a run's output:
//   ==PID==ERROR: NAMESanitizer:        ==1234==ERROR: AddressSanitizer: heap-use-after-free ...
//   ==PID==WARNING: MemorySanitizer:    ==1234==WARNING: MemorySanitizer: use-of-uninitialized-value
//   NAMESanitizer:DEADLYSIGNAL          AddressSanitizer:DEADLYSIGNAL
//   WARNING: ThreadSanitizer:           WARNING: ThreadSanitizer: data race (pid=1234)
//   SUMMARY: NAMESanitizer:             SUMMARY: AddressSanitizer: 184 byte(s) leaked in 2 allocation(s).
//   :LINE:COLUMN: runtime error:        src/a.cpp:10:5: runtime error: signed integer overflow ...
// not only at a line's start: a report may follow a line that another process (or a thread) left
// without its end, whatever that began with. A line that quotes a report is none: one marked by
// "| " at its start, after spaces or tabs if any ("  | ==1==ERROR: ...").
inline std::string SanitizerReport(const std::string& output)
{
    const auto isLetter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    // Whether `before` ends with "==PID==".
    const auto endsWithPid = [&](std::string_view before) {
        if (!before.ends_with("=="))
            return false;
        before.remove_suffix(2);
        std::size_t digits = 0;
        while (digits < before.size() && isDigit(before[before.size() - 1 - digits]))
            ++digits;
        return digits > 0 && before.substr(0, before.size() - digits).ends_with("==");
    };
    // Whether `before` ends with ":LINE:COLUMN".
    const auto endsWithPlace = [&](std::string_view before) {
        for (int number = 0; number < 2; ++number)
        {
            std::size_t digits = 0;
            while (digits < before.size() && isDigit(before[before.size() - 1 - digits]))
                ++digits;
            if (digits == 0 || digits == before.size() || before[before.size() - 1 - digits] != ':')
                return false;
            before.remove_suffix(digits + 1);
        }
        return true;
    };
    // Whether a report's form is in the line: each holds "Sanitizer:" after a name's other letters,
    // or ": runtime error: ".
    const auto holdsReport = [&](std::string_view line) {
        constexpr std::string_view kSanitizer = "Sanitizer:";
        for (std::size_t at = line.find(kSanitizer); at != std::string_view::npos; at = line.find(kSanitizer, at + 1))
        {
            std::size_t name = at;
            while (name > 0 && isLetter(line[name - 1]))
                --name;
            if (name == at)
                continue;
            const std::string_view before = line.substr(0, name);
            const std::string_view full = line.substr(name, at + kSanitizer.size() - 1 - name);
            if ((before.ends_with("ERROR: ") && endsWithPid(before.substr(0, before.size() - 7))) ||
                (full == "MemorySanitizer" && before.ends_with("WARNING: ") &&
                 endsWithPid(before.substr(0, before.size() - 9))) ||
                line.substr(at + kSanitizer.size()).starts_with("DEADLYSIGNAL") ||
                (full == "ThreadSanitizer" && before.ends_with("WARNING: ")) || before.ends_with("SUMMARY: "))
                return true;
        }
        constexpr std::string_view kRuntime = ": runtime error: ";
        for (std::size_t at = line.find(kRuntime); at != std::string_view::npos; at = line.find(kRuntime, at + 1))
            if (endsWithPlace(line.substr(0, at)))
                return true;
        return false;
    };
    for (std::size_t at = 0; at < output.size();)
    {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        const std::string_view line(output.data() + at, end - at);
        at = end + 1;
        const std::size_t marker = line.find_first_not_of(" \t");
        if (marker != std::string_view::npos && line.substr(marker).starts_with("| "))
            continue;
        if (holdsReport(line))
            return std::string(line);
    }
    return {};
}

inline std::string ReadAll(const std::filesystem::path& path)
{
    return MoxPlatform::Testing::ReadWholeFile<std::string>(path);
}

// A child process of this one as /proc shows it: its state letter ('Z' once it has ended) and
// its name (the first 15 bytes of its file's name, which one that has ended still shows).
struct ChildProcess
{
    pid_t pid;
    char state;
    std::string name;
};

inline std::vector<ChildProcess> ChildProcesses()
{
    std::vector<ChildProcess> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error))
    {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat;
        try
        {
            stat = ReadAll(entry.path() / "stat");
        }
        catch (const std::exception&)
        {
            continue; // ended as it was read: its read fails with ESRCH, which the stream throws
        }
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        int parent = 0;
        char state = 0;
        if (open < close && close != std::string::npos &&
            std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid())
            children.push_back({static_cast<pid_t>(std::stoi(pid)), state, stat.substr(open + 1, close - open - 1)});
    }
    return children;
}

inline void WriteAll(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace MoxDisplayClientTesting
