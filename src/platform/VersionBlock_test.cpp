/*
 * Tests the version block against one fixture built twice, by the compiler and at run time, from
 * two translations and three strings: one with a character above U+FFFF, one empty, one under a
 * second translation. Queries are checked path by path, including case of names and hex digits,
 * translation order and malformed translation segments. Malformed blocks are made by overwriting
 * single words of a good one. File reading uses ELF images written into a temporary folder, a
 * system program and failing paths.
 */
#include "platform/VersionBlock.h"

#include "platform/ElfTestImage.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace MoxPlatform
{
namespace
{

constexpr VersionFixedInfo kFixed{0x00030002, 0x00010000, 0x00040005, 0x00060007};
// Language sits in the low half: 0x04B00409 is queried as "040904b0".
constexpr uint32_t kTranslations[] = {0x04B00409, 0x04E40407};
constexpr VersionString kStrings[] = {
    {0x04B00409, L"ProductName", L"Küche \U0001F373"},
    {0x04B00409, L"Empty", L""},
    {0x04E40407, L"ProductName", L"Küchenanzeige"},
};
// Both values are compile-time constants, and kSize fixes kBlock's array length.
constexpr size_t kSize = VersionBlockSize(kTranslations, kStrings);
constexpr auto kBlock = BuildVersionBlock<kSize>(kFixed, kTranslations, kStrings);

// Turns the found value's words into wide characters; empty when the query fails.
std::wstring QueryText(const std::vector<uint8_t>& block, std::wstring_view path, bool& found)
{
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    found = QueryVersionValue(block.data(), block.size(), path, data, length);
    std::wstring text;
    for (uint32_t i = 0; found && i < length; ++i)
        text += static_cast<wchar_t>(ReadVersionWord(data + 4 * i));
    return text;
}

TEST(VersionBlock, CompileTimeAndRunTimeBuildsAgree)
{
    const auto made = MakeVersionBlock(kFixed, kTranslations, kStrings);
    // Both builders share WriteVersionBlock, so their bytes must be identical.
    EXPECT_EQ(made, std::vector<uint8_t>(kBlock.begin(), kBlock.end()));
    EXPECT_TRUE(IsValidVersionBlock(made.data(), made.size()));
}

TEST(VersionBlock, AnswersQueriesByPath)
{
    const auto block = MakeVersionBlock(kFixed, kTranslations, kStrings);
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    // The fixed information is 16 bytes; its word at byte 12 is the fourth fixed word.
    ASSERT_TRUE(QueryVersionValue(block.data(), block.size(), L"\\", data, length));
    ASSERT_EQ(length, 16u);
    EXPECT_EQ(ReadVersionWord(data), kFixed.fileVersionMS);
    EXPECT_EQ(ReadVersionWord(data + 12), kFixed.productVersionLS);
    ASSERT_TRUE(QueryVersionValue(block.data(), block.size(), L"\\VarFileInfo\\Translation", data, length));
    // Two translations give 8 bytes, the second entry at offset 4.
    ASSERT_EQ(length, 8u);
    EXPECT_EQ(ReadVersionWord(data + 4), 0x04E40407u);

    // Hex digits of either case parse, but names must match exactly, and the translation is
    // written language first.
    struct Case
    {
        const wchar_t* path;
        bool found;
        const wchar_t* text;
    } cases[] = {
        {L"\\StringFileInfo\\040904b0\\ProductName", true, L"Küche \U0001F373"},
        {L"\\StringFileInfo\\040904B0\\ProductName", true, L"Küche \U0001F373"},
        {L"\\StringFileInfo\\040704e4\\ProductName", true, L"Küchenanzeige"},
        {L"\\StringFileInfo\\040904b0\\Empty", true, L""},
        {L"\\StringFileInfo\\040904b0\\productname", false, L""}, // names are case-sensitive
        {L"\\StringFileInfo\\04b00409\\ProductName", false, L""}, // language first, then code page
        {L"\\StringFileInfo\\040904b0\\Missing", false, L""},
        {L"\\StringFileInfo\\040904b\\ProductName", false, L""},
        {L"\\StringFileInfo\\040904bg\\ProductName", false, L""},
        {L"\\StringFileInfo\\040904b0", false, L""},
        {L"\\Other", false, L""},
        {L"", false, L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "path " << testing::PrintToString(std::wstring(c.path)));
        bool found = false;
        const std::wstring text = QueryText(block, c.path, found);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(text, c.text);
    }
}

TEST(VersionBlock, ABlockWithoutTranslationsHasNoTranslationTable)
{
    // A block with no translations still has its fixed information, but the translation table
    // query fails.
    const auto block = MakeVersionBlock(kFixed, {}, {});
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_TRUE(QueryVersionValue(block.data(), block.size(), L"\\", data, length));
    EXPECT_FALSE(QueryVersionValue(block.data(), block.size(), L"\\VarFileInfo\\Translation", data, length));
}

TEST(VersionBlock, RefusesMalformedBlocks)
{
    const auto good = MakeVersionBlock(kFixed, kTranslations, kStrings);
    auto withWord = [&](size_t offset, uint32_t word) {
        auto b = good;
        for (int i = 0; i < 4; ++i)
            b[offset + i] = static_cast<uint8_t>(word >> (8 * i));
        return b;
    };
    // Byte offset of the first string's head: 32 + 4 * 2 = 40; its name starts 12 bytes later.
    const size_t firstString = kVersionBlockHeaderSize + 4 * std::size(kTranslations);
    auto oversized = MakeVersionBlock(kFixed, {}, {});
    oversized.resize(kVersionBlockMaxSize + 4, 0);
    // A name of kVersionBlockMaxSize / 4 characters fills the bound on its own, so with header and
    // string head the block exceeds it.
    const std::wstring longName(kVersionBlockMaxSize / 4, L'x');
    const VersionString longString[] = {{0, longName, L""}};
    // Each case breaks one rule. "ProductName" has 11 characters, so firstString + 12 + 4 * 11 is
    // the first character of its value; a string count of 4 makes the walk look for a fourth
    // string after the last word.
    struct Case
    {
        const char* what;
        std::vector<uint8_t> block;
    } cases[] = {
        {"empty", {}},
        {"header only in part", std::vector<uint8_t>(good.begin(), good.begin() + 28)},
        {"cut inside a string", std::vector<uint8_t>(good.begin(), good.end() - 4)},
        {"not a multiple of four",
         [&] {
             auto b = good;
             b.push_back(0);
             return b;
         }()},
        {"bytes left over",
         [&] {
             auto b = good;
             b.insert(b.end(), 4, 0);
             return b;
         }()},
        {"wrong magic", withWord(0, 0x12345678)},
        {"unknown format", withWord(4, 2)},
        {"translation count past the end", withWord(24, 0xFFFFFFFF)},
        {"string count past the end", withWord(28, 4)},
        {"name length past the end", withWord(firstString + 4, 0x40000000)},
        {"value length past the end", withWord(firstString + 8, 0xFFFFFFFF)},
        {"empty name", withWord(firstString + 4, 0)},
        {"NUL in a name", withWord(firstString + 12, 0)},
        {"surrogate in a value", withWord(firstString + 12 + 4 * 11, 0xD800)},
        {"code point above U+10FFFF", withWord(firstString + 12 + 4 * 11, 0x110000)},
        {"larger than the bound", oversized},
        {"string larger than the bound", MakeVersionBlock(kFixed, {}, longString)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(IsValidVersionBlock(c.block.data(), c.block.size()));
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        // A malformed block must fail even the query of the fixed information, which reads only
        // header words.
        EXPECT_FALSE(QueryVersionValue(c.block.data(), c.block.size(), L"\\", data, length));
    }
}

// m_dir is declared after m_folder, so it is initialized from the folder that already exists.
class VersionFile : public testing::Test
{
protected:
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        return m_folder.Write(name, bytes).string();
    }

    Testing::TestFolder m_folder;
    const std::string m_dir = m_folder.Path().string();
};

TEST_F(VersionFile, ReadsTheBlockFromTheNoteOfAFile)
{
    const auto block = MakeVersionBlock(kFixed, kTranslations, kStrings);
    const Testing::ElfImageWriter writer({});
    // An unrelated GNU note is listed first, so the search must pass over notes of other owners.
    const std::string path = Write("update", writer.Image({{"GNU", 3, {1, 2, 3, 4}}, {"MoxVersion", 1, block}}));
    std::vector<uint8_t> read;
    int error = -1;
    ASSERT_TRUE(ReadFileVersionBlock(path.c_str(), read, error));
    EXPECT_EQ(read, block);
    EXPECT_EQ(error, 0);
}

TEST_F(VersionFile, ReportsFilesWithoutAUsableNote)
{
    const Testing::ElfImageWriter writer({});
    auto bad = MakeVersionBlock(kFixed, kTranslations, kStrings);
    // Changing the first magic byte keeps the note present but its block invalid, which reads as
    // no note with error 0.
    bad[0] = 'X';
    struct Case
    {
        const char* what;
        std::string path;
        int error;
    } cases[] = {
        {"an ELF file without our note", Write("plain", writer.Image({{"GNU", 3, {1, 2, 3, 4}}})), 0},
        {"our note holding a malformed block", Write("bad", writer.Image({{"MoxVersion", 1, bad}})), 0},
        {"a text file", Write("text", std::vector<uint8_t>(100, 'a')), 0},
        {"an empty file", Write("empty", {}), 0},
        {"a program of the system", "/bin/sh", 0},
        {"a missing file", m_dir + "/missing", ENOENT},
        {"a folder", m_dir, EISDIR},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // read starts as {9}, so that a failed read can be shown to leave it untouched.
        std::vector<uint8_t> read{9};
        int error = -1;
        EXPECT_FALSE(ReadFileVersionBlock(c.path.c_str(), read, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(read, std::vector<uint8_t>{9});
    }
}

} // namespace
} // namespace MoxPlatform
