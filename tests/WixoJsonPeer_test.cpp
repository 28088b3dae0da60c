// The JSON forms of the bootstrap against an independent peer, Python's json module
// (tests/peers/wixo_json_peer.py): the client information we write must be exactly what Python
// writes for the same document, and the manifests Python writes must read as expected, the bad
// ones as failures.

#include "MoxWIXO/Client/WixoClientJson.h"
#include "MoxWIXO/Client/WixoFontJson.h"
#include "common/StringUtils.h"

#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/writer.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <unistd.h>

namespace
{

using namespace MoxWixo;

// Turns each byte into two lowercase hex digits, high nibble first, so a string compares with the
// peer's hex form: the byte 0xE2 becomes "e2", and an empty string stays empty.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes)
    {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

// Reverses Hex two digits at a time. The loop needs i + 1 inside the text, so a trailing odd digit
// is dropped: "e28" yields the single byte 0xE2. std::stoi throws on a pair that is not hex.
std::string Unhex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Runs the peer with arguments and input; its standard output.
std::string RunPeer(const std::string& arguments, const std::string& input)
{
    // The input goes through a private temporary file that the shell redirects to the peer's
    // standard input. mkstemp replaces the XXXXXX in place, which is why the path is a mutable
    // string.
    std::string inputPath = testing::TempDir() + "wixo_json_XXXXXX";
    const int fd = mkstemp(inputPath.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    // timeout stops the peer after 120 seconds and kills it 5 seconds later if it still runs. A
    // hung peer then fails the test through pclose's nonzero status instead of blocking it.
    const std::string command = "/usr/bin/timeout -k 5 120 "
                                "/usr/bin/python3 '" MOX_SOURCE_DIR "/tests/peers/wixo_json_peer.py' " +
                                arguments + " < '" + inputPath + "'";
    std::string out;
    FILE* peer = popen(command.c_str(), "r");
    EXPECT_NE(peer, nullptr);
    if (peer)
    {
        char buffer[65536];
        // Reads to end of file in 64 KiB chunks, so the whole output is collected before pclose
        // waits for the peer.
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, peer)) > 0;)
            out.append(buffer, n);
        EXPECT_EQ(pclose(peer), 0) << command;
    }
    // The temporary file is removed whether or not the peer succeeded.
    unlink(inputPath.c_str());
    return out;
}

// Splits text into lines, and each line at its first blank into name and rest. "StationID i -7"
// gives StationID mapped to "i -7". A line without a blank maps to an empty value, and a repeated
// name keeps its last value.
std::map<std::string, std::string> Lines(const std::string& text)
{
    std::map<std::string, std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
        const auto blank = line.find(' ');
        lines[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    return lines;
}

// Every member except ApplicationStartTime is set, several at edge values: a negative station, an
// empty address, a fractional and a very large double, a negative half-hour offset, and a
// MachineID that starts with non-ASCII UTF-8 bytes.
CWixoClientInfo SampleInfo()
{
    CWixoClientInfo info;
    info.StationID = -7;
    info.IpAddress = L"";
    info.IsMoxDevice = true;
    // Outside ASCII, above the BMP (a surrogate pair in the escapes), quotes, a backslash and
    // control characters. (DEL is left out: JsonCpp writes it as it is, Python escapes it; both
    // are valid JSON.)
    info.DeviceType = L"Ger\u00e4t \U0001F600 \"q\" \\ \t\n\x01/";
    info.SoftwareName = L"MOX Display Client";
    info.SoftwareVersion = "2023.2.1.0";
    info.ProtocolName = "WIXO/1.1";
    // The offset of -330 minutes must come out as "-05:30" in the expected text below, and the 123
    // milliseconds as ".123".
    info.Timestamp = CDateTimeOffset(2024, 3, 5, 7, 8, 9, 123, CTimeSpan::FromMinutes(-330));
    info.ClientID = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    info.MachineID = "\xe2\x82\xac-machine";
    info.MachineName = "STATION-7";
    info.MachineManufacturer = "Velmora";
    info.MachineModel = "KX 9";
    info.OperatingSystemName = "Debian GNU/Linux";
    info.OperatingSystemVersion = "12 (bookworm)";
    info.OperatingSystemArchitecture = "x86_64";
    info.HardDiskSpaceMB = 65536;
    info.HardDiskFreeSpaceMB = 1234;
    info.PhysicalMemoryMB = 0.5;
    info.PhysicalMemoryFreeMB = 1e20;
    info.ApplicationInstanceID = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
    return info;
}

TEST(WixoJsonPeer, ClientInformationIsPythonsCompactFormWithEveryValue)
{
    const CWixoClientInfo info = SampleInfo();
    // Our written text is handed to the peer, which answers with one line per member it found. Any
    // FAIL in the answer stops the test and prints the whole answer.
    const std::string text = ClientInfoToJsonText(info);
    const std::string answer = RunPeer("client-info-check", text);
    ASSERT_EQ(answer.find("FAIL"), std::string::npos) << answer;
    const auto members = Lines(answer);
    // 22 members: the 21 set here plus ApplicationStartTime, which is written even though it is
    // left at its default.
    ASSERT_EQ(members.size(), 22u) << text;

    // Expected values are in the peer's form of a kind letter and a value. Strings are the hex of
    // their UTF-8, so escapes, surrogate pairs and non-ASCII text compare byte for byte.
    auto s = [](const std::string& utf8) { return "s " + Hex(utf8); };
    // The doubles are expected in Python's float repr: whole numbers keep ".0" (65536.0), and 1e20
    // prints as "1e+20".
    const std::map<std::string, std::string> expected = {
        {"StationID", "i -7"},
        {"IpAddress", s("")},
        {"IsMoxDevice", "b 1"},
        {"DeviceType", s(WideToUtf8(info.DeviceType))},
        {"SoftwareName", s("MOX Display Client")},
        {"SoftwareVersion", s("2023.2.1.0")},
        {"ProtocolName", s("WIXO/1.1")},
        {"Timestamp", s("2024-03-05T07:08:09.123-05:30")},
        {"ApplicationStartTime", s("0001-01-01T00:00:00Z")},
        {"ClientID", s(info.ClientID)},
        {"MachineID", s(info.MachineID)},
        {"MachineName", s("STATION-7")},
        {"MachineManufacturer", s("Velmora")},
        {"MachineModel", s("KX 9")},
        {"OperatingSystemName", s("Debian GNU/Linux")},
        {"OperatingSystemVersion", s("12 (bookworm)")},
        {"OperatingSystemArchitecture", s("x86_64")},
        {"HardDiskSpaceMB", "f 65536.0"},
        {"HardDiskFreeSpaceMB", "f 1234.0"},
        {"PhysicalMemoryMB", "f 0.5"},
        {"PhysicalMemoryFreeMB", "f 1e+20"},
        {"ApplicationInstanceID", s(info.ApplicationInstanceID)},
    };
    EXPECT_EQ(members, expected);
}

TEST(WixoJsonPeer, ClientInformationWrittenByPythonReads)
{
    Json::Value document;
    std::string errors;
    // The peer runs with no input and prints a client information document of its own.
    const std::string text = RunPeer("client-info-make", "");
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // Parses with JsonCpp's default builder settings; errors carries the reader's message into the
    // failure.
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &document, &errors)) << errors;

    CWixoClientInfo info;
    ASSERT_TRUE(ReadClientInfoJson(document, info));
    EXPECT_EQ(info.StationID, 42);
    EXPECT_EQ(info.IpAddress, L"192.168.7.21");
    EXPECT_TRUE(info.IsMoxDevice);
    EXPECT_EQ(info.DeviceType, L"Ger\u00e4t \U0001F600");
    EXPECT_EQ(info.SoftwareVersion, "2023.2.1.0");
    // The peer's timestamp has a +01:00 offset. The offset is checked on its own as well, so the
    // test holds whatever the equality compares.
    EXPECT_EQ(info.Timestamp, CDateTimeOffset(2024, 3, 5, 7, 8, 9, 123, CTimeSpan::FromMinutes(60)));
    EXPECT_EQ(info.Timestamp.Offset(), CTimeSpan::FromMinutes(60));
    EXPECT_EQ(info.ApplicationStartTime.UtcTicks(), 0u);
    EXPECT_EQ(info.OperatingSystemArchitecture, "x86_64");
    EXPECT_EQ(info.HardDiskSpaceMB, 65536.0);
    // 1234.5, 8192.0 and 0.25 are exact in binary floating point, so exact equality on these
    // doubles is sound.
    EXPECT_EQ(info.HardDiskFreeSpaceMB, 1234.5);
    EXPECT_EQ(info.PhysicalMemoryMB, 8192.0);
    EXPECT_EQ(info.PhysicalMemoryFreeMB, 0.25);
    EXPECT_EQ(info.ApplicationInstanceID, "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
}

// Every manifest case of the peer: the good ones read and, written back, equal the peer's
// expectation (repeated names once, style texts merged by their bits, sizes as numbers); the
// bad ones fail without a fault.
TEST(WixoJsonPeer, ManifestsWrittenByPythonReadOrFail)
{
    // Names of the peer's cases that must read. Every other case the peer lists is expected to
    // fail ParseClientManifest.
    const std::map<std::string, bool> good = {
        {"full", true},          {"empty-lists", true},     {"comment-and-trailing-comma", true},
        {"two-values", true},    {"byte-order-mark", true}, {"interval-null", true},
        {"interval-true", true},
    };
    const auto cases = Lines(RunPeer("manifests", ""));
    // More than 25 cases must come back, so an empty or cut-short peer output cannot pass with the
    // loop running few or no times.
    ASSERT_GT(cases.size(), 25u);
    for (const auto& [name, hex] : cases)
    {
        SCOPED_TRACE(name);
        CWixoClientManifest manifest;
        const bool read = ParseClientManifest(Unhex(hex), manifest);
        // count is 1 for a listed name and 0 otherwise, so a good case that fails and a bad case
        // that reads are both errors.
        EXPECT_EQ(read, good.count(name) == 1);
        if (!read)
            continue;
        Json::Value written;
        // A case that read is written back with WriteClientManifestJson and sent to the peer under
        // its name. The peer must answer exactly "OK" and a newline.
        WriteClientManifestJson(written, manifest);
        EXPECT_EQ(RunPeer("manifest-check " + name, Json::writeString(Json::StreamWriterBuilder(), written)), "OK\n");
    }
}

} // namespace
