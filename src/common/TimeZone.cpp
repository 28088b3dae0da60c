#include "common/TimeZone.h"

#include "common/ProcessWideObjects.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <cwchar>

namespace
{
constexpr std::int64_t kSecondsPerDay = 86400;

struct ZoneState
{
    bool ok = false;
    long offset = 0; // seconds east of UTC
    bool daylight = false;
    const char* name = "";

    bool SameRule(const ZoneState& other) const { return offset == other.offset && daylight == other.daylight; }
};

// glibc's localtime_r does not look at TZ again after the first use, so every public
// operation calls tzset() once first; tzset itself only re-reads when TZ has changed.
ZoneState LookUp(std::int64_t unixSeconds)
{
    ZoneState state;
    const std::time_t t = unixSeconds;
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr)
        return state;
    state.ok = true;
    state.offset = tm.tm_gmtoff;
    state.daylight = tm.tm_isdst > 0;
    state.name = tm.tm_zone != nullptr ? tm.tm_zone : "";
    return state;
}

long OffsetAt(std::int64_t unixSeconds)
{
    return LookUp(unixSeconds).offset;
}

// Seconds since 1970 of the tick count, rounded down.
std::int64_t FloorUnixSeconds(std::uint64_t ticks)
{
    const std::int64_t d = std::int64_t(ticks) - std::int64_t(CDateTime::UnixEpochTicks);
    std::int64_t s = d / CTimeSpan::TicksPerSecond;
    if (d % CTimeSpan::TicksPerSecond < 0)
        --s;
    return s;
}

// The offset east of UTC of a local clock time given as seconds since 1970 on the local clock.
long OffsetOfLocalClock(std::int64_t localSeconds)
{
    // Offsets change at most once in a day, so the offsets a day before and a day after the
    // clock reading are the candidates; a candidate fits when the instant it gives has that
    // very offset. Both fit in the repeated hour: the earlier one (before the change) wins.
    // Neither fits in the skipped hour: the offset before the change is used.
    const long before = OffsetAt(localSeconds - kSecondsPerDay);
    if (OffsetAt(localSeconds - before) == before)
        return before;
    const long after = OffsetAt(localSeconds + kSecondsPerDay);
    if (OffsetAt(localSeconds - after) == after)
        return after;
    return before;
}

// The bias in whole minutes (truncated toward zero, as the zone's minutes are) of an offset.
CTimeSpan BiasOfOffset(long offsetSeconds)
{
    return CTimeSpan::FromMinutes(-(offsetSeconds / 60));
}

void CopyName(wchar_t (&target)[32], const char* name)
{
    std::size_t i = 0;
    for (; name[i] != '\0' && i < 31; ++i)
        target[i] = wchar_t(static_cast<unsigned char>(name[i]));
    target[i] = L'\0';
}

SYSTEMTIME LocalClockAsSystemTime(std::int64_t unixSeconds, long offset)
{
    SYSTEMTIME st{};
    CDateTime::FromUnixTime(unixSeconds + offset).ToSystemTime(st);
    return st;
}

// The first second in (from, to] whose zone state differs from the state at from.
std::int64_t FindChange(std::int64_t from, std::int64_t to, const ZoneState& old)
{
    while (to - from > 1)
    {
        const std::int64_t mid = from + (to - from) / 2;
        if (LookUp(mid).SameRule(old))
            from = mid;
        else
            to = mid;
    }
    return to;
}

// The last zone read successfully, answered when a later reading fails.
struct ZoneCache
{
    bool filled = false;
    TIME_ZONE_INFORMATION information{};
    std::uint32_t identifier = TIME_ZONE_ID_UNKNOWN;
};

ZoneCache& Cache()
{
    static ZoneCache cache;
    return cache;
}

TIME_ZONE_INFORMATION UtcZone()
{
    TIME_ZONE_INFORMATION tzi{};
    CopyName(tzi.StandardName, "Coordinated Universal Time");
    CopyName(tzi.DaylightName, "Coordinated Universal Time");
    return tzi;
}

// The zone as of now, with this local year's changes.
CTimeZone ReadZone(std::int64_t now, const ZoneState& current)
{
    // Walk this local year a day at a time (with a day to spare at both ends) and pin each
    // change of rule to its second.
    const int year = CDateTime::FromUnixTime(now + current.offset).Year();
    const std::int64_t start = CDateTime(year, 1, 1).ToUnixTime() - 2 * kSecondsPerDay;
    const std::int64_t end = CDateTime(std::min(year + 1, 9999), 1, 1).ToUnixTime() + 2 * kSecondsPerDay;

    ZoneState standard = current.daylight ? ZoneState{} : current;
    ZoneState daylight = current.daylight ? current : ZoneState{};
    SYSTEMTIME standardDate{};
    SYSTEMTIME daylightDate{};
    ZoneState previous = LookUp(start);
    for (std::int64_t t = start + kSecondsPerDay; t <= end && previous.ok; t += kSecondsPerDay)
    {
        const ZoneState next = LookUp(t);
        if (!next.ok)
            break;
        if (!next.SameRule(previous))
        {
            const std::int64_t change = FindChange(t - kSecondsPerDay, t, previous);
            const ZoneState after = LookUp(change);
            // Windows writes a change as the local clock time at which it happens, read on the
            // clock that is in force before it.
            const SYSTEMTIME at = LocalClockAsSystemTime(change, previous.offset);
            if (at.wYear == year)
            {
                if (after.daylight && !previous.daylight && daylightDate.wYear == 0)
                    daylightDate = at;
                else if (!after.daylight && previous.daylight && standardDate.wYear == 0)
                    standardDate = at;
            }
            for (const ZoneState& s : {previous, after})
            {
                if (s.daylight && !daylight.ok)
                    daylight = s;
                if (!s.daylight && !standard.ok)
                    standard = s;
            }
        }
        previous = next;
    }

    TIME_ZONE_INFORMATION tzi{};
    if (!daylight.ok || !standard.ok)
    {
        // No daylight time this year (or no standard time at all): one bias for the year.
        tzi.Bias = -(current.offset / 60);
        CopyName(tzi.StandardName, current.name);
        CopyName(tzi.DaylightName, current.name);
        return CTimeZone(tzi, TIME_ZONE_ID_UNKNOWN);
    }
    tzi.Bias = -(standard.offset / 60);
    CopyName(tzi.StandardName, standard.name);
    tzi.StandardDate = standardDate;
    tzi.StandardBias = 0;
    CopyName(tzi.DaylightName, daylight.name);
    tzi.DaylightDate = daylightDate;
    tzi.DaylightBias = -((daylight.offset - standard.offset) / 60);
    return CTimeZone(tzi, current.daylight ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD);
}
} // namespace

bool SystemTimeEquals(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek && a.wDay == b.wDay &&
           a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

CTimeZone::CTimeZone() : m_information(UtcZone()) {}

CTimeZone::CTimeZone(const TIME_ZONE_INFORMATION& information, std::uint32_t identifier)
    : m_information(information), m_identifier(identifier)
{}

CTimeZone CTimeZone::GetLocal()
{
    tzset();
    const std::int64_t now = CDateTime::UtcNow().ToUnixTime();
    const ZoneState current = LookUp(now);
    if (!current.ok)
    {
        CScopedLock lock(GetTimeZoneCacheLock());
        if (Cache().filled)
            return CTimeZone(Cache().information, Cache().identifier);
        return CTimeZone();
    }
    const CTimeZone zone = ReadZone(now, current);
    CScopedLock lock(GetTimeZoneCacheLock());
    Cache() = ZoneCache{true, zone.GetInformation(), zone.GetIdentifier()};
    return zone;
}

CTimeSpan CTimeZone::GetBias() const
{
    const std::int32_t extra = IsDaylight() ? m_information.DaylightBias : m_information.StandardBias;
    return CTimeSpan::FromMinutes(std::int64_t(m_information.Bias) + extra);
}

CTimeSpan CTimeZone::GetBias(CDateTime value)
{
    tzset();
    const std::int64_t seconds = FloorUnixSeconds(value.Ticks());
    if (value.GetKind() == CDateTime::Kind::Utc)
        return BiasOfOffset(OffsetAt(seconds));
    return BiasOfOffset(OffsetOfLocalClock(seconds));
}

CTimeSpan CTimeZone::GetClockBias()
{
    tzset();
    return CTimeSpan(-std::int64_t(OffsetAt(CDateTime::UtcNow().ToUnixTime())) * CTimeSpan::TicksPerSecond);
}

bool CTimeZone::operator==(const CTimeZone& other) const
{
    const TIME_ZONE_INFORMATION& a = m_information;
    const TIME_ZONE_INFORMATION& b = other.m_information;
    return a.Bias == b.Bias && std::wcscmp(a.StandardName, b.StandardName) == 0 &&
           SystemTimeEquals(a.StandardDate, b.StandardDate) && a.StandardBias == b.StandardBias &&
           std::wcscmp(a.DaylightName, b.DaylightName) == 0 && SystemTimeEquals(a.DaylightDate, b.DaylightDate);
}
