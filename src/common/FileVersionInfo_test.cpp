/*
 * Checks CFileVersionInfo against the compiled-in resource, against the same resource read back
 * from this test program's own file, and against version blocks written into ELF images in a
 * temporary folder. ExpectOwnResource holds the shared expectations for the project's own version
 * and texts, and the fixture's WriteUpdate builds an update block with two translations. Failing
 * inputs must leave the object empty, and Load must replace, or on failure clear, what an object
 * held.
 */
#include "common/FileVersionInfo.h"

#include "MoxVersion.h"
#include "platform/ElfTestImage.h"
#include "platform/TestFolder.h"
#include "platform/VersionBlock.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using MoxPlatform::MakeVersionBlock;
using MoxPlatform::VersionString;
using MoxPlatform::Testing::ElfImageWriter;

// Takes ownership of a new[] text so that it is deleted, and shows null as "(null)" so that a
// missing text compares as a value.
std::wstring Owned(wchar_t* text)
{
    std::unique_ptr<wchar_t[]> owner(text);
    return text == nullptr ? L"(null)" : std::wstring(text);
}

std::wstring StringValue(const CFileVersionInfo& info, const wchar_t* name, uint32_t translation = 0)
{
    // Preset so that a failed lookup shows as "(unchanged)": GetStringValue leaves out untouched
    // when it returns false.
    std::wstring out = L"(unchanged)";
    info.GetStringValue(out, name, translation);
    return out;
}

// The version everybody sees: from the project's one version number.
const std::wstring kOwnVersion = L"" MOX_VERSION_TEXT;

void ExpectOwnResource(const CFileVersionInfo& info)
{
    EXPECT_EQ(info.GetVersion(0), CVersion(MOX_VERSION_MAJOR, MOX_VERSION_MINOR, MOX_VERSION_PATCH, MOX_VERSION_TWEAK));
    // The own resource carries one version for both file and product.
    EXPECT_EQ(info.GetVersion(1), info.GetVersion(0));
    EXPECT_EQ(Owned(info.FormatFileVersion()), kOwnVersion);
    EXPECT_EQ(Owned(info.FormatProductVersion()), kOwnVersion);
    std::wstring text;
    EXPECT_TRUE(info.GetProductVersionText(text));
    EXPECT_EQ(text, kOwnVersion);
    EXPECT_EQ(StringValue(info, L"ProductName"), L"MOX Display Client");
    EXPECT_EQ(StringValue(info, L"InternalName"), L"MoxDisplayClient");
    EXPECT_EQ(StringValue(info, L"FileVersion"), kOwnVersion);
    EXPECT_EQ(StringValue(info, L"LegalCopyright"), L"" MOX_LEGAL_COPYRIGHT);
    // An explicit translation finds the same text as translation 0, and a translation the resource
    // lacks makes the lookup fail.
    EXPECT_EQ(StringValue(info, L"ProductName", 0x04B00409), L"MOX Display Client");
    EXPECT_EQ(StringValue(info, L"ProductName", 0x04E40407), L"(unchanged)");
    EXPECT_EQ(StringValue(info, L"Comments"), L"(unchanged)");
    EXPECT_EQ(Owned(info.GetStringValue(L"InternalName")), L"MoxDisplayClient");
    // A null name gives null, which shows as "(null)".
    EXPECT_EQ(Owned(info.GetStringValue(nullptr)), L"(null)");
}

TEST(FileVersionInfo, TheCompiledInResourceHoldsTheProjectVersionAndTexts)
{
    ExpectOwnResource(CFileVersionInfo());
    EXPECT_EQ(MOX_VERSION_MAJOR, 2023);
}

TEST(FileVersionInfo, ReadsTheSameResourceFromTheNoteOfTheRunningExecutable)
{
    // This test program links the compiled-in resource, so its file carries the note.
    ExpectOwnResource(CFileVersionInfo(L"/proc/self/exe"));
}

class FileVersionInfoFiles : public testing::Test
{
protected:
    std::wstring Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        return m_folder.Write(name, bytes).wstring();
    }

    // An update of version 3.2.1.0 whose product version is 3.2.0.0, in German and English.
    std::wstring WriteUpdate(const std::string& name, bool translations = true)
    {
        // German comes first in the table, so translation 0 resolves to it.
        const uint32_t table[] = {0x04E40407, 0x04B00409};
        const VersionString strings[] = {
            {0x04E40407, L"ProductName", L"Küchenanzeige"},
            {0x04B00409, L"ProductName", L"Kitchen display"},
            {0x04B00409, L"LegalCopyright", std::wstring_view(L"Notice\0hidden", 13)},
        };
        const auto block =
            MakeVersionBlock({0x00030002, 0x00010000, 0x00030002, 0x00000000},
                             translations ? std::span<const uint32_t>(table) : std::span<const uint32_t>(), strings);
        return Write(name, ElfImageWriter({}).Image({{"MoxVersion", 1, block}}));
    }

    MoxPlatform::Testing::TestFolder m_folder;
};

TEST_F(FileVersionInfoFiles, ReadsTheResourceOfAnotherExecutable)
{
    const CFileVersionInfo info(WriteUpdate("update").c_str());
    EXPECT_EQ(info.GetVersion(0), CVersion(3, 2, 1, 0));
    EXPECT_EQ(Owned(info.FormatVersion(0)), L"3.2.1.0");
    EXPECT_EQ(Owned(info.FormatVersion(7)), L"3.2.1.0"); // every value but 1 is the file version
    EXPECT_EQ(Owned(info.FormatVersion(1)), L"3.2.0.0");
    // Each triple is {which, part, expected}: part 9 falls through to the major, 3, and the
    // product's part 2 (build) is 0.
    const int parts[][3] = {{0, 0, 3}, {0, 1, 2}, {0, 2, 1}, {0, 3, 0}, {0, 9, 3}, {1, 2, 0}};
    for (const auto& p : parts)
        EXPECT_EQ(info.GetVersionPart(p[0], p[1]), p[2]) << p[0] << "/" << p[1];
    // Translation 0 is the first entry of the table.
    EXPECT_EQ(StringValue(info, L"ProductName"), L"Küchenanzeige");
    EXPECT_EQ(StringValue(info, L"ProductName", 0x04B00409), L"Kitchen display");
    EXPECT_EQ(StringValue(info, L"LegalCopyright", 0x04B00409), L"Notice");
}

TEST_F(FileVersionInfoFiles, WithoutATranslationTableOnlyExplicitTranslationsFindStrings)
{
    const CFileVersionInfo info(WriteUpdate("update", false).c_str());
    EXPECT_EQ(info.GetVersion(0), CVersion(3, 2, 1, 0));
    // Without a table, translation 0 has no entry to fall back on.
    EXPECT_EQ(StringValue(info, L"ProductName"), L"(unchanged)");
    EXPECT_EQ(StringValue(info, L"ProductName", 0x04E40407), L"Küchenanzeige");
}

TEST_F(FileVersionInfoFiles, FilesWithoutAUsableResourceGiveAnEmptyObject)
{
    // A download cut short inside the note (the note is the last thing in this file).
    const auto update = ElfImageWriter({true, false, true, false, 4})
                            .Image({{"MoxVersion", 1, MakeVersionBlock({1, 2, 3, 4}, {}, {})}});
    // Dropping the last 8 bytes cuts the note at the end of the file.
    const std::vector<uint8_t> cut(update.begin(), update.end() - 8);
    // The cases are a note of another name, a cut note, bytes that form no ELF image, an
    // executable expected to carry no such note, and a missing path.
    const std::wstring cases[] = {
        Write("plain", ElfImageWriter({}).Image({{"GNU", 3, {1, 2, 3, 4}}})),
        Write("cut", cut),
        Write("garbage", std::vector<uint8_t>(4096, 0xA5)),
        L"/bin/sh",
        L"/nonexistent/file",
    };
    for (const std::wstring& path : cases)
    {
        SCOPED_TRACE(testing::PrintToString(path));
        const CFileVersionInfo info(path.c_str());
        EXPECT_EQ(info.GetVersion(0), CVersion(0, 0, 0, 0));
        EXPECT_EQ(info.GetVersionPart(1, 0), 0);
        EXPECT_EQ(Owned(info.FormatVersion(0)), L"(null)");
        std::wstring text = L"(unchanged)";
        EXPECT_FALSE(info.GetFileVersionText(text));
        EXPECT_FALSE(info.GetProductVersionText(text));
        // Both failed calls left text as it was.
        EXPECT_EQ(text, L"(unchanged)");
        EXPECT_EQ(StringValue(info, L"ProductName", 0x04B00409), L"(unchanged)");
    }
    // A null path is refused before anything is read.
    EXPECT_EQ(CFileVersionInfo(nullptr).GetVersion(1), CVersion());
}

TEST_F(FileVersionInfoFiles, LoadReplacesWhatTheObjectHeld)
{
    // The object starts out holding the compiled-in resource, which Load must drop.
    CFileVersionInfo info;
    ASSERT_TRUE(info.Load(WriteUpdate("update").c_str()));
    EXPECT_EQ(info.GetVersion(0), CVersion(3, 2, 1, 0));
    EXPECT_EQ(StringValue(info, L"ProductName"), L"Küchenanzeige");
    // A failed Load still clears the object: the earlier German name is gone.
    EXPECT_FALSE(info.Load(L"/bin/sh"));
    EXPECT_EQ(info.GetVersion(0), CVersion());
    EXPECT_EQ(StringValue(info, L"ProductName", 0x04E40407), L"(unchanged)");
    // Loading again after a failure fills the object anew.
    EXPECT_TRUE(info.Load(L"/proc/self/exe"));
    ExpectOwnResource(info);
}

} // namespace
