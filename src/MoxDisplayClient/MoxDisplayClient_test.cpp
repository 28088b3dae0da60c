// The application object's pieces that run without a window: the device and adapter lines it
// logs at construction, and when its two timers fire.
#include "MoxDisplayClient/MoxDisplayClient.h"

#include "MoxLogManager/LogTestSupport.h"
#include "common/TimeZone.h"
#include "sysinfo/NetworkFixture_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace
{

// Each case builds a fake machine with the given adapters, runs logDeviceInfo and waits for the
// adapter line. Whatever the adapters, the first message must begin with the device line.
TEST(DeviceInfoLog, NamesEachAdapterOrWhyTheyCouldNotBeRead)
{
    const struct
    {
        const char* what;
        std::vector<FixtureAdapter> adapters;
        std::wstring expected;
    } cases[] = {
        {"no /sys/class/net", {}, L"Failed to GetAdaptersInfo. Result=3"},
        {"only loopback", {{"lo", 1, "00:00:00:00:00:00", "loopback"}}, L"Failed to GetAdaptersInfo. Result=232"},
        {"one adapter",
         {{"lo", 1, "00:00:00:00:00:00", "loopback"}, {"eth0", 2, "00:60:ef:12:34:56", ""}},
         L"Network Adapter: Name [eth0] Description [eth0] MAC [00-60-EF-12-34-56] DHCP [false] IP [0.0.0.0] "
         L"Mask [0.0.0.0]"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh fixture per case, so adapters added for one case never show in the next.
        SystemFixture machine;
        for (const FixtureAdapter& adapter : c.adapters)
            AddAdapter(machine, adapter);
        CLogRecorder log;
        logDeviceInfo();
        EXPECT_TRUE(log.WaitFor(c.expected));
        const std::vector<std::wstring> messages = log.Messages();
        ASSERT_FALSE(messages.empty());
        // rfind from position 0 can only match at the start, so this is a prefix test.
        EXPECT_EQ(messages.front().rfind(L"Device type = ", 0), 0u) << messages.front();
    }
}

// Sets TZ for the life of the object.
class ZoneScope
{
public:
    // The old value is kept only when TZ was set, so the destructor can tell an unset TZ (unset
    // again) from a set one (restored).
    explicit ZoneScope(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        ::setenv("TZ", zone, 1);
    }
    ~ZoneScope()
    {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
    }

private:
    std::optional<std::string> m_old;
};

// Each case sets the zone and checks both expiries as UTC instants. At UTC+1, 13:05 local gives
// the next local midnight at 23:00 UTC, and half an hour on, 13:35 local, gives 12:35 UTC. The Sao
// Paulo case's midnight is read as 01:00 local, which is 03:00 UTC the next day.
TEST(ApplicationTimers, EndOfDayAtTheNextLocalMidnightAndDiskFiguresHalfAnHourOn)
{
    const struct
    {
        const char* what;
        const char* zone;
        CDateTime localNow;
        CDateTime endOfDay;  // UTC
        CDateTime diskSpace; // UTC
    } cases[] = {
        {"winter in Berlin", "Europe/Berlin", CDateTime(2024, 1, 15, 13, 5, 0, 0),
         CDateTime(2024, 1, 15, 23, 0, 0, 0, CDateTime::Kind::Utc),
         CDateTime(2024, 1, 15, 12, 35, 0, 0, CDateTime::Kind::Utc)},
        {"the evening before the clocks go forward", "Europe/Berlin", CDateTime(2024, 3, 30, 23, 59, 0, 0),
         CDateTime(2024, 3, 30, 23, 0, 0, 0, CDateTime::Kind::Utc),
         CDateTime(2024, 3, 30, 23, 29, 0, 0, CDateTime::Kind::Utc)},
        {"the day the clocks went forward", "Europe/Berlin", CDateTime(2024, 3, 31, 10, 0, 0, 0),
         CDateTime(2024, 3, 31, 22, 0, 0, 0, CDateTime::Kind::Utc),
         CDateTime(2024, 3, 31, 8, 30, 0, 0, CDateTime::Kind::Utc)},
        {"east of Greenwich past UTC's midnight", "Asia/Tokyo", CDateTime(2024, 6, 1, 8, 0, 0, 0),
         CDateTime(2024, 6, 1, 15, 0, 0, 0, CDateTime::Kind::Utc),
         CDateTime(2024, 5, 31, 23, 30, 0, 0, CDateTime::Kind::Utc)},
        // Clocks went from 00:00 to 01:00 here: the midnight that never came is read as 01:00.
        {"a midnight that never comes", "America/Sao_Paulo", CDateTime(2018, 11, 3, 12, 0, 0, 0),
         CDateTime(2018, 11, 4, 3, 0, 0, 0, CDateTime::Kind::Utc),
         CDateTime(2018, 11, 3, 15, 30, 0, 0, CDateTime::Kind::Utc)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ZoneScope zone(c.zone);
        // Compared as text, so a mismatch shows both instants in the failure message.
        EXPECT_EQ(EndOfDayExpiry(c.localNow).ToString(), c.endOfDay.ToString());
        EXPECT_EQ(DiskSpaceExpiry(c.localNow).ToString(), c.diskSpace.ToString());
    }
}

} // namespace
