#include "platform/WinTime.h"

#include <gtest/gtest.h>

#include <ctime>

namespace
{
std::uint64_t ReadClockMs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return std::uint64_t(ts.tv_sec) * 1000 + std::uint64_t(ts.tv_nsec) / 1000000;
}
} // namespace

TEST(WinTime, TickCountIsBootTimeMillisecondsCutTo32Bits)
{
    const std::uint64_t before = ReadClockMs(CLOCK_BOOTTIME);
    const std::uint32_t ticks = GetTickCount();
    const std::uint64_t after = ReadClockMs(CLOCK_BOOTTIME);
    // Unsigned differences survive the wrap at 2^32, which is how callers use the count.
    EXPECT_LE(std::uint32_t(ticks - std::uint32_t(before)), std::uint32_t(after - before));
}

TEST(WinTime, SystemTimeCountsFrom1601)
{
    // The same clock the system time reads: time() reads the coarse one, which can lag.
    const std::int64_t before = std::int64_t(ReadClockMs(CLOCK_REALTIME) / 1000);
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    const std::int64_t after = std::int64_t(ReadClockMs(CLOCK_REALTIME) / 1000);
    const std::int64_t seconds = std::int64_t(FileTimeToUInt64(ft) / 10000000ULL) - 11644473600LL;
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
}

TEST(WinTime, FileTimeHalvesJoinHighOverLow)
{
    const FILETIME ft = UInt64ToFileTime(0x0123456789ABCDEFULL);
    EXPECT_EQ(ft.dwHighDateTime, 0x01234567u);
    EXPECT_EQ(ft.dwLowDateTime, 0x89ABCDEFu);
    EXPECT_EQ(FileTimeToUInt64(ft), 0x0123456789ABCDEFULL);
}
