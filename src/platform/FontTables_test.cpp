/*
 * Tests the VDMX and hdmx readers on tables built byte by byte, the style-name test on a table of
 * name records, and the whole-file test on a fixture font cut at every length and on collections
 * built from fixtures with single fields rewritten. Put16, Append32 and With32 write big-endian
 * values, and Read32 reads them back, so a case can change one field of a directory. EndOfTables
 * gives the size from which a prefix of the font must count as whole. Collection moves each
 * member's table offsets because offsets in a collection count from the start of the collection
 * file.
 */
#include "platform/FontTables.h"

#include "platform/FontTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Platform::FontTables
{
namespace
{

using Bytes = std::vector<std::uint8_t>;

// Writes the low 16 bits, high byte first, as every sfnt field is stored; callers pass negative
// values already cast to 16 bits.
void Put16(Bytes& bytes, std::uint32_t value)
{
    bytes.push_back(std::uint8_t(value >> 8));
    bytes.push_back(std::uint8_t(value));
}

// A VDMX table with a 2:1 ratio record (not ours), then a 1:1 one; each points to its own group.
Bytes TwoRatioVdmx()
{
    // Layout: a 6-byte header, two 4-byte ratio records and two 2-byte group offsets reach 18; the
    // first group (count, size range, one 6-byte record) ends at 28; the second group adds 4 + 2 ×
    // 6 bytes, for 44 in all.
    Bytes t;
    Put16(t, 1);                     // version
    Put16(t, 2);                     // numRecs
    Put16(t, 2);                     // numRatios
    // Each ratio record is a character set followed by an x ratio and a y start and end ratio.
    t.insert(t.end(), {1, 2, 1, 1}); // 2:1
    t.insert(t.end(), {1, 1, 1, 1}); // 1:1
    Put16(t, 18);                    // group of the 2:1 record: 6 + 2 × 4 + 2 × 2 = 18
    Put16(t, 28);                    // the next group: 18 + 4 + 6
    Put16(t, 1);                     // recs
    t.insert(t.end(), {12, 12});
    // The 2:1 group's record for 12 ppem holds heights (99, −99) that differ from the 1:1 group's,
    // so taking the first group shows up as a wrong yMax.
    Put16(t, 12), Put16(t, 99), Put16(t, std::uint16_t(-99));
    Put16(t, 2);
    t.insert(t.end(), {12, 13});
    Put16(t, 12), Put16(t, 11), Put16(t, std::uint16_t(-3));
    Put16(t, 13), Put16(t, 12), Put16(t, std::uint16_t(-4));
    return t;
}

TEST(FontTables, VdmxTakesTheGroupOfTheRatioThatCoversSquarePixels)
{
    // Only the second ratio record covers 1:1, so the map must hold 12 and 13 from the second
    // group, with 11/−3 at 12 rather than 99/−99.
    const auto heights = ReadVdmx(TwoRatioVdmx());
    ASSERT_EQ(heights.size(), 2u);
    EXPECT_EQ(heights.at(12).yMax, 11);
    EXPECT_EQ(heights.at(12).yMin, -3);
    EXPECT_EQ(heights.at(13).yMax, 12);
}

TEST(FontTables, BrokenTablesReadAsAbsent)
{
    const Bytes whole = TwoRatioVdmx();
    // Every proper prefix, the empty one included, must read as absent: no partial map is kept
    // from a table cut inside a header, an offset or a group.
    for (std::size_t length = 0; length < whole.size(); ++length)
        EXPECT_TRUE(ReadVdmx(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(length))).empty()) << length;
    Bytes badVersion = whole;
    badVersion[1] = 7;
    EXPECT_TRUE(ReadVdmx(badVersion).empty());
    Bytes farGroup = whole;
    // Byte 16 is the high byte of the second group offset, which becomes 0xFF1C, far past the 44
    // bytes.
    farGroup[16] = 0xFF; // the 1:1 group's offset points past the end
    EXPECT_TRUE(ReadVdmx(farGroup).empty());

    // hdmx: version 0, 1 record of 8 bytes for 3 glyphs (2 + 3, padded).
    Bytes hdmx;
    // Version 0, one record, and a 32-bit record size of 8; the record is the pixel size 20, a
    // maximum width, three widths and three bytes of padding.
    Put16(hdmx, 0), Put16(hdmx, 1), Put16(hdmx, 0), Put16(hdmx, 8);
    hdmx.insert(hdmx.end(), {20, 9, 5, 7, 9, 0, 0, 0});
    const auto rows = ReadHdmx(hdmx, 3);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.at(20), (Bytes{5, 7, 9}));
    // With 7 glyphs a record needs 2 + 7 = 9 bytes, more than the 8 it declares; a glyph count of
    // 0 is refused as well.
    EXPECT_TRUE(ReadHdmx(hdmx, 7).empty()); // records too short for the glyph count
    EXPECT_TRUE(ReadHdmx(hdmx, 0).empty());
    EXPECT_TRUE(ReadHdmx(Bytes(hdmx.begin(), hdmx.end() - 1), 3).empty());
    Bytes many = hdmx;
    // Bytes 2 and 3 make the record count 65535, and bytes 4 and 5 raise the record size to
    // 0xFFFF0008, so count times size cannot fit in the table and must not overflow into a small
    // product.
    many[2] = 0xFF, many[3] = 0xFF, many[4] = 0xFF, many[5] = 0xFF; // 65535 records of 4 GiB
    EXPECT_TRUE(ReadHdmx(many, 3).empty());
}

TEST(FontTables, StyleNamesThatStartWithAControlSpaceAfterTheirBlanksAreFound)
{
    // Builds 16-bit big-endian text for the platforms read as units; narrow gives raw bytes, used
    // for Macintosh names and for hand-built units.
    const auto wide = [](const std::u16string& text) {
        Bytes bytes;
        for (char16_t c : text)
            Put16(bytes, c);
        return bytes;
    };
    const auto narrow = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
    // Each case pairs a name record (platform, encoding, name id, text) with the expected answer;
    // the cases cover all five control white-space characters, each style name id, ids that are
    // not style names, blanks alone, and text that is empty, odd-length or read with the wrong
    // unit size.
    const struct
    {
        const char* what;
        std::uint16_t platform, encoding, name;
        Bytes text;
        bool found;
    } cases[] = {
        {"Macintosh style after a line feed", 1, 0, 2, narrow("\n\x02\xF8"), true},
        {"Windows style after a tab", 3, 1, 2, wide(u"\tBold"), true},
        {"Unicode typographic style after blanks and a carriage return", 0, 3, 17, wide(u"  \rBold"), true},
        {"ISO 10646 style after a form feed", 2, 1, 2, wide(u"\fBold"), true},
        {"WWS style after a vertical tab", 3, 1, 22, narrow(std::string("\0\x0B\0B", 4)), true},
        {"a variable font's instance name", 3, 1, 256, wide(u"\nLight"), true},
        {"blanks alone are dropped by fontconfig itself", 3, 1, 2, wide(u"  Bold"), false},
        {"a control character that is no white space", 1, 0, 2, narrow("\x02\n"), false},
        {"white space later in the name", 3, 1, 2, wide(u"Bold\tItalic"), false},
        {"the family", 3, 1, 1, wide(u"\tFamily"), false},
        {"the full name", 1, 0, 4, narrow("\tFull"), false},
        {"the licence", 3, 1, 13, wide(u"\nLicence"), false},
        {"an empty style", 3, 1, 2, Bytes{}, false},
        {"half a unit", 3, 1, 2, Bytes{0}, false},
        {"a tab read as a byte of a Windows name is no tab", 3, 1, 2, narrow(std::string("\x09\0", 2)), false},
    };
    // The description travels with a failing expectation, so a single broken case is named.
    for (const auto& c : cases)
        EXPECT_EQ(IsStyleNameWithLeadingControlSpace(c.platform, c.encoding, c.name, c.text.data(), c.text.size()),
                  c.found)
            << c.what;
}

// The table directory of a whole font file.

std::uint32_t Read32(const Bytes& bytes, std::size_t at)
{
    // Big-endian read; indexes are not checked, so callers pass offsets inside the bytes.
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
           bytes[at + 3];
}

// A copy of the bytes with a big-endian value written at `at`.
Bytes With32(Bytes bytes, std::size_t at, std::uint32_t value)
{
    // Encodes the value into four big-endian bytes, then overwrites them at `at`; the bytes arrive
    // by value, so the caller's vector is left alone.
    Bytes encoded;
    for (int shift = 24; shift >= 0; shift -= 8)
        encoded.push_back(std::uint8_t(value >> shift));
    std::copy(encoded.begin(), encoded.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

// Where the last table of an sfnt at the front of the bytes ends.
std::size_t EndOfTables(const Bytes& font)
{
    // Table records start at 12, 16 bytes each, with the offset at +8 and the length at +12; the
    // result is the largest offset + length.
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
    // Tag, then version 1.0 as two 16-bit halves, then the font count at offset 8.
    Bytes out{'t', 't', 'c', 'f', 0, 1, 0, 0};
    Append32(out, std::uint32_t(fonts.size()));
    // The header is 12 bytes plus one 32-bit offset per font, so with two fonts the first begins
    // at 20 and the second at 20 + the first font's size.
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
        // Each table record's offset at +8 is moved by the font's start, so the tables are found
        // again inside the collection.
        for (std::size_t i = 0; i < tables; ++i)
            font = With32(font, 12 + 16 * i + 8, std::uint32_t(Read32(font, 12 + 16 * i + 8) + starts[f]));
        out.insert(out.end(), font.begin(), font.end());
    }
    return out;
}

// Applies the test to a vector's data and size.
bool Whole(const Bytes& bytes)
{
    return IsWholeSfnt(bytes.data(), bytes.size());
}

// A font cut anywhere short of the end of its last table is told from the whole one; cut after
// it (only padding lost), or padded, it still holds together.
TEST(FontTables, AFontHoldsTogetherExactlyWhenItReachesTheEndOfItsLastTable)
{
    const Bytes font = FontTests::FixtureFontBytes("MoxFixture-Regular.ttf");
    const std::size_t end = EndOfTables(font);
    // Guards the loop below: if the last table ended far before the file's end, most cuts would
    // fall in padding and the test would prove little.
    ASSERT_GT(end, font.size() * 9 / 10) << "the fixture's last table ends near its end";
    ASSERT_LE(end, font.size());
    // Every prefix size from 0 to the full length is tried, so any cut inside the directory or
    // inside any table is refused, and any cut at or past the end of the last table is accepted.
    for (std::size_t size = 0; size <= font.size(); ++size)
    {
        const Bytes prefix(font.begin(), font.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_EQ(Whole(prefix), size >= end) << "cut at " << size << " of " << font.size();
    }
    Bytes padded = font;
    // Trailing zeros past the last table do not make a font broken.
    padded.resize(font.size() + 4096, 0);
    EXPECT_TRUE(Whole(padded));
    EXPECT_FALSE(IsWholeSfnt(nullptr, 0));
}

TEST(FontTables, DirectoriesThatDoNotHoldTogetherAreRefused)
{
    const Bytes font = FontTests::FixtureFontBytes("MoxFixture-Regular.ttf");
    const Bytes bold = FontTests::FixtureFontBytes("MoxFixture-Bold.ttf");
    // Each case changes one 32-bit field of an otherwise whole font, so the refusal is due to that
    // field alone.
    const auto changed = [&](std::size_t at, std::uint32_t value) { return With32(font, at, value); };
    Bytes noTables = font;
    // A table count of zero is refused even though the directory itself fits.
    noTables[4] = noTables[5] = 0;
    Bytes manyTables = font;
    // 65535 records of 16 bytes each need about 1 MiB of directory, more than the file holds.
    manyTables[4] = manyTables[5] = 0xFF;
    Bytes collection = Collection({font, bold});
    // Dropping the last 100 bytes cuts into the second member's tables, while both members'
    // directories survive.
    Bytes collectionCut(collection.begin(), collection.end() - 100);
    // Offset 8 is the collection's font count; 0 and 65536 are both refused.
    const Bytes noFonts = With32(collection, 8, 0);
    const Bytes tooManyFonts = With32(collection, 8, 0x10000);
    // Offset 16 is the second member's directory offset, set to the collection's size so the
    // directory starts exactly at the end.
    const Bytes memberPastTheEnd = With32(collection, 16, std::uint32_t(collection.size()));
    // The member's directory is the collection's own header.
    const Bytes nested = With32(Collection({font}), 12, 0);
    // Each case is a name, the bytes, and whether they hold together; the first cases change only
    // the first four bytes, the sfnt version tag, to show which tags pass.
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
    // SCOPED_TRACE adds the case name to any failure inside the loop.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Whole(c.bytes), c.whole);
    }
}

} // namespace
} // namespace Platform::FontTables
