/*
 * Tests text measuring and font-name listing against a fixture font. Each test copies it into a
 * fresh test folder, registers it as a private font, and removes it in teardown. Fixture20 makes a
 * font of that face whose characters are 20 pixels tall; a negative LOGFONT height means character
 * height.
 */
#include "window/TextUtils.h"

#include "platform/FontSet.h"
#include "platform/FontTestSupport.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{

Platform::FontHandle Fixture20()
{
    Platform::LogFont logFont;
    logFont.faceName = L"Mox Fixture";
    logFont.height = -20;
    return Platform::CreateFontIndirect(logFont);
}

class TextUtils : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Platform::FontTests::PinTestFonts();
        // The test registers and later removes its own copy in its own folder, so both calls name
        // the same path.
        std::filesystem::copy_file(Platform::FontTests::FixtureFontPath("MoxFixture-Regular.ttf"),
                                   m_folder.Path() / "f.ttf");
        // The file must add exactly one font; ASSERT ends SetUp, and with it the test, if it does
        // not.
        ASSERT_EQ(Platform::AddPrivateFontFile(Path()), 1);
    }
    void TearDown() override { Platform::RemovePrivateFontFile(Path()); }
    std::wstring Path() const { return (m_folder.Path() / "f.ttf").wstring(); }

    MoxPlatform::Testing::TestFolder m_folder;
};

TEST_F(TextUtils, CalcTextRectMeasuresInTheGivenFontAndPutsTheOldOneBack)
{
    // The fixture's A advances 12 pixels at 20 and B 10; '&' has no glyph (.notdef, 10); a line is 20.
    Platform::DeviceContext dc;
    const Platform::FontHandle before = dc.GetFont();
    // 12 (A) + 10 (B) + 10 (& as .notdef) + 12 (A) = 44 wide, one 20-pixel line.
    EXPECT_EQ(CalcTextRect(dc, L"AB&A", Fixture20()), CRectangle::FromSides(0, 0, 44, 20));
    EXPECT_EQ(dc.GetFont(), before);
    // Two lines: the wider is "BB" at 20, and the height is 2 x 20 = 40.
    EXPECT_EQ(CalcTextRect(dc, L"A\r\nBB", Fixture20()), CRectangle::FromSides(0, 0, 20, 40));
    EXPECT_EQ(CalcTextRect(dc, std::wstring(L"AB\0AAAA", 7), Fixture20()), CRectangle::FromSides(0, 0, 22, 20));
    // Empty text leaves the all-zero starting rectangle unchanged.
    EXPECT_EQ(CalcTextRect(dc, L"", Fixture20()), CRectangle());

    dc.SelectFont(Fixture20());
    // With no font passed, the font selected into the context measures: 3 x 10 = 30.
    EXPECT_EQ(CalcTextRect(dc, L"BBB"), CRectangle::FromSides(0, 0, 30, 20));
    EXPECT_EQ(CalcTextRect(dc, L"BBB", nullptr), CRectangle::FromSides(0, 0, 30, 20));
}

TEST_F(TextUtils, InstalledNamesHoldEveryFamilyNameAndFullNameAsTheyAre)
{
    std::set<std::string> names;
    GetInstalledFontNames(names);
    for (const char* name : {"Liberation Sans", "Liberation Sans Bold", "Liberation Mono", "Roboto", "Roboto Light",
                             "Roboto Thin Italic", "Mox Fixture", "Mox Vorlage", "Mox Fixture Regular"})
        EXPECT_EQ(names.count(name), 1u) << name;
    // A name the system would substitute is not itself an installed face.
    EXPECT_EQ(names.count("Roboto Mono"), 0u); // a substitute is not an installed face
    EXPECT_EQ(names.count("Arial"), 0u);

    std::set<std::wstring> wide;
    GetInstalledFontNames(nullptr, wide);
    // Converting to UTF-8 merges no two names, so both sets hold the same count.
    EXPECT_EQ(wide.size(), names.size());
    EXPECT_EQ(wide.count(L"Liberation Serif Bold Italic"), 1u);
}

TEST_F(TextUtils, FaceNamesAreThoseOfOneFamily)
{
    std::set<std::string> names;
    // A lowercase family name still finds the family.
    GetFaceFontNames(L"liberation mono", nullptr, names);
    EXPECT_EQ(names, (std::set<std::string>{"Liberation Mono", "Liberation Mono Bold", "Liberation Mono Bold Italic",
                                            "Liberation Mono Italic"}));
    std::set<std::wstring> wide;
    GetFaceFontNames(L"Mox Vorlage", nullptr, wide);
    // Looked up by this name, the family gives that name back as the face, beside the fixture
    // font's full name.
    EXPECT_EQ(wide, (std::set<std::wstring>{L"Mox Vorlage", L"Mox Fixture Regular"}));
    names.clear();
    GetFaceFontNames(L"No Such Family", nullptr, names);
    EXPECT_TRUE(names.empty());
}

} // namespace
