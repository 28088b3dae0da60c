/*
 * Checks the settings record against real files in a per-test folder whose Data subfolder holds
 * MoxDisplayClient.xml. Documents are composed with SettingsDocument, written as bytes, loaded,
 * and compared through Fields, a snapshot of every public field. Saved files are read back with
 * ReadWithPython, whose output lists each element's path and text one per line. LogLinesOf
 * captures the lines logged during a call, so each case states exactly which messages it emits.
 * Several cases also record what a failed load had already read before it stopped.
 */
#include "MoxDisplayClient/XmlMoxDisplayClient.h"

#include "MoxDisplayClient/XmlFileTestSupport.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

namespace
{

using namespace MoxDisplayClientTesting;

// The settings document with the given LogLevel element and the given inside of Window.
std::wstring SettingsDocument(const std::wstring& logLevel, const std::wstring& window)
{
    // An empty logLevel leaves DetailData with no LogLevel element, and window is placed inside
    // Window as given, so a case can leave out any item.
    return L"<?xml version=\"1.0\" encoding=\"utf-16\" ?>\r\n<MoxDisplayClient.xml>\r\n"
           L"  <Header><FileVersion>1.0</FileVersion></Header>\r\n  <DetailData>\r\n    " +
           logLevel + L"\r\n    <Window>" + window + L"</Window>\r\n  </DetailData>\r\n</MoxDisplayClient.xml>\r\n";
}

// Loads as mask 9 (Critical|Network), Windowed mode, top-most off, size 800x600 and position
// -10,20. Each of these differs from the defaults, so a load that did nothing cannot pass.
const std::wstring kWindowedDocument = SettingsDocument(
    L"<LogLevel>Critical|Network</LogLevel>",
    L"<Mode>Windowed</Mode><TopMostWindow>false</TopMostWindow><Size>800x600</Size><Position>-10,20</Position>");

// The dump of a default record: Size and Position are written even though mode Full never reads
// them back, and mask 1 is written as Critical.
const char* const kDefaultsAsRead = "mark\n"
                                    "<?xml version=\"1.0\" encoding=\"utf-16\" ?>\n"
                                    "/MoxDisplayClient.xml=\n"
                                    "/MoxDisplayClient.xml/Header=\n"
                                    "/MoxDisplayClient.xml/Header/FileVersion=1.0\n"
                                    "/MoxDisplayClient.xml/DetailData=\n"
                                    "/MoxDisplayClient.xml/DetailData/LogLevel=Critical\n"
                                    "/MoxDisplayClient.xml/DetailData/Window=\n"
                                    "/MoxDisplayClient.xml/DetailData/Window/Mode=Full\n"
                                    "/MoxDisplayClient.xml/DetailData/Window/TopMostWindow=true\n"
                                    "/MoxDisplayClient.xml/DetailData/Window/Size=0x0\n"
                                    "/MoxDisplayClient.xml/DetailData/Window/Position=0,0\n";

// Comparing the seven fields as one value lets a failed expectation print them all through the
// operator below.
struct Fields
{
    std::int32_t logLevel, mode, width, height, x, y;
    bool topMost;
};

Fields FieldsOf(const CXmlMoxDisplayClient& s)
{
    return {s.LogLevelMask, s.Mode, s.Width, s.Height, s.X, s.Y, s.TopMostWindow};
}

bool operator==(const Fields& a, const Fields& b)
{
    return a.logLevel == b.logLevel && a.mode == b.mode && a.width == b.width && a.height == b.height && a.x == b.x &&
           a.y == b.y && a.topMost == b.topMost;
}

std::ostream& operator<<(std::ostream& out, const Fields& f)
{
    return out << "{level " << f.logLevel << ", mode " << f.mode << ", size " << f.width << "x" << f.height
               << ", position " << f.x << "," << f.y << ", topmost " << f.topMost << "}";
}

// The record's initial values: mask 1, mode 2 (Full), an empty rectangle at 0,0, and top-most on.
const Fields kDefaults{1, 2, 0, 0, 0, 0, true};

class SettingsFile : public testing::Test
{
protected:
    SettingsFile() { fs::create_directories(m_root.Path() / "Data"); }
    fs::path Path() const { return m_root.Path() / "Data" / "MoxDisplayClient.xml"; }
    // LoadFile and SaveFile take wide strings, so the UTF-8 path is converted.
    std::wstring WidePath() const { return Utf8ToWide(Path().string()); }

    MoxPlatform::Testing::TestFolder m_root;
};

TEST_F(SettingsFile, DefaultsAreWrittenAsTheFileFormatSays)
{
    const CXmlMoxDisplayClient settings;
    EXPECT_EQ(FieldsOf(settings), kDefaults);
    ASSERT_TRUE(settings.SaveFile(WidePath()));
    // A default record, once saved, matches the dump exactly, element order included.
    EXPECT_EQ(ReadWithPython(Path()), kDefaultsAsRead);
    // Two spaces a level and CR LF, as the other configuration files of the station.
    EXPECT_NE(ReadBytes(Path()).find(WideToUtf16Le(L"\r\n  <Header>\r\n    <FileVersion>1.0</FileVersion>")),
              std::string::npos);
}

TEST_F(SettingsFile, LoadsEveryEncodingTheFilesComeInAndRefusesTheRest)
{
    for (const FileShapeCase& c : kFileShapes)
    {
        SCOPED_TRACE(c.what);
        WriteShape(Path(), c.shape, kWindowedDocument);
        CXmlMoxDisplayClient settings;
        bool loaded = false;
        const auto lines = LogLinesOf([&] { loaded = settings.LoadFile(WidePath()); });
        EXPECT_EQ(loaded, c.loads);
        if (c.loads)
        {
            EXPECT_TRUE(lines.empty());
            // Mask 9 is Critical|Network from kWindowedDocument, and a successful load logs
            // nothing.
            EXPECT_EQ(FieldsOf(settings), (Fields{9, 1, 800, 600, -10, 20, false}));
        }
        else
        {
            // A shape refused at the file level gives only the generic line with the path, and the
            // record stays at its defaults because nothing was read.
            EXPECT_EQ(lines, std::vector<std::wstring>{L"Failed to load " + WidePath()});
            EXPECT_EQ(FieldsOf(settings), kDefaults);
        }
    }
}

TEST_F(SettingsFile, AFileThatCannotBeReadIsRewrittenWithTheDefaults)
{
    for (const FileShapeCase& c : kFileShapes)
    {
        if (c.loads)
            continue;
        SCOPED_TRACE(c.what);
        WriteShape(Path(), c.shape, kWindowedDocument);
        CXmlMoxDisplayClient settings;
        settings.Mode = kWindowModeWindowed; // whatever the record held is replaced
        bool loaded = true;
        const auto lines = LogLinesOf([&] { loaded = settings.LoadOrWriteDefaults(WidePath()); });
        EXPECT_FALSE(loaded);
        // There are two lines: LoadFile's own, then the wrapper's with ", using defaults". The
        // rewrite succeeds, so no save line follows.
        EXPECT_EQ(lines, (std::vector<std::wstring>{L"Failed to load " + WidePath(),
                                                    L"Failed to load " + WidePath() + L", using defaults"}));
        // Mode is Full again only because SetDefaults ran; the failed load alone would have left
        // the Windowed set above.
        EXPECT_EQ(FieldsOf(settings), kDefaults);
        EXPECT_EQ(ReadWithPython(Path()), kDefaultsAsRead);
    }
}

TEST_F(SettingsFile, ReadsEachItemAsTheFormatSays)
{
    struct Case
    {
        const char* what;
        std::wstring document;
        const wchar_t* failure; // null: loads
        Fields fields;          // after the load; for a failure, what was read before it
    };
    const std::wstring level = L"<LogLevel>Critical</LogLevel>";
    const std::wstring full = L"<Mode>Full</Mode>";
    const std::wstring windowed = L"<Mode>Windowed</Mode>";
    const std::wstring place = L"<Size>800x600</Size><Position>5,6</Position>";
    // The fields column holds what LoadFile had read when it stopped. In "no Window", mask 2 from
    // General is already stored while the rest is untouched. The mode 0 rows read Size and
    // Position as a window does. The blanks case reads " 2147483647x  -2147483648pt" as the two
    // 32-bit limits, ignoring the trailing "pt". In the names case only Trace counts, giving
    // 0x80000000.
    const Case cases[] = {
        {"no root element", L"<Other><DetailData/></Other>", L"Failed to load DetailData element", kDefaults},
        {"no DetailData", L"<MoxDisplayClient.xml><Header/></MoxDisplayClient.xml>",
         L"Failed to load DetailData element", kDefaults},
        {"no LogLevel", SettingsDocument(L"", full), L"Failed to load LogLevel element", kDefaults},
        {"no Window",
         L"<MoxDisplayClient.xml><DetailData><LogLevel>General</LogLevel><Windows/></DetailData></"
         L"MoxDisplayClient.xml>",
         L"Failed to load Window element",
         {2, 2, 0, 0, 0, 0, true}},
        {"no Mode",
         SettingsDocument(L"<LogLevel>General</LogLevel>", place),
         L"Failed to load Window Mode element",
         {2, 2, 0, 0, 0, 0, true}},
        {"full screen without Size or Position", SettingsDocument(level, full), nullptr, kDefaults},
        {"full screen with a malformed Size", SettingsDocument(level, full + L"<Size>big</Size><Position>?</Position>"),
         nullptr, kDefaults},
        {"windowed", SettingsDocument(level, windowed + place), nullptr, {1, 1, 800, 600, 5, 6, true}},
        {"a mode in lower case is mode 0",
         SettingsDocument(level, L"<Mode>windowed</Mode>" + place),
         nullptr,
         {1, 0, 800, 600, 5, 6, true}},
        {"an empty mode is mode 0", SettingsDocument(level, L"<Mode/>" + place), nullptr, {1, 0, 800, 600, 5, 6, true}},
        {"mode 0 needs a Size",
         SettingsDocument(level, L"<Mode>windowed</Mode>"),
         L"Failed to load Window Size element",
         {1, 0, 0, 0, 0, 0, true}},
        {"a capital X in Size",
         SettingsDocument(level, windowed + L"<Size>1024X768</Size><Position>0,0</Position>"),
         L"Failed to parse Window Size element",
         {1, 1, 0, 0, 0, 0, true}},
        {"three parts in Size",
         SettingsDocument(level, windowed + L"<Size>800x600x1</Size><Position>0,0</Position>"),
         L"Failed to parse Window Size element",
         {1, 1, 0, 0, 0, 0, true}},
        {"an empty Size",
         SettingsDocument(level, windowed + L"<Size></Size><Position>0,0</Position>"),
         L"Failed to parse Window Size element",
         {1, 1, 0, 0, 0, 0, true}},
        {"a Size part without a number",
         SettingsDocument(level, windowed + L"<Size>x600</Size><Position>0,0</Position>"),
         L"Failed to parse Window Size element",
         {1, 1, 0, 0, 0, 0, true}},
        {"a Size past 32 bits",
         SettingsDocument(level, windowed + L"<Size>2147483648x600</Size><Position>0,0</Position>"),
         L"Failed to parse Window Size element",
         {1, 1, 0, 0, 0, 0, true}},
        {"blanks before the numbers and text after them",
         SettingsDocument(level, windowed + L"<Size> 2147483647x  -2147483648pt</Size><Position> -10,20 </Position>"),
         nullptr,
         {1, 1, 2147483647, -2147483647 - 1, -10, 20, true}},
        {"no Position",
         SettingsDocument(level, windowed + L"<Size>800x600</Size>"),
         L"Failed to load Window Position element",
         {1, 1, 800, 600, 0, 0, true}},
        {"a Position with a semicolon",
         SettingsDocument(level, windowed + L"<Size>800x600</Size><Position>1;2</Position>"),
         L"Failed to parse Window Position element",
         {1, 1, 800, 600, 0, 0, true}},
        {"a Position past 32 bits",
         SettingsDocument(level, windowed + L"<Size>800x600</Size><Position>0,-2147483649</Position>"),
         L"Failed to parse Window Position element",
         {1, 1, 800, 600, 0, 0, true}},
        {"General|Verbose",
         SettingsDocument(L"<LogLevel>General|Verbose</LogLevel>", full),
         nullptr,
         {0x40000002, 2, 0, 0, 0, 0, true}},
        {"an empty LogLevel logs nothing", SettingsDocument(L"<LogLevel/>", full), nullptr, {0, 2, 0, 0, 0, 0, true}},
        {"All", SettingsDocument(L"<LogLevel>All</LogLevel>", full), nullptr, {-1, 2, 0, 0, 0, 0, true}},
        {"unknown and lower-case level names",
         SettingsDocument(L"<LogLevel>Bogus|network||Trace</LogLevel>", full),
         nullptr,
         {static_cast<std::int32_t>(0x80000000), 2, 0, 0, 0, 0, true}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteBytes(Path(), Utf16Bytes(c.document, true));
        CXmlMoxDisplayClient settings;
        bool loaded = false;
        const auto lines = LogLinesOf([&] { loaded = settings.LoadFile(WidePath()); });
        EXPECT_EQ(loaded, c.failure == nullptr);
        // A failed load logs exactly one line, naming the item; a successful load logs nothing.
        EXPECT_EQ(lines, c.failure == nullptr ? std::vector<std::wstring>{} : std::vector<std::wstring>{c.failure});
        EXPECT_EQ(FieldsOf(settings), c.fields);
    }
}

TEST_F(SettingsFile, TopMostWindowIsTrueWhenItsTextBeginsWithTrueInAnyCase)
{
    const struct
    {
        const wchar_t* text;
        bool topMost;
    } cases[] = {{L"true", true},   {L"TRUE", true}, {L"trueish", true}, {L"True ", true},
                 {L"false", false}, {L"yes", false}, {L"1", false},      {L"tru", false}};
    // "trueish" and "True " count as true, while "1", "yes" and "tru" count as false.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(WideToUtf8(c.text));
        WriteBytes(Path(), Utf16Bytes(SettingsDocument(L"<LogLevel/>", L"<Mode>Full</Mode><TopMostWindow>" +
                                                                           std::wstring(c.text) + L"</TopMostWindow>"),
                                      true));
        CXmlMoxDisplayClient settings;
        // The flag starts opposite to the expected value, so a case where the element is ignored
        // fails.
        settings.TopMostWindow = !c.topMost;
        ASSERT_TRUE(settings.LoadFile(WidePath()));
        EXPECT_EQ(settings.TopMostWindow, c.topMost);
    }
}

TEST_F(SettingsFile, AnEmptyOrMissingTopMostWindowKeepsTheFlag)
{
    for (const wchar_t* element : {L"", L"<TopMostWindow/>", L"<TopMostWindow></TopMostWindow>"})
    {
        SCOPED_TRACE(WideToUtf8(element));
        WriteBytes(Path(),
                   Utf16Bytes(SettingsDocument(L"<LogLevel/>", L"<Mode>Full</Mode>" + std::wstring(element)), true));
        CXmlMoxDisplayClient settings;
        // Each document is loaded over both starting values; either value surviving shows the
        // element was ignored rather than read as false.
        settings.TopMostWindow = false;
        ASSERT_TRUE(settings.LoadFile(WidePath()));
        EXPECT_FALSE(settings.TopMostWindow);
        settings.TopMostWindow = true;
        ASSERT_TRUE(settings.LoadFile(WidePath()));
        EXPECT_TRUE(settings.TopMostWindow);
    }
}

TEST_F(SettingsFile, AMalformedFileIsRewrittenWholeWithTheDefaults)
{
    // Everything before the bad Size was read; the rewrite puts full screen back too.
    WriteBytes(Path(), Utf16Bytes(SettingsDocument(L"<LogLevel>All</LogLevel>",
                                                   L"<Mode>Windowed</Mode><TopMostWindow>false</TopMostWindow>"
                                                   L"<Size>1024X768</Size><Position>0,0</Position>"),
                                  true));
    CXmlMoxDisplayClient settings;
    const auto lines = LogLinesOf([&] { EXPECT_FALSE(settings.LoadOrWriteDefaults(WidePath())); });
    // The first line comes from LoadFile and names the failing item; no save line follows because
    // the rewrite succeeds.
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"Failed to parse Window Size element",
                                                L"Failed to load " + WidePath() + L", using defaults"}));
    EXPECT_EQ(FieldsOf(settings), kDefaults);
    EXPECT_EQ(ReadWithPython(Path()), kDefaultsAsRead);

    // A file that loads is left as it is.
    WriteBytes(Path(), Utf16Bytes(kWindowedDocument, false));
    // A load that succeeds writes nothing, so the bytes written with Utf16Bytes(..., false) stay
    // exactly as they were.
    EXPECT_TRUE(settings.LoadOrWriteDefaults(WidePath()));
    EXPECT_EQ(ReadBytes(Path()), Utf16Bytes(kWindowedDocument, false));
}

TEST_F(SettingsFile, WritesTheLogLevelNamesThatItWrites)
{
    const struct
    {
        std::uint32_t mask;
        const char* text;
    } cases[] = {
        {0xFFFFFFFF, "All"},
        {0, "None"},
        {1, "Critical"},
        {0x8000001F, "Critical|General|Service|Network|Transaction|Trace"},
        {0x40000002, "General"}, // Verbose is not written
        {0x80, ""},              // nor Redundancy
        {0x40000080, ""},
        {0xFFFFFFFE, "General|Service|Network|Transaction|Trace"},
    };
    // 0xFFFFFFFE is not All, so it is named level by level: Critical is absent, and Redundancy and
    // Verbose are left out.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(WideToUtf8(SettingsLogLevelText(c.mask)), c.text);
        CXmlMoxDisplayClient settings;
        // The same mask goes through SaveFile, so the file holds exactly the text
        // SettingsLogLevelText gives, including an empty LogLevel for Redundancy or Verbose alone.
        settings.LogLevelMask = static_cast<std::int32_t>(c.mask);
        ASSERT_TRUE(settings.SaveFile(WidePath()));
        const std::string read = ReadWithPython(Path());
        EXPECT_NE(read.find("/DetailData/LogLevel=" + std::string(c.text) + "\n"), std::string::npos) << read;
    }
}

TEST_F(SettingsFile, SavedValuesReadBack)
{
    CXmlMoxDisplayClient saved;
    // 0x0B is written as Critical|General|Network, and X and Y are the 32-bit limits, so the round
    // trip covers the sign and the widest numbers.
    saved.LogLevelMask = 0x0B;
    saved.Mode = kWindowModeWindowed;
    saved.TopMostWindow = false;
    saved.Width = 2000;
    saved.Height = 1500;
    saved.X = -2147483647 - 1;
    saved.Y = 2147483647;
    ASSERT_TRUE(saved.SaveFile(WidePath()));
    const std::string read = ReadWithPython(Path());
    EXPECT_NE(read.find("/DetailData/LogLevel=Critical|General|Network\n"), std::string::npos) << read;
    EXPECT_NE(read.find("/Window/Mode=Windowed\n/MoxDisplayClient.xml/DetailData/Window/TopMostWindow=false\n"
                        "/MoxDisplayClient.xml/DetailData/Window/Size=2000x1500\n"
                        "/MoxDisplayClient.xml/DetailData/Window/Position=-2147483648,2147483647\n"),
              std::string::npos)
        << read;
    CXmlMoxDisplayClient loaded;
    ASSERT_TRUE(loaded.LoadFile(WidePath()));
    // Windowed mode makes the load read Size and Position back, so every field must match.
    EXPECT_EQ(FieldsOf(loaded), FieldsOf(saved));

    // Mode 0 is written as an empty Mode and read back as mode 0.
    saved.Mode = kWindowModeOther;
    ASSERT_TRUE(saved.SaveFile(WidePath()));
    EXPECT_NE(ReadWithPython(Path()).find("/Window/Mode=\n"), std::string::npos);
    ASSERT_TRUE(loaded.LoadFile(WidePath()));
    EXPECT_EQ(FieldsOf(loaded), FieldsOf(saved));
}

TEST_F(SettingsFile, FullScreenSavesItsRectangleWhichTheNextLoadIgnores)
{
    CXmlMoxDisplayClient saved;
    saved.Width = 1920;
    saved.Height = 1080;
    saved.X = 3;
    saved.Y = 4;
    ASSERT_TRUE(saved.SaveFile(WidePath()));
    EXPECT_NE(
        ReadWithPython(Path()).find("/Window/Size=1920x1080\n/MoxDisplayClient.xml/DetailData/Window/Position=3,4\n"),
        std::string::npos);
    CXmlMoxDisplayClient loaded;
    ASSERT_TRUE(loaded.LoadFile(WidePath()));
    // The load stops after TopMostWindow, so the fresh record keeps its zero rectangle. With the
    // other saved fields at their defaults, it equals kDefaults.
    EXPECT_EQ(FieldsOf(loaded), kDefaults);
}

TEST_F(SettingsFile, AFailedSaveLeavesTheOldFile)
{
    WriteBytes(Path(), Utf16Bytes(kWindowedDocument, true));
    CXmlMoxDisplayClient settings;
    bool saved = true;
    // A 64-byte file size limit makes the write fail partway, yet the old file must still hold its
    // bytes afterwards.
    WithFileSizeLimit(64, [&] { saved = settings.SaveFile(WidePath()); });
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadBytes(Path()), Utf16Bytes(kWindowedDocument, true));
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(Path().parent_path()), fs::directory_iterator()), 1);

    // A path that is a folder is not replaced either.
    const fs::path folder = Path().parent_path() / "folder.xml";
    fs::create_directories(folder / "inside");
    EXPECT_FALSE(settings.SaveFile(Utf8ToWide(folder.string())));
    EXPECT_TRUE(fs::exists(folder / "inside"));
}

// A settings file that cannot be saved is named with the reason, once for each reason: the start
// that cannot write the defaults and the shut-down that cannot keep the window's placement, for
// the same reason, add one line.
TEST_F(SettingsFile, AFailedSaveIsLoggedOnceForEachReason)
{
    const std::wstring notKept = L"), the window's placement is not kept";
    const struct
    {
        const char* what;
        fs::path target; // of the settings file's link
        std::wstring why;
    } cases[] = {
        {"a link loop", "MoxDisplayClient.xml", L"Too many levels of symbolic links"},
        {"a device", "/dev/null", L"not a regular file"},
        {"a link into a missing folder", "../missing/settings.xml", L"No such file or directory"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove(Path());
        // Each case replaces the file with a link: to its own name (a loop), to a device, or into
        // a folder that does not exist. Loading fails, and the default save then fails for the
        // quoted reason.
        fs::create_symlink(c.target, Path());
        CXmlMoxDisplayClient settings;
        const auto start = LogLinesOf([&] { EXPECT_FALSE(settings.LoadOrWriteDefaults(WidePath())); });
        EXPECT_EQ(start, (std::vector<std::wstring>{L"Failed to load " + WidePath(),
                                                    L"Failed to load " + WidePath() + L", using defaults",
                                                    L"Failed to save " + WidePath() + L" (" + c.why + notKept}));
        // Width changes so the shut-down save writes a different record, yet its failure has the
        // same reason and adds no line.
        settings.Width = 640;
        const auto shutDown = LogLinesOf([&] { EXPECT_FALSE(settings.SaveOrLogFailure(WidePath())); });
        // front() is streamed only when the expectation fails, which is when the list is not
        // empty.
        EXPECT_TRUE(shutDown.empty()) << WideToUtf8(shutDown.front());
        EXPECT_TRUE(fs::is_symlink(Path()));
    }

    // Another reason later in the same run is named too.
    CXmlMoxDisplayClient settings;
    // A fresh record has logged nothing yet, so the link loop left by the last case is reported
    // once here.
    const auto loop = LogLinesOf([&] { EXPECT_FALSE(settings.SaveOrLogFailure(WidePath())); });
    EXPECT_EQ(loop.size(), 1u);
    fs::remove(Path());
    fs::create_directories(Path() / "inside");
    const auto folder = LogLinesOf([&] { EXPECT_FALSE(settings.SaveOrLogFailure(WidePath())); });
    // A folder at the path is a new reason and gets its own line.
    EXPECT_EQ(folder, std::vector<std::wstring>{L"Failed to save " + WidePath() + L" (Is a directory" + notKept});
    fs::remove_all(Path());
    // Once the folder is gone, the save succeeds and logs nothing.
    const auto saved = LogLinesOf([&] { EXPECT_TRUE(settings.SaveOrLogFailure(WidePath())); });
    EXPECT_TRUE(saved.empty());
}

TEST(SettingsWindowRectangle, FullScreenTakesTheScreenAndNoSideIsBelowOne)
{
    const struct
    {
        const char* what;
        std::int32_t mode, width, height, x, y;
        std::int32_t screenWidth, screenHeight;
        CSettingsWindowRectangle expected;
    } cases[] = {
        {"full screen", kWindowModeFull, 800, 600, 0, 0, 1920, 1080, {0, 0, 1920, 1080}},
        {"windowed", kWindowModeWindowed, 2000, 1500, -10, 20, 1920, 1080, {-10, 20, 2000, 1500}},
        {"mode 0 is windowed", kWindowModeOther, 800, 600, 5, 6, 1920, 1080, {5, 6, 800, 600}},
        {"size 0", kWindowModeWindowed, 0, 0, 7, 8, 1920, 1080, {7, 8, 1, 1}},
        {"a negative side", kWindowModeWindowed, -5, 7, 0, 0, 1920, 1080, {0, 0, 1, 7}},
        {"a screen without size", kWindowModeFull, 0, 0, 0, 0, 0, 0, {0, 0, 1, 1}},
    };
    // Full mode takes the screen's size but keeps X and Y; any side below 1, whether from the
    // record or the screen, becomes 1.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CXmlMoxDisplayClient settings;
        settings.Mode = c.mode;
        settings.Width = c.width;
        settings.Height = c.height;
        settings.X = c.x;
        settings.Y = c.y;
        const CSettingsWindowRectangle r = settings.GetWindowRectangle(c.screenWidth, c.screenHeight);
        EXPECT_EQ(r.X, c.expected.X);
        EXPECT_EQ(r.Y, c.expected.Y);
        EXPECT_EQ(r.Width, c.expected.Width);
        EXPECT_EQ(r.Height, c.expected.Height);
    }
}

} // namespace
