/*
 * Tests the font manager against a folder of its own: each test builds "Data/Fonts" under the
 * fixture's root and drives the manager through start, add, replace, remove, name checks and
 * metric lookups. Each outcome is checked three ways: the files left in the folder (listed by
 * Tree), the family a face name resolves to through the font engine (a face no registered file
 * provides falls back to "Liberation Sans"), and the lines the log recorder caught. The last test
 * runs the process-wide instance from two threads at once.
 */
#include "MoxWIXO/Display/Resources/WixoFontManager.h"

#include "MoxLogManager/LogTestSupport.h"
#include "MoxWIXO/Display/Resources/WixoTextUtils.h"
#include "platform/FontSet.h"
#include "platform/FontTestSupport.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace MoxWixo
{
namespace
{

namespace fs = std::filesystem;

// Used to compare the bytes kept in the folder with the body that was sent.
std::vector<std::uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this a variable definition rather than
    // a function declaration.
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> Fixture(const std::string& name)
{
    return ReadBytes(Platform::FontTests::FixtureFontPath(name));
}

// The family a name resolves to right now, and the width of "A" at 20 pixels in it.
std::wstring FamilyOf(const std::wstring& face)
{
    return CreateFontW(face, 0, -20, 0)->GetFamilyName();
}
std::int32_t WidthOfA(const std::wstring& face)
{
    return GetTextExtent(std::string("A"), CreateFontW(face, 0, -20, 0)).width;
}

// Every entry below a folder, as paths relative to it.
std::set<std::string> Tree(const fs::path& root)
{
    std::set<std::string> entries;
    // Recursive, so a leftover temporary file or a subfolder shows up as well; entries are
    // relative, such as "Data/Fonts".
    for (const auto& entry : fs::recursive_directory_iterator(root))
        entries.insert(fs::relative(entry.path(), root).string());
    return entries;
}

class CWixoFontManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { Platform::FontTests::PinTestFonts(); }
    // Ends with "/", as the manager expects of its folder.
    std::wstring FontFolder() const { return (m_root.Path() / "Data" / "Fonts").wstring() + L"/"; }
    // FontPath("") is the folder itself, used to create it and to list what it holds.
    fs::path FontPath(const std::string& name) const { return m_root.Path() / "Data" / "Fonts" / name; }

    // Every path a test touches lies under this root.
    MoxPlatform::Testing::TestFolder m_root;
    // Failures are checked through the lines this recorder catches.
    CLogRecorder m_log;
};

TEST_F(CWixoFontManagerTest, StartRegistersTheFolderAndDropsWhatIsNoFont)
{
    fs::create_directories(FontPath(""));
    // Four entries: a font, a hidden font, a file that holds no font, and a subfolder.
    fs::copy_file(Platform::FontTests::FixtureFontPath("MoxFixture-Regular.ttf"), FontPath("fixture.ttf"));
    fs::copy_file(Platform::FontTests::FixtureFontPath("MoxFixture-Bold.ttf"), FontPath(".hidden.ttf"));
    std::ofstream(FontPath("notes.ttf")) << "not a font";
    fs::create_directories(FontPath("folder"));
    {
        // Scoped so that the destructor's unregistration comes before the checks after the block.
        CWixoFontManager manager(FontFolder());
        // Only the plain font file is listed: the hidden file and the subfolder are left out, and
        // notes.ttf is gone.
        EXPECT_EQ(manager.GetFonts(), (std::set<std::string>{"/fixture.ttf"}));
        EXPECT_EQ(FamilyOf(L"Mox Fixture"), L"Mox Fixture");
        // The hidden file was not registered: bold is simulated on the regular face.
        EXPECT_EQ(CreateFontW(L"Mox Fixture", 1, -20, 0)->GetFullName(), L"Mox Fixture Regular");
        // A file in the folder that holds no usable font is deleted at start, not only skipped.
        EXPECT_FALSE(fs::exists(FontPath("notes.ttf")));
        EXPECT_TRUE(m_log.WaitFor(L"Failed to add font resource, file='" + FontPath("notes.ttf").wstring() + L"'"));
    }
    // Gone with the manager; the file stays for the next start.
    EXPECT_EQ(FamilyOf(L"Mox Fixture"), L"Liberation Sans");
    EXPECT_TRUE(fs::exists(FontPath("fixture.ttf")));
}

TEST_F(CWixoFontManagerTest, MissingFoldersAreMadeAndAnEmptyFolderListsNothing)
{
    // Neither "Data" nor "Fonts" exists yet; both are made.
    CWixoFontManager manager(FontFolder());
    EXPECT_TRUE(fs::is_directory(FontPath("")));
    EXPECT_TRUE(manager.GetFonts().empty());

    // A folder that cannot be made: the manager still stands, with no fonts.
    std::ofstream(m_root.Path() / "file") << "x";
    // "file" is a regular file, so nothing can be made below it; the constructor logs and returns.
    CWixoFontManager broken((m_root.Path() / "file" / "Fonts").wstring() + L"/");
    EXPECT_TRUE(m_log.WaitFor(L"Failed to create font directory '" + (m_root.Path() / "file" / "Fonts").wstring()));
    EXPECT_TRUE(broken.GetFonts().empty());
    const std::vector<std::uint8_t> bytes = Fixture("MoxFixture-Regular.ttf");
    // With no folder to write into, adding fails.
    EXPECT_FALSE(broken.AddFont("/fixture.ttf", bytes.data(), bytes.size()));
}

TEST_F(CWixoFontManagerTest, AddReplaceAndRemoveAFont)
{
    CWixoFontManager manager(FontFolder());
    const std::vector<std::uint8_t> first = Fixture("MoxFixture-Regular.ttf");
    const std::vector<std::uint8_t> second = Fixture("MoxFixtureV2-Regular.ttf");
    // A name with a space is one plain file name and is accepted.
    ASSERT_TRUE(manager.AddFont("/Fixture Font.ttf", first.data(), first.size()));
    EXPECT_EQ(manager.GetFonts(), (std::set<std::string>{"/Fixture Font.ttf"}));
    EXPECT_EQ(ReadBytes(FontPath("Fixture Font.ttf")), first);
    EXPECT_EQ(WidthOfA(L"Mox Fixture"), 12);
    // Created from the first file and held across the replacement below.
    const Platform::FontHandle inUse = CreateFontW(L"Mox Fixture", 0, -20, 0);

    // Overwritten and registered again; the font made before keeps drawing its own file.
    ASSERT_TRUE(manager.AddFont("/Fixture Font.ttf", second.data(), second.size()));
    EXPECT_EQ(ReadBytes(FontPath("Fixture Font.ttf")), second);
    // 16 rather than 12: the face now resolves to the second file's font.
    EXPECT_EQ(WidthOfA(L"Mox Fixture"), 16);
    EXPECT_EQ(GetTextExtent(std::string("A"), inUse).width, 12);

    // One removal takes both registrations and the file.
    manager.RemoveFont("/Fixture Font.ttf");
    EXPECT_EQ(FamilyOf(L"Mox Fixture"), L"Liberation Sans");
    EXPECT_TRUE(manager.GetFonts().empty());
    // An empty folder also shows that the write beside the final name left no temporary file.
    EXPECT_EQ(Tree(FontPath("")), std::set<std::string>{});

    // Removing a font that was never there logs both failures and changes nothing.
    manager.RemoveFont("/never.ttf");
    EXPECT_TRUE(m_log.WaitFor(L"Failed to remove font resource, file='" + FontPath("never.ttf").wstring() + L"'"));
    EXPECT_TRUE(m_log.WaitFor(L"::DeleteFile() failed, file='" + FontPath("never.ttf").wstring() + L"', error=0x2"));

    // A body that is no font is not kept.
    const std::vector<std::uint8_t> junk(1000, 0x41);
    EXPECT_FALSE(manager.AddFont("/junk.ttf", junk.data(), junk.size()));
    EXPECT_FALSE(fs::exists(FontPath("junk.ttf")));
}

TEST_F(CWixoFontManagerTest, NamesThatAreNotOneFileOfTheFolderAreRefused)
{
    CWixoFontManager manager(FontFolder());
    const std::vector<std::uint8_t> bytes = Fixture("MoxFixture-Regular.ttf");
    // A file beside the folder that a traversal would reach.
    std::ofstream(m_root.Path() / "Data" / "victim.ttf") << "keep";
    // Each must fail the name check and AddFont, and RemoveFont must touch nothing. They cover:
    // empty, no leading "/", dot components, more than one component with either separator,
    // control characters, invalid UTF-8, and a component of 256 bytes, one over the limit.
    const std::string refused[] = {
        "",
        "/",
        "fixture.ttf",
        "/.",
        "/..",
        "/../victim.ttf",
        "/a/b.ttf",
        "//etc/passwd",
        "/a\\..\\b.ttf",
        "/..\\victim.ttf",
        std::string("/a\0b.ttf", 8),
        "/tab\t.ttf",
        "/del\x7F.ttf",
        "/next\xC2\x85line.ttf",
        "/bad\xFF.ttf",
        "/over\xC0\xAF.ttf",
        "/" + std::string(256, 'a'),
        // Hidden files: the listing leaves them out, so they could be neither listed nor removed.
        "/..ttf",
        "/.f.ttf",
        "/.mox-font-abcdef",
    };
    for (const std::string& name : refused)
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(CWixoFontManager::IsAcceptableFontName(name));
        EXPECT_FALSE(manager.AddFont(name, bytes.data(), bytes.size()));
        manager.RemoveFont(name);
    }
    // The log shows refused bytes escaped, so a NUL or invalid byte never reaches it raw.
    EXPECT_TRUE(m_log.WaitFor(L"Refused font name '/a\\x00b.ttf'"));
    EXPECT_TRUE(m_log.WaitFor(L"Refused font name '/bad\\xFF.ttf'"));
    // Nothing was written or deleted anywhere.
    EXPECT_EQ(Tree(m_root.Path()), (std::set<std::string>{"Data", "Data/Fonts", "Data/victim.ttf"}));
    // The file beside the folder still holds its four bytes.
    EXPECT_EQ(ReadBytes(m_root.Path() / "Data" / "victim.ttf"), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));

    // Edge cases that pass: exactly 255 bytes, valid UTF-8 beyond ASCII, and dots that do not
    // begin the name.
    for (const std::string& name : {std::string("/") + std::string(255, 'a'), std::string("/Schrift \xC3\xA9.ttf"),
                                    std::string("/f..ttf"), std::string("/f.")})
    {
        EXPECT_TRUE(CWixoFontManager::IsAcceptableFontName(name)) << name;
        EXPECT_TRUE(manager.AddFont(name, bytes.data(), bytes.size())) << name;
        manager.RemoveFont(name);
    }
}

TEST_F(CWixoFontManagerTest, BodiesOverTheLimitAndFailedWritesLeaveNothingBehind)
{
    CWixoFontManager manager(FontFolder());
    const std::vector<std::uint8_t> first = Fixture("MoxFixture-Regular.ttf");
    ASSERT_TRUE(manager.AddFont("/fixture.ttf", first.data(), first.size()));

    // One byte over the limit and beginning with a real font, so only its size refuses it.
    std::vector<std::uint8_t> huge(Platform::kMaxFontFileBytes + 1, 0);
    std::copy(first.begin(), first.end(), huge.begin());
    EXPECT_FALSE(manager.AddFont("/huge.ttf", huge.data(), huge.size()));
    // A null body is refused as well; the check below shows the folder still holds just
    // fixture.ttf.
    EXPECT_FALSE(manager.AddFont("/fixture.ttf", nullptr, 10));

    // A write that fails half way (the file-size limit of the process): the temporary file goes,
    // the font already there stays as it was and registered.
    const std::vector<std::uint8_t> second = Fixture("MoxFixtureV2-Regular.ttf");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    // 512 bytes is less than the font, so the write stops part way.
    tight.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool written = manager.AddFont("/fixture.ttf", second.data(), second.size());
    // Restored right after the call, before any check, so later writes of the test and of the log
    // are not cut short.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_TRUE(m_log.WaitFor(L"Failed to write file '" + FontPath("fixture.ttf").wstring() + L"', error=0x"));
    EXPECT_EQ(Tree(FontPath("")), (std::set<std::string>{"fixture.ttf"}));
    // The old bytes and their registration survive because the rename over the final name never
    // happened.
    EXPECT_EQ(ReadBytes(FontPath("fixture.ttf")), first);
    EXPECT_EQ(WidthOfA(L"Mox Fixture"), 12);
    manager.RemoveFont("/fixture.ttf");
}

// A font cut short (tables running past its end, which the font engine would pass over and
// register the rest): a body of one is refused before anything is written, and a file of one that
// an earlier run kept is deleted at start, so that the font is fetched again, whole.
TEST_F(CWixoFontManagerTest, FontsCutShortAreNotKept)
{
    const std::vector<std::uint8_t> whole = Fixture("MoxFixture-Regular.ttf");
    // Integer division: a 10000-byte fixture keeps its first 9000 bytes, leaving the last tables
    // running past the end.
    const std::vector<std::uint8_t> cut(whole.begin(),
                                        whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 9 / 10));
    fs::create_directories(FontPath(""));
    // Written directly, as a file an earlier run left behind.
    std::ofstream(FontPath("kept-cut.ttf"), std::ios::binary)
        .write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size()));
    CWixoFontManager manager(FontFolder());
    EXPECT_TRUE(manager.GetFonts().empty());
    EXPECT_FALSE(fs::exists(FontPath("kept-cut.ttf")));
    EXPECT_TRUE(
        m_log.WaitFor(L"Failed to add font resource, file='" + FontPath("kept-cut.ttf").wstring() + L"', error=0xd"));
    EXPECT_EQ(FamilyOf(L"Mox Fixture"), L"Liberation Sans");

    // Refused before anything is written: the folder stays empty below.
    EXPECT_FALSE(manager.AddFont("/cut.ttf", cut.data(), cut.size()));
    EXPECT_EQ(Tree(FontPath("")), std::set<std::string>{});
    EXPECT_TRUE(m_log.WaitFor(L"Refused font '" + FontPath("cut.ttf").wstring() + L"' of " +
                              std::to_wstring(cut.size()) + L" bytes: its tables do not all lie within it"));
    EXPECT_EQ(FamilyOf(L"Mox Fixture"), L"Liberation Sans");

    // The earlier refusal under the same name leaves nothing in the way of the whole font.
    ASSERT_TRUE(manager.AddFont("/cut.ttf", whole.data(), whole.size()));
    EXPECT_EQ(FamilyOf(L"Mox Fixture"), L"Mox Fixture");
    manager.RemoveFont("/cut.ttf");
}

TEST_F(CWixoFontManagerTest, MetricsComeFromTheFirstEntryThatHasFaceStyleAndSize)
{
    CWixoFontManager manager(FontFolder());
    TEXTMETRICW a{}, b{};
    a.tmHeight = 21;
    b.tmHeight = 42;
    CWixoFontEntry second;
    // Only this entry names faces; the other has none, yet its metrics are found, so the lookup
    // goes by the metrics themselves.
    second.faceNames = {"Roboto"};
    second.metrics["Roboto"][0][12] = b;
    second.metrics["Roboto"][1][12] = b;
    CWixoFontEntry first;
    first.metrics["Roboto"][0][12] = a;
    // Set in reverse name order: lookup goes in name order, so "/a.ttf" answers style 0 at size 12
    // (21) and only "/b.ttf" has style 1 (42).
    manager.SetFontEntry("/b.ttf", second);
    manager.SetFontEntry("/a.ttf", first);

    TEXTMETRICW out{};
    ASSERT_TRUE(manager.GetMetrics("Roboto", 0, 12, &out));
    EXPECT_EQ(out.tmHeight, 21);
    ASSERT_TRUE(manager.GetMetrics("Roboto", 1, 12, &out));
    EXPECT_EQ(out.tmHeight, 42);
    EXPECT_FALSE(manager.GetMetrics("Roboto", 0, 13, &out)); // no nearest size
    EXPECT_FALSE(manager.GetMetrics("roboto", 0, 12, &out)); // case counts
    EXPECT_FALSE(manager.GetMetrics("Roboto", 2, 12, &out));

    // An entry is replaced whole; removing it leaves the other.
    manager.SetFontEntry("/a.ttf", CWixoFontEntry());
    ASSERT_TRUE(manager.GetMetrics("Roboto", 0, 12, &out));
    EXPECT_EQ(out.tmHeight, 42);
    manager.RemoveFontEntry("/b.ttf");
    EXPECT_FALSE(manager.GetMetrics("Roboto", 0, 12, &out));
}

TEST_F(CWixoFontManagerTest, TheWindowThreadReadsWhileTheIoThreadAddsAndRemoves)
{
    CWixoFontManager::CreateInstance(FontFolder());
    CWixoFontManager* manager = CWixoFontManager::GetInstance();
    ASSERT_NE(manager, nullptr);
    // A second creation with another folder is ignored: the first instance stays.
    CWixoFontManager::CreateInstance(L"/elsewhere/");
    EXPECT_EQ(CWixoFontManager::GetInstance(), manager);

    const std::vector<std::uint8_t> bytes[] = {Fixture("MoxFixture-Regular.ttf"), Fixture("MoxFixtureV2-Regular.ttf")};
    // Thirty rounds: each sets the entry (height 20 + i), writes one of the two fixtures in turn,
    // and every third round (i = 2, 5, ...) removes the file again.
    std::thread io([&] {
        for (int i = 0; i < 30; ++i)
        {
            CWixoFontEntry entry;
            entry.metrics["Mox Fixture"][0][15].tmHeight = 20 + i;
            manager->SetFontEntry("/fixture.ttf", entry);
            EXPECT_TRUE(manager->AddFont("/fixture.ttf", bytes[i % 2].data(), bytes[i % 2].size()));
            if (i % 3 == 2)
                manager->RemoveFont("/fixture.ttf");
        }
    });
    // Nothing read here is compared, since at any moment the face may resolve to either fixture or
    // to the fallback; the loop checks that reads and font creation run beside the writer.
    for (int i = 0; i < 300; ++i)
    {
        TEXTMETRICW tm{};
        // May find no entry before the first round; the result is ignored.
        manager->GetMetrics("Mox Fixture", 0, 15, &tm);
        const Platform::FontHandle font = CreateFontW(L"Mox Fixture", 0, -20, 0);
        // Font creation succeeds even while no file provides the face, since the name then falls
        // back to another family.
        ASSERT_TRUE(font);
        GetTextExtent(std::string("AWfi"), font);
    }
    io.join();
    CWixoFontManager::DestroyInstance();
    EXPECT_EQ(CWixoFontManager::GetInstance(), nullptr);
    // A second destruction finds no instance and does nothing.
    CWixoFontManager::DestroyInstance();
}

} // namespace
} // namespace MoxWixo
