/*
 * Checks that TakeFirst drains a name set in byte order and leaves the job's other fields
 * untouched, and that client info starts zeroed and survives copying and self-assignment.
 */
#include "MoxWIXO/Client/WixoClientInfo.h"
#include "MoxWIXO/Client/WixoDownloadJob.h"

#include <gtest/gtest.h>

namespace
{

using namespace MoxWixo;

TEST(WixoDownloadJob, NamesAreTakenSmallestFirstInByteOrder)
{
    CWixoDownloadJob job({"/b.png", "/a%20b.png", "/B.png", "/\xc3\xa9.png"}, {"/z.ttf"}, "/install");
    std::vector<std::string> taken;
    while (!job.Images.empty())
        taken.push_back(CWixoDownloadJob::TakeFirst(job.Images));
    // std::set compares bytes: "B" (0x42) sorts before "a" (0x61), "%20" is not decoded, and the
    // UTF-8 lead byte 0xC3 sorts last.
    EXPECT_EQ(taken, (std::vector<std::string>{"/B.png", "/a%20b.png", "/b.png", "/\xc3\xa9.png"}));
    // An emptied set yields the empty string instead of failing.
    EXPECT_EQ(CWixoDownloadJob::TakeFirst(job.Images), "");
    EXPECT_EQ(job.Fonts.size(), 1u);
    EXPECT_EQ(job.ClientInstall, "/install");
}

TEST(WixoClientInfo, DefaultsAndCopy)
{
    CWixoClientInfo info;
    EXPECT_EQ(info.StationID, 0);
    EXPECT_FALSE(info.IsMoxDevice);
    EXPECT_EQ(info.Timestamp.UtcTicks(), 0u);
    EXPECT_EQ(info.ApplicationStartTime.Offset(), CTimeSpan::Zero);
    EXPECT_EQ(info.HardDiskFreeSpaceMB, 0.0);

    info.StationID = 3;
    info.IpAddress = L"10.1.2.3";
    CWixoClientInfo copy;
    copy = info;
    const CWixoClientInfo& itself = copy;
    // Self-assignment must leave every field intact.
    copy = itself; // assigned to itself
    EXPECT_EQ(copy.StationID, 3);
    EXPECT_EQ(copy.IpAddress, L"10.1.2.3");
}

} // namespace
