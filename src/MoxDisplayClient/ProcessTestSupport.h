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

// The first line of a sanitizer's report in a process's output, or empty when it holds none. Every
// sanitizer begins its report at a line's start, in one of these forms:
//   ==1234==ERROR: AddressSanitizer: heap-use-after-free ...   (LeakSanitizer, MemorySanitizer alike)
//   AddressSanitizer:DEADLYSIGNAL
//   WARNING: ThreadSanitizer: data race (pid=1234)
//   src/a.cpp:10:5: runtime error: signed integer overflow ...  (UndefinedBehaviorSanitizer)
//   SUMMARY: AddressSanitizer: 184 byte(s) leaked in 2 allocation(s).
// Text that only quotes a report (indented, or inside another line) is none.
inline std::string SanitizerReport(const std::string& output)
{
    const auto sanitizerName = [](std::string_view text) {
        std::size_t length = 0;
        while (length < text.size() && std::isalpha(static_cast<unsigned char>(text[length])))
            ++length;
        return length > 9 && text.substr(0, length).ends_with("Sanitizer") ? length : std::size_t(0);
    };
    std::size_t at = 0;
    while (at < output.size())
    {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        const std::string_view line(output.data() + at, end - at);
        at = end + 1;
        std::string_view rest = line;
        bool report = false;
        if (rest.starts_with("==") && rest.size() > 2 && std::isdigit(static_cast<unsigned char>(rest[2])))
        {
            const std::size_t close = rest.find("==", 2);
            rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 2);
            report = (rest.starts_with("ERROR: ") && sanitizerName(rest.substr(7)) != 0);
        }
        else if (rest.starts_with("WARNING: ThreadSanitizer:"))
            report = true;
        else if (rest.starts_with("SUMMARY: "))
            report = sanitizerName(rest.substr(9)) != 0;
        else if (const std::size_t name = sanitizerName(rest); name != 0)
            report = rest.substr(name).starts_with(":DEADLYSIGNAL");
        else if (const std::size_t runtime = rest.find(": runtime error: "); runtime != std::string_view::npos)
        {
            // FILE:LINE:COLUMN before it, with no space in FILE.
            const std::string_view where = rest.substr(0, runtime);
            const std::size_t column = where.rfind(':');
            const std::size_t lineAt = column == std::string_view::npos ? column : where.rfind(':', column - 1);
            const auto digits = [](std::string_view text) {
                return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
            };
            report = lineAt != std::string_view::npos && lineAt > 0 && where.find(' ') == std::string_view::npos &&
                     digits(where.substr(lineAt + 1, column - lineAt - 1)) && digits(where.substr(column + 1));
        }
        if (report)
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
