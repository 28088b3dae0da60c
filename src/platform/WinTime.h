#pragma once
// Time structures and clocks with the Win32 layout and epochs: FILETIME counts 100-ns ticks since
// 1601-01-01 UTC, SYSTEMTIME holds calendar fields. The date-time code is written against them.

#include <cstdint>

struct FILETIME
{
    std::uint32_t dwLowDateTime;
    std::uint32_t dwHighDateTime;
};

struct SYSTEMTIME
{
    std::uint16_t wYear;
    std::uint16_t wMonth;
    std::uint16_t wDayOfWeek; // 0 is Sunday
    std::uint16_t wDay;
    std::uint16_t wHour;
    std::uint16_t wMinute;
    std::uint16_t wSecond;
    std::uint16_t wMilliseconds;
};

// Biases are in minutes, positive west of Greenwich: UTC = local + bias.
struct TIME_ZONE_INFORMATION
{
    std::int32_t Bias;
    wchar_t StandardName[32];
    SYSTEMTIME StandardDate;
    std::int32_t StandardBias;
    wchar_t DaylightName[32];
    SYSTEMTIME DaylightDate;
    std::int32_t DaylightBias;
};

// Seconds from 1601-01-01, FILETIME's epoch, to 1970-01-01, the system's (369 years, 89 of them
// leap years).
inline constexpr std::int64_t kUnixEpochInFileTimeSeconds = 11644473600;

inline constexpr std::uint32_t TIME_ZONE_ID_UNKNOWN = 0;
inline constexpr std::uint32_t TIME_ZONE_ID_STANDARD = 1;
inline constexpr std::uint32_t TIME_ZONE_ID_DAYLIGHT = 2;

inline std::uint64_t FileTimeToUInt64(const FILETIME& ft)
{
    return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

inline FILETIME UInt64ToFileTime(std::uint64_t value)
{
    return FILETIME{std::uint32_t(value), std::uint32_t(value >> 32)};
}

// The current UTC time (CLOCK_REALTIME) as a FILETIME, to 100 ns.
void GetSystemTimeAsFileTime(FILETIME* result);

// Milliseconds since boot (CLOCK_BOOTTIME, which keeps counting through suspend), cut to 32 bits:
// it wraps after about 49.7 days, and callers compare with unsigned differences.
std::uint32_t GetTickCount();
