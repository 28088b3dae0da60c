/*
 * Checks the JSON layer of the bootstrap without a server: the default client information written
 * as compact text, a client-information round trip through Json::Value, and rejection of
 * wrong-typed and missing members. It also checks a manifest that fails part-way yet keeps what it
 * read, and deeply nested bodies that must fail rather than crash.
 */
#include "MoxWIXO/Client/WixoClientJson.h"

#include <gtest/gtest.h>

namespace
{

using namespace MoxWixo;

TEST(WixoClientJson, DefaultInformationWritesTheMinimumDates)
{
    const std::string text = ClientInfoToJsonText(CWixoClientInfo());
    // A default CDateTimeOffset is the minimum instant with offset 0, written as the year-1 date
    // with Z.
    EXPECT_NE(text.find(R"("ApplicationStartTime":"0001-01-01T00:00:00Z")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("Timestamp":"0001-01-01T00:00:00Z")"), std::string::npos);
    EXPECT_NE(text.find(R"("IpAddress":"")"), std::string::npos);
    // Compact: none of the default texts holds a blank, so the document holds none either.
    EXPECT_EQ(text.find_first_of(" \r\n\t"), std::string::npos);
}

TEST(WixoClientJson, InformationReadsBackWhatWasWritten)
{
    CWixoClientInfo info;
    info.StationID = 12;
    info.IpAddress = L"10.0.0.5";
    // Non-ASCII characters exercise the UTF-8 conversion in both directions.
    info.DeviceType = L"\u00c5ngstr\u00f6m";
    info.SoftwareVersion = "2023.2.1.0";
    // Both the value and its 120-minute offset must survive the round trip.
    info.Timestamp = CDateTimeOffset(2030, 12, 31, 23, 59, 58, 7, CTimeSpan::FromMinutes(120));
    // 3.75 is exact in binary, so an exact comparison is fair.
    info.PhysicalMemoryMB = 3.75;
    Json::Value value;
    WriteClientInfoJson(value, info);
    EXPECT_EQ(value.size(), 22u);

    CWixoClientInfo back;
    ASSERT_TRUE(ReadClientInfoJson(value, back));
    EXPECT_EQ(back.StationID, 12);
    EXPECT_EQ(back.IpAddress, L"10.0.0.5");
    EXPECT_EQ(back.DeviceType, info.DeviceType);
    EXPECT_EQ(back.Timestamp, info.Timestamp);
    EXPECT_EQ(back.Timestamp.Offset(), info.Timestamp.Offset());
    EXPECT_EQ(back.PhysicalMemoryMB, 3.75);
}

TEST(WixoClientJson, InformationOfTheWrongTypesFailsWithoutAFault)
{
    Json::Value good;
    WriteClientInfoJson(good, CWixoClientInfo());
    // Each pair replaces one member of an otherwise valid document. The null MachineName shows
    // that a present null is not treated as missing.
    const std::pair<const char*, Json::Value> wrong[] = {
        {"StationID", Json::Value("1")}, {"IpAddress", Json::Value(3)},          {"IsMoxDevice", Json::Value(1)},
        {"Timestamp", Json::Value(0)},   {"HardDiskSpaceMB", Json::Value(true)}, {"MachineName", Json::Value()},
    };
    for (const auto& [key, value] : wrong)
    {
        Json::Value bad = good;
        bad[key] = value;
        CWixoClientInfo info;
        EXPECT_FALSE(ReadClientInfoJson(bad, info)) << key;
    }
    Json::Value noAddress = good;
    noAddress.removeMember("IpAddress");
    CWixoClientInfo info;
    EXPECT_FALSE(ReadClientInfoJson(noAddress, info));
    EXPECT_FALSE(ReadClientInfoJson(Json::Value(Json::arrayValue), info));
    Json::Value noStation = good;
    noStation.removeMember("StationID");
    // StationID starts at 5 so the test can see the missing key write 0 rather than leave the
    // field alone.
    info.StationID = 5;
    EXPECT_TRUE(ReadClientInfoJson(noStation, info));
    EXPECT_EQ(info.StationID, 0);
}

TEST(WixoClientJson, ManifestStopsAtTheFirstFailureKeepingWhatWasRead)
{
    CWixoClientManifest manifest;
    // "Fonts": 1 fails after Images were read. The duplicate "/a.png" collapses, and byte order
    // puts "/B.png" (0x42) before "/a.png" (0x61).
    EXPECT_FALSE(ParseClientManifest(R"({"Images": ["/a.png", "/B.png", "/a.png"], "Fonts": 1})", manifest));
    EXPECT_EQ(manifest.Images, (std::set<std::string>{"/B.png", "/a.png"}));
    manifest.Clear();
    EXPECT_TRUE(manifest.Images.empty());

    ASSERT_TRUE(ParseClientManifest(R"({"Images": [], "Fonts": {}, "WebSocketUri": "/ws",
                                        "ClientInfoUpdateIntervalSeconds": -4.7})",
                                    manifest));
    EXPECT_EQ(manifest.WebSocketUri, "/ws");
    // -4.7 is read as an int, truncated toward zero to -4.
    EXPECT_EQ(manifest.ClientInfoUpdateIntervalSeconds, -4);
    manifest.Clear();
    EXPECT_TRUE(manifest.WebSocketUri.empty());
    EXPECT_EQ(manifest.ClientInfoUpdateIntervalSeconds, 0);
}

// JsonCpp's default reader limits nesting; a deep document is a failed read, not a crash.
TEST(WixoClientJson, DeeplyNestedBodyFails)
{
    CWixoClientManifest manifest;
    // 100000 opening brackets exceed the reader's nesting limit long before the end.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(ParseClientManifest(deep, manifest));
    // Unterminated nesting inside a font entry must fail too.
    const std::string deepFonts = R"({"Images": [], "Fonts": {"/a": )" + std::string(5000, '{');
    EXPECT_FALSE(ParseClientManifest(deepFonts, manifest));
}

} // namespace
