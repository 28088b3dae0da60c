// The resident set of a process as the kernel reports it, for tests that hold memory to a budget:
// a figure of /proc/PID/status, and a new start of its peak. Header only, for tests.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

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

} // namespace Platform::Test
