// Large pictures under running timers, as a menu board shows them: the whole display client as a
// station of the stand-in display server, on an Xvfb of its own (1024 x 768, the design size),
// shows pictures fetched with the manifest, each stretched into a box smaller than the picture, a
// timer counting seconds over each, and a box elsewhere whose colour the server changes.
//
// PicturesUnderTimers: five pictures of 6000 x 4000 pixels (as a phone takes them; JPEG files) in
//   boxes of 360 x 240.
// BudgetPicturesUnderTimers: two pictures of 8192 x 8192 (PNG files of one colour each), each as
//   large decoded (256 MiB) as the image cache's whole budget for decoded pictures, in boxes of
//   360 x 360.
// For each, once every picture shows,
//   client_cpu_pct   the client's share of a core over 10 s (goal: 5 %)
//   change_p50_ms    a change sent by the stand-in (a box elsewhere changing colour) until the
//   change_max_ms    screen shows it, over 10 changes a second apart (goal: 100 ms)
//   shown_s          the show batch sent until the last picture's middle showed
//   client_rss_MiB   the client's resident set at the end
//   load1            the machine's 1-minute load average (the machine is shared)
// Each runs once for each client MOX_BENCH_CLIENTS names, one right after the other
// (BenchStation.h).
//
// Its temporary folder is made under TMPDIR (else /tmp) and removed at the end.

#include "ClientProcess.h"
#include "PictureScreens.h"
#include "WixoStandIn.h"

#include "MoxWIXO/WixoCommands.h"
#include "platform/WindowTestSupport.h"

#include <benchmark/benchmark.h>

// After the commands' headers: Xlib defines Status, which protobuf's headers use as a name.
#include "BenchStation.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace WixoTest;

namespace
{

using BenchClient::CpuSeconds;
using BenchClient::Load1;
using BenchClient::Percentile;
using BenchClient::RssMiB;
using namespace BenchPictures;

namespace fs = std::filesystem;

struct Place
{
    int x, y;
};
// The box whose colour the changes set, away from the pictures.
constexpr Place kSignal = {820, 600};
constexpr int kSignalSide = 100;
constexpr std::uint32_t kGroundRef = 0x00101010; // COLORREF 0x00BBGGRR
constexpr std::uint32_t kSignalRefs[] = {0x000000FF, 0x0000FF00};

// What a benchmark shows: its pictures' files (made into the server's Images folder), and the boxes
// they are shown in, one picture each in order.
struct CPictureScreen
{
    std::function<void(const std::string& images)> makeFiles;
    std::vector<std::string> names; // as the manifest names them: "/" and the file's name
    std::vector<Place> boxes;
    int boxWidth, boxHeight;
};

// The screen: the pictures, a timer over each, the signal box.
std::string ShowBatch(const CPictureScreen& screen)
{
    Protobuf::Command batch;
    Protobuf::LayoutElement* root = OneScreen(batch, kGroundRef);
    const std::int64_t now = FileTimeNow(); // counting up from now
    for (std::size_t i = 0; i < screen.boxes.size(); ++i)
    {
        const Place& box = screen.boxes[i];
        ShowPicture(FixedChild(root, 10 + int(i), Protobuf::LayoutElement::IMAGE, box.x, box.y, screen.boxWidth,
                               screen.boxHeight),
                    screen.names[i]);
        Protobuf::LayoutElement* timer =
            FixedChild(root, 20 + int(i), Protobuf::LayoutElement::TIMER, box.x + 20, box.y + 20, 160, 50);
        timer->set_z(1);
        timer->set_timer_type(Protobuf::LayoutElement::ELAPSE);
        timer->set_current_time(now);
        timer->set_target_time(now);
        timer->mutable_font()->set_size(28);
        timer->mutable_font()->set_color(0x00FFFFFF);
    }
    SolidBox(FixedChild(root, 99, Protobuf::LayoutElement::BOX, kSignal.x, kSignal.y, kSignalSide, kSignalSide),
             kSignalRefs[0]);
    return MoxWixo::SerializeCommand(batch);
}

std::string Recolour(std::uint32_t colorRef)
{
    Protobuf::LayoutElement box;
    box.set_type(Protobuf::LayoutElement::BOX);
    box.set_id(99);
    box.set_layout_mode(Protobuf::LayoutElement::FIXED);
    box.set_x(kSignal.x);
    box.set_y(kSignal.y);
    box.set_width(kSignalSide);
    box.set_height(kSignalSide);
    SolidBox(&box, colorRef);
    return UpdateElement(box);
}

// The station of the run, against a stand-in serving the pictures.
class CPictureStation : public BenchClient::CBenchStation
{
public:
    CPictureStation(const std::string& client, const CPictureScreen& screen)
        : CBenchStation(client, "mox-picture-bench", [&](const std::string& folder) {
              fs::create_directories(folder + "/server/Images");
              fs::create_directories(folder + "/server/Fonts");
              screen.makeFiles(folder + "/server/Images");
              return std::vector<std::string>{"--root", folder + "/server"};
          })
    {}
    void Send(const std::string& command) { m_server->Control("send " + ToHex(command)); }
};

void PicturesUnderTimers(benchmark::State& state, const std::string& client, const CPictureScreen& screen)
{
    CPictureStation station(client, screen);
    if (!station.Ready())
        return state.SkipWithError("no X server or no stand-in");
    station.Start();
    if (station.Server().WaitEvent("ws-open", 0, 120s) < 0)
        return state.SkipWithError("the station did not connect");
    const Clock::time_point sent = Clock::now();
    station.Send(ShowBatch(screen));
    // The batch is on the screen once the signal box shows; the pictures are drawn by then or soon
    // after (the station's own page, which is not the ground, is gone).
    Clock::time_point seen;
    if (!station.WaitForPixel(
            kSignal.x + kSignalSide / 2, kSignal.y + kSignalSide / 2,
            [](std::uint32_t p) { return p == RgbOf(kSignalRefs[0]); }, seen, 300s))
        return state.SkipWithError("the screen did not show");
    const std::uint32_t ground = RgbOf(kGroundRef);
    for (const Place& box : screen.boxes)
        if (!station.WaitForPixel(
                box.x + screen.boxWidth / 2, box.y + screen.boxHeight - 20,
                [&](std::uint32_t p) { return p != ground; }, seen, 300s))
            return state.SkipWithError("a picture did not show");
    state.counters["shown_s"] = std::chrono::duration<double>(seen - sent).count();
    // Settled: every picture drawn, the timers ticking.
    std::this_thread::sleep_for(3s);
    const pid_t process = station.Client();
    for (auto _ : state)
    {
        const double cpu = CpuSeconds(process);
        const Clock::time_point begin = Clock::now();
        std::this_thread::sleep_for(10s);
        const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
        state.SetIterationTime(wall);
        state.counters["client_cpu_pct"] = (CpuSeconds(process) - cpu) / wall * 100;
    }
    std::vector<double> changes;
    for (int i = 1; i <= 10; ++i)
    {
        const std::uint32_t colour = kSignalRefs[i % 2];
        const Clock::time_point changed = Clock::now();
        station.Send(Recolour(colour));
        if (!station.WaitForPixel(
                kSignal.x + kSignalSide / 2, kSignal.y + kSignalSide / 2,
                [&](std::uint32_t p) { return p == RgbOf(colour); }, seen, 60s))
            return state.SkipWithError("a change did not reach the screen");
        changes.push_back(std::chrono::duration<double, std::milli>(seen - changed).count());
        std::this_thread::sleep_for(1s);
    }
    state.counters["change_p50_ms"] = Percentile(changes, 0.5);
    state.counters["change_max_ms"] = Percentile(changes, 1.0);
    state.counters["client_rss_MiB"] = RssMiB(process);
    state.counters["load1"] = Load1();
}

void BM_PicturesUnderTimers(benchmark::State& state, const std::string& client)
{
    CPictureScreen screen;
    screen.makeFiles = [](const std::string& images) {
        for (unsigned i = 0; i < 5; ++i)
            WriteFile(images + "/photo" + std::to_string(i) + ".jpg", PhotoJpeg(6000, 4000, i));
    };
    for (int i = 0; i < 5; ++i)
        screen.names.push_back("/photo" + std::to_string(i) + ".jpg");
    screen.boxes = {{10, 10}, {390, 10}, {10, 270}, {390, 270}, {10, 520}};
    screen.boxWidth = 360;
    screen.boxHeight = 240;
    PicturesUnderTimers(state, client, screen);
}

void BM_BudgetPicturesUnderTimers(benchmark::State& state, const std::string& client)
{
    CPictureScreen screen;
    screen.makeFiles = [](const std::string& images) {
        WriteFile(images + "/budget0.png", MakeFlatPng(8192, 8192, 0x3080C0));
        WriteFile(images + "/budget1.png", MakeFlatPng(8192, 8192, 0xC08030));
    };
    screen.names = {"/budget0.png", "/budget1.png"};
    screen.boxes = {{10, 10}, {390, 10}};
    screen.boxWidth = 360;
    screen.boxHeight = 360;
    PicturesUnderTimers(state, client, screen);
}

void Configure(benchmark::internal::Benchmark* benchmark)
{
    benchmark->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
}
[[maybe_unused]] const bool kPicturesUnderTimersRegistered =
    BenchClient::RegisterForEachClient("BM_PicturesUnderTimers", BM_PicturesUnderTimers, Configure);
[[maybe_unused]] const bool kBudgetPicturesUnderTimersRegistered =
    BenchClient::RegisterForEachClient("BM_BudgetPicturesUnderTimers", BM_BudgetPicturesUnderTimers, Configure);

} // namespace

BENCHMARK_MAIN();
