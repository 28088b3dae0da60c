#include "MoxWIXO/Display/Resources/SfntDirectory.h"

#include "common/StringUtils.h"
#include "platform/FontTestSupport.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace MoxWixo
{
namespace
{

using Bytes = std::vector<std::uint8_t>;

Bytes Fixture(const std::string& name)
{
    std::ifstream file(Platform::FontTests::FixtureFontPath(name), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::uint32_t Read32(const Bytes& bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
           bytes[at + 3];
}

// A copy of the bytes with a big-endian value written at `at`.
Bytes With32(Bytes bytes, std::size_t at, std::uint32_t value)
{
    Bytes encoded;
    for (int shift = 24; shift >= 0; shift -= 8)
        encoded.push_back(std::uint8_t(value >> shift));
    std::copy(encoded.begin(), encoded.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

// Where the last table of an sfnt at the front of the bytes ends.
std::size_t EndOfTables(const Bytes& font)
{
    std::size_t end = 0;
    const std::size_t tables = std::size_t(font[4]) << 8 | font[5];
    for (std::size_t i = 0; i < tables; ++i)
        end = std::max<std::size_t>(end, Read32(font, 12 + 16 * i + 8) + Read32(font, 12 + 16 * i + 12));
    return end;
}

void Append32(Bytes& bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(std::uint8_t(value >> shift));
}

// A TrueType collection of the fonts: its header, then each font with its table offsets moved by
// where it now begins.
Bytes Collection(const std::vector<Bytes>& fonts)
{
    Bytes out{'t', 't', 'c', 'f', 0, 1, 0, 0};
    Append32(out, std::uint32_t(fonts.size()));
    std::size_t at = 12 + 4 * fonts.size();
    std::vector<std::size_t> starts;
    for (const Bytes& font : fonts)
    {
        starts.push_back(at);
        Append32(out, std::uint32_t(at));
        at += font.size();
    }
    for (std::size_t f = 0; f < fonts.size(); ++f)
    {
        Bytes font = fonts[f];
        const std::size_t tables = std::size_t(font[4]) << 8 | font[5];
        for (std::size_t i = 0; i < tables; ++i)
            font = With32(font, 12 + 16 * i + 8, std::uint32_t(Read32(font, 12 + 16 * i + 8) + starts[f]));
        out.insert(out.end(), font.begin(), font.end());
    }
    return out;
}

bool Whole(const Bytes& bytes)
{
    return IsWholeSfnt(bytes.data(), bytes.size());
}

// A font cut anywhere short of the end of its last table is told from the whole one; cut after
// it (only padding lost), or padded, it still holds together.
TEST(SfntDirectory, AFontHoldsTogetherExactlyWhenItReachesTheEndOfItsLastTable)
{
    const Bytes font = Fixture("MoxFixture-Regular.ttf");
    const std::size_t end = EndOfTables(font);
    ASSERT_GT(end, font.size() * 9 / 10) << "the fixture's last table ends near its end";
    ASSERT_LE(end, font.size());
    for (std::size_t size = 0; size <= font.size(); ++size)
    {
        const Bytes prefix(font.begin(), font.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_EQ(Whole(prefix), size >= end) << "cut at " << size << " of " << font.size();
    }
    Bytes padded = font;
    padded.resize(font.size() + 4096, 0);
    EXPECT_TRUE(Whole(padded));
    EXPECT_FALSE(IsWholeSfnt(nullptr, 0));
}

TEST(SfntDirectory, DirectoriesThatDoNotHoldTogetherAreRefused)
{
    const Bytes font = Fixture("MoxFixture-Regular.ttf");
    const Bytes bold = Fixture("MoxFixture-Bold.ttf");
    const auto changed = [&](std::size_t at, std::uint32_t value) { return With32(font, at, value); };
    Bytes noTables = font;
    noTables[4] = noTables[5] = 0;
    Bytes manyTables = font;
    manyTables[4] = manyTables[5] = 0xFF;
    Bytes collection = Collection({font, bold});
    Bytes collectionCut(collection.begin(), collection.end() - 100);
    const Bytes noFonts = With32(collection, 8, 0);
    const Bytes tooManyFonts = With32(collection, 8, 0x10000);
    const Bytes memberPastTheEnd = With32(collection, 16, std::uint32_t(collection.size()));
    // The member's directory is the collection's own header.
    const Bytes nested = With32(Collection({font}), 12, 0);
    const struct
    {
        const char* name;
        Bytes bytes;
        bool whole;
    } cases[] = {
        {"TrueType", font, true},
        {"OpenType with CFF outlines", changed(0, 0x4F54544F), true},
        {"Apple's TrueType", changed(0, 0x74727565), true},
        {"WOFF", changed(0, 0x774F4646), false},
        {"text", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't', '.', '.', '.', '.'}, false},
        {"no tables", noTables, false},
        {"more table records than the file holds", manyTables, false},
        {"a table past the end by one byte", changed(12 + 8, std::uint32_t(font.size()) - Read32(font, 12 + 12) + 1),
         false},
        {"a table offset that wraps", changed(12 + 8, 0xFFFFFFF0), false},
        {"a table length that wraps", changed(12 + 12, 0xFFFFFFF0), false},
        {"collection", collection, true},
        {"collection of one", Collection({font}), true},
        {"collection cut short", collectionCut, false},
        {"collection of no fonts", noFonts, false},
        {"collection claiming 65536 fonts", tooManyFonts, false},
        {"collection member past the end", memberPastTheEnd, false},
        {"collection member that is a collection", nested, false},
        {"collection header alone", Bytes(collection.begin(), collection.begin() + 12), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Whole(c.bytes), c.whole);
    }
}

TEST(SfntDirectory, FilesAreReadAsTheirBytes)
{
    MoxPlatform::Testing::TestFolder folder;
    const Bytes font = Fixture("MoxFixture-Regular.ttf");
    const auto write = [&](const std::string& name, const Bytes& bytes) {
        std::ofstream(folder.Path() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return Utf8ToWide((folder.Path() / name).string());
    };
    EXPECT_TRUE(IsWholeSfntFile(write("whole.ttf", font)));
    EXPECT_FALSE(IsWholeSfntFile(write("cut.ttf", Bytes(font.begin(), font.begin() + font.size() * 9 / 10))));
    EXPECT_FALSE(IsWholeSfntFile(write("empty.ttf", Bytes())));
    EXPECT_FALSE(IsWholeSfntFile(Utf8ToWide((folder.Path() / "missing.ttf").string())));
    EXPECT_FALSE(IsWholeSfntFile(Utf8ToWide(folder.Path().string())));
}

} // namespace
} // namespace MoxWixo
