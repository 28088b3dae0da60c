// The WIXO client's downloads as a station in the field meets them, against the project's
// stand-in display server on loopback: large pictures and fonts, bodies that arrive slowly,
// bodies over their cap (read through and dropped as they arrive, the connection kept), a body
// that stops arriving, and font names the font folder would hide.

#include "WixoClientFixture.h"

#include "MoxLogManager/LogTestSupport.h"
#include "MoxWIXO/Client/WixoClientStores.h"
#include "common/StringUtils.h"
#include "platform/ResidentSetTestSupport.h"
#include "platform/Sanitizers.h"
#include "window/GraphicImage.h"
#include "window/ImageFileEnd.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <thread>

namespace
{

using namespace WixoTest;
using namespace MoxWixo;

constexpr std::size_t kMiB = 1024 * 1024;

class WixoClientDownloads : public CClientFixture
{
protected:
    void SetUp() override
    {
        ::mkdir((root + "/Images").c_str(), 0755);
        ::mkdir((root + "/Fonts").c_str(), 0755);
    }
    void AddImage(const std::string& name, int width, int height, unsigned seed)
    {
        WriteFile(root + "/Images/" + name, MakePng(width, height, seed));
    }
    // The tests' fixture face under name, padded with zeros to `size` bytes when that is larger
    // (the font engine finds its tables by their offsets and reads nothing past them).
    void AddFont(const std::string& name, const std::string& face, std::size_t size = 0)
    {
        std::ifstream file(Platform::FontTests::FixtureFontPath("MoxFixture-Regular.ttf"), std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(file), {});
        if (bytes.size() < size)
            bytes.resize(size, '\0');
        WriteFile(root + "/Fonts/" + name, bytes);
        WriteFile(root + "/Fonts/" + name + ".json", R"({"FaceNames": [")" + face + R"("]})");
    }
    // A client with the given idle limit (and progress floor, when given), started on the servers.
    bool StartClientWithIdleLimit(std::uint32_t idleMs, std::vector<const char*> addresses,
                                  std::uint32_t floorBytesPerSecond = 0, std::uint32_t floorWindowMs = 0)
    {
        std::vector<MoxSockAddr> servers;
        for (const char* address : addresses)
            servers.push_back(server->Address(address));
        client = std::make_unique<CWixoClient>(loop.Service());
        client->SetIdleTimeout(idleMs);
        if (floorWindowMs != 0)
            client->SetProgressFloor(floorBytesPerSecond, floorWindowMs);
        return client->Start(Info(), servers, &handler);
    }
    // The requests the stand-in answered, as "METHOD target" texts, with the connection of each.
    std::vector<std::string> RequestLines(int* connection = nullptr)
    {
        std::vector<std::string> lines;
        for (const Json::Value& request : server->Requests())
        {
            lines.push_back(request["method"].asString() + " " + request["target"].asString());
            if (connection != nullptr && request["c"].asInt() != *connection)
                *connection = -1;
        }
        return lines;
    }
    static std::size_t FileSize(const std::string& path)
    {
        struct stat info
        {};
        return ::stat(path.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
    }
    static std::size_t CountMessages(CLogRecorder& log, const std::wstring& text)
    {
        const std::vector<std::wstring> messages = log.Messages();
        return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [&](const std::wstring& m) {
            return m.find(text) != std::wstring::npos;
        }));
    }
    // Waits (bounded) until `count` written entries hold text.
    static bool WaitCount(CLogRecorder& log, const std::wstring& text, std::size_t count)
    {
        const auto deadline = Clock::now() + 10s;
        while (CountMessages(log, text) < count)
        {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
};

// A 25 MB picture and a 20 MiB font (a CJK collection's size) in one manifest: both arrive and are
// kept, and the upgrade follows on the POST's own connection; one POST in all.
TEST_F(WixoClientDownloads, LargePictureAndFontArriveOnThePostsConnection)
{
    AddImage("photo.png", 2560, 2500, 5);
    AddFont("cjk.ttf", "Mox Collection Face", 20 * kMiB);
    ASSERT_GT(FileSize(root + "/Images/photo.png"), 25u * 1000 * 1000);
    StartServer({"--set", "update-interval=600"});
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(Connected(1, 120s)) << "the bootstrap did not come through";

    int connection = server->Requests().front()["c"].asInt();
    EXPECT_EQ(RequestLines(&connection),
              (std::vector<std::string>{"POST /WIXO/ClientInfo/", "GET /WIXO/Images/photo.png",
                                        "GET /WIXO/Fonts/cjk.ttf", "GET /WIXO/WebSocket/"}));
    EXPECT_NE(connection, -1) << "every request on the POST's connection";

    const auto photo = CWixoImageCache::GetInstance()->GetImage(L"/photo.png");
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->GetWidth(), 2560);
    EXPECT_EQ(photo->GetHeight(), 2500);
    EXPECT_EQ(ClientStores::GetDownloadedFonts(), (std::set<std::string>{"/cjk.ttf"}));
    // A font that cannot be registered is deleted again: one still there at its size is in use.
    EXPECT_EQ(FileSize(fontFolder + "/cjk.ttf"), 20 * kMiB);
}

// A 400 kB picture arriving steadily at 10 kB/s takes about 40 s, longer than the idle limit of
// 30 s: it completes, and the upgrade follows on the same connection.
TEST_F(WixoClientDownloads, SlowPictureCompletesPastTheIdleLimit)
{
    AddImage("slow.png", 320, 320, 6);
    const std::size_t size = FileSize(root + "/Images/slow.png");
    ASSERT_GT(size, 400u * 1000);
    StartServer({"--set", "slow=/WIXO/Images/slow.png", "--set", "slow-rate=10000", "--set", "update-interval=600"});
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(Connected(1, 120s)) << "the slow picture did not complete";

    int connection = server->Requests().front()["c"].asInt();
    EXPECT_EQ(
        RequestLines(&connection),
        (std::vector<std::string>{"POST /WIXO/ClientInfo/", "GET /WIXO/Images/slow.png", "GET /WIXO/WebSocket/"}));
    EXPECT_NE(connection, -1) << "every request on the POST's connection";
    const auto slow = [](const char* event) {
        return [event](const Json::Value& e) { return e["e"] == event && e["target"] == "/WIXO/Images/slow.png"; };
    };
    const int get = server->WaitFor(slow("request"));
    const int answered = server->WaitFor(slow("answered"));
    EXPECT_GT(Between(get, answered), 30.0) << "the body took longer than the idle limit";
    const auto picture = CWixoImageCache::GetInstance()->GetImage(L"/slow.png");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->GetWidth(), 320);
}

// The idle limit is re-armed by every byte: a body arriving steadily for many times the limit
// completes; a body that stops arriving fails its request once the limit has passed with nothing,
// and the next attempt goes to the other server with a new POST 5 s later.
TEST_F(WixoClientDownloads, IdleLimitEndsOnlyABodyThatStopsArriving)
{
    AddImage("steady.png", 100, 100, 7); // about 40 kB: 4 s at 10 kB/s
    AddImage("stops.png", 100, 100, 8);
    StartServer({"--set", "slow=/WIXO/Images/steady.png", "--set", "slow-rate=10000", "--set",
                 "pause=/WIXO/Images/stops.png", "--set", "pause-after=5000"},
                true);
    ASSERT_TRUE(StartClientWithIdleLimit(1000, {"127.0.0.1", "127.0.0.2"}));

    const int paused = server->WaitFor(
        [](const Json::Value& e) { return e["e"] == "request" && e["target"] == "/WIXO/Images/stops.png"; }, 0, 60s);
    ASSERT_GE(paused, 0) << "the steady picture did not complete";
    EXPECT_NE(CWixoImageCache::GetInstance()->GetImage(L"/steady.png"), nullptr);
    const int steady = server->WaitFor(
        [](const Json::Value& e) { return e["e"] == "answered" && e["target"] == "/WIXO/Images/steady.png"; });
    const int steadyGet = server->WaitFor(
        [](const Json::Value& e) { return e["e"] == "request" && e["target"] == "/WIXO/Images/steady.png"; });
    EXPECT_GT(Between(steadyGet, steady), 3.0) << "the steady body lasted several idle limits";

    const int ended = server->WaitEvent("disconnect", static_cast<std::size_t>(paused), 30s);
    ASSERT_GE(ended, 0) << "the stalled download was not given up";
    EXPECT_GE(Between(paused, ended), 0.9) << "given up before the idle limit";
    const int next = server->WaitEvent("connect", static_cast<std::size_t>(ended), 30s);
    ASSERT_GE(next, 0) << "no next attempt";
    EXPECT_EQ(server->At(next)["local"].asString(), "127.0.0.2");
    EXPECT_GE(Between(ended, next), 4.5);
    const int post =
        server->WaitFor([](const Json::Value& e) { return e["e"] == "request"; }, static_cast<std::size_t>(next), 30s);
    ASSERT_GE(post, 0);
    EXPECT_EQ(server->At(post)["method"].asString(), "POST");
}

// A picture over its cap of 64 MiB is read through and dropped as it arrives, framed by its length
// or chunked: the connection carries on with the next download, the drop is logged once with its
// size, and the client's memory does not grow with the body.
class WixoClientOverCap : public WixoClientDownloads, public testing::WithParamInterface<bool>
{};

TEST_P(WixoClientOverCap, BodyIsDroppedAndTheNextDownloadFollows)
{
    const bool chunked = GetParam();
    const std::size_t bodySize = chunked ? 160 * kMiB : 96 * kMiB;
    CLogRecorder log;
    AddImage("a.png", 8, 8, 1);
    WriteFile(root + "/Images/huge.png", ""); // named in the manifest; its body is made up by the server
    AddImage("z.png", 9, 9, 2);
    AddFont("after.ttf", "Mox Font After The Drop");
    StartServer({"--set", "big=/WIXO/Images/huge.png", "--set", "big-size=" + std::to_string(bodySize), "--set",
                 "big-chunked=" + std::string(chunked ? "1" : "0"), "--set", "update-interval=600"});
    const std::size_t before = Platform::Test::ResidentBytes("VmRSS");
    const bool peakReset = Platform::Test::ResetPeakResident();
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(Connected(1, 120s)) << "the chain did not go on after the dropped body";
    const std::size_t peak = Platform::Test::ResidentBytes("VmHWM");

    int connection = server->Requests().front()["c"].asInt();
    EXPECT_EQ(
        RequestLines(&connection),
        (std::vector<std::string>{"POST /WIXO/ClientInfo/", "GET /WIXO/Images/a.png", "GET /WIXO/Images/huge.png",
                                  "GET /WIXO/Images/z.png", "GET /WIXO/Fonts/after.ttf", "GET /WIXO/WebSocket/"}));
    EXPECT_NE(connection, -1) << "every request on the POST's connection";
    EXPECT_GE(
        server->WaitFor([](const Json::Value& e) { return e["e"] == "answered" && e["length"].asUInt64() > kMiB; }), 0);
    CWixoImageCache& cache = *CWixoImageCache::GetInstance();
    EXPECT_NE(cache.GetImage(L"/a.png"), nullptr);
    EXPECT_EQ(cache.GetImage(L"/huge.png"), nullptr);
    EXPECT_NE(cache.GetImage(L"/z.png"), nullptr);
    EXPECT_EQ(ClientStores::GetDownloadedFonts(), (std::set<std::string>{"/after.ttf"}));

    const std::wstring dropped = L"GET /huge.png: body of " + std::to_wstring(bodySize) + L" bytes over the limit of " +
                                 std::to_wstring(CWixoClient::kImageBodyLimit) + L" bytes, dropped";
    EXPECT_TRUE(log.WaitFor(dropped));
    EXPECT_TRUE(log.WaitFor(L"GET /z.png complete, 200")) << "a later line is written";
    EXPECT_EQ(CountMessages(log, L"over the limit"), 1u);

    // A body framed by its length is never stored: the resident set stays near where it was.
    // A chunked body announces no length, so up to the cap of it is kept before the drop; under
    // AddressSanitizer freed blocks are held back in quarantine, so that bound is left out there.
    if (peakReset && before != 0 && peak != 0)
    {
        const std::size_t growth = peak > before ? peak - before : 0;
        if (!chunked)
        {
            EXPECT_LT(growth, 24 * kMiB) << "peak resident growth while a " << bodySize << "-byte body was dropped";
        }
#if !MOX_ADDRESS_SANITIZER
        else
            EXPECT_LT(growth, CWixoClient::kImageBodyLimit + 40 * kMiB)
                << "peak resident growth while a " << bodySize << "-byte body was dropped";
#endif
    }
}

INSTANTIATE_TEST_SUITE_P(LengthAndChunked, WixoClientOverCap, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Chunked" : "Length"; });

// Font names beginning with "." would be hidden files of the font folder, which its listing leaves
// out: they are refused with one log line per manifest and never requested, bootstrap after
// bootstrap, while the other fonts come and are kept.
TEST_F(WixoClientDownloads, DotNamedFontsAreRefusedAndNeverRequested)
{
    CLogRecorder log;
    AddFont(".hidden.ttf", "Mox Hidden Face");
    AddFont("shown.ttf", "Mox Shown Face");
    StartServer({"--set", "update-interval=600"});
    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE(round);
        if (round == 1)
            ASSERT_TRUE(StartClient());
        else
            ASSERT_TRUE(client->Start(Info(), {server->Address("127.0.0.1")}, &handler));
        ASSERT_TRUE(Connected(static_cast<std::size_t>(round)));
        ASSERT_TRUE(log.WaitFor(L"Refusing font /.hidden.ttf"));
        client->Stop();
    }
    for (const Json::Value& request : server->Requests())
        EXPECT_EQ(request["target"].asString().find("hidden"), std::string::npos) << request["target"].asString();
    std::size_t fontGets = 0;
    for (const std::string& line : RequestLines())
        fontGets += line.rfind("GET /WIXO/Fonts/", 0) == 0;
    EXPECT_EQ(fontGets, 1u) << "the other font is fetched once and then kept";
    EXPECT_TRUE(WaitCount(log, L"WIXO WebSocket closed", 2)) << "a later line is written";
    EXPECT_EQ(CountMessages(log, L"Refusing font /.hidden.ttf"), 2u) << "one line per manifest";
    EXPECT_EQ(ClientStores::GetDownloadedFonts(), (std::set<std::string>{"/shown.ttf"}));
    EXPECT_EQ(FileSize(fontFolder + "/.hidden.ttf"), 0u);
}

// A font answered without a length, the connection closed at 90 % of it: the cut font is not
// kept (no file, no registration), and the attempt carries on to the page on a new connection
// without it. The next bootstrap fetches it again, whole; the one after that keeps the whole font
// without a GET.
TEST_F(WixoClientDownloads, FontCutShortByTheCloseIsNotKeptAndComesWholeNextTime)
{
    CLogRecorder log;
    AddFont("cut.ttf", "Mox Cut Face");
    std::ifstream file(root + "/Fonts/cut.ttf", std::ios::binary);
    const std::string whole(std::istreambuf_iterator<char>(file), {});
    const std::size_t cutAt = whole.size() * 9 / 10;
    StartServer({"--set", "cut=/WIXO/Fonts/cut.ttf", "--set", "cut-after=" + std::to_string(cutAt), "--set",
                 "update-interval=600"});
    ASSERT_TRUE(StartClient());
    const int cut = server->WaitFor(
        [](const Json::Value& e) { return e["e"] == "answered" && e["target"] == "/WIXO/Fonts/cut.ttf"; });
    ASSERT_GE(cut, 0);
    EXPECT_EQ(server->At(cut)["length"].asUInt64(), cutAt);
    // In force before the next bootstrap, which the page of this one is soon followed by.
    server->Control("set cut -");
    server->Control("echo whole from now on");
    ASSERT_GE(server->WaitEvent("echo"), 0);
    ASSERT_TRUE(log.WaitFor(L"GET /cut.ttf: body of " + std::to_wstring(cutAt) +
                            L" bytes ended by the connection's close, not known whole; not kept"));
    ASSERT_TRUE(Connected(1, 60s)) << "no page after the cut font";
    EXPECT_EQ(FileSize(fontFolder + "/cut.ttf"), 0u) << "the cut font was written";
    EXPECT_TRUE(ClientStores::GetDownloadedFonts().empty());
    const std::vector<Json::Value> first = server->Requests();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[2]["target"].asString(), "/WIXO/WebSocket/");
    EXPECT_NE(first[2]["c"].asInt(), first[1]["c"].asInt()) << "the upgrade on a new connection";

    for (std::size_t round = 2; round <= 3; ++round)
    {
        client->Stop();
        ASSERT_TRUE(client->Start(Info(), {server->Address("127.0.0.1")}, &handler));
        ASSERT_TRUE(Connected(round));
    }
    std::ifstream kept(fontFolder + "/cut.ttf", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), whole) << "the font kept is not the whole one";
    EXPECT_EQ(ClientStores::GetDownloadedFonts(), (std::set<std::string>{"/cut.ttf"}));
    EXPECT_TRUE(log.WaitFor(L"Skipping font /cut.ttf since it has already been downloaded"));
    std::size_t fontGets = 0;
    for (const std::string& line : RequestLines())
        fontGets += line == "GET /WIXO/Fonts/cut.ttf";
    EXPECT_EQ(fontGets, 2u) << "cut once, whole once, then kept";
}

// A whole font answered without a length, framed by the connection's close (as HTTP/1.0 servers
// and some proxies answer): it is kept, the page follows in the same attempt on a new connection
// to the same server (no new POST), and the next bootstrap finds the font there.
TEST_F(WixoClientDownloads, WholeFontFramedByTheCloseIsKeptAndThePageFollows)
{
    CLogRecorder log;
    AddFont("whole.ttf", "Mox Whole Face");
    std::ifstream file(root + "/Fonts/whole.ttf", std::ios::binary);
    const std::string whole(std::istreambuf_iterator<char>(file), {});
    StartServer({"--set", "cut=/WIXO/Fonts/whole.ttf", "--set", "cut-after=" + std::to_string(whole.size()), "--set",
                 "update-interval=600"});
    ASSERT_TRUE(StartClient());
    const int answered = server->WaitFor(
        [](const Json::Value& e) { return e["e"] == "answered" && e["target"] == "/WIXO/Fonts/whole.ttf"; });
    ASSERT_GE(answered, 0);
    EXPECT_EQ(server->At(answered)["length"].asUInt64(), whole.size());
    ASSERT_TRUE(Connected(1, 60s)) << "no page after the font framed by the close";

    std::ifstream kept(fontFolder + "/whole.ttf", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), whole) << "the font kept is not the whole one";
    EXPECT_EQ(ClientStores::GetDownloadedFonts(), (std::set<std::string>{"/whole.ttf"}));
    EXPECT_FALSE(log.Has(L"not known whole"));
    EXPECT_EQ(RequestLines(),
              (std::vector<std::string>{"POST /WIXO/ClientInfo/", "GET /WIXO/Fonts/whole.ttf", "GET /WIXO/WebSocket/"}))
        << "the page at the first try";
    const std::vector<Json::Value> requests = server->Requests();
    EXPECT_EQ(requests[1]["c"].asInt(), requests[0]["c"].asInt());
    EXPECT_NE(requests[2]["c"].asInt(), requests[1]["c"].asInt()) << "the upgrade on a new connection";
    const int second = server->WaitEvent("connect", 1);
    ASSERT_GE(second, 0);
    EXPECT_EQ(server->At(second)["local"].asString(), "127.0.0.1") << "the same server";

    client->Stop();
    ASSERT_TRUE(client->Start(Info(), {server->Address("127.0.0.1")}, &handler));
    ASSERT_TRUE(Connected(2));
    EXPECT_TRUE(log.WaitFor(L"Skipping font /whole.ttf since it has already been downloaded"));
}

// A picture, as a camera or an editor writes it.
std::string Reencoded(const std::string& png, int format)
{
    std::string bytes;
    const auto image = CGraphicImage::FromBytes(png.data(), std::int64_t(png.size()));
    if (image == nullptr || !image->SaveToString(format, bytes))
        ADD_FAILURE() << "cannot save in format " << format;
    return bytes;
}

// A BMP of run-length rows whose header gives neither the file's nor the rows' size (both 0, as
// its format allows): its end cannot be judged from its bytes, only by its decode.
std::string RunLengthBmpOfNoSize()
{
    const auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    std::string bmp = "BM" + le32(0) + le32(0) + le32(14 + 40 + 8);
    bmp += le32(40) + le32(4) + le32(2) + std::string("\1\0\10\0", 4) + le32(1 /* run-length, 8 bits */) + le32(0) +
           le32(2835) + le32(2835) + le32(2) + le32(0);
    bmp += std::string("\0\0\0\0\0\0\377\0", 8);    // black, red
    bmp += std::string("\4\1\0\0\4\1\0\0\0\1", 10); // two rows of four reds, end of picture
    return bmp;
}

// A server that frames its answers by the close: every 200 answer (the manifest's too), or every
// answer but the upgrade's (304s and all). A manifest with a TIFF of 5 kB, a JPEG with two bytes
// after its end marker (as phone cameras append them), a PNG, a BMP whose end only its decode can
// judge and a font reaches its page in one attempt, one POST, each answer that the server closes
// followed by a new connection to it; the next bootstrap asks for each picture conditionally, its
// end having been judged whole (the BMP's by the image cache's decode), and finds the font kept.
class WixoClientCloseFraming : public WixoClientDownloads, public testing::WithParamInterface<int>
{};

TEST_P(WixoClientCloseFraming, PageInOneAttemptAndConditionalGetsNext)
{
    const int framing = GetParam();
    CLogRecorder log;
    const std::string png = MakePng(32, 30, 11);
    const std::string tiff = Reencoded(png, CGraphicImage::kFormatTiff);
    ASSERT_GT(tiff.size(), 4500u);
    ASSERT_LT(tiff.size(), 6000u);
    WriteFile(root + "/Images/photo.tif", tiff);
    WriteFile(root + "/Images/camera.jpg", Reencoded(png, CGraphicImage::kFormatJpeg) + std::string("\0\0", 2));
    WriteFile(root + "/Images/icon.png", MakePng(16, 16, 12));
    const std::string rle = RunLengthBmpOfNoSize();
    ASSERT_EQ(ImageFileEnd::Judge(reinterpret_cast<const std::uint8_t*>(rle.data()), rle.size()),
              ImageFileEnd::Verdict::NotJudged);
    WriteFile(root + "/Images/rle.bmp", rle);
    AddFont("face.ttf", "Mox Close Framed Face");
    StartServer({"--set", "close-framed=" + std::to_string(framing), "--set", "update-interval=600"});
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(Connected(1, 60s)) << "no page";

    EXPECT_EQ(handler.Texts(), (std::vector<std::string>{"manifest 4 1", "connected"})) << "one attempt";
    const std::vector<std::string> pictures = {"GET /WIXO/Images/camera.jpg", "GET /WIXO/Images/icon.png",
                                               "GET /WIXO/Images/photo.tif", "GET /WIXO/Images/rle.bmp"};
    std::vector<std::string> expected = {"POST /WIXO/ClientInfo/"};
    expected.insert(expected.end(), pictures.begin(), pictures.end());
    expected.insert(expected.end(), {"GET /WIXO/Fonts/face.ttf", "GET /WIXO/WebSocket/"});
    EXPECT_EQ(RequestLines(), expected);
    std::set<int> connections;
    for (const Json::Value& request : server->Requests())
        connections.insert(request["c"].asInt());
    EXPECT_EQ(connections.size(), 7u) << "each answer on a connection of its own";
    for (const wchar_t* name : {L"/photo.tif", L"/camera.jpg", L"/icon.png", L"/rle.bmp"})
        EXPECT_TRUE(ClientStores::HasImage(name)) << name;
    // Judged where it decodes, on the image cache's workers.
    for (int i = 0; i < 500 && !ClientStores::IsDecodedWhole(L"/rle.bmp"); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ClientStores::IsDecodedWhole(L"/rle.bmp"), std::optional<bool>(true));
    EXPECT_EQ(ClientStores::GetDownloadedFonts(), (std::set<std::string>{"/face.ttf"}));

    const std::size_t from = server->Events().size();
    server->Control("close 1000 bye");
    ASSERT_TRUE(Connected(2, 60s)) << "no page at the next bootstrap";
    std::vector<std::string> next;
    for (const Json::Value& request : server->Requests(from))
    {
        const std::string raw = FromHex(request["raw"].asString());
        next.push_back(request["method"].asString() + " " + request["target"].asString() +
                       (raw.find("\r\nIf-Modified-Since: ") != std::string::npos ? " since" : "") + " " +
                       std::to_string(request["status"].asInt()));
    }
    EXPECT_EQ(next,
              (std::vector<std::string>{"POST /WIXO/ClientInfo/ 200", "GET /WIXO/Images/camera.jpg since 304",
                                        "GET /WIXO/Images/icon.png since 304", "GET /WIXO/Images/photo.tif since 304",
                                        "GET /WIXO/Images/rle.bmp since 304", "GET /WIXO/WebSocket/ 101"}));
    EXPECT_EQ(handler.Count("manifest"), 2u);
    EXPECT_FALSE(log.Has(L"Connect failed"));
}

INSTANTIATE_TEST_SUITE_P(Framing, WixoClientCloseFraming, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? "EveryOkAnswer" : "EveryAnswer";
                         });

// An installation framed by the close, refused by the handler: the images follow on a new
// connection, and the installation is not asked for again there.
TEST_F(WixoClientDownloads, InstallationFramedByTheCloseIsAskedForOnce)
{
    AddImage("after.png", 4, 4, 14);
    WriteFile(root + "/install.bin", "new client bytes");
    StartServer(
        {"--set", "install=" + root + "/install.bin", "--set", "close-framed=1", "--set", "update-interval=600"});
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(Connected(1, 60s));
    EXPECT_EQ(handler.Texts(), (std::vector<std::string>{"manifest 1 0", "install new client bytes", "connected"}));
    EXPECT_EQ(RequestLines(), (std::vector<std::string>{"POST /WIXO/ClientInfo/", "GET /WIXO/Install/install.bin",
                                                        "GET /WIXO/Images/after.png", "GET /WIXO/WebSocket/"}));
    EXPECT_TRUE(ClientStores::HasImage(L"/after.png"));
}

// The new connection after an answer the server closed is opened to the same server; when that
// connect fails the attempt ends as after any failure: 5 s later the other server, with a POST.
TEST_F(WixoClientDownloads, FailedReconnectEndsTheAttemptAndTheOtherServerFollows)
{
    CLogRecorder log;
    AddImage("a.png", 8, 8, 13);
    StartServer({"--set", "close-framed=1", "--set", "listen-limit=1", "--set", "update-interval=600"});
    CStandIn other({"--listen", "127.0.0.2", "--root", root, "--set", "update-interval=600"});
    ASSERT_NE(other.Port(), 0);
    client = std::make_unique<CWixoClient>(loop.Service());
    ASSERT_TRUE(client->Start(Info(), {server->Address("127.0.0.1"), other.Address("127.0.0.2")}, &handler));

    const int answered = server->WaitFor([](const Json::Value& e) { return e["e"] == "answered"; });
    ASSERT_GE(answered, 0);
    EXPECT_GE(server->WaitEvent("listening-closed"), 0);
    ASSERT_TRUE(log.WaitFor(L"Connection closed by the server after its answer, continuing on a new connection"));
    ASSERT_TRUE(log.WaitFor(L"Connect failed"));
    ASSERT_TRUE(handler.WaitFor("connected", 1, 60s)) << "the other server's bootstrap did not come through";
    ASSERT_GE(other.WaitEvent("ws-open"), 0); // logged after the client may already know

    EXPECT_EQ(RequestLines(), (std::vector<std::string>{"POST /WIXO/ClientInfo/"}));
    const std::vector<Json::Value> others = other.Requests();
    ASSERT_EQ(others.size(), 3u);
    EXPECT_EQ(others[0]["method"].asString(), "POST") << "a new attempt begins with the POST";
    EXPECT_GE(others[0]["t"].asDouble() - server->At(answered)["t"].asDouble(), 4.5) << "after the 5 s wait";
    EXPECT_EQ(handler.Texts(), (std::vector<std::string>{"manifest 1 0", "manifest 1 0", "connected"}));
}

// A slow link keeps to the floor: a picture arriving steadily at 32 KiB/s, eight times the floor's
// rate, completes on the first server however many windows it takes. The floor's window is
// shortened to 3 s so that the test runs in seconds, not minutes; its rate is the default, which a
// floor as high as the link's rate would fail at the end of the first window.
TEST_F(WixoClientDownloads, PictureOverASlowLinkCompletesOnTheFirstServer)
{
    constexpr std::uint32_t kWindowMs = 3000;
    AddImage("slow.png", 320, 320, 9);
    const std::size_t size = FileSize(root + "/Images/slow.png");
    ASSERT_GT(size, 4u * 32 * 1024 * kWindowMs / 1000) << "the picture takes four windows or more";
    StartServer({"--set", "slow=/WIXO/Images/slow.png", "--set", "slow-rate=32768", "--set", "update-interval=600"},
                true);
    ASSERT_TRUE(StartClientWithIdleLimit(MoxHttpd::kDefaultIdleTimeoutMs, {"127.0.0.1", "127.0.0.2"},
                                         MoxHttpd::kDefaultFloorBytesPerSecond, kWindowMs));
    ASSERT_TRUE(Connected(1, 60s)) << "the slow picture did not complete";

    int connection = server->Requests().front()["c"].asInt();
    EXPECT_EQ(
        RequestLines(&connection),
        (std::vector<std::string>{"POST /WIXO/ClientInfo/", "GET /WIXO/Images/slow.png", "GET /WIXO/WebSocket/"}));
    EXPECT_NE(connection, -1) << "every request on the first server's connection";
    EXPECT_EQ(server->WaitEvent("connect", 1, 0ms), -1) << "no second connection";
    const auto slow = [](const char* event) {
        return [event](const Json::Value& e) { return e["e"] == event && e["target"] == "/WIXO/Images/slow.png"; };
    };
    EXPECT_GT(Between(server->WaitFor(slow("request")), server->WaitFor(slow("answered"))), 3.0 * kWindowMs / 1000)
        << "the body lasted several windows";
    const auto picture = CWixoImageCache::GetInstance()->GetImage(L"/slow.png");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->GetWidth(), 320);
}

// Answers that keep the idle limit at bay but never complete: a body of one byte every 10 s, and
// a head of one byte every 5 s (the idle limit stays at its 30 s; the head alone would take minutes,
// and without the floor on the head, the limit's deadline of hours would be its only bound), and a
// chunked body that never ends, streamed as fast as the connection goes. Each fails under the
// client's progress floor at its default rate, as a stalled one does, and the next attempt goes to
// the other server with a new POST 5 s later. The floor's window is shortened from a minute to
// seconds; the drips fail at the end of the first window, counted from the answer's first byte,
// the endless body once it is past twice its cap (64 MiB) and a window has passed since it passed
// the cap. Every build judges that the limit meant for each ended it, by the line it logs (the
// idle limit or the deadline would end it later, or never); the plain build also judges when.
struct CNeverEnding
{
    const char* name;
    std::vector<std::string> settings;
    std::uint32_t bytesPerSecond;
    std::uint32_t windowMs;
    double floorSeconds;  // when the floor ends the download at the latest
    const wchar_t* ended; // what the line of the limit that ends it says
};

void PrintTo(const CNeverEnding& body, std::ostream* out)
{
    *out << body.name;
}

class WixoClientProgressFloor : public WixoClientDownloads, public testing::WithParamInterface<CNeverEnding>
{};

TEST_P(WixoClientProgressFloor, DownloadFailsWithinTheFloorsTimeAndTheOtherServerFollows)
{
    const CNeverEnding& body = GetParam();
    CLogRecorder log;
    WriteFile(root + "/Images/never.png", MakePng(100, 100, 3));
    AddImage("zz.png", 8, 8, 4);
    std::vector<std::string> settings = body.settings;
    settings.insert(settings.end(), {"--set", "update-interval=600"});
    StartServer(settings, true);
    ASSERT_TRUE(StartClientWithIdleLimit(MoxHttpd::kDefaultIdleTimeoutMs, {"127.0.0.1", "127.0.0.2"},
                                         body.bytesPerSecond, body.windowMs));

    const int get = server->WaitFor(
        [](const Json::Value& e) { return e["e"] == "request" && e["target"] == "/WIXO/Images/never.png"; });
    ASSERT_GE(get, 0);
    server->Control("set drip -");
    server->Control("set drip-head -");
    server->Control("set endless -");
    const int first = server->At(get)["c"].asInt();
    const int next =
        server->WaitFor([](const Json::Value& e) { return e["e"] == "connect"; }, static_cast<std::size_t>(get), 60s);
    ASSERT_GE(next, 0) << "the download was never given up";
    EXPECT_EQ(server->At(next)["local"].asString(), "127.0.0.2");
    // The failure step waits 5 s before the next connect.
    const double failedAfter = Between(get, next) - 5.0;
#if !MOX_ADDRESS_SANITIZER && !MOX_THREAD_SANITIZER
    EXPECT_LT(failedAfter, body.floorSeconds + 5.0) << "failed past the floor's time";
#endif
    EXPECT_GT(failedAfter, body.windowMs / 1000.0 - 1.0) << "failed before a whole window had passed";
    EXPECT_TRUE(log.WaitFor(L"GET /never.png request failed, error=0x274c"));
    // The limit's line comes before the failure's: every limit's line of the download, by what it says.
    const auto limitLines = [&](const std::wstring& text) {
        std::size_t lines = 0;
        for (const std::wstring& message : log.Messages())
            lines += message.find(L"/WIXO/Images/never.png'") != std::wstring::npos &&
                     message.find(text) != std::wstring::npos;
        return lines;
    };
    EXPECT_EQ(limitLines(body.ended), 1u) << "not ended by the limit meant for it";
    EXPECT_EQ(limitLines(L"; closing the connection"), 1u) << "ended by another limit";

    ASSERT_TRUE(Connected(1, 60s)) << "the other server's bootstrap did not come through";
    const std::vector<Json::Value> after = server->Requests(static_cast<std::size_t>(next));
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front()["method"].asString(), "POST");
    EXPECT_NE(after.front()["c"].asInt(), first);
    EXPECT_NE(CWixoImageCache::GetInstance()->GetImage(L"/never.png"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, WixoClientProgressFloor,
    // The endless body's bound leaves room for a loaded machine that moves its 128 MiB slowly.
    testing::Values(CNeverEnding{"OneByteEveryTenSeconds",
                                 {"--set", "drip=/WIXO/Images/never.png", "--set", "drip-every=10000"},
                                 MoxHttpd::kDefaultFloorBytesPerSecond,
                                 3000,
                                 3.0,
                                 L"under the floor of "},
                    CNeverEnding{"HeadOfOneByteEveryFiveSeconds",
                                 {"--set", "drip-head=/WIXO/Images/never.png", "--set", "drip-every=5000"},
                                 MoxHttpd::kDefaultFloorBytesPerSecond,
                                 3000,
                                 3.0,
                                 L"under the floor of "},
                    CNeverEnding{"EndlessChunkedBody",
                                 {"--set", "endless=/WIXO/Images/never.png"},
                                 MoxHttpd::kDefaultFloorBytesPerSecond,
                                 2000,
                                 40.0,
                                 L"still arriving a window after it passed it"}),
    [](const testing::TestParamInfo<CNeverEnding>& info) { return std::string(info.param.name); });

// A server that thinks for 25 s before it answers, then sends its answer at once, is kept: the wait
// for an answer's first byte is the idle limit's (30 s) to judge, and the floor's first window
// begins with that byte. Its window is shortened to 3 s, so that a floor counted from the request
// would give the picture up 3 s in.
TEST_F(WixoClientDownloads, AnAnswerAfterTwentyFiveSecondsOfThinkingIsKept)
{
    CLogRecorder log;
    AddImage("late.png", 12, 12, 5);
    StartServer({"--set", "think=/WIXO/Images/late.png", "--set", "think-ms=25000", "--set", "update-interval=600"},
                true);
    ASSERT_TRUE(StartClientWithIdleLimit(MoxHttpd::kDefaultIdleTimeoutMs, {"127.0.0.1", "127.0.0.2"},
                                         MoxHttpd::kDefaultFloorBytesPerSecond, 3000));
    ASSERT_TRUE(Connected(1, 90s)) << "the late picture did not complete";

    int connection = server->Requests().front()["c"].asInt();
    EXPECT_EQ(
        RequestLines(&connection),
        (std::vector<std::string>{"POST /WIXO/ClientInfo/", "GET /WIXO/Images/late.png", "GET /WIXO/WebSocket/"}));
    EXPECT_NE(connection, -1) << "every request on the first server's connection";
    const auto late = [](const char* event) {
        return [event](const Json::Value& e) { return e["e"] == event && e["target"] == "/WIXO/Images/late.png"; };
    };
    EXPECT_GE(Between(server->WaitFor(late("request")), server->WaitFor(late("answered"))), 25.0) << "it thought";
    const auto picture = CWixoImageCache::GetInstance()->GetImage(L"/late.png");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->GetWidth(), 12);
    EXPECT_FALSE(log.Has(L"closing the connection"));
}

// A deflate body of about 1 MB that inflates to 1 GiB, as the client installation (cap 256 MiB) and
// as a picture (cap 64 MiB): inflating stops at the cap without holding more than the cap, the
// failure is logged alike for both, and the chain goes on to the upgrade.
struct CBomb
{
    const char* name;
    const char* target;
    const char* shown;
    std::size_t cap;
};

void PrintTo(const CBomb& bomb, std::ostream* out)
{
    *out << bomb.name;
}

class WixoClientDeflateBomb : public WixoClientDownloads, public testing::WithParamInterface<CBomb>
{};

TEST_P(WixoClientDeflateBomb, InflatingStopsAtTheCapWithoutHoldingMore)
{
    const CBomb& bomb = GetParam();
    CLogRecorder log;
    const bool installation = std::string(bomb.target).rfind("/WIXO/Install/", 0) == 0;
    WriteFile(root + "/Images/bomb.png", "");
    WriteFile(root + "/client.bin", "");
    std::vector<std::string> settings = {"--set", std::string("bomb=") + bomb.target, "--set", "update-interval=600"};
    if (installation)
        settings.insert(settings.end(), {"--set", "install=" + root + "/client.bin"});
    StartServer(settings);
    const std::size_t before = Platform::Test::ResidentBytes("VmRSS");
    const bool peakReset = Platform::Test::ResetPeakResident();
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(Connected(1, 120s)) << "the chain did not go on after the failed inflate";
    const std::size_t peak = Platform::Test::ResidentBytes("VmHWM");

    const int answered = server->WaitFor(
        [&](const Json::Value& e) { return e["e"] == "answered" && e["target"].asString() == bomb.target; });
    ASSERT_GE(answered, 0);
    EXPECT_LT(server->At(answered)["length"].asUInt64(), 2 * kMiB) << "not the deflate body of about 1 MB";
    EXPECT_TRUE(log.WaitFor(std::wstring(L"Failed to decompress ") + Utf8ToWide(bomb.shown)));
    if (installation)
    {
        EXPECT_EQ(handler.Texts(), (std::vector<std::string>{"manifest 1 0", "install ", "connected"}))
            << "the installation is handed over empty";
    }
    EXPECT_EQ(CWixoImageCache::GetInstance()->GetImage(L"/bomb.png"), nullptr);

    if (peakReset && before != 0 && peak != 0)
    {
        const std::size_t growth = peak > before ? peak - before : 0;
        std::cout << "peak resident growth while inflating toward " << bomb.cap / kMiB << " MiB: " << growth / kMiB
                  << " MiB\n";
        // Freed blocks stay resident in the sanitizers' quarantine and shadow memory, so the
        // bound is left out there.
#if !MOX_ADDRESS_SANITIZER && !MOX_THREAD_SANITIZER
        EXPECT_LT(growth, bomb.cap + 24 * kMiB) << "peak resident growth while inflating a 1 GiB deflate bomb";
#endif
    }
}

INSTANTIATE_TEST_SUITE_P(Caps, WixoClientDeflateBomb,
                         testing::Values(CBomb{"Installation", "/WIXO/Install/client.bin", "/WIXO/Install/client.bin",
                                               CWixoClient::kInstallationBodyLimit},
                                         CBomb{"Picture", "/WIXO/Images/bomb.png", "/bomb.png",
                                               CWixoClient::kImageBodyLimit}),
                         [](const testing::TestParamInfo<CBomb>& info) { return std::string(info.param.name); });

} // namespace
