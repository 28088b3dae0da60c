// The whole display client as a station: its start against the stand-in display server (what it
// posts, the identity files, its window), its page without a network file and with the answer of
// a server that refuses it, its shut-down by the server's "Shutdown" and by SIGTERM, and a station
// address it cannot bind.
#include "DisplayClientFixture.h"

#include "platform/WebViewTestSupport.h"

#include <json/reader.h>

namespace DisplayClientTest
{
namespace
{

// A GUID as the client writes it: 36 characters of lower-case hexadecimal digits and hyphens.
bool IsGuidText(const std::string& text)
{
    return text.size() == 36 && text.find_first_not_of("0123456789abcdef-") == std::string::npos;
}

// The GUID an identity file holds, read from its UTF-16 text.
std::string IdentityOf(const fs::path& file, const std::string& element)
{
    const std::string bytes = ReadAll(file);
    if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0)
        return {};
    const std::string text = WideToUtf8(Utf16LeToWide(bytes.substr(2)));
    const std::string open = "<" + element + ">";
    const std::size_t begin = text.find(open);
    const std::size_t end = text.find("</" + element + ">");
    if (begin == std::string::npos || end == std::string::npos || end < begin + open.size())
        return {};
    const std::string identity = text.substr(begin + open.size(), end - begin - open.size());
    return IsGuidText(identity) ? identity : std::string();
}

Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::string error;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &error)) << error;
    return value;
}

TEST_F(DisplayClient, StartsAsAStationPostsItselfAndClosesOnTheServersShutdown)
{
    StartServer({"--demo"});
    WriteStationOfServer();
    WriteSettingsFile("Critical|General|Network", "<Mode>Full</Mode><TopMostWindow>true</TopMostWindow>");
    const pid_t client = StartClient();

    // The first request on the connection: the client information, as JSON.
    ASSERT_GE(m_server->WaitEvent("request"), 0);
    const Json::Value post = m_server->Requests().at(0);
    EXPECT_EQ(post["method"].asString(), "POST");
    EXPECT_EQ(post["target"].asString(), "/WIXO/ClientInfo/");
    const std::string raw = WixoTest::FromHex(post["raw"].asString());
    EXPECT_EQ(raw.rfind("POST /WIXO/ClientInfo/ HTTP/1.1\r\n", 0), 0u) << raw;
    EXPECT_NE(raw.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << raw;
    const Json::Value info = ParseJson(WixoTest::FromHex(post["body"].asString()));
    EXPECT_EQ(info["StationID"].asInt(), 7);
    EXPECT_EQ(info["IpAddress"].asString(), "127.0.0.1");
    EXPECT_EQ(info["SoftwareName"].asString(), "MOX Display Client");
    EXPECT_EQ(info["SoftwareVersion"].asString(), "2023.2.1.0");
    EXPECT_EQ(info["ProtocolName"].asString(), "WIXO/1.1");
    EXPECT_FALSE(info["DeviceType"].asString().empty());
    EXPECT_TRUE(IsGuidText(info["ApplicationInstanceID"].asString()));

    // The identities it posted are those it wrote: the installation's under the data root, the
    // machine's in the product's common folder.
    const std::string application = IdentityOf(m_root / "Data" / "ApplicationID.xml", "ApplicationID");
    const std::string machine = IdentityOf(
        m_folder.Path() / "programdata" / "Velmora" / "Tessaweave" / "Common" / "Data" / "MachineID.xml", "MachineID");
    EXPECT_FALSE(application.empty());
    EXPECT_FALSE(machine.empty());
    EXPECT_NE(application, machine);
    EXPECT_EQ(info["ClientID"].asString(), application);
    EXPECT_EQ(info["MachineID"].asString(), machine);
    EXPECT_NE(info["ApplicationInstanceID"].asString(), application);

    // The station's window: its title, class and the whole screen.
    ASSERT_TRUE(WaitForMainWindow());
    EXPECT_EQ(Title(), "Station 7 - MOX Display Client");
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(m_reader, m_window, &attributes));
    EXPECT_EQ(attributes.width, 1024);
    EXPECT_EQ(attributes.height, 768);
    const std::vector<std::string> states = WindowStates();
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_FULLSCREEN"), states.end());
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE"), states.end());
    ASSERT_TRUE(WaitForDemoScreen());

    // The server's "Shutdown" closes it as closing its window would.
    const auto before = fs::last_write_time(m_root / "Data" / "MoxDisplayClient.xml");
    m_server->Control("text Shutdown");
    EXPECT_EQ(WaitExit(client), std::optional<int>(0));
    const std::vector<std::string> messages = LogMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), kShuttingDown);
    EXPECT_TRUE(Logged("Shutting down"));
    EXPECT_TRUE(Logged("Client Connected"));
    EXPECT_NE(fs::last_write_time(m_root / "Data" / "MoxDisplayClient.xml"), before);
}

TEST_F(DisplayClient, WithoutANetworkFileShowsTheStationPageConnectsNowhereAndEndsCleanlyOnSigterm)
{
    // A settings file in another form than the client writes (UTF-8, no byte-order mark, no
    // TopMostWindow): it is read, then written anew at shut-down.
    fs::create_directories(m_root / "Data");
    std::ofstream(m_root / "Data" / "MoxDisplayClient.xml")
        << "<?xml version=\"1.0\"?><MoxDisplayClient.xml><Header><FileVersion>1.0</FileVersion></Header>"
           "<DetailData><LogLevel>Critical|General</LogLevel><Window><Mode>Full</Mode></Window></DetailData>"
           "</MoxDisplayClient.xml>";
    const pid_t client = StartClient();
    ASSERT_TRUE(WaitForMainWindow());
    EXPECT_EQ(Title(), "MOX Display Client");
    // The page: the centre box (512 x 384 in the middle of the screen) under the header. Its first
    // line of white text is the message, 33 characters of the fixed-width face wide, where the
    // first information line ("Station ID         : 0") would be 22.
    ASSERT_TRUE(WaitLogged("PrimaryKitchen configuration not found"));
    // Read until the page is whole: a frame can be caught while it is put on the screen.
    int first = -1, last = -1;
    EXPECT_TRUE(Eventually([&] {
        for (int y = 192; y < 240; ++y)
            if (InkExtent(y, 256, 768, 0xFFFFFF, first, last))
                return last - first > 33 * 8;
        return false;
    })) << first
        << ".." << last;
    EXPECT_TRUE(Logged("Failed to load " + (m_root / "Data" / "TessaweaveNetwork.xml").string()));
    for (const std::string& message : LogMessages())
        EXPECT_EQ(message.find("Initiating connection"), std::string::npos) << message;

    ASSERT_EQ(::kill(client, SIGTERM), 0);
    EXPECT_EQ(WaitExit(client), std::optional<int>(0));
    EXPECT_EQ(LogMessages().back(), kShuttingDown);
    EXPECT_TRUE(Logged("Shutting down"));
    const std::string saved = ReadAll(m_root / "Data" / "MoxDisplayClient.xml");
    ASSERT_GE(saved.size(), 2u);
    EXPECT_EQ(saved.compare(0, 2, "\xFF\xFE"), 0);
    const std::string text = WideToUtf8(Utf16LeToWide(saved.substr(2)));
    EXPECT_NE(text.find("<TopMostWindow>true</TopMostWindow>"), std::string::npos) << text;
    EXPECT_NE(text.find("<LogLevel>Critical|General</LogLevel>"), std::string::npos) << text;
}

TEST_F(DisplayClient, AServerThatRefusesTheStationHasItsAnswerShownOnThePage)
{
    // 45 characters: one line of the page's fixed-width face, wider than any information line.
    const std::string refusal = "This station is not licensed for this kitchen";
    StartServer({"--set", "post-status=403", "--set", "post-body=" + refusal});
    WriteStationOfServer();
    WriteSettingsFile("Critical|General|Network", "<Mode>Full</Mode>");
    const pid_t client = StartClient();
    ASSERT_TRUE(WaitLogged("Fatal error: " + refusal));
    ASSERT_TRUE(WaitForMainWindow());
    EXPECT_EQ(Title(), "Station 7 - MOX Display Client");
    // The page's first line in the centre box (512 x 384 in the middle of the screen) is the
    // answer: 45 characters of the fixed-width face, where the first information line
    // ("Station ID         : 7") would be 22.
    int first = -1, last = -1;
    EXPECT_TRUE(Eventually([&] {
        for (int y = 192; y < 240; ++y)
            if (InkExtent(y, 256, 768, 0xFFFFFF, first, last))
                return last - first > 40 * 8;
        return false;
    })) << first
        << ".." << last;
    EXPECT_FALSE(Logged("Client Connected"));
    ASSERT_EQ(::kill(client, SIGTERM), 0);
    EXPECT_EQ(WaitExit(client), std::optional<int>(0));
}

TEST_F(DisplayClient, AStationAddressThatCannotBeBoundStopsTheNetworkSide)
{
    WriteNetworkFile(7, "not.an.address", 9, {{"PrimaryKitchen", "127.0.0.1"}});
    WriteSettingsFile("Critical|Network", "<Mode>Full</Mode>");
    const pid_t client = StartClient();
    ASSERT_TRUE(WaitLogged("Failed to start WIXO client"));
    EXPECT_TRUE(Logged("Failed to bind socket to not.an.address"));
    // The window stays, showing the station.
    ASSERT_TRUE(WaitForMainWindow());
    EXPECT_EQ(Title(), "Station 7 - MOX Display Client");
    ASSERT_EQ(::kill(client, SIGINT), 0);
    EXPECT_EQ(WaitExit(client), std::optional<int>(0));
}

// A page the server shows brings the web engine (GTK and WebKit) into the client, which still
// ends cleanly on the server's "Shutdown". In the sanitizer build the leak checker then reads
// those libraries at exit too: they are loaded at start there, so it reports instead of failing.
TEST_F(DisplayClient, ShowsTheServersWebPageAndStillEndsCleanly)
{
    Platform::Test::WebPagePeer pages(MOX_SOURCE_DIR "/tests/peers/web_page_peer.py",
                                      (m_folder.Path() / "requests.log").string());
    ASSERT_NE(pages.Port(), 0) << "the page server did not start";
    StartServer({"--demo"});
    WriteStationOfServer();
    WriteSettingsFile("Critical|General|Network", "<Mode>Full</Mode>");
    const pid_t client = StartClient();
    ASSERT_TRUE(WaitForMainWindow());
    ASSERT_TRUE(WaitForDemoScreen()) << "the demo screen was not shown";

    // A red page in the middle of the "Orders" tab (the design is the screen's size).
    MoxWixo::Protobuf::Command command;
    auto* browser = MoxWixo::SetCommand<MoxWixo::Protobuf::CreateWebBrowserCommand>(command);
    browser->set_tab_id(1);
    browser->set_web_browser_id(1);
    browser->set_x(312);
    browser->set_y(300);
    browser->set_width(400);
    browser->set_height(200);
    browser->set_url(pages.Url("/solid/ff0000"));
    browser->set_navigate_on_show(true);
    // The legacy control is ready at once, so the active tab shows it as it is added.
    browser->set_use_legacy_browser(true);
    m_server->Control("send " + WixoTest::ToHex(MoxWixo::SerializeCommand(command)));
    // The web engine's start in the client: seconds alone, about a minute under AddressSanitizer
    // on two processors shared with other sanitized runs, where 60 s was once not enough.
    ASSERT_TRUE(WaitForPixel(512, 400, 0xFF0000, 180s)) << "the page was not shown within 180 s";

    m_server->Control("text Shutdown");
    EXPECT_EQ(WaitExit(client, 60s), std::optional<int>(0));
    EXPECT_EQ(LogMessages().back(), kShuttingDown);
}

} // namespace
} // namespace DisplayClientTest
