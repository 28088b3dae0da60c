#pragma once
// What the whole-client benchmarks read of the machine and of the client's process: files as bytes,
// the station's UTF-16 files, the load average, the resident set and CPU time of a process, and the
// percentiles of what they measured.

#include "WixoStandIn.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace BenchClient
{

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ASCII text as the station's tools write it: UTF-16LE with a byte-order mark.
inline void WriteUtf16(const std::string& path, const std::string& text)
{
    std::string bytes("\xFF\xFE", 2);
    for (char c : text)
    {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    WixoTest::WriteFile(path, bytes);
}

// The machine's load average over the last minute, -1 when it cannot be read.
inline double Load1()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Resident set in MiB and CPU seconds (user + system) of a process; -1 when they cannot be read.
inline double RssMiB(pid_t pid)
{
    const std::string status = ReadAll("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atof(status.c_str() + at + 6) / 1024.0;
}
inline double CpuSeconds(pid_t pid)
{
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // After the name: state (field 3) ... utime (14), stime (15).
    const char* p = stat.c_str() + close + 2;
    for (int field = 3; field < 14; ++field)
        p = std::strchr(p, ' ') + 1;
    char* end = nullptr;
    const double user = std::strtod(p, &end);
    const double system = std::strtod(end, nullptr);
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The value below which a share p (0..1) of the values lie; 0 for none.
inline double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

} // namespace BenchClient
