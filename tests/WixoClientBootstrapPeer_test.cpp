// The WIXO client's bootstrap against the project's stand-in display server on loopback: the
// exact bytes of the POST, the downloads and the upgrade on one connection, their order, the
// conditional GETs of the next bootstrap, fonts, installations, refusals and bad manifests.

#include "WixoClientFixture.h"

#include "MoxLogManager/LogTestSupport.h"
#include "MoxWIXO/Client/WixoClientJson.h"
#include "MoxWIXO/Client/WixoClientStores.h"
#include "common/StringUtils.h"
#include "platform/Sanitizers.h"
#include "window/GraphicImage.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <set>

namespace
{

using namespace WixoTest;
using namespace MoxWixo;

class WixoClientBootstrap : public CClientFixture
{
protected:
    void SetUp() override
    {
        ::mkdir((root + "/Images").c_str(), 0755);
        ::mkdir((root + "/Fonts").c_str(), 0755);
    }
    void AddImage(const std::string& name, int size, unsigned seed)
    {
        WriteFile(root + "/Images/" + name, MakePng(size, size, seed));
    }
    // A font file of the tests' fixture faces served under name, its manifest entry naming faces
    // (and giving metrics, when not empty).
    void AddFont(const std::string& name, const std::string& faces, const char* fixture = "MoxFixture-Regular.ttf",
                 const std::string& metrics = "")
    {
        std::ifstream file(Platform::FontTests::FixtureFontPath(fixture), std::ios::binary);
        WriteFile(root + "/Fonts/" + name, std::string(std::istreambuf_iterator<char>(file), {}));
        WriteFile(root + "/Fonts/" + name + ".json",
                  R"({"FaceNames": [)" + faces + "]" + (metrics.empty() ? "" : R"(, "Metrics": )" + metrics) + "}");
    }
    static std::string Raw(const Json::Value& request) { return FromHex(request["raw"].asString()); }
    // The requests the stand-in received from index `from` on, as "METHOD target status" texts (0:
    // answered by closing the connection), and the connections they came on.
    std::vector<std::string> RequestLines(std::set<int>* connections = nullptr, std::size_t from = 0)
    {
        std::vector<std::string> lines;
        for (const Json::Value& request : server->Requests(from))
        {
            lines.push_back(request["method"].asString() + " " + request["target"].asString() + " " +
                            std::to_string(request["status"].asInt()));
            if (connections != nullptr)
                connections->insert(request["c"].asInt());
        }
        return lines;
    }
    // The width of the picture the cache holds under name; 0 for none.
    static int PictureWidth(const wchar_t* name)
    {
        const auto picture = CWixoImageCache::GetInstance()->GetImage(name);
        return picture ? picture->GetWidth() : 0;
    }
};

TEST_F(WixoClientBootstrap, OneConnectionCarriesThePostTheDownloadsInOrderAndTheUpgrade)
{
    AddImage("a b%.png", 4, 1);
    AddImage("Z.png", 3, 2);
    ::mkdir((root + "/Images/\xc3\xbc").c_str(), 0755);
    AddImage("\xc3\xbc/x.png", 2, 3);
    AddFont("Fancy.ttf", R"("No Such Face Anywhere")");
    StartServer({});
    const CDateTimeOffset starting = CDateTimeOffset::Now();
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(Connected());
    const CDateTimeOffset connected = CDateTimeOffset::Now();

    const std::vector<Json::Value> requests = server->Requests();
    ASSERT_EQ(requests.size(), 6u);
    for (const Json::Value& request : requests)
        EXPECT_EQ(request["c"].asInt(), 1) << "every request on the first connection";

    // The POST: exactly our head and the compact client information stamped at the POST, between
    // the test's readings of the clock before the start and once connected (the stamp's text
    // keeps whole milliseconds).
    const std::string post = Raw(requests[0]);
    const std::string body = FromHex(requests[0]["body"].asString());
    Json::Value posted;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(body.data(), body.data() + body.size(), &posted, nullptr));
    CWixoClientInfo expected = Info();
    expected.Timestamp = CDateTimeOffset::ParseIso8601(Utf8ToWide(posted["Timestamp"].asString()));
    EXPECT_GT((expected.Timestamp - starting).TotalMilliseconds(), -1.0) << "stamped before the start";
    EXPECT_LE(expected.Timestamp, connected) << "stamped after the connection";
    const std::string json = ClientInfoToJsonText(expected);
    EXPECT_EQ(post, "POST /WIXO/ClientInfo/ HTTP/1.1\r\nContent-Length: " + std::to_string(json.size()) +
                        "\r\nContent-Type: application/json\r\nHost: \r\n\r\n" + json);

    // The images in byte order, percent-encoded, then the font; nothing but our two headers.
    const char* gets[] = {"/WIXO/Images/Z.png", "/WIXO/Images/a%20b%25.png", "/WIXO/Images/%C3%BC/x.png",
                          "/WIXO/Fonts/Fancy.ttf"};
    for (std::size_t i = 0; i < std::size(gets); ++i)
    {
        EXPECT_EQ(Raw(requests[i + 1]),
                  std::string("GET ") + gets[i] + " HTTP/1.1\r\nAccept-Encoding: deflate\r\nHost: \r\n\r\n");
        EXPECT_EQ(requests[i + 1]["status"].asInt(), 200);
    }

    // The upgrade: the manifest's path, its headers in their order, sub-protocol WIXO/1.1 and the
    // permessage-deflate offer.
    const std::string upgrade = Raw(requests[5]);
    std::vector<std::string> names;
    for (const Json::Value& header : requests[5]["headers"])
        names.push_back(header[0].asString());
    EXPECT_EQ(upgrade.rfind("GET /WIXO/WebSocket/ HTTP/1.1\r\n", 0), 0u) << upgrade;
    EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Host", "Sec-WebSocket-Extensions", "Sec-WebSocket-Key",
                                               "Sec-WebSocket-Protocol", "Sec-WebSocket-Version", "Upgrade"}));
    for (const std::string& header :
         {"\r\nHost: 127.0.0.1:" + std::to_string(server->Port()) + "\r\n", std::string("Protocol: WIXO/1.1\r\n"),
          std::string("Version: 13\r\n"), std::string("Upgrade: websocket\r\n\r\n"),
          std::string("Extensions: permessage-deflate")})
        EXPECT_NE(upgrade.find(header), std::string::npos) << header << " in " << upgrade;
    EXPECT_EQ(requests[5]["status"].asInt(), 101);
    const int open = server->WaitEvent("ws-open");
    ASSERT_GE(open, 0);
    EXPECT_EQ(server->At(open)["subprotocol"].asString(), "WIXO/1.1");

    EXPECT_EQ(handler.Texts(), (std::vector<std::string>{"manifest 3 1", "connected"}));
    EXPECT_TRUE(ClientStores::HasImage(L"/\u00fc/x.png"));
    EXPECT_TRUE(ClientStores::GetDownloadedFonts().count("/Fancy.ttf"));
    EXPECT_EQ(client->GetState(), CWixoClient::EState::Connected);
}

// After a clean close the next bootstrap asks again, conditionally for the pictures it holds (a
// picture unloaded meanwhile is asked for whole); a font already downloaded is not fetched again,
// and one the manifest no longer names goes.
TEST_F(WixoClientBootstrap, NextBootstrapAsksForHeldImagesConditionallyAndReconcilesFonts)
{
    AddImage("one.png", 5, 4);
    AddImage("two.png", 6, 5);
    AddFont("Kept.ttf", R"("Kept Face X")");
    AddFont("Dropped.ttf", R"("Dropped Face X")", "MoxFixture-Bold.ttf");
    StartServer({});
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(Connected());
    ASSERT_TRUE(ClientStores::GetDownloadedFonts().count("/Dropped.ttf"));
    const std::size_t first = server->Events().size();

    ASSERT_TRUE(CWixoImageCache::GetInstance()->RemoveImage(L"/one.png"));
    ::unlink((root + "/Fonts/Dropped.ttf").c_str());
    ::unlink((root + "/Fonts/Dropped.ttf.json").c_str());
    server->Control("close 1000 bye");
    const int closed = server->WaitEvent("ws-close", first);
    ASSERT_TRUE(Connected(2));
    const int connect = server->WaitEvent("connect", first);
    const double delay = Between(closed, connect);
    EXPECT_GE(delay, 4.7); // a timer never fires early; a loaded machine may make it late

    const std::vector<Json::Value> again = server->Requests(first);
    ASSERT_EQ(again.size(), 4u); // POST, two images, the upgrade: no font
    EXPECT_EQ(again[0]["method"].asString(), "POST");
    EXPECT_EQ(again[1]["target"].asString(), "/WIXO/Images/one.png");
    EXPECT_EQ(Raw(again[1]).find("If-Modified-Since"), std::string::npos);
    EXPECT_EQ(again[1]["status"].asInt(), 200);
    const std::string conditional = Raw(again[2]);
    EXPECT_NE(conditional.find("\r\nIf-Modified-Since: "), std::string::npos) << conditional;
    EXPECT_EQ(again[2]["status"].asInt(), 304);
    EXPECT_EQ(again[3]["status"].asInt(), 101);
    EXPECT_TRUE(ClientStores::HasImage(L"/one.png"));
    EXPECT_TRUE(ClientStores::HasImage(L"/two.png"));
    const std::set<std::string> fonts = ClientStores::GetDownloadedFonts();
    EXPECT_TRUE(fonts.count("/Kept.ttf"));
    EXPECT_FALSE(fonts.count("/Dropped.ttf"));
}

// A picture answered without a length, framed by the connection's close: cut short at half, it is
// kept without its date, so the next bootstrap asks for it whole (no If-Modified-Since) instead of
// hearing that nothing changed; whole, it keeps its date and is asked for conditionally, as a
// picture beside it answered with a length always is. Either way the bootstrap that met the close
// reaches its page.
class WixoClientPictureAtTheClose : public WixoClientBootstrap, public testing::WithParamInterface<bool>
{};

TEST_P(WixoClientPictureAtTheClose, DateIsKeptOnlyForAWholePicture)
{
    const bool cutShort = GetParam();
    AddImage("a.png", 40, 12);
    AddImage("b.png", 60, 13);
    const std::string path = root + "/Images/b.png";
    std::ifstream file(path, std::ios::binary);
    const std::size_t size = std::string(std::istreambuf_iterator<char>(file), {}).size();
    const std::size_t sent = cutShort ? size / 2 : size;
    StartServer({});
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(Connected());

    // The picture changes on the server, which then answers it for the date the client holds,
    // framed by the close.
    struct stat info
    {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    const timespec times[2] = {{info.st_mtim.tv_sec + 10, 0}, {info.st_mtim.tv_sec + 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    server->Control("set cut /WIXO/Images/b.png");
    server->Control("set cut-after " + std::to_string(sent));
    const std::size_t first = server->Events().size();
    server->Control("close 1000 bye");
    const int answered = server->WaitFor(
        [](const Json::Value& e) { return e["e"] == "answered" && e["target"] == "/WIXO/Images/b.png"; }, first);
    ASSERT_GE(answered, 0);
    EXPECT_EQ(server->At(answered)["length"].asUInt64(), sent);
    server->Control("set cut -");
    ASSERT_TRUE(Connected(2, 60s)) << "no page at the bootstrap that met the close";
    EXPECT_EQ(handler.Count("manifest"), 2u) << "a new attempt after the close";
    server->Control("close 1000 bye");
    ASSERT_TRUE(Connected(3, 60s)) << "no page at the bootstrap after it";

    // The answer framed by the close, then the next bootstrap's.
    std::vector<std::string> gets;
    for (const Json::Value& request : server->Requests(first))
    {
        const std::string target = request["target"].asString();
        if (target.rfind("/WIXO/Images/", 0) == 0)
            gets.push_back(target +
                           (Raw(request).find("\r\nIf-Modified-Since: ") != std::string::npos ? " since " : " ") +
                           std::to_string(request["status"].asInt()));
    }
    EXPECT_EQ(gets, (std::vector<std::string>{"/WIXO/Images/a.png since 304", "/WIXO/Images/b.png since 200",
                                              "/WIXO/Images/a.png since 304",
                                              cutShort ? "/WIXO/Images/b.png 200" : "/WIXO/Images/b.png since 304"}));
    EXPECT_TRUE(ClientStores::HasImage(L"/b.png"));
}

INSTANTIATE_TEST_SUITE_P(CutAndWhole, WixoClientPictureAtTheClose, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "CutShort" : "Whole"; });

// A font whose faces are all installed is not fetched; one with a face missing is, and lands as a
// file of the font folder. Every manifest font's entry goes to the font manager, fetched or not.
TEST_F(WixoClientBootstrap, FontsWhoseFacesAreInstalledAreNotFetched)
{
    AddFont("Installed.ttf", R"("Liberation Sans", "Liberation Mono")", "MoxFixture-Regular.ttf",
            R"({"Liberation Sans": {"Bold": {"12": {"tmHeight": 15, "tmAscent": 12}}}})");
    AddFont("Partly.ttf", R"("Liberation Sans", "Mox Fixture Nowhere")");
    StartServer({});
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(Connected());
    const std::vector<Json::Value> requests = server->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1]["target"].asString(), "/WIXO/Fonts/Partly.ttf");
    EXPECT_EQ(ClientStores::GetDownloadedFonts(), std::set<std::string>{"/Partly.ttf"});
    std::ifstream file(fontFolder + "/Partly.ttf", std::ios::binary);
    EXPECT_TRUE(file.good());
    TEXTMETRICW metric{};
    ASSERT_TRUE(CWixoFontManager::GetInstance()->GetMetrics("Liberation Sans", 1, 12, &metric));
    EXPECT_EQ(metric.tmHeight, 15);
    EXPECT_EQ(metric.tmAscent, 12);
}

// Names the font folder could not hold are never asked for, nor a font without face names.
TEST_F(WixoClientBootstrap, UnsafeFontNamesAreNeverRequested)
{
    const std::string manifest =
        R"({"Images": [], "WebSocketUri": "/WIXO/WebSocket/", "Fonts": {"/../evil.ttf": {"FaceNames": ["E"]},
            "/a/b.ttf": {"FaceNames": ["B"]}, "/": {"FaceNames": ["C"]}, "/ok font.ttf": {"FaceNames": ["Ok"]},
            "/no faces.ttf": {"FaceNames": []}}})";
    StartServer({"--set", "manifest=" + ToHex(manifest)});
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(Connected());
    const std::vector<Json::Value> requests = server->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1]["target"].asString(), "/WIXO/Fonts/ok%20font.ttf");
}

// Bodies sent deflate-encoded are inflated before they are decoded; a body that is no picture is
// skipped and the next download follows.
TEST_F(WixoClientBootstrap, DeflatedBodiesAreInflatedAndUndecodableOnesSkipped)
{
    AddImage("deflated.png", 16, 6);
    WriteFile(root + "/Images/bad.png", "this is no picture");
    WriteFile(root + "/Images/empty.png", "");
    StartServer({"--set", "deflate=1"});
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(Connected());
    const std::shared_ptr<const CGraphicImage> image = CWixoImageCache::GetInstance()->GetImage(L"/deflated.png");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 16);
    EXPECT_FALSE(ClientStores::HasImage(L"/bad.png"));
    EXPECT_FALSE(ClientStores::HasImage(L"/empty.png"));
    EXPECT_EQ(server->Requests().size(), 5u);
}

// A name's query part is sent but is not part of the picture's name in the cache.
TEST_F(WixoClientBootstrap, QueryPartsAreRequestedButNotCached)
{
    AddImage("q.png", 3, 10);
    const std::string manifest =
        R"({"Images": ["/q.png?v=2&size=large", "?only-a-query"], "Fonts": {}, "WebSocketUri": "/WIXO/WebSocket/"})";
    StartServer({"--set", "manifest=" + ToHex(manifest)});
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(Connected());
    const std::vector<Json::Value> requests = server->Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1]["target"].asString(), "/WIXO/Images/q.png?v=2&size=large");
    EXPECT_EQ(requests[2]["target"].asString(), "/WIXO/Images?only-a-query");
    EXPECT_TRUE(ClientStores::HasImage(L"/q.png"));
}

// The installation comes first; refused by the handler, the images follow.
TEST_F(WixoClientBootstrap, InstallationIsHandedOverFirst)
{
    AddImage("after.png", 2, 7);
    WriteFile(root + "/install.bin", "new client bytes");
    StartServer({"--set", "install=" + root + "/install.bin", "--set", "deflate=1"});
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(Connected());
    EXPECT_EQ(handler.Texts(), (std::vector<std::string>{"manifest 1 0", "install new client bytes", "connected"}));
    const std::vector<Json::Value> requests = server->Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1]["target"].asString(), "/WIXO/Install/install.bin");
    EXPECT_EQ(requests[2]["target"].asString(), "/WIXO/Images/after.png");
}

// An installation the server cannot deliver is passed over: the images follow.
TEST_F(WixoClientBootstrap, MissingInstallationIsPassedOver)
{
    AddImage("after.png", 2, 11);
    const std::string manifest = R"({"Images": ["/after.png"], "Fonts": {}, "ClientInstall": "/WIXO/Install/gone.bin",
                                     "WebSocketUri": "/WIXO/WebSocket/"})";
    StartServer({"--set", "manifest=" + ToHex(manifest)});
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(Connected());
    const std::vector<Json::Value> requests = server->Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1]["status"].asInt(), 404);
    EXPECT_EQ(requests[2]["target"].asString(), "/WIXO/Images/after.png");
    EXPECT_EQ(handler.Count("install"), 0u);
}

// An accepted installation stops the client at once, without blocking the I/O thread.
TEST_F(WixoClientBootstrap, AcceptedInstallationStopsTheClient)
{
    CLogRecorder log;
    AddImage("never.png", 2, 8);
    WriteFile(root + "/install.bin", "new client bytes");
    StartServer({"--set", "install=" + root + "/install.bin"});
    handler.acceptInstall = [](CWixoClient*) { return true; };
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(handler.WaitFor("install"));
    // A Stop that waited on its own thread would hold it for the whole stop wait (5 s), which no
    // other thread could end: the wait would run out, and say so. In the plain build the thread is
    // also free well within that wait.
    auto ran = std::make_shared<std::promise<void>>();
    ASSERT_TRUE(DispatchCall(loop.Service(), [ran] { ran->set_value(); }));
#if !MOX_ADDRESS_SANITIZER && !MOX_THREAD_SANITIZER
    EXPECT_EQ(ran->get_future().wait_for(std::chrono::milliseconds(CWixoClient::kStopWaitMs) - 1s),
              std::future_status::ready)
        << "the I/O thread is free";
#else
    EXPECT_EQ(ran->get_future().wait_for(30s), std::future_status::ready) << "the I/O thread is free";
#endif
    EXPECT_EQ(StopsGivenUp(log), 0u) << "the client's own Stop waited for the connection's end";
    EXPECT_EQ(client->GetState(), CWixoClient::EState::Stopped);
    EXPECT_GE(server->WaitEvent("disconnect"), 0);
    EXPECT_EQ(server->Requests().size(), 2u);
}

// A refusal of the POST or of the upgrade is final: the handler gets the body, nothing follows.
class WixoClientRefusal : public WixoClientBootstrap, public testing::WithParamInterface<const char*>
{};

TEST_P(WixoClientRefusal, ForbiddenAnswerIsFatal)
{
    CLogRecorder log;
    const std::string setting = GetParam();
    StartServer({"--set", setting + "-status=403", "--set", setting + "-body=Station 7 is not \x01 configured"});
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(handler.WaitFor("fatal"));
    EXPECT_EQ(handler.Texts().back(), "fatal Station 7 is not \x01 configured");
    EXPECT_EQ(client->GetState(), CWixoClient::EState::Refused);
    // No other attempt within the 5 s a retry would take.
    EXPECT_EQ(server->WaitEvent("connect", 1, 6500ms), -1);
    StopPromptly(log, "Stop once refused, with nothing to wait for");
}

INSTANTIATE_TEST_SUITE_P(PostAndUpgrade, WixoClientRefusal, testing::Values("post", "upgrade"));

// An unreadable manifest is retried with a new POST; each of these fails the read.
TEST_F(WixoClientBootstrap, BadManifestsAreRetried)
{
    const std::string bad[] = {
        "<html>busy</html>",
        "",
        R"({"Images": ["/a.png"], "Fonts": {"/f.ttf": {"FaceNames": ["F"]}}, "WebSocketUri": "/WIXO/Web)",
        R"({"Images": "/a.png", "Fonts": {}})",
        R"({"Images": [], "Fonts": {"/f.ttf": {"FaceNames": ["F"], "Metrics": {"F": {"Bold": {"px": {}}}}}}})",
    };
    StartServer({"--set", "manifest=" + ToHex(bad[0])});
    ASSERT_TRUE(StartClient());
    std::size_t from = 0;
    for (std::size_t i = 1; i <= std::size(bad); ++i)
    {
        const int answered = server->WaitFor([](const Json::Value& e) { return e["e"] == "request"; }, from);
        ASSERT_GE(answered, 0);
        EXPECT_EQ(server->At(answered)["method"].asString(), "POST");
        server->Control(i < std::size(bad) ? "set manifest " + ToHex(bad[i]) : "set manifest -");
        from = static_cast<std::size_t>(answered) + 1;
    }
    ASSERT_TRUE(Connected(1, 40s));
    EXPECT_EQ(handler.Count("manifest"), 1u);
    EXPECT_EQ(server->Requests().size(), std::size(bad) + 2); // the bad POSTs, the good one, the upgrade
}

// The station's own address is the local address of every connection; one that is not a dotted
// IPv4 address fails at the bind.
TEST_F(WixoClientBootstrap, ConnectionsAreBoundToTheStationsAddress)
{
    StartServer({});
    CWixoClientInfo info = Info();
    info.IpAddress = L"300.1.2.3";
    ASSERT_FALSE(StartClient({"127.0.0.1"}, info));
    EXPECT_EQ(client->GetState(), CWixoClient::EState::Stopped);

    info.IpAddress = L"127.0.0.3";
    ASSERT_TRUE(StartClient({"127.0.0.1"}, info));
    ASSERT_TRUE(Connected());
    const int connect = server->WaitEvent("connect");
    EXPECT_EQ(server->At(connect)["peer"].asString().rfind("127.0.0.3:", 0), 0u);
}

// Servers that end the connection with every answer but the upgrade's, framing each by its length,
// as stations meet them: an HTTP/1.0 server (its connections end unless an answer asks for
// "keep-alive", RFC 9112 §9.3), and HTTP/1.1 servers that say "Connection: close" and then send a
// stray CRLF, or a whole stray answer holding another picture. Each answer is followed by a new
// connection to the same server; nothing sent after an answer is read as the next one (the stray
// bytes are dropped, logged with their size), so the page comes in one attempt, one POST, with
// every picture as it was served.
struct CEndingServer
{
    const char* name;
    const char* ends;
    std::string stray;
};

void PrintTo(const CEndingServer& server, std::ostream* out)
{
    *out << server.name;
}

class WixoClientServerEndsEachConnection : public WixoClientBootstrap, public testing::WithParamInterface<CEndingServer>
{};

TEST_P(WixoClientServerEndsEachConnection, PageInOneAttemptWithEveryPictureAsServed)
{
    const CEndingServer& kind = GetParam();
    CLogRecorder log;
    AddImage("a.png", 8, 21);
    AddImage("b.png", 9, 22);
    AddImage("c.png", 10, 23);
    AddFont("face.ttf", R"("Mox Ending Face")");
    std::vector<std::string> settings = {"--set", std::string("answer-ends=") + kind.ends, "--set",
                                         "update-interval=600"};
    if (!kind.stray.empty())
        settings.insert(settings.end(), {"--set", "stray=" + ToHex(kind.stray)});
    StartServer(settings);
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(Connected(1, 30s)) << "no page";

    EXPECT_EQ(handler.Texts(), (std::vector<std::string>{"manifest 3 1", "connected"})) << "one attempt";
    std::set<int> connections;
    EXPECT_EQ(RequestLines(&connections),
              (std::vector<std::string>{"POST /WIXO/ClientInfo/ 200", "GET /WIXO/Images/a.png 200",
                                        "GET /WIXO/Images/b.png 200", "GET /WIXO/Images/c.png 200",
                                        "GET /WIXO/Fonts/face.ttf 200", "GET /WIXO/WebSocket/ 101"}));
    EXPECT_EQ(connections.size(), 6u) << "each answer ended its connection";
    EXPECT_EQ(PictureWidth(L"/a.png"), 8);
    EXPECT_EQ(PictureWidth(L"/b.png"), 9);
    EXPECT_EQ(PictureWidth(L"/c.png"), 10);
    EXPECT_EQ(ClientStores::GetDownloadedFonts(), (std::set<std::string>{"/face.ttf"}));
    if (!kind.stray.empty())
    {
        // The small answers came in one piece with the bytes behind them.
        for (const wchar_t* request : {L"POST /WIXO/ClientInfo/", L"GET /WIXO/Images/a.png", L"GET /WIXO/Images/b.png",
                                       L"GET /WIXO/Images/c.png"})
            EXPECT_TRUE(log.WaitFor(std::to_wstring(kind.stray.size()) + L" bytes received after the answer to '" +
                                    request + L"' dropped: the server ends the connection with that answer"))
                << WideToUtf8(request);
    }
    EXPECT_FALSE(log.Has(L"refused"));
    EXPECT_FALSE(log.Has(L"request failed"));
}

// A whole answer of its own, with a picture of 3 x 3 pixels in it: read as the next answer, it
// would be stored under the next picture's name.
std::string StrayAnswer()
{
    const std::string picture = MakePng(3, 3, 24);
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(picture.size()) +
           "\r\nLast-Modified: Sat, 12 Dec 2026 10:00:00 GMT\r\n\r\n" + picture;
}

INSTANTIATE_TEST_SUITE_P(Servers, WixoClientServerEndsEachConnection,
                         testing::Values(CEndingServer{"Http10", "http10", ""},
                                         CEndingServer{"CloseAndACrLf", "close", "\r\n"},
                                         CEndingServer{"CloseAndAStrayAnswer", "close", StrayAnswer()}),
                         [](const testing::TestParamInfo<CEndingServer>& info) {
                             return std::string(info.param.name);
                         });

// Servers and proxies that write their answers as RFC 9110 and RFC 9112 let them, each form alone
// and all together: interim answers (100, 102, 103) before every answer, the upgrade's 101 among
// them; a CR LF after each answer kept alive, with it or 50 ms later, behind the next request; a
// CR LF before the status line; "Name:value" and "Name:   value  "; no reason phrase; lines ended
// by LF alone; "Connection" repeated. The page comes in one attempt on one connection, one POST,
// with every picture as it was served, and nothing is refused.
struct CAnswerForm
{
    const char* name;
    std::vector<std::string> settings;
    bool interim = false;
};

void PrintTo(const CAnswerForm& form, std::ostream* out)
{
    *out << form.name;
}

class WixoClientAnswerForms : public WixoClientBootstrap, public testing::WithParamInterface<CAnswerForm>
{};

TEST_P(WixoClientAnswerForms, PageInOneAttemptWithEveryPictureAsServed)
{
    const CAnswerForm& form = GetParam();
    CLogRecorder log;
    AddImage("a.png", 8, 41);
    AddImage("b.png", 9, 42);
    AddImage("c.png", 10, 43);
    AddFont("face.ttf", R"("Mox Form Face")");
    std::vector<std::string> settings = {"--set", "update-interval=600"};
    for (const std::string& setting : form.settings)
        settings.insert(settings.end(), {"--set", setting});
    StartServer(settings);
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(Connected(1, 30s)) << "no page";

    EXPECT_EQ(handler.Texts(), (std::vector<std::string>{"manifest 3 1", "connected"})) << "one attempt";
    std::set<int> connections;
    EXPECT_EQ(RequestLines(&connections),
              (std::vector<std::string>{"POST /WIXO/ClientInfo/ 200", "GET /WIXO/Images/a.png 200",
                                        "GET /WIXO/Images/b.png 200", "GET /WIXO/Images/c.png 200",
                                        "GET /WIXO/Fonts/face.ttf 200", "GET /WIXO/WebSocket/ 101"}));
    EXPECT_EQ(connections.size(), 1u);
    EXPECT_EQ(PictureWidth(L"/a.png"), 8);
    EXPECT_EQ(PictureWidth(L"/b.png"), 9);
    EXPECT_EQ(PictureWidth(L"/c.png"), 10);
    EXPECT_EQ(ClientStores::GetDownloadedFonts(), (std::set<std::string>{"/face.ttf"}));
    if (form.interim)
    {
        for (const wchar_t* request : {L"POST /WIXO/ClientInfo/", L"GET /WIXO/Images/b.png", L"GET /WIXO/WebSocket/"})
            for (const int status : {100, 102, 103})
                EXPECT_TRUE(
                    log.WaitFor(L"Interim answer " + std::to_wstring(status) + L" to '" + request + L"' passed over"))
                    << WideToUtf8(request) << " " << status;
    }
    for (const wchar_t* failure : {L"refused", L"request failed", L"Request failed", L"Bad response headers"})
        EXPECT_FALSE(log.Has(failure)) << WideToUtf8(failure);
}

const char* const kEveryForm = "form=crlf-before,no-blank,wide-blanks,no-reason,bare-lf,repeat-connection";

INSTANTIATE_TEST_SUITE_P(
    Forms, WixoClientAnswerForms,
    testing::Values(CAnswerForm{"InterimAnswers", {"interim=100,102,103"}, true},
                    CAnswerForm{"CrLfAfterEachAnswer", {"crlf-after=0"}},
                    CAnswerForm{"CrLfFiftyMillisecondsAfterEachAnswer", {"crlf-after=50"}},
                    CAnswerForm{"CrLfBeforeTheStatusLine", {"form=crlf-before"}},
                    CAnswerForm{"NoBlankAfterTheColon", {"form=no-blank"}},
                    CAnswerForm{"BlanksAroundTheValue", {"form=wide-blanks"}},
                    CAnswerForm{"NoReasonPhrase", {"form=no-reason"}}, CAnswerForm{"LinesEndedByLf", {"form=bare-lf"}},
                    CAnswerForm{"ConnectionRepeated", {"form=repeat-connection"}},
                    CAnswerForm{"EveryForm", {"interim=100,102,103", "crlf-after=50", kEveryForm}, true}),
    [](const testing::TestParamInfo<CAnswerForm>& info) { return std::string(info.param.name); });

// A server that ends each connection with "Connection: close" and then "Connection: keep-alive" ends
// it: the two lines are one list, and the close holds (RFC 9112 §9.6). Each answer is followed by a
// new connection, with no request sent on one the server has closed.
TEST_F(WixoClientBootstrap, ARepeatedConnectionFieldKeepsItsClose)
{
    CLogRecorder log;
    AddImage("a.png", 8, 51);
    AddImage("b.png", 9, 52);
    StartServer({"--set", "answer-ends=close", "--set", "form=repeat-connection", "--set", "update-interval=600"});
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(Connected(1, 30s)) << "no page";

    EXPECT_EQ(handler.Texts(), (std::vector<std::string>{"manifest 2 0", "connected"})) << "one attempt";
    std::set<int> connections;
    EXPECT_EQ(RequestLines(&connections),
              (std::vector<std::string>{"POST /WIXO/ClientInfo/ 200", "GET /WIXO/Images/a.png 200",
                                        "GET /WIXO/Images/b.png 200", "GET /WIXO/WebSocket/ 101"}));
    EXPECT_EQ(connections.size(), 4u) << "each answer ended its connection";
    EXPECT_EQ(PictureWidth(L"/a.png"), 8);
    EXPECT_EQ(PictureWidth(L"/b.png"), 9);
    EXPECT_FALSE(log.Has(L"closed before its answer")) << "a request went on a connection the server had closed";
}

// A server that closes a connection it kept alive just as the next request goes out (its keep-alive
// time-out, a restart): that request, a picture's GET or the upgrade, failed before any byte of its
// answer, is sent once more on a new connection to the same server, and the page comes in the same
// attempt. Once more only: a request closed so on the connection just made fails the attempt, as
// any failure does, and the next attempt begins with a POST.
struct CClosedAsSent
{
    const char* name;
    const char* target;
    int closes;                            // how many of the requests for target the server closes
    std::vector<std::string> firstAttempt; // the requests up to the page or the attempt's failure
    const wchar_t* resent;                 // the log line of the request sent once more
};

void PrintTo(const CClosedAsSent& closed, std::ostream* out)
{
    *out << closed.name;
}

class WixoClientConnectionClosedAsSent : public WixoClientBootstrap, public testing::WithParamInterface<CClosedAsSent>
{};

TEST_P(WixoClientConnectionClosedAsSent, RequestIsSentOnceMoreOnANewConnection)
{
    const CClosedAsSent& closed = GetParam();
    CLogRecorder log;
    AddImage("a.png", 8, 31);
    AddImage("b.png", 9, 32);
    AddImage("c.png", 10, 33);
    StartServer({"--set", std::string("drop=") + closed.target, "--set", "drop-count=" + std::to_string(closed.closes),
                 "--set", "update-interval=600"});
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(Connected(1, 30s)) << "no page";

    std::set<int> connections;
    std::vector<std::string> lines = RequestLines(&connections);
    if (closed.closes == 1)
    {
        EXPECT_EQ(handler.Texts(), (std::vector<std::string>{"manifest 3 0", "connected"})) << "one attempt";
        EXPECT_EQ(lines, closed.firstAttempt);
        EXPECT_EQ(connections.size(), 2u);
        // The closed request was the last on the first connection; the rest went on the second.
        const std::vector<Json::Value> requests = server->Requests();
        ASSERT_EQ(requests.size(), lines.size());
        bool closedYet = false;
        for (std::size_t i = 0; i < requests.size(); ++i)
        {
            EXPECT_EQ(requests[i]["c"].asInt(), (closedYet ? requests.back() : requests.front())["c"].asInt())
                << lines[i];
            closedYet = closedYet || requests[i]["status"].asInt() == 0;
        }
    }
    else
    {
        EXPECT_EQ(handler.Texts(), (std::vector<std::string>{"manifest 3 0", "manifest 3 0", "connected"}))
            << "the attempt failed once";
        ASSERT_GT(lines.size(), closed.firstAttempt.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + closed.firstAttempt.size()),
                  closed.firstAttempt);
        EXPECT_EQ(lines[closed.firstAttempt.size()], "POST /WIXO/ClientInfo/ 200") << "the next attempt";
        EXPECT_TRUE(log.WaitFor(L"GET /b.png request failed, error="));
    }
    EXPECT_TRUE(log.WaitFor(closed.resent));
    EXPECT_EQ(PictureWidth(L"/a.png"), 8);
    EXPECT_EQ(PictureWidth(L"/b.png"), 9);
    EXPECT_EQ(PictureWidth(L"/c.png"), 10);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WixoClientConnectionClosedAsSent,
    testing::Values(
        CClosedAsSent{"Picture",
                      "/WIXO/Images/b.png",
                      1,
                      {"POST /WIXO/ClientInfo/ 200", "GET /WIXO/Images/a.png 200", "GET /WIXO/Images/b.png 0",
                       "GET /WIXO/Images/b.png 200", "GET /WIXO/Images/c.png 200", "GET /WIXO/WebSocket/ 101"},
                      L"GET /b.png: connection closed before its answer, error="},
        CClosedAsSent{"Upgrade",
                      "/WIXO/WebSocket/",
                      1,
                      {"POST /WIXO/ClientInfo/ 200", "GET /WIXO/Images/a.png 200", "GET /WIXO/Images/b.png 200",
                       "GET /WIXO/Images/c.png 200", "GET /WIXO/WebSocket/ 0", "GET /WIXO/WebSocket/ 101"},
                      L"GET /WIXO/WebSocket/: connection closed before its answer; sending it again on a new "
                      L"connection"},
        CClosedAsSent{"PictureTwice",
                      "/WIXO/Images/b.png",
                      2,
                      {"POST /WIXO/ClientInfo/ 200", "GET /WIXO/Images/a.png 200", "GET /WIXO/Images/b.png 0",
                       "GET /WIXO/Images/b.png 0"},
                      L"GET /b.png: connection closed before its answer, error="}),
    [](const testing::TestParamInfo<CClosedAsSent>& info) { return std::string(info.param.name); });

} // namespace
