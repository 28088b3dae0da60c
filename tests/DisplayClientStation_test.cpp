// The whole display client as a station owner meets its files and its window: run as an ordinary
// user with read-only settings and identity files and root's network file, each used and kept
// byte for byte; a saved window rectangle beyond what X can hold, fitted and saved as shown; the
// window's icon on the X server; and the log archived at the station's local midnight.
#include "DisplayClientFixture.h"

#include "platform/TestUser.h"

#include <json/reader.h>

#include <cctype>
#include <ctime>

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
    fs::create_directories(m_folder.Path() / "home");

    // The station's folders belong to the user the client runs as; its files are read-only, and
    // the network file is root's, readable by all, as an installer run by root leaves it.
    const std::string executable = CopyProgramForNobody(m_executable, m_folder.Path()).string();
    m_clientExecutables.push_back(executable);
    GiveToNobody(m_folder.Path());
    fs::permissions(m_folder.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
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

    m_environment.push_back("HOME=" + (m_folder.Path() / "home").string());
    if (const std::string suppressions = LeakSuppressionsForNobody(m_folder.Path()); !suppressions.empty())
        m_environment.push_back(suppressions);
    std::vector<std::string> command = AsNobodyCommand();
    const std::string setpriv = command.front();
    command.erase(command.begin());
    command.insert(command.end(), {executable, m_root.string()});
    const pid_t client = StartClient(command, setpriv);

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
    std::time_t midnight = 0;
    m_environment.push_back("TZ=" + ZoneWithMidnightSoon(midnight));
    const pid_t client = StartClient();
    ASSERT_TRUE(WaitLogged("Client Connected"));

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
    EXPECT_GE(std::time(nullptr), midnight);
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
