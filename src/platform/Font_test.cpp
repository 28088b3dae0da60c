/*
 * Tests font creation, matching, metrics and private font files through the public calls: a
 * LogFont goes to CreateFontIndirect, and the result is read back through its names, its
 * TEXTMETRICW, text extents on a device context, or shaping. Every test first calls PinTestFonts
 * so fontconfig sees only the test font set. Fixture faces come in through PrivateFixture, which
 * copies a file into a test folder and keeps it registered for the object's life. The expected
 * numbers follow from each fixture's tables, scaled as design units × ppem ÷ units per em. Other
 * tests cover faces whose file is deleted or replaced, drawing on another thread, the shaping
 * cache and enumeration.
 */
#include "platform/Font.h"

#include "platform/Bitmap.h"
#include "platform/FontSet.h"
#include "platform/FontShaping.h"
#include "platform/FontTestSupport.h"
#include "platform/GdiText.h"
#include "platform/PlatformErrors.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

namespace Platform
{
namespace
{

using FontTests::FixtureFontPath;
using FontTests::PinTestFonts;

// A negative height asks for a character height (ppem) and a positive one for a cell height, as
// the metrics test shows; width 0 keeps the face's own proportions.
FontHandle MakeFont(const std::wstring& face, std::int32_t height, std::int32_t weight = kFwNormal, bool italic = false,
                    std::int32_t width = 0)
{
    LogFont logFont;
    logFont.faceName = face;
    logFont.height = height;
    logFont.width = width;
    logFont.weight = weight;
    logFont.italic = italic ? 1 : 0;
    return CreateFontIndirect(logFont);
}

// Measures with a fresh device context that has the font selected; a failing GetTextExtentPoint32
// fails the test but still returns whatever cx holds.
std::int32_t Width(const FontHandle& font, std::wstring_view text)
{
    DeviceContext dc;
    dc.SelectFont(font);
    TextExtent extent;
    EXPECT_TRUE(GetTextExtentPoint32(dc, text, &extent));
    return extent.cx;
}

// A private copy of a fixture under a name of the test's own, registered for the test's life.
class PrivateFixture
{
public:
    // copy_file fails if the name already exists in the folder, so each fixture in one folder
    // needs its own name; the registration result is kept for the destructor.
    PrivateFixture(const MoxPlatform::Testing::TestFolder& folder, const std::string& fixture, const std::string& name)
        : m_path((folder.Path() / name).wstring())
    {
        std::filesystem::copy_file(FixtureFontPath(fixture), folder.Path() / name);
        m_added = AddPrivateFontFile(m_path);
    }
    // Removes the file once per counted registration, and only when adding it succeeded.
    ~PrivateFixture()
    {
        for (int i = 0; i < m_registrations && m_added > 0; ++i)
            RemovePrivateFontFile(m_path);
    }
    int Added() const { return m_added; }
    const std::wstring& Path() const { return m_path; }
    // A test that adds another registration and leaves it in place counts it here, so the
    // destructor removes that one too.
    void CountRegistration(int change) { m_registrations += change; }

private:
    std::wstring m_path;
    int m_added = 0;
    int m_registrations = 1;
};

// Matching runs from case-insensitive family names to full names to substitutes, and an unknown or
// empty name ends at the default sans face.
TEST(Font, FaceNamesMatchWithoutCaseThenFullNamesThenSubstitutes)
{
    PinTestFonts();
    struct Case
    {
        std::wstring asked;
        std::wstring family;
        std::wstring fullName;
    } cases[] = {
        {L"Liberation Sans", L"Liberation Sans", L"Liberation Sans"},
        {L"liberation SERIF", L"Liberation Serif", L"Liberation Serif"},
        {L"Roboto", L"Roboto", L"Roboto"},
        {L"Liberation Sans Bold", L"Liberation Sans", L"Liberation Sans Bold"}, // a full name
        {L"Roboto Mono", L"Liberation Mono", L"Liberation Mono"},               // our substitute
        {L"Arial", L"Liberation Sans", L"Liberation Sans"},
        {L"Courier New", L"Liberation Mono", L"Liberation Mono"},
        {L"Times New Roman", L"Liberation Serif", L"Liberation Serif"},
        {L"No Such Face Anywhere", L"Liberation Sans", L"Liberation Sans"}, // GDI's Arial
        {L"", L"Liberation Sans", L"Liberation Sans"},
    };
    // Whatever face is chosen, the LogFont keeps the name as asked.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.asked.begin(), c.asked.end()));
        const FontHandle font = MakeFont(c.asked, -20);
        ASSERT_TRUE(font);
        EXPECT_EQ(font->GetFamilyName(), c.family);
        EXPECT_EQ(font->GetFullName(), c.fullName);
        EXPECT_EQ(font->GetLogFont().faceName, c.asked);
    }
}

// The requested weight picks the nearest weight among the family's faces, 950 landing on 900;
// italic picks the italic faces and shows as tmItalic 255.
TEST(Font, WeightAndSlantChooseAmongTheFamilysFaces)
{
    PinTestFonts();
    struct Case
    {
        std::int32_t weight;
        bool italic;
        std::wstring fullName;
        std::int32_t tmWeight;
    } cases[] = {
        {kFwNormal, false, L"Roboto", 400},       {kFwDontCare, false, L"Roboto", 400},
        {kFwBold, false, L"Roboto Bold", 700},    {300, false, L"Roboto Light", 300},
        {kFwNormal, true, L"Roboto Italic", 400}, {kFwBold, true, L"Roboto Bold Italic", 700},
        {950, false, L"Roboto Black", 900},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.weight);
        const FontHandle font = MakeFont(L"Roboto", -20, c.weight, c.italic);
        ASSERT_TRUE(font);
        EXPECT_EQ(font->GetFullName(), c.fullName);
        EXPECT_EQ(font->GetTextMetrics().tmWeight, c.tmWeight);
        EXPECT_EQ(font->GetTextMetrics().tmItalic, c.italic ? 255 : 0);
    }
}

// The scale is 20 ppem ÷ 1000 units, so 800/200 give an ascent of 16 and a descent of 4, and each
// advance is divided by 50.
TEST(Font, FixtureMetricsFollowTheTables)
{
    PinTestFonts();
    MoxPlatform::Testing::TestFolder folder;
    PrivateFixture fixture(folder, "MoxFixture-Regular.ttf", "fixture.ttf");
    ASSERT_EQ(fixture.Added(), 1);

    // Units per em 1000; winAscent 800, winDescent 200; hhea 800/-200 with a line gap of 100;
    // xAvgCharWidth 500; advances A 600, W 900, f 300, i 250.
    const FontHandle font = MakeFont(L"Mox Fixture", -20);
    ASSERT_TRUE(font);
    const TEXTMETRICW& tm = font->GetTextMetrics();
    EXPECT_EQ(tm.tmAscent, 16);
    EXPECT_EQ(tm.tmDescent, 4);
    EXPECT_EQ(tm.tmHeight, 20);
    // The cell height equals the ppem here, so there is no internal leading; the line gap of 100
    // becomes the external leading of 2.
    EXPECT_EQ(tm.tmInternalLeading, 0);
    EXPECT_EQ(tm.tmExternalLeading, 2);
    EXPECT_EQ(tm.tmAveCharWidth, 10);
    EXPECT_EQ(tm.tmWeight, 400);
    EXPECT_EQ(tm.tmCharSet, kAnsiCharSet);
    // Neither the kern pair A-W nor the f-i ligature of the font is applied.
    EXPECT_EQ(Width(font, L"AW"), 12 + 18);
    EXPECT_EQ(Width(font, L"fi"), 6 + 5);
    EXPECT_EQ(Width(font, L""), 0);

    // A cell height: ppem = 25 × 1000 ÷ (800 + 200).
    EXPECT_EQ(MakeFont(L"Mox Fixture", 25)->GetTextMetrics().tmHeight, 25);
    // Stretched to an average width of 15: every advance × 15 ÷ 500.
    const FontHandle wide = MakeFont(L"Mox Fixture", -20, kFwNormal, false, 15);
    // Only the widths scale with a requested width; the height stays at 20 ppem.
    EXPECT_EQ(wide->GetTextMetrics().tmAveCharWidth, 15);
    EXPECT_EQ(wide->GetTextMetrics().tmHeight, 20);
    EXPECT_EQ(Width(wide, L"A"), 18);
    // Absurd sizes are kept to 1..2048 pixels.
    EXPECT_EQ(MakeFont(L"Mox Fixture", INT32_MIN)->GetTextMetrics().tmHeight, 2048);
    EXPECT_EQ(MakeFont(L"Mox Fixture", -1)->GetTextMetrics().tmHeight, 1);
    EXPECT_EQ(MakeFont(L"Mox Fixture", -20, kFwNormal, false, INT32_MAX)->GetTextMetrics().tmAveCharWidth, 1024);
}

// The device fixture carries VDMX and hdmx tables whose values differ from the scaled outline
// metrics, so seeing them proves the tables were read.
TEST(Font, VdmxHeightsAndHdmxWidthsWinWhereTheFaceHasThem)
{
    PinTestFonts();
    MoxPlatform::Testing::TestFolder folder;
    PrivateFixture fixture(folder, "MoxDevice-Regular.ttf", "device.ttf");
    ASSERT_EQ(fixture.Added(), 1);
    // The family name has 42 characters: any name that agrees on the first 31 finds it.
    const std::wstring longName = L"Mox Device Metrics With A Long Family Name";
    const std::wstring sameStart = L"Mox Device Metrics With A Long Something Else";
    const FontHandle font = MakeFont(longName, -20);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->GetFamilyName(), longName);
    EXPECT_EQ(MakeFont(sameStart, -20)->GetFamilyName(), longName);
    EXPECT_EQ(font->GetLogFont().faceName, longName.substr(0, 31));

    // VDMX at 20 ppem: yMax 16 + 2, yMin −(4 + 1).
    const TEXTMETRICW& tm = font->GetTextMetrics();
    // Ascent and descent come from the VDMX record for 20 ppem, so the cell is 23 and the internal
    // leading is 23 − 20 = 3.
    EXPECT_EQ(tm.tmAscent, 18);
    EXPECT_EQ(tm.tmDescent, 5);
    EXPECT_EQ(tm.tmInternalLeading, 3);
    // hdmx at 20: A is 13 pixels instead of 12; at 19 there is no record: 600 × 19 ÷ 1000 = 11.4.
    EXPECT_EQ(Width(font, L"A"), 13);
    // At 19 ppem there is no hdmx record, so the width is scaled from the outline advance and 11.4
    // comes out as 11.
    EXPECT_EQ(Width(MakeFont(longName, -19), L"A"), 11);
    // A cell height of 23 is the VDMX cell of 20 ppem (21 ppem would need 24).
    EXPECT_EQ(MakeFont(longName, 23)->GetTextMetrics().tmHeight, 23);
    EXPECT_EQ(MakeFont(longName, 23)->GetTextMetrics().tmInternalLeading, 3);
}

// With only the regular face registered, bold and italic are made from it; its name stays that of
// the regular face.
TEST(Font, MissingBoldAndItalicAreSimulated)
{
    PinTestFonts();
    MoxPlatform::Testing::TestFolder folder;
    PrivateFixture fixture(folder, "MoxFixture-Regular.ttf", "fixture.ttf");
    const FontHandle regular = MakeFont(L"Mox Fixture", -20);
    const FontHandle bold = MakeFont(L"Mox Fixture", -20, kFwBold);
    const FontHandle italic = MakeFont(L"Mox Fixture", -20, kFwNormal, true);
    EXPECT_EQ(bold->GetFullName(), L"Mox Fixture Regular");
    EXPECT_EQ(bold->GetTextMetrics().tmWeight, 700);
    // A simulated bold is one pixel wider per glyph.
    EXPECT_EQ(Width(bold, L"AIW"), Width(regular, L"AIW") + 3);
    EXPECT_EQ(bold->GetTextMetrics().tmAveCharWidth, 11);
    // A simulated slant changes the flag but no advance.
    EXPECT_EQ(italic->GetTextMetrics().tmItalic, 255);
    EXPECT_EQ(Width(italic, L"AIW"), Width(regular, L"AIW"));

    // With the real bold face registered, it is taken instead.
    PrivateFixture boldFace(folder, "MoxFixture-Bold.ttf", "fixture-bold.ttf");
    // Registered later in the same folder, the bold face wins over simulation for weight 700; its
    // A advance is 700 units, 14 pixels.
    const FontHandle realBold = MakeFont(L"Mox Fixture", -20, kFwBold);
    EXPECT_EQ(realBold->GetFullName(), L"Mox Fixture Bold");
    EXPECT_EQ(Width(realBold, L"A"), 14); // 700 units
}

// Private fonts are found by family, by the localized family name and by full name; registrations
// are counted, and the face stays until the last one is removed.
TEST(Font, PrivateFontsAreMatchedFirstByEveryNameAndGoWhenRemoved)
{
    PinTestFonts();
    MoxPlatform::Testing::TestFolder folder;
    {
        PrivateFixture fixture(folder, "MoxFixture-Regular.ttf", "fixture.ttf");
        ASSERT_EQ(fixture.Added(), 1);
        EXPECT_EQ(MakeFont(L"Mox Fixture", -20)->GetFullName(), L"Mox Fixture Regular");
        EXPECT_EQ(MakeFont(L"mox vorlage", -20)->GetFamilyName(), L"Mox Vorlage"); // its German name
        EXPECT_EQ(MakeFont(L"Mox Fixture Regular", -20)->GetFamilyName(), L"Mox Fixture");

        // Registered twice, it stays until the second removal.
        EXPECT_EQ(AddPrivateFontFile(fixture.Path()), 1);
        EXPECT_TRUE(RemovePrivateFontFile(fixture.Path()));
        EXPECT_EQ(MakeFont(L"Mox Fixture", -20)->GetFamilyName(), L"Mox Fixture");
    }
    // The fixture's destructor removed the last registration, so the name falls back to the
    // default face.
    EXPECT_EQ(MakeFont(L"Mox Fixture", -20)->GetFamilyName(), L"Liberation Sans");
    SetLastError(0);
    // The file still exists, but with no registration left, removing it fails with
    // ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(RemovePrivateFontFile((folder.Path() / "fixture.ttf").wstring()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Deleting a registered file leaves it registered, but new fonts with its name fall through to the
// default face; a font made before keeps drawing with its face.
TEST(Font, AFaceWhoseFileWentFallsThroughToTheNextChoice)
{
    PinTestFonts();
    MoxPlatform::Testing::TestFolder folder;
    PrivateFixture fixture(folder, "MoxFixture-Regular.ttf", "fixture.ttf");
    const FontHandle before = MakeFont(L"Mox Fixture", -20);
    // The fixture's destructor later removes a registration whose file no longer exists.
    std::filesystem::remove(std::filesystem::path(fixture.Path()));
    const FontHandle after = MakeFont(L"Mox Fixture", -20);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->GetFamilyName(), L"Liberation Sans");
    EXPECT_EQ(Width(before, L"A"), 12); // the font made before keeps its face
}

TEST(Font, FilesThatAreNoFontsAreRefused)
{
    PinTestFonts();
    MoxPlatform::Testing::TestFolder folder;
    // 4096 bytes of one repeated value, with no font directory at all.
    const auto garbage = folder.Write("garbage.ttf", std::vector<uint8_t>(4096, 0x5A));
    const auto empty = folder.Write("empty.ttf", {});
    const auto large = folder.Path() / "large.ttf";
    std::filesystem::copy_file(FixtureFontPath("MoxFixture-Regular.ttf"), large);
    // resize_file pads the fixture with zeros to one byte past kMaxFontFileBytes, so the size
    // limit alone refuses it, even though its font data is whole.
    std::filesystem::resize_file(large, kMaxFontFileBytes + 1);
    struct Case
    {
        std::wstring path;
        std::uint32_t error;
    } cases[] = {
        {(folder.Path() / "missing.ttf").wstring(), ERROR_FILE_NOT_FOUND},
        {folder.Path().wstring(), ERROR_FILE_NOT_FOUND}, // a folder
        {garbage.wstring(), ERROR_INVALID_PARAMETER},
        {empty.wstring(), ERROR_INVALID_PARAMETER},
        {large.wstring(), ERROR_INVALID_PARAMETER},
        {L"", ERROR_INVALID_NAME},
        {garbage.wstring() + std::wstring(1, L'\0'), ERROR_INVALID_NAME},
    };
    // Each failure returns 0 and sets the case's error code; SetLastError(0) first makes sure the
    // code comes from this call.
    for (const Case& c : cases)
    {
        SetLastError(0);
        EXPECT_EQ(AddPrivateFontFile(c.path), 0);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

// fontconfig shifts a style that starts with white space over itself with memcpy while it makes
// a full name; the font is refused before fontconfig reads it. The same font with a letter in
// place of the line feed is taken.
TEST(Font, AFontWhoseStyleStartsWithALineFeedIsRefused)
{
    // The corpus file is a whole font apart from its Macintosh style name, so the refusal can only
    // come from the style-name check.
    PinTestFonts();
    MoxPlatform::Testing::TestFolder folder;
    const std::filesystem::path refused = folder.Path() / "line-feed.ttf";
    std::filesystem::copy_file(MOX_SOURCE_DIR "/fuzz/corpus/PrivateFont_fuzzer/style-name-after-a-line-feed.ttf",
                               refused);
    SetLastError(0);
    EXPECT_EQ(AddPrivateFontFile(refused.wstring()), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    std::ifstream in(refused, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first byte of the Macintosh style name: the name table at 776, its strings from 114 on,
    // the style's at 11 of them.
    constexpr std::size_t kStyleStart = 776 + 114 + 11;
    // These checks fail at once if the corpus file changes and the offset no longer points at the
    // line feed, rather than testing another byte.
    ASSERT_GT(bytes.size(), kStyleStart);
    ASSERT_EQ(bytes[kStyleStart], '\n');
    // With the line feed replaced by a letter, the same file is accepted and gives one font.
    bytes[kStyleStart] = 'A';
    const std::filesystem::path taken = folder.Write("letter.ttf", bytes);
    EXPECT_EQ(AddPrivateFontFile(taken.wstring()), 1);
    EXPECT_TRUE(RemovePrivateFontFile(taken.wstring()));
}

// A drawer thread keeps drawing with a font made before the swaps and with freshly resolved fonts
// while the main thread swaps the file and changes its registrations; neither side may crash, and
// the old font must keep its first face.
TEST(Font, AReplacedFileGivesNewFontsWhileOldOnesStillDrawOnAnotherThread)
{
    PinTestFonts();
    MoxPlatform::Testing::TestFolder folder;
    PrivateFixture fixture(folder, "MoxFixture-Regular.ttf", "fixture.ttf");
    const FontHandle before = MakeFont(L"Mox Fixture", -20);
    ASSERT_EQ(Width(before, L"A"), 12);

    // stop ends the drawer's loop; rounds counts its passes, and the main thread waits on it so
    // that every swap overlaps some drawing.
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    // The bitmap and device context belong to this thread alone; only the font handles and the
    // registry are shared.
    std::thread drawer([&] {
        auto bitmap = Bitmap::Create(200, 40);
        DeviceContext dc;
        dc.SelectBitmap(bitmap);
        while (!stop.load())
        {
            // The old font, and whatever the name resolves to at this moment.
            for (const FontHandle& font : {before, MakeFont(L"Mox Fixture", -20 - rounds.load() % 7)})
            {
                dc.SelectFont(font);
                ExtTextOut(dc, 0, 0, 0, nullptr, L"AWfi AB");
            }
            ++rounds;
        }
    });
    // Replace the file as the font manager does (write beside, rename over) and register it again,
    // then take both registrations away and put it back, a number of times.
    const std::filesystem::path path(fixture.Path());
    // Twenty swaps alternate between the two versions of the fixture, ending with the first one.
    for (int i = 0; i < 20; ++i)
    {
        // The new file is written beside the old one and renamed over it, so the path always names
        // a complete file.
        const auto next = folder.Path() / ".next";
        std::filesystem::copy_file(FixtureFontPath(i % 2 == 0 ? "MoxFixtureV2-Regular.ttf" : "MoxFixture-Regular.ttf"),
                                   next, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(next, path);
        // Add and then remove leaves the count at the fixture's single registration.
        ASSERT_EQ(AddPrivateFontFile(fixture.Path()), 1);
        ASSERT_TRUE(RemovePrivateFontFile(fixture.Path()));
        // Waits up to about two seconds for the drawer to finish one more pass before the next
        // swap.
        const int seen = rounds.load();
        for (int wait = 0; wait < 2000 && rounds.load() == seen; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    drawer.join();
    EXPECT_GT(rounds.load(), 0);
    // The last file written was the first version again; the old font never changed.
    std::filesystem::copy_file(FixtureFontPath("MoxFixtureV2-Regular.ttf"), folder.Path() / ".next");
    std::filesystem::rename(folder.Path() / ".next", path);
    ASSERT_EQ(AddPrivateFontFile(fixture.Path()), 1);
    // This registration stays, so it is counted for the fixture's destructor to remove.
    fixture.CountRegistration(1);
    // The newest registration, of the file's current content, gives the second version's A advance
    // of 800 units, 16 pixels, while the old font still measures 12.
    EXPECT_EQ(Width(MakeFont(L"Mox Fixture", -20), L"A"), 16); // 800 units
    EXPECT_EQ(Width(before, L"A"), 12);
}

// Lines shaped before come back from the thread's cache: the same glyphs for the same font and
// text, never another font's, also when a font made from another file takes the place of one
// that is gone.
TEST(Font, ShapingALineAgainGivesWhatThatFontShapes)
{
    PinTestFonts();
    MoxPlatform::Testing::TestFolder folder;
    // Only the shaped width is compared; it tells apart both the sizes and the two versions of the
    // fixture.
    auto widthOf = [](const FontHandle& font, std::wstring_view text) {
        ShapedText shaped;
        ShapeText(*font, text, &shaped);
        return shaped.width;
    };
    {
        PrivateFixture fixture(folder, "MoxFixture-Regular.ttf", "fixture.ttf");
        const FontHandle small = MakeFont(L"Mox Fixture", -20), large = MakeFont(L"Mox Fixture", -40);
        // The second and third rounds can come from the cache and must equal the first: A 12 + B
        // 10 = 22 at 20 ppem, twice that at 40, and 12 + 10 + 12 = 34 for ABA.
        for (int round = 0; round < 3; ++round)
        {
            EXPECT_EQ(widthOf(small, L"AB"), 22);
            EXPECT_EQ(widthOf(large, L"AB"), 44);
            EXPECT_EQ(widthOf(small, L"ABA"), 34);
        }
    }
    // Clears the caches between the two fixtures, which register the family from different files.
    TrimFontCaches();
    {
        // The same family comes back from the second version's file; its A is 16, and asking twice
        // checks that a cached line never gives the old face's 12.
        PrivateFixture fixture(folder, "MoxFixtureV2-Regular.ttf", "fixture2.ttf");
        EXPECT_EQ(widthOf(MakeFont(L"Mox Fixture", -20), L"A"), 16);
        EXPECT_EQ(widthOf(MakeFont(L"Mox Fixture", -20), L"A"), 16);
    }
    TrimFontCaches();
}

// Holds only weak pointers to the face and size of a font, then checks that both are still there
// to share once every font made from them is gone.
TEST(Font, FacesAndTheirSizesOutliveTheFontsMadeFromThem)
{
    PinTestFonts();
    std::weak_ptr<FontFace> face;
    std::weak_ptr<FontSize> size;
    {
        const FontHandle first = MakeFont(L"Liberation Serif", -30);
        face = first->Face();
        size = first->Size();
        const FontHandle again = MakeFont(L"Liberation Serif", -30);
        // Fonts of the same face and ppem share one size object; 31 pixels gets another.
        EXPECT_EQ(again->Size(), first->Size());
        EXPECT_NE(MakeFont(L"Liberation Serif", -31)->Size(), first->Size());
    }
    // first and again are destroyed by now; equal pointers here mean the face and size were kept
    // and reused, not rebuilt.
    const FontHandle later = MakeFont(L"Liberation Serif", -30);
    EXPECT_EQ(later->Face(), face.lock());
    // A weak pointer that had expired would lock to null and fail this comparison.
    EXPECT_EQ(later->Size(), size.lock());
}

// An empty name lists each family once; the fixture's localized family appears as an entry of its
// own.
TEST(Font, EnumerationListsEveryFamilyNameAndEveryFontOfAFamily)
{
    PinTestFonts();
    MoxPlatform::Testing::TestFolder folder;
    PrivateFixture fixture(folder, "MoxFixture-Regular.ttf", "fixture.ttf");
    std::set<std::wstring> families;
    // insert fails on a duplicate, so a family listed twice fails the test; returning 1 asks for
    // more.
    EXPECT_NE(EnumFontFamilies(L"",
                               [&](const FontFamilyEntry& entry) {
                                   EXPECT_TRUE(families.insert(entry.faceName).second);
                                   return 1;
                               }),
              0);
    // The set includes the fixture's two names and the light faces' own family.
    for (const wchar_t* name :
         {L"Liberation Sans", L"Liberation Mono", L"Roboto", L"Roboto Light", L"Mox Fixture", L"Mox Vorlage"})
        EXPECT_EQ(families.count(name), 1u) << std::wstring(name).size();

    std::set<std::wstring> fullNames;
    // A family name matches regardless of case; each entry reports the family as stored and one
    // full name.
    EnumFontFamilies(L"ROBOTO", [&](const FontFamilyEntry& entry) {
        EXPECT_EQ(entry.faceName, L"Roboto");
        fullNames.insert(entry.fullName);
        return 1;
    });
    EXPECT_EQ(fullNames.count(L"Roboto Bold Italic"), 1u);
    EXPECT_EQ(fullNames.count(L"Roboto Thin"), 1u);

    int calls = 0;
    // Returning 0 from the callback stops the enumeration after the second call, and that 0 is the
    // result.
    EXPECT_EQ(EnumFontFamilies(L"Roboto", [&](const FontFamilyEntry&) { return ++calls == 2 ? 0 : 1; }), 0);
    EXPECT_EQ(calls, 2);
    // A family with no match never calls the callback and returns 0.
    EXPECT_EQ(EnumFontFamilies(L"No Such Family", [](const FontFamilyEntry&) { return 1; }), 0);
}

} // namespace
} // namespace Platform
