#include "MoxDisplayClient/Guid.h"

#include "MoxDisplayClient/XmlFileTestSupport.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace
{

using namespace MoxDisplayClientTesting;

const GUID kSample{0x0f1e2d3c, 0x4b5a, 0x6978, {0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0}};

TEST(Guid, TextFormIsLowerCaseHexInGroupsOfEightFourFourFourTwelve)
{
    EXPECT_EQ(GuidToString(kSample), L"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    EXPECT_EQ(GuidToString(kNullGuid), L"00000000-0000-0000-0000-000000000000");
    const GUID ones{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    EXPECT_EQ(GuidToString(ones), L"ffffffff-ffff-ffff-ffff-ffffffffffff");
}

TEST(Guid, ParsesExactlyTheTextFormInEitherCase)
{
    const struct
    {
        const wchar_t* text;
        bool parses;
    } cases[] = {
        {L"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", true},
        {L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", true},
        {L"0f1E2d3C-4b5A-6978-8796-a5B4c3D2e1F0", true},
        {L"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}", false},
        {L" 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", false},
        {L"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 ", false},
        {L"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f", false},
        {L"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f00", false},
        {L"0f1e2d3c4b5a69788796a5b4c3d2e1f0", false},
        {L"0f1e2d3c-4b5a-6978-8796a-5b4c3d2e1f0", false},
        {L"0f1e2d3g-4b5a-6978-8796-a5b4c3d2e1f0", false},
        {L"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f\uff10", false}, // a full-width digit
        {L"+f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", false},
        {L"", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(WideToUtf8(c.text));
        GUID parsed = kSample;
        EXPECT_EQ(ParseGuid(c.text, parsed), c.parses);
        EXPECT_TRUE(GuidEquals(parsed, c.parses ? kSample : kNullGuid));

        GUID kept{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
        const GUID before = kept;
        EXPECT_EQ(TryParseGuid(std::wstring(c.text), kept), c.parses);
        EXPECT_TRUE(GuidEquals(kept, c.parses ? kSample : before));
        kept = before;
        EXPECT_EQ(TryParseGuid(WideToUtf8(c.text), kept), c.parses);
        EXPECT_TRUE(GuidEquals(kept, c.parses ? kSample : before));
    }
    // Bytes that are not UTF-8 parse as nothing.
    GUID kept = kSample;
    EXPECT_FALSE(TryParseGuid(std::string("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f\xff"), kept));
    EXPECT_TRUE(GuidEquals(kept, kSample));
}

TEST(Guid, EqualityComparesAllSixteenBytes)
{
    EXPECT_TRUE(GuidEquals(kSample, kSample));
    for (std::size_t i = 0; i < sizeof(GUID); ++i)
    {
        GUID other = kSample;
        reinterpret_cast<std::uint8_t*>(&other)[i] ^= 0x01;
        EXPECT_FALSE(GuidEquals(kSample, other)) << i;
    }
}

// Python's uuid module reads every new GUID: its text form is the same as ours for the GUID's
// bytes in the Windows layout, and it is a random (version 4, RFC 4122 variant) UUID.
TEST(Guid, NewGuidsAreDistinctVersionFourUuids)
{
    MoxPlatform::Testing::TestFolder folder;
    std::set<std::wstring> seen;
    std::string lines;
    for (int i = 0; i < 200; ++i)
    {
        const GUID guid = NewGuid();
        const std::wstring text = GuidToString(guid);
        EXPECT_TRUE(seen.insert(text).second) << WideToUtf8(text);
        std::uint8_t bytes[16];
        std::memcpy(bytes, &guid, sizeof bytes);
        std::string hex;
        for (std::uint8_t b : bytes)
        {
            static const char digits[] = "0123456789abcdef";
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        lines += hex + " " + WideToUtf8(text) + "\n";
    }
    const fs::path input = folder.Path() / "guids.txt";
    WriteBytes(input, lines);
    const std::string script = "import sys, uuid\n"
                               "bad = 0\n"
                               "for line in open(sys.argv[1]):\n"
                               "    raw, text = line.split()\n"
                               "    u = uuid.UUID(bytes_le=bytes.fromhex(raw))\n"
                               "    if str(u) != text or u.version != 4 or u.variant != uuid.RFC_4122:\n"
                               "        bad += 1; print('bad', text)\n"
                               "print('checked', bad)\n";
    WriteBytes(folder.Path() / "check.py", script);
    const std::string command = "/usr/bin/timeout -k 5 120 "
                                "/usr/bin/python3 '" +
                                (folder.Path() / "check.py").string() + "' '" + input.string() + "'";
    FILE* peer = ::popen(command.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, peer)) > 0;)
        out.append(buffer, n);
    EXPECT_EQ(::pclose(peer), 0);
    EXPECT_EQ(out, "checked 0\n");
}

} // namespace
