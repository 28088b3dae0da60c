#include "platform/WinTime.h"

#include <ctime>

void GetSystemTimeAsFileTime(FILETIME* result)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // A clock set before 1601 cannot happen on Linux (time_t is signed 64-bit, but the kernel
    // refuses negative wall-clock settings), so the sum stays positive.
    const std::uint64_t ticks = (std::uint64_t(ts.tv_sec) + std::uint64_t(kUnixEpochInFileTimeSeconds)) * 10000000ULL +
                                std::uint64_t(ts.tv_nsec) / 100;
    *result = UInt64ToFileTime(ticks);
}

std::uint32_t GetTickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    const std::uint64_t ms = std::uint64_t(ts.tv_sec) * 1000ULL + std::uint64_t(ts.tv_nsec) / 1000000;
    return std::uint32_t(ms);
}
