// The whole display client as a station owner meets its files and its window: run as an ordinary
// user with read-only settings and identity files and root's network file, each used and kept
// byte for byte; only the client's own leftovers removed at start, never the owner's files; a
// settings file that cannot be saved named once; a saved window rectangle beyond what X can hold
// or too small for a window, fitted and saved as shown; the window's icon on the X server; and the
// log archived at the station's local midnight.
#include "DisplayClientFixture.h"

#include "common/TemporaryTestSupport.h"
#include "platform/TestUser.h"

#include <json/reader.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace DisplayClientTest
{
namespace
{

using MoxPlatform::Testing::AsNobodyCommand;
using MoxPlatform::Testing::CopyProgramForNobody;
using MoxPlatform::Testing::GiveToNobody;
using MoxPlatform::Testing::LeakSuppressionsForNobody;
using MoxPlatform::Testing::WhyNotAsNobody;

const std::string kApplicationId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const std::string kMachineId = "1a2b3c4d-5e6f-4a0b-9c8d-7e6f5a4b3c2d";

void WriteIdentityFile(const fs::path& path, const std::string& root, const std::string& element,
                       const std::string& guid)
{
    WriteUtf16File(path, "<?xml version=\"1.0\" encoding=\"utf-16\" ?>\r\n<!--Velmora-->\r\n<" + root + ">\r\n  <" +
                             element + ">" + guid + "</" + element + ">\r\n</" + root + ">\r\n");
}

Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::string error;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &error)) << error;
    return value;
}

// The text of an element of a UTF-16 file the client wrote.
std::string SavedElement(const fs::path& file, const std::string& element)
{
    const std::string bytes = ReadAll(file);
    if (bytes.size() < 2)
        return {};
    const std::string text = WideToUtf8(Utf16LeToWide(bytes.substr(2)));
    const std::size_t begin = text.find("<" + element + ">");
    const std::size_t end = text.find("</" + element + ">");
    if (begin == std::string::npos || end == std::string::npos)
        return {};
    return text.substr(begin + element.size() + 2, end - begin - element.size() - 2);
}

class DisplayClientStation : public DisplayClient
{
protected:
    // The window's place and size as the X server has it (no window manager runs: relative to the
    // root).
    XWindowAttributes Geometry()
    {
        XWindowAttributes attributes{};
        XGetWindowAttributes(m_reader, m_window, &attributes);
        return attributes;
    }

    void ExpectGeometry(int x, int y, int width, int height)
    {
        const XWindowAttributes geometry = Geometry();
        EXPECT_EQ(geometry.x, x);
        EXPECT_EQ(geometry.y, y);
        EXPECT_EQ(geometry.width, width);
        EXPECT_EQ(geometry.height, height);
    }
    // The client as an ordinary user (nobody), from a copy it may run: the whole test folder is
    // given to nobody, with a home of its own. The command line, setpriv first; start it with
    // StartAsNobody.
    std::vector<std::string> NobodysClient()
    {
        fs::create_directories(m_folder.Path() / "home");
        const std::string executable = CopyProgramForNobody(m_executable, m_folder.Path()).string();
        m_clientExecutables.push_back(executable);
        GiveToNobody(m_folder.Path());
        fs::permissions(m_folder.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
        m_environment.push_back("HOME=" + (m_folder.Path() / "home").string());
        if (const std::string suppressions = LeakSuppressionsForNobody(m_folder.Path()); !suppressions.empty())
            m_environment.push_back(suppressions);
        std::vector<std::string> command = AsNobodyCommand();
        command.insert(command.end(), {executable, m_root.string()});
        return command;
    }
    pid_t StartAsNobody(const std::vector<std::string>& command)
    {
        return StartClient(std::vector<std::string>(command.begin() + 1, command.end()), command.front());
    }
    // Ends the client as its service manager would, and expects a clean end.
    void StopCleanly(pid_t client)
    {
        ASSERT_EQ(::kill(client, SIGTERM), 0);
        EXPECT_EQ(WaitExit(client), std::optional<int>(0));
    }

    void ExpectOnlyTheClientsLeftoversRemoved(bool asNobody);

    // The values of the window's _NET_WM_ICON.
    std::vector<unsigned long> Icon()
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> values;
        if (XGetWindowProperty(m_reader, m_window, XInternAtom(m_reader, "_NET_WM_ICON", False), 0, 1 << 16, False,
                               XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
            data != nullptr && format == 32)
        {
            // Xlib hands 32-bit items back in longs, sign-extended.
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i)
                values.push_back(longs[i] & 0xFFFFFFFFul);
        }
        XFree(data);
        return values;
    }
};

TEST_F(DisplayClientStation, AsAnOrdinaryUserReadOnlyFilesAreUsedAndKeptByteForByte)
{
    if (const std::string why = WhyNotAsNobody(); !why.empty())
        GTEST_SKIP() << why;
    StartServer();
    WriteStationOfServer();
    WriteSettingsFile("Critical|General|Network",
                      "<Mode>Windowed</Mode><TopMostWindow>false</TopMostWindow><Size>800x600</Size>"
                      "<Position>10,20</Position>");
    const fs::path data = m_root / "Data";
    const fs::path commonData = m_folder.Path() / "programdata" / "Velmora" / "Tessaweave" / "Common" / "Data";
    WriteIdentityFile(data / "ApplicationID.xml", "ApplicationID.xml", "ApplicationID", kApplicationId);
    WriteIdentityFile(commonData / "MachineID.xml", "MachineID.xml", "MachineID", kMachineId);

    // The station's folders belong to the user the client runs as; its files are read-only, and
    // the network file is root's, readable by all, as an installer run by root leaves it.
    const std::vector<std::string> command = NobodysClient();
    const fs::path networkFile = data / "TessaweaveNetwork.xml";
    ASSERT_EQ(::chown(networkFile.c_str(), 0, 0), 0);
    fs::permissions(networkFile,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const std::vector<fs::path> files{data / "MoxDisplayClient.xml", data / "ApplicationID.xml",
                                      commonData / "MachineID.xml", networkFile};
    for (std::size_t i = 0; i + 1 < files.size(); ++i)
        fs::permissions(files[i], readOnly);
    std::vector<std::string> before;
    for (const fs::path& file : files)
        before.push_back(ReadAll(file));

    const pid_t client = StartAsNobody(command);

    // The network file loaded: the station posts itself with the identities of its files.
    ASSERT_GE(m_server->WaitEvent("request"), 0) << "no POST arrived";
    const Json::Value info = ParseJson(WixoTest::FromHex(m_server->Requests().at(0)["body"].asString()));
    EXPECT_EQ(info["StationID"].asInt(), 7);
    EXPECT_EQ(info["ClientID"].asString(), kApplicationId);
    EXPECT_EQ(info["MachineID"].asString(), kMachineId);
    // The settings file's window: 800 x 600 at 10, 20.
    ASSERT_TRUE(WaitForMainWindow());
    EXPECT_EQ(Title(), "Station 7 - MOX Display Client");
    const XWindowAttributes geometry = Geometry();
    EXPECT_EQ(geometry.x, 10);
    EXPECT_EQ(geometry.y, 20);
    EXPECT_EQ(geometry.width, 800);
    EXPECT_EQ(geometry.height, 600);

    ASSERT_EQ(::kill(client, SIGTERM), 0);
    EXPECT_EQ(WaitExit(client), std::optional<int>(0));
    EXPECT_EQ(LogMessages().back(), kShuttingDown);
    EXPECT_FALSE(Logged("Failed to load " + networkFile.string()));
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        SCOPED_TRACE(files[i].string());
        EXPECT_EQ(ReadAll(files[i]), before[i]);
    }
    EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all, readOnly);
    // Nothing was left beside them by a save that could not go through.
    for (const fs::path& folder : {data, commonData})
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find(".xml."), std::string::npos) << entry.path();
}

TEST_F(DisplayClientStation, TheWindowIsFittedToXShowsItsIconAndIsSavedAsShown)
{
    const struct
    {
        const char* what;
        std::string size, position;
        int x, y, width, height;
    } cases[] = {
        // Beyond X's 16-bit coordinates, and wholly off the screen once fitted: onto the screen.
        {"far beyond X's coordinates", "100000x70000", "-50000,-50000", 0, 0, 32767, 32767},
        {"left of the screen", "300x200", "-5000,100", 0, 100, 300, 200},
        {"larger than the screen", "2000x1500", "0,0", 0, 0, 2000, 1500},
        {"inside the screen", "800x600", "10,20", 10, 20, 800, 600},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteSettingsFile("Critical",
                          "<Mode>Windowed</Mode><Size>" + c.size + "</Size><Position>" + c.position + "</Position>");
        const pid_t client = StartClient();
        ASSERT_TRUE(WaitForMainWindow());
        const XWindowAttributes geometry = Geometry();
        EXPECT_EQ(geometry.x, c.x);
        EXPECT_EQ(geometry.y, c.y);
        EXPECT_EQ(geometry.width, c.width);
        EXPECT_EQ(geometry.height, c.height);

        // Our own 48 x 48 picture: transparent in the corner, opaque in the middle.
        const std::vector<unsigned long> icon = Icon();
        ASSERT_EQ(icon.size(), 2u + 48 * 48);
        EXPECT_EQ(icon[0], 48u);
        EXPECT_EQ(icon[1], 48u);
        EXPECT_EQ(icon[2] >> 24, 0u);
        EXPECT_EQ(icon[2 + 24 * 48 + 24] >> 24, 0xFFu);

        ASSERT_EQ(::kill(client, SIGTERM), 0);
        EXPECT_EQ(WaitExit(client), std::optional<int>(0));
        const fs::path settings = m_root / "Data" / "MoxDisplayClient.xml";
        EXPECT_EQ(SavedElement(settings, "Size"), std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(SavedElement(settings, "Position"), std::to_string(c.x) + "," + std::to_string(c.y));
    }
}

// A station whose owner manages the settings and identity files elsewhere and links them into
// the client's folders: every file is read through its link, written where the link ends, and the
// links stay links. The settings' file keeps its mode (and, when the test runs as root, its
// owner); an identity file that holds the null GUID is replaced at its end; a link whose end is
// missing gets its file there. A second start reads what the first wrote.
TEST_F(DisplayClientStation, LinkedSettingsAndIdentityFilesStayLinksAndTheirEndsAreWrittenAndRead)
{
    StartServer();
    WriteStationOfServer();
    const fs::path data = m_root / "Data";
    const fs::path commonData = m_folder.Path() / "programdata" / "Velmora" / "Tessaweave" / "Common" / "Data";
    const fs::path managed = m_folder.Path() / "managed";
    fs::create_directories(managed);
    fs::create_directories(commonData);
    // A window left of the screen: fitted to 0,100 and saved so.
    WriteSettingsFile("Critical|General|Network", "<Mode>Windowed</Mode><TopMostWindow>false</TopMostWindow>"
                                                  "<Size>300x200</Size><Position>-5000,100</Position>");
    fs::rename(data / "MoxDisplayClient.xml", managed / "settings.xml");
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(managed / "settings.xml", mode);
    const bool asRoot = WhyNotAsNobody().empty();
    if (asRoot)
    {
        ASSERT_EQ(::chown((managed / "settings.xml").c_str(), MoxPlatform::Testing::Nobody().uid,
                          MoxPlatform::Testing::Nobody().gid),
                  0);
    }
    WriteIdentityFile(managed / "ApplicationID.xml", "ApplicationID.xml", "ApplicationID",
                      "00000000-0000-0000-0000-000000000000");
    const std::vector<std::pair<fs::path, fs::path>> links{
        {data / "MoxDisplayClient.xml", managed / "settings.xml"},
        {data / "ApplicationID.xml", "../../managed/ApplicationID.xml"},
        {commonData / "MachineID.xml", managed / "MachineID.xml"}, // its end is missing
    };
    for (const auto& [link, target] : links)
        fs::create_symlink(target, link);

    const pid_t client = StartClient();
    ASSERT_GE(m_server->WaitEvent("request"), 0) << "no POST arrived";
    const Json::Value info = ParseJson(WixoTest::FromHex(m_server->Requests().at(0)["body"].asString()));
    ASSERT_TRUE(WaitForMainWindow());
    ExpectGeometry(0, 100, 300, 200);
    StopCleanly(client);

    for (const auto& [link, target] : links)
    {
        SCOPED_TRACE(link.string());
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), target);
    }
    EXPECT_NE(info["ClientID"].asString(), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(SavedElement(managed / "ApplicationID.xml", "ApplicationID"), info["ClientID"].asString());
    EXPECT_EQ(SavedElement(managed / "MachineID.xml", "MachineID"), info["MachineID"].asString());
    EXPECT_EQ(SavedElement(managed / "settings.xml", "Position"), "0,100");
    struct stat settings
    {};
    ASSERT_EQ(::stat((managed / "settings.xml").c_str(), &settings), 0);
    EXPECT_EQ(fs::perms(settings.st_mode) & fs::perms::all, mode);
    if (asRoot)
    {
        EXPECT_EQ(settings.st_uid, MoxPlatform::Testing::Nobody().uid);
    }
    for (const fs::path& folder : {data, commonData, managed})
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find(".xml."), std::string::npos) << entry.path();

    // The next start reads what the first one wrote, through the links.
    const std::size_t seen = m_server->Events().size();
    const pid_t again = StartClient();
    const int post = m_server->WaitFor(
        // The first start's own requests may still be logged after it ended: the next start's POST.
        [](const Json::Value& e) { return e["e"] == "request" && e["method"] == "POST"; }, seen);
    ASSERT_GE(post, 0) << "no second POST arrived";
    const Json::Value second = ParseJson(WixoTest::FromHex(m_server->At(post)["body"].asString()));
    EXPECT_EQ(second["ClientID"].asString(), info["ClientID"].asString());
    EXPECT_EQ(second["MachineID"].asString(), info["MachineID"].asString());
    StopCleanly(again);
    EXPECT_EQ(CountLogged(again, "Failed to load " + (data / "MoxDisplayClient.xml").string() + ", using defaults"), 0);
}

// What saves and self-updates killed before their rename left behind is removed at the next
// start, as root and as an ordinary user; what a running writer holds stays until that writer is
// gone. Nothing else is ever touched, whatever its name: the owner's copies that have the very
// form of a temporary's name, a read-only one, one of another owner, one another process writes.
void DisplayClientStation::ExpectOnlyTheClientsLeftoversRemoved(bool asNobody)
{
    const fs::path data = m_root / "Data";
    const fs::path commonData = m_folder.Path() / "programdata" / "Velmora" / "Tessaweave" / "Common" / "Data";
    const fs::path bin = m_folder.Path() / "bin";
    for (const fs::path& folder : {bin, data, commonData})
        fs::create_directories(folder);
    std::vector<std::string> command;
    if (asNobody)
    {
        command = NobodysClient();
        fs::rename(command[command.size() - 2], bin / "MoxDisplayClient");
        command[command.size() - 2] = (bin / "MoxDisplayClient").string();
    }
    else
    {
        // A copy of the client, so that its folder is the test's own.
        fs::copy_file(m_executable, bin / "MoxDisplayClient");
        command = {"", (bin / "MoxDisplayClient").string(), m_root.string()};
    }
    m_clientExecutables.push_back((bin / "MoxDisplayClient").string());
    const auto start = [&] { return asNobody ? StartAsNobody(command) : StartClient({m_root.string()}, command[1]); };

    // The station owner's files (root's), beside the files the client saves and its executable.
    const std::vector<fs::path> owners{
        data / "MoxDisplayClient.xml.save-backup", data / "ApplicationID.xml.save-240115",
        commonData / "MachineID.xml.save-r3Ad0n",  data / "MoxDisplayClient.xml.save-0THer0",
        data / "MoxDisplayClient.xml.save-wRiTe1", bin / "MoxDisplayClient.new-backup",
        data / "MoxDisplayClient.xml.bak",         data / "TessaweaveNetwork.xml.save-AbC123",
        bin / "MoxDisplayClient.xml.save-AbC123"};
    for (const fs::path& file : owners)
        std::ofstream(file) << "the owner's";
    fs::permissions(owners[2], fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (!asNobody && WhyNotAsNobody().empty())
    {
        ASSERT_EQ(::chown(owners[3].c_str(), MoxPlatform::Testing::Nobody().uid, MoxPlatform::Testing::Nobody().gid),
                  0);
    }
    const int writing = ::open(owners[4].c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writing, 0);

    // The client's own leftovers, made by its own user.
    using MoxCommonTesting::CTemporaryWriter;
    const auto killed = CTemporaryWriter::EEnd::KilledBeforeItsRename;
    std::vector<std::unique_ptr<CTemporaryWriter>> abandoned, held;
    for (const auto& [file, infix] :
         std::vector<std::pair<fs::path, std::string>>{{data / "MoxDisplayClient.xml", ".save-"},
                                                       {data / "ApplicationID.xml", ".save-"},
                                                       {commonData / "MachineID.xml", ".save-"},
                                                       {bin / "MoxDisplayClient", ".new-"}})
        abandoned.push_back(std::make_unique<CTemporaryWriter>(file, infix, killed, asNobody));
    for (const auto& [file, infix] : std::vector<std::pair<fs::path, std::string>>{
             {data / "MoxDisplayClient.xml", ".save-"}, {bin / "MoxDisplayClient", ".new-"}})
        held.push_back(
            std::make_unique<CTemporaryWriter>(file, infix, CTemporaryWriter::EEnd::HoldsUntilKilled, asNobody));
    for (const auto* writers : {&abandoned, &held})
        for (const auto& writer : *writers)
        {
            ASSERT_FALSE(writer->Path().empty());
            ASSERT_TRUE(writer->Recorded()) << writer->Path();
        }

    // The temporaries are looked at while the client is made, before its window.
    const pid_t client = start();
    ASSERT_TRUE(WaitForMainWindow());
    for (const auto& writer : abandoned)
        EXPECT_FALSE(fs::exists(writer->Path())) << writer->Path();
    for (const auto& writer : held)
        EXPECT_TRUE(fs::exists(writer->Path())) << writer->Path();
    StopCleanly(client);

    // Their writers killed, the held ones are left over too; with them the records go.
    for (const auto& writer : held)
        writer->Kill();
    const pid_t again = start();
    ASSERT_TRUE(WaitForMainWindow());
    for (const auto& writer : held)
        EXPECT_FALSE(fs::exists(writer->Path())) << writer->Path();
    StopCleanly(again);
    EXPECT_EQ(::write(writing, "more", 4), 4);
    ::close(writing);
    for (const fs::path& file : owners)
        EXPECT_EQ(ReadAll(file), file == owners[4] ? "the owner'smore" : "the owner's") << file;
    for (const fs::path& folder : {data, commonData, bin})
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_NE(entry.path().filename().string().front(), '.') << "a record left: " << entry.path();
}

TEST_F(DisplayClientStation, OnlyTheClientsOwnLeftoversAreRemovedAtStartUnlessAWriterHoldsThem)
{
    ExpectOnlyTheClientsLeftoversRemoved(false);
}

TEST_F(DisplayClientStation, AsAnOrdinaryUserOnlyItsOwnLeftoversAreRemovedAtStart)
{
    if (const std::string why = WhyNotAsNobody(); !why.empty())
        GTEST_SKIP() << why;
    ExpectOnlyTheClientsLeftoversRemoved(true);
}

// An empty file at the name of a settings file's record of temporaries (a record made by name on
// a file system without unnamed files, cut short before its header) kept every save's temporary
// from being noted, silently. The start sets it aside and says so in the log, once; the saves of
// the run note their temporaries in a new record, which goes with the last of them.
TEST_F(DisplayClientStation, AnEmptyRecordOfTemporariesIsSetAsideAndLoggedOnce)
{
    const fs::path data = m_root / "Data";
    fs::create_directories(data);
    const fs::path record = data / ".MoxDisplayClient.xml.save-record";
    std::ofstream(record) << "";
    const pid_t client = StartClient();
    ASSERT_TRUE(WaitForMainWindow());
    StopCleanly(client);
    EXPECT_EQ(CountLogged(client, "Temporaries' record '" + record.string() + "' is empty; set aside as '" +
                                      record.string() + ".aside', a new one is made"),
              1);
    EXPECT_FALSE(fs::exists(record));
    EXPECT_TRUE(fs::is_regular_file(data / ".MoxDisplayClient.xml.save-record.aside"));
}

// A settings file the client cannot save is named once, with the reason, since the window's
// placement is lost with it: a link loop and a device (the start cannot write the defaults, and
// the shut-down fails the same way), and, as an ordinary user, a link into a folder it may not
// write (the settings load, and only the shut-down's save fails).
TEST_F(DisplayClientStation, ASettingsFileThatCannotBeSavedIsLoggedOnceWithTheReason)
{
    const fs::path settings = m_root / "Data" / "MoxDisplayClient.xml";
    const std::string notKept = "), the window's placement is not kept";
    const struct
    {
        const char* what;
        fs::path target;
        std::string why;
    } cases[] = {
        {"a link loop", "MoxDisplayClient.xml", "Too many levels of symbolic links"},
        {"a device", "/dev/null", "not a regular file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::create_directories(settings.parent_path());
        fs::remove(settings);
        fs::create_symlink(c.target, settings);
        const pid_t client = StartClient();
        ASSERT_TRUE(WaitForMainWindow());
        StopCleanly(client);
        EXPECT_EQ(CountLogged(client, "Failed to save " + settings.string() + " (" + c.why + notKept), 1);
        EXPECT_TRUE(fs::is_symlink(settings));
    }

    if (!WhyNotAsNobody().empty())
        return; // the last case needs another user
    const fs::path managed = m_folder.Path() / "managed";
    fs::create_directories(managed);
    fs::remove(settings);
    WriteSettingsFile("Critical", "<Mode>Windowed</Mode><Size>800x600</Size><Position>10,20</Position>");
    fs::rename(settings, managed / "MoxDisplayClient.xml");
    fs::create_symlink(managed / "MoxDisplayClient.xml", settings);
    const std::vector<std::string> command = NobodysClient();
    // The managed folder and its file stay root's; nobody may read them.
    for (const fs::path& path : {managed, managed / "MoxDisplayClient.xml"})
        ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    const std::string before = ReadAll(managed / "MoxDisplayClient.xml");
    const pid_t client = StartAsNobody(command);
    ASSERT_TRUE(WaitForMainWindow());
    ExpectGeometry(10, 20, 800, 600);
    StopCleanly(client);
    EXPECT_EQ(CountLogged(client, "Failed to save " + settings.string() + " (Permission denied" + notKept), 1);
    EXPECT_EQ(ReadAll(managed / "MoxDisplayClient.xml"), before);
}

// Run as an ordinary user without PROGRAMDATA, the common folder is under /var/lib, where that user
// may create nothing: the machine identity cannot be kept, and the one line says which file. With
// PROGRAMDATA naming a folder the user owns (as the README says), the identity is kept.
TEST_F(DisplayClientStation, AsAnOrdinaryUserAMachineIdentityThatCannotBeKeptIsLoggedWithItsFile)
{
    if (const std::string why = WhyNotAsNobody(); !why.empty())
        GTEST_SKIP() << why;
    const fs::path product = "/var/lib/Velmora";
    if (fs::exists(product))
        GTEST_SKIP() << product << " exists on this machine: what an ordinary user may do there is not the test's";
    StartServer();
    WriteStationOfServer();
    WriteSettingsFile("Critical|General|Network", "<Mode>Full</Mode>");
    // A folder of the user's own for the second run.
    fs::create_directories(m_folder.Path() / "station-data");
    const std::vector<std::string> command = NobodysClient();

    const std::string machineFile = (product / "Tessaweave" / "Common" / "Data" / "MachineID.xml").string();
    const std::string notKept = "Failed to save " + machineFile + ", using a new identity for this run only";
    m_unsetEnvironment.push_back("PROGRAMDATA");
    const pid_t client = StartAsNobody(command);
    ASSERT_GE(m_server->WaitEvent("request"), 0) << "no POST arrived";
    const Json::Value info = ParseJson(WixoTest::FromHex(m_server->Requests().at(0)["body"].asString()));
    StopCleanly(client);
    EXPECT_EQ(CountLogged(client, notKept), 1);
    EXPECT_NE(info["MachineID"].asString(), "00000000-0000-0000-0000-000000000000");
    EXPECT_FALSE(fs::exists(product));
    // The station's own identity was kept: only the machine's file is named.
    for (const CLogLine& line : Log())
    {
        if (line.message.rfind("Failed to save ", 0) == 0)
        {
            EXPECT_EQ(line.message, notKept);
        }
    }

    m_unsetEnvironment.clear();
    const fs::path programData = m_folder.Path() / "station-data";
    m_environment.push_back("PROGRAMDATA=" + programData.string());
    const std::size_t seen = m_server->Events().size();
    const pid_t kept = StartAsNobody(command);
    const int post = m_server->WaitFor(
        // The first start's own requests may still be logged after it ended: the next start's POST.
        [](const Json::Value& e) { return e["e"] == "request" && e["method"] == "POST"; }, seen);
    ASSERT_GE(post, 0) << "no second POST arrived";
    const Json::Value second = ParseJson(WixoTest::FromHex(m_server->At(post)["body"].asString()));
    StopCleanly(kept);
    EXPECT_EQ(SavedElement(programData / "Velmora" / "Tessaweave" / "Common" / "Data" / "MachineID.xml", "MachineID"),
              second["MachineID"].asString());
    for (const CLogLine& line : Log())
        EXPECT_FALSE(line.process == std::to_string(kept) && line.message.rfind("Failed to save ", 0) == 0)
            << line.message;
}

// A windowed size of 0 x 0 (the settings' default with Mode "Windowed", or a mode the file
// misspells) would make a 1 x 1 window nobody sees: the window covers the screen, one line says
// so, and that is what is saved. At the saved position it would hang off the screen by as much.
TEST_F(DisplayClientStation, AWindowedSizeBelowTheMinimumCoversTheScreenLoggedOnce)
{
    for (const char* mode : {"Windowed", "windowed"})
    {
        SCOPED_TRACE(mode);
        WriteSettingsFile("Critical",
                          std::string("<Mode>") + mode + "</Mode><Size>0x0</Size><Position>40,40</Position>");
        const pid_t client = StartClient();
        ASSERT_TRUE(WaitForMainWindow());
        ExpectGeometry(0, 0, 1024, 768);
        StopCleanly(client);
        EXPECT_EQ(CountLogged(client, "Window size 0x0 is below 200x150, using the screen's size 1024x768"), 1);
        EXPECT_EQ(SavedElement(m_root / "Data" / "MoxDisplayClient.xml", "Size"), "1024x768");
        EXPECT_EQ(SavedElement(m_root / "Data" / "MoxDisplayClient.xml", "Position"), "0,0");
    }
}

// An archive of the log: its name with the date and time of the move, MoxDisplayClient_YYYYMMDD_hhmmss.log.
bool IsArchiveName(const std::string& name)
{
    const std::string pattern = "MoxDisplayClient_########_######.log";
    if (name.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (pattern[i] == '#' ? !std::isdigit(static_cast<unsigned char>(name[i])) : name[i] != pattern[i])
            return false;
    return true;
}

// A POSIX TZ value whose local midnight comes between 30 and 90 seconds from now (time enough for
// the client to start and arm its timer first): offsets are whole minutes, so midnight falls on a
// minute of the UTC clock.
std::string ZoneWithMidnightSoon(std::time_t& midnight)
{
    const std::time_t now = std::time(nullptr);
    midnight = ((now + 30) / 60 + 1) * 60;
    long east = (86400 - midnight % 86400) % 86400; // seconds east of Greenwich
    if (east > 43200)
        east -= 86400;
    // POSIX counts west of Greenwich as positive.
    const long west = -east;
    const long magnitude = west < 0 ? -west : west;
    char text[32];
    std::snprintf(text, sizeof text, "STN%c%ld:%02ld", west < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
    return text;
}

TEST_F(DisplayClientStation, AtLocalMidnightTheLogIsArchivedAndLoggingGoesOn)
{
    StartServer();
    WriteStationOfServer();
    WriteSettingsFile("Critical|General|Network", "<Mode>Full</Mode>");
    // The client arms its end-of-day timer at its start, before it connects: one that says it is
    // connected before the zone's midnight armed the timer for that midnight. One that took longer
    // to get there (a machine busy with builds and other tests) armed it for the next one, a day
    // later, and cannot show this one: it is ended and started again in a zone whose midnight is
    // as far away again, a few times at most.
    std::time_t midnight = 0;
    pid_t client = -1;
    for (int start = 1;; ++start)
    {
        m_environment.push_back("TZ=" + ZoneWithMidnightSoon(midnight));
        client = StartClient();
        // Once for each start: the log goes on across them.
        ASSERT_TRUE(Eventually([&] {
            const std::vector<std::string> messages = LogMessages();
            return std::count(messages.begin(), messages.end(), "Client Connected") >= start;
        })) << "start "
            << start << " did not connect within 30 s";
        if (std::chrono::system_clock::now() < std::chrono::system_clock::from_time_t(midnight))
            break;
        std::printf("start %d: the client connected after the zone's midnight; started again\n", start);
        ASSERT_LT(start, 4)
            << "in 4 starts the client never connected before the zone's midnight, 30 to 90 s after its start";
        ASSERT_EQ(::kill(client, SIGTERM), 0);
        ASSERT_EQ(WaitExit(client), std::optional<int>(0));
        m_environment.pop_back();
    }

    fs::path archive;
    ASSERT_TRUE(Eventually(
        [&] {
            for (const auto& entry : fs::directory_iterator(m_root / "Log"))
                if (IsArchiveName(entry.path().filename().string()))
                    archive = entry.path();
            return !archive.empty();
        },
        std::chrono::seconds(midnight - std::time(nullptr) + 60)))
        << "no archive within a minute of the station's midnight";
    // The precise clock: std::time reads a coarse one that lags a few milliseconds behind.
    EXPECT_GE(std::chrono::system_clock::now(), std::chrono::system_clock::from_time_t(midnight));
    EXPECT_FALSE(LogLines(archive).empty());
    // The start lines are in the archive, and the log goes on in a new file.
    EXPECT_EQ(LogLines(archive).front().message, "---------- MoxDisplayClient 2023.2.1.0 Starting ----------");
    ASSERT_EQ(::kill(client, SIGTERM), 0);
    EXPECT_EQ(WaitExit(client), std::optional<int>(0));
    EXPECT_TRUE(Logged("Shutting down"));
    EXPECT_EQ(LogMessages().back(), kShuttingDown);
}

} // namespace
} // namespace DisplayClientTest
