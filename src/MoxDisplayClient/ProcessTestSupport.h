#pragma once
// Support for the tests that start programs and watch what they leave behind: bounded waits for
// a condition and for a child's end, whole-file reads and writes, and whether the sanitizers run
// in this build.
// Only test files include it.

#include "platform/Sanitizers.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include <sys/types.h>
#include <sys/wait.h>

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

inline std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace MoxDisplayClientTesting
