// The WIXO client against the project's stand-in display server on loopback.
//
// Bootstrap: POST, 20 images of about 50 KB (decoded into the image cache), 3 fonts (written to
// the font folder and registered) and the upgrade, each iteration a fresh client with empty stores. Reported: the wall time, and the
// process's CPU time spent in it ("cpu_ms"; the stand-in is another process, so this is the
// client's own work). Baseline in the same run: the same exchange by h11 and wsproto
// (bench/wixo_bootstrap_peer.py), which only fetches and decodes nothing.
//
// Large picture: one bootstrap whose manifest names one 48 MiB picture, each iteration a fresh
// client with an empty image cache. Reported: the wall time from Start to the open WebSocket (the
// connect, the POST, the GET with its decoding, the upgrade), the client process's CPU time per
// MiB of body ("cpu_ms_per_MiB"), the peak growth of its resident set over the size before the
// iteration ("peak_rss_MiB"; the goal is at most twice the body), and the stand-in's time from
// reading the GET to writing the body's last byte ("send_ms", paced by the reader). Baseline in the same run: curl
// fetching the same body from the same server into /dev/null (its wall time from start to exit,
// and its CPU time per MiB). The picture is 48 MiB of file with few pixels (the bytes are private
// chunks a decoder reads past), so the figures are those of the transport, as curl's are.
//
// Command stream: the stand-in sends 10 000 small commands in one burst (permessage-deflate on);
// reported: the median gap between two handler calls ("median_us": the client's cost from
// receive to handler per command while it is saturated) and the mean. Baseline in the same run:
// our bare WebSocket client, the layer the WIXO client adds its handling to.

#include "WixoStandIn.h"

#include "MoxHttpd/WebSocket/WebSocketClient.h"
#include "MoxWIXO/Client/WixoClientStores.h"
#include "MoxWIXO/Display/Resources/WixoFontManager.h"
#include "MoxWIXO/WixoCommands.h"
#include "common/StringUtils.h"
#include "window/GraphicImage.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

using namespace WixoTest;
using namespace MoxWixo;

namespace
{

constexpr int kImages = 20;
constexpr int kFonts = 3;
constexpr int kCommands = 10000;

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The stand-in with its folder, the I/O loop and the image cache, made once for the run.
struct CEnvironment
{
    CEnvironment()
    {
        char folder[] = "/tmp/wixo_bench_XXXXXX";
        root = mkdtemp(folder);
        ::mkdir((root + "/Images").c_str(), 0755);
        ::mkdir((root + "/Fonts").c_str(), 0755);
        for (int i = 0; i < kImages; ++i)
            WriteFile(root + "/Images/image " + std::to_string(i) + ".png", MakePng(112, 112, i + 1));
        // The tests' fixture faces, under names and a face no machine has installed.
        const char* fixtures[kFonts] = {"MoxFixture-Regular.ttf", "MoxFixture-Bold.ttf", "MoxDevice-Regular.ttf"};
        for (int i = 0; i < kFonts; ++i)
        {
            std::ifstream font(std::string(MOX_SOURCE_DIR "/tests/fonts/") + fixtures[i], std::ios::binary);
            const std::string name = root + "/Fonts/Font" + std::to_string(i) + ".ttf";
            WriteFile(name, std::string(std::istreambuf_iterator<char>(font), {}));
            WriteFile(name + ".json", R"({"FaceNames": ["Bench Face )" + std::to_string(i) + R"("]})");
        }
        server = std::make_unique<CStandIn>(
            std::vector<std::string>{"--listen", "127.0.0.1", "--root", root, "--set", "update-interval=600"});
        char fonts[] = "/tmp/wixo_bench_fonts_XXXXXX";
        fontFolder = mkdtemp(fonts);
        CWixoImageCache::CreateInstance();
        CWixoFontManager::CreateInstance(Utf8ToWide(fontFolder + "/"));
    }
    ~CEnvironment()
    {
        loop.Stop();
        CWixoFontManager::DestroyInstance();
        CWixoImageCache::DestroyInstance();
    }
    MoxSockAddr Server() const { return server->Address("127.0.0.1"); }

    std::string root;
    std::string fontFolder;
    std::unique_ptr<CStandIn> server;
    CLoopThread loop;
};

CEnvironment& Environment()
{
    static CEnvironment environment;
    return environment;
}

CWixoClientInfo Info()
{
    CWixoClientInfo info;
    info.StationID = 7;
    info.ProtocolName = "WIXO/1.1";
    return info;
}

void ClearStores()
{
    CWixoImageCache::GetInstance()->RemoveAllImages();
    for (const std::string& font : ClientStores::GetDownloadedFonts())
        ClientStores::RemoveFont(font);
}

void BM_Bootstrap_WixoClient(benchmark::State& state)
{
    CEnvironment& environment = Environment();
    double cpu = 0;
    for (auto _ : state)
    {
        ClearStores();
        CRecordingHandler handler;
        CWixoClient client(environment.loop.Service());
        const auto started = Clock::now();
        const double cpuStarted = CpuSeconds();
        if (!client.Start(Info(), {environment.Server()}, &handler) || !handler.WaitFor("connected"))
        {
            state.SkipWithError("the bootstrap did not complete");
            return;
        }
        cpu += CpuSeconds() - cpuStarted;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        client.Stop();
    }
    if (!CWixoImageCache::GetInstance()->GetImage(L"/image 0.png") ||
        ClientStores::GetDownloadedFonts().size() != kFonts)
        state.SkipWithError("the images or fonts did not arrive");
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Bootstrap_WixoClient)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kBigPicture = 48 * kMiB;

double ChildCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// A figure of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::size_t StatusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0)
            return std::stoull(line.substr(prefix.size())) * 1024;
    return 0;
}

// A PNG of size bytes: a small picture whose file is filled up with private ancillary chunks
// (4 MiB each, under the decoders' bound on one chunk), which a decoder checks and reads past.
std::string PaddedPng(std::size_t size)
{
    const std::string picture = MakePng(64, 64, 11);
    const std::size_t ihdrEnd = 8 + 12 + 13; // signature, then IHDR with its 13 bytes of data
    std::string padding;
    std::size_t left = size - picture.size();
    std::uint32_t state = 12345;
    while (left >= 12)
    {
        const std::size_t data = std::min<std::size_t>(left - 12, 4 * kMiB);
        std::string chunk(12 + data, '\0');
        for (int i = 0; i < 4; ++i)
            chunk[i] = static_cast<char>(data >> (24 - 8 * i));
        chunk.replace(4, 4, "moXd"); // ancillary, private, safe to copy
        for (std::size_t i = 0; i < data; ++i)
        {
            state = state * 1664525u + 1013904223u;
            chunk[8 + i] = static_cast<char>(state >> 24);
        }
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(data + 4));
        for (int i = 0; i < 4; ++i)
            chunk[8 + data + i] = static_cast<char>(crc >> (24 - 8 * i));
        padding += chunk;
        left -= chunk.size();
    }
    return picture.substr(0, ihdrEnd) + padding + picture.substr(ihdrEnd);
}

// A stand-in whose manifest names only the large picture.
struct CBigEnvironment
{
    CBigEnvironment()
    {
        char folder[] = "/tmp/wixo_bench_big_XXXXXX";
        root = mkdtemp(folder);
        ::mkdir((root + "/Images").c_str(), 0755);
        WriteFile(root + "/Images/big.png", PaddedPng(kBigPicture));
        server = std::make_unique<CStandIn>(
            std::vector<std::string>{"--listen", "127.0.0.1", "--root", root, "--set", "update-interval=600"});
    }
    ~CBigEnvironment()
    {
        server.reset();
        ::unlink((root + "/Images/big.png").c_str());
        ::rmdir((root + "/Images").c_str());
        ::rmdir(root.c_str());
    }
    std::string root;
    std::unique_ptr<CStandIn> server;
};

CBigEnvironment& BigEnvironment()
{
    static CBigEnvironment environment;
    return environment;
}

// Seconds the stand-in took to write the picture to the client (from reading the GET to writing
// the last byte), from its events after index `from`; 0 when they are not there.
double ServerSendSeconds(CStandIn& server, std::size_t from)
{
    const auto big = [](const char* event) {
        return [event](const Json::Value& e) { return e["e"] == event && e["target"] == "/WIXO/Images/big.png"; };
    };
    const int get = server.WaitFor(big("request"), from, 10s);
    const int answered = server.WaitFor(big("answered"), from, 10s);
    return get >= 0 && answered >= 0 ? server.At(answered)["t"].asDouble() - server.At(get)["t"].asDouble() : 0;
}

void BM_BigPicture_WixoClient(benchmark::State& state)
{
    CEnvironment& environment = Environment();
    CBigEnvironment& big = BigEnvironment();
    MoxSockAddr address = big.server->Address("127.0.0.1");
    double cpu = 0;
    double peakGrowth = 0;
    double send = 0;
    for (auto _ : state)
    {
        const std::size_t from = big.server->Events().size();
        ClearStores();
        CRecordingHandler handler;
        auto client = std::make_unique<CWixoClient>(environment.loop.Service());
        const std::size_t before = StatusBytes("VmRSS");
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts anew from here
        const auto started = Clock::now();
        const double cpuStarted = CpuSeconds();
        if (!client->Start(Info(), {address}, &handler) || !handler.WaitFor("connected", 1, 120s))
        {
            state.SkipWithError("the bootstrap did not complete");
            return;
        }
        cpu += CpuSeconds() - cpuStarted;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        const std::size_t peak = StatusBytes("VmHWM");
        peakGrowth = std::max(peakGrowth, peak > before ? double(peak - before) / kMiB : 0.0);
        client->Stop();
        send += ServerSendSeconds(*big.server, from);
    }
    const auto picture = CWixoImageCache::GetInstance()->GetImage(L"/big.png");
    if (!picture || picture->GetWidth() != 64)
        state.SkipWithError("the picture did not arrive");
    state.counters["cpu_ms_per_MiB"] =
        benchmark::Counter(cpu * 1000 / (kBigPicture / double(kMiB)), benchmark::Counter::kAvgIterations);
    state.counters["peak_rss_MiB"] = peakGrowth;
    state.counters["send_ms"] = benchmark::Counter(send * 1000, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBigPicture));
}
BENCHMARK(BM_BigPicture_WixoClient)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BigPicture_Curl(benchmark::State& state)
{
    CBigEnvironment& big = BigEnvironment();
    const std::string url = "http://127.0.0.1:" + std::to_string(big.server->Port()) + "/WIXO/Images/big.png";
    std::vector<std::string> arguments{"curl", "--silent", "--fail", "--output", "/dev/null", url};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    double cpu = 0;
    double send = 0;
    for (auto _ : state)
    {
        const std::size_t from = big.server->Events().size();
        const double cpuStarted = ChildCpuSeconds();
        const auto started = Clock::now();
        pid_t pid = 0;
        int status = 0;
        if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            state.SkipWithError("curl failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        cpu += ChildCpuSeconds() - cpuStarted;
        send += ServerSendSeconds(*big.server, from);
    }
    state.counters["cpu_ms_per_MiB"] =
        benchmark::Counter(cpu * 1000 / (kBigPicture / double(kMiB)), benchmark::Counter::kAvgIterations);
    state.counters["send_ms"] = benchmark::Counter(send * 1000, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBigPicture));
}
BENCHMARK(BM_BigPicture_Curl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Bootstrap_PythonPeer(benchmark::State& state)
{
    CEnvironment& environment = Environment();
    for (auto _ : state)
    {
        const std::string command = "/usr/bin/python3 " MOX_SOURCE_DIR "/bench/wixo_bootstrap_peer.py 127.0.0.1 " +
                                    std::to_string(environment.server->Port()) + " 20";
        FILE* peer = popen(command.c_str(), "r");
        double wall = 0, cpu = 0, w = 0, c = 0;
        int runs = 0;
        while (peer && std::fscanf(peer, "%lf %lf", &w, &c) == 2)
        {
            wall += w;
            cpu += c;
            ++runs;
        }
        if (!peer || pclose(peer) != 0 || runs == 0)
        {
            state.SkipWithError("the Python peer failed");
            return;
        }
        state.SetIterationTime(wall / runs);
        state.counters["cpu_ms"] = cpu * 1000 / runs;
    }
}
BENCHMARK(BM_Bootstrap_PythonPeer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Arrival times of the messages of one burst.
class CArrivals
{
public:
    void Expect(std::size_t count)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_times.clear();
        m_times.reserve(count);
        m_expected = count;
    }
    void Add()
    {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_times.push_back(now);
        if (m_times.size() == m_expected)
            m_changed.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 60s, [&] { return m_times.size() >= m_expected; });
    }
    // Median and mean gap between consecutive arrivals, in microseconds.
    std::pair<double, double> Gaps()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<double> gaps;
        for (std::size_t i = 1; i < m_times.size(); ++i)
            gaps.push_back(std::chrono::duration<double, std::micro>(m_times[i] - m_times[i - 1]).count());
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        const double total = std::chrono::duration<double, std::micro>(m_times.back() - m_times.front()).count();
        return {gaps[gaps.size() / 2], total / gaps.size()};
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Clock::time_point> m_times;
    std::size_t m_expected = 0;
};

std::string SmallCommandHex()
{
    Protobuf::Command command;
    Protobuf::SetTabTextCommand* text = SetCommand<Protobuf::SetTabTextCommand>(command);
    text->set_tab_id(3);
    text->set_text("Order 1234 ready");
    return ToHex(SerializeCommand(command));
}

// Sends bursts to the first WebSocket connection opened after event `from` and reports their gaps.
void RunBursts(benchmark::State& state, CArrivals& arrivals, std::size_t from)
{
    CStandIn& server = *Environment().server;
    const int open = server.WaitEvent("ws-open", from);
    if (open < 0)
    {
        state.SkipWithError("no WebSocket connection at the stand-in");
        return;
    }
    const int connection = server.At(open)["c"].asInt();
    double median = 0;
    for (auto _ : state)
    {
        arrivals.Expect(kCommands);
        server.Control("@" + std::to_string(connection) + " burst " + std::to_string(kCommands) + " " +
                       SmallCommandHex());
        if (!arrivals.Wait())
        {
            state.SkipWithError("the burst did not arrive");
            return;
        }
        const auto [middle, mean] = arrivals.Gaps();
        median += middle;
        state.SetIterationTime(mean * kCommands * 1e-6);
    }
    state.counters["median_us"] = benchmark::Counter(median, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * kCommands);
}

class CCountingHandler : public CRecordingHandler
{
public:
    explicit CCountingHandler(CArrivals& arrivals) : m_arrivals(arrivals) {}
    void OnMessageReceived(CWixoClient*, int, const std::string&) override { m_arrivals.Add(); }

private:
    CArrivals& m_arrivals;
};

void BM_CommandStream_WixoClient(benchmark::State& state)
{
    CEnvironment& environment = Environment();
    ClearStores();
    CArrivals arrivals;
    CCountingHandler handler(arrivals);
    CWixoClient client(environment.loop.Service());
    const std::size_t from = environment.server->Events().size();
    if (!client.Start(Info(), {environment.Server()}, &handler) || !handler.WaitFor("connected"))
    {
        state.SkipWithError("no connection");
        return;
    }
    RunBursts(state, arrivals, from);
    client.Stop();
}
BENCHMARK(BM_CommandStream_WixoClient)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CommandStream_WebSocketClient(benchmark::State& state)
{
    CEnvironment& environment = Environment();
    CArrivals arrivals;
    CGate opened;
    using MoxHttpd::WebSocket::CWebSocketClient;
    auto client = std::make_unique<CWebSocketClient>(environment.loop.Service());
    std::promise<void> closed;
    client->EnablePerMessageDeflate(true);
    // Released on the loop thread by its own closed handler, as the WIXO client does.
    client->SetClosedHandler(CWebSocketClient::ClosedHandler([&](bool, uint16_t, const std::string&) {
        client.reset();
        closed.set_value();
    }));
    client->SetConnectedHandler(CWebSocketClient::ConnectedHandler([&] { opened.Open(); }));
    client->SetBinaryMessageHandler(CWebSocketClient::MessageHandler([&](const std::string&) { arrivals.Add(); }));
    const std::size_t from = environment.server->Events().size();
    if (!client->AsyncConnect(L"127.0.0.1", environment.server->Port(), "/WIXO/WebSocket/", "WIXO/1.1") ||
        !opened.WaitOpen())
    {
        state.SkipWithError("no connection");
        return;
    }
    RunBursts(state, arrivals, from);
    DispatchCall(environment.loop.Service(), [&] { client->Close(1000, std::string()); });
    closed.get_future().wait_for(5s);
}
BENCHMARK(BM_CommandStream_WebSocketClient)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
