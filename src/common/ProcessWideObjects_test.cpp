/*
 * Checks that the process-wide objects can be used before main. A static object in this file takes
 * the time-zone lock, parses with the "C" locale and sets the thread hooks during static
 * initialisation, and a test later reads the number it parsed. Further tests check that the locale
 * is one object on every thread, with '.' as its radix. They also check that each byte-order mark
 * equals 0xFEFF encoded by shifts and masks.
 */
#include "common/ProcessWideObjects.h"
#include "common/Thread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <langinfo.h>
#include <string>
#include <thread>

namespace
{

// Uses the process-wide objects from this file's static initialisation, which may run before or
// after that of the files defining them.
struct UsedDuringStaticInitialisation
{
    double parsed = 0;
    UsedDuringStaticInitialisation()
    {
        CScopedLock timeZones(GetTimeZoneCacheLock());
        // strtod_l with the "C" locale reads 2.5 whatever decimal separator the user's locale
        // uses.
        parsed = strtod_l("2.5", nullptr, GetCLocale());
        CThread::SetThreadHooks(CThread::Body(), CThread::Body());
    }
};
const UsedDuringStaticInitialisation g_early;

TEST(ProcessWideObjects, AreReadyDuringStaticInitialisation)
{
    EXPECT_EQ(g_early.parsed, 2.5);
}

TEST(ProcessWideObjects, CLocaleIsOneObjectWithThePointAsRadix)
{
    locale_t onOtherThread = locale_t(0);
    std::thread([&] { onOtherThread = GetCLocale(); }).join();
    EXPECT_EQ(GetCLocale(), onOtherThread);
    EXPECT_STREQ(nl_langinfo_l(RADIXCHAR, GetCLocale()), ".");
    EXPECT_EQ(strtod_l("1.25e2", nullptr, GetCLocale()), 125.0);
}

TEST(ProcessWideObjects, ByteOrderMarksEncodeTheZeroWidthNoBreakSpace)
{
    const std::uint32_t bom = 0xFEFF;
    auto bytes = [](std::initializer_list<std::uint32_t> values) {
        std::string s;
        for (auto v : values)
            s += static_cast<char>(v);
        return s;
    };
    // The shift 0xFEFF >> 12 gives 0xF for the three-byte lead 0xE0 | 0xF; each continuation byte
    // carries the next 6-bit group under 0x80.
    EXPECT_EQ(kByteOrderMarkUtf8, bytes({0xE0 | (bom >> 12), 0x80 | ((bom >> 6) & 0x3F), 0x80 | (bom & 0x3F)}));
    EXPECT_EQ(kByteOrderMarkUtf16LE, bytes({bom & 0xFF, bom >> 8}));
    EXPECT_EQ(kByteOrderMarkUtf16BE, bytes({bom >> 8, bom & 0xFF}));
    EXPECT_EQ(kByteOrderMarkUtf32LE, bytes({bom & 0xFF, bom >> 8, 0, 0}));
    EXPECT_EQ(kByteOrderMarkUtf32BE, bytes({0, 0, bom >> 8, bom & 0xFF}));
}

} // namespace
