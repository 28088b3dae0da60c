#include "platform/FontTables.h"

#include <gtest/gtest.h>

namespace Platform::FontTables
{
namespace
{

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& bytes, std::uint32_t value)
{
    bytes.push_back(std::uint8_t(value >> 8));
    bytes.push_back(std::uint8_t(value));
}

// A VDMX table with a 2:1 ratio record (not ours), then a 1:1 one; each points to its own group.
Bytes TwoRatioVdmx()
{
    Bytes t;
    Put16(t, 1);                     // version
    Put16(t, 2);                     // numRecs
    Put16(t, 2);                     // numRatios
    t.insert(t.end(), {1, 2, 1, 1}); // 2:1
    t.insert(t.end(), {1, 1, 1, 1}); // 1:1
    Put16(t, 18);                    // group of the 2:1 record: 6 + 2 × 4 + 2 × 2 = 18
    Put16(t, 28);                    // the next group: 18 + 4 + 6
    Put16(t, 1);                     // recs
    t.insert(t.end(), {12, 12});
    Put16(t, 12), Put16(t, 99), Put16(t, std::uint16_t(-99));
    Put16(t, 2);
    t.insert(t.end(), {12, 13});
    Put16(t, 12), Put16(t, 11), Put16(t, std::uint16_t(-3));
    Put16(t, 13), Put16(t, 12), Put16(t, std::uint16_t(-4));
    return t;
}

TEST(FontTables, VdmxTakesTheGroupOfTheRatioThatCoversSquarePixels)
{
    const auto heights = ReadVdmx(TwoRatioVdmx());
    ASSERT_EQ(heights.size(), 2u);
    EXPECT_EQ(heights.at(12).yMax, 11);
    EXPECT_EQ(heights.at(12).yMin, -3);
    EXPECT_EQ(heights.at(13).yMax, 12);
}

TEST(FontTables, BrokenTablesReadAsAbsent)
{
    const Bytes whole = TwoRatioVdmx();
    for (std::size_t length = 0; length < whole.size(); ++length)
        EXPECT_TRUE(ReadVdmx(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(length))).empty()) << length;
    Bytes badVersion = whole;
    badVersion[1] = 7;
    EXPECT_TRUE(ReadVdmx(badVersion).empty());
    Bytes farGroup = whole;
    farGroup[16] = 0xFF; // the 1:1 group's offset points past the end
    EXPECT_TRUE(ReadVdmx(farGroup).empty());

    // hdmx: version 0, 1 record of 8 bytes for 3 glyphs (2 + 3, padded).
    Bytes hdmx;
    Put16(hdmx, 0), Put16(hdmx, 1), Put16(hdmx, 0), Put16(hdmx, 8);
    hdmx.insert(hdmx.end(), {20, 9, 5, 7, 9, 0, 0, 0});
    const auto rows = ReadHdmx(hdmx, 3);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.at(20), (Bytes{5, 7, 9}));
    EXPECT_TRUE(ReadHdmx(hdmx, 7).empty()); // records too short for the glyph count
    EXPECT_TRUE(ReadHdmx(hdmx, 0).empty());
    EXPECT_TRUE(ReadHdmx(Bytes(hdmx.begin(), hdmx.end() - 1), 3).empty());
    Bytes many = hdmx;
    many[2] = 0xFF, many[3] = 0xFF, many[4] = 0xFF, many[5] = 0xFF; // 65535 records of 4 GiB
    EXPECT_TRUE(ReadHdmx(many, 3).empty());
}

TEST(FontTables, StyleNamesThatStartWithAControlSpaceAfterTheirBlanksAreFound)
{
    const auto wide = [](const std::u16string& text) {
        Bytes bytes;
        for (char16_t c : text)
            Put16(bytes, c);
        return bytes;
    };
    const auto narrow = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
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
    for (const auto& c : cases)
        EXPECT_EQ(IsStyleNameWithLeadingControlSpace(c.platform, c.encoding, c.name, c.text.data(), c.text.size()),
                  c.found)
            << c.what;
}

} // namespace
} // namespace Platform::FontTables
