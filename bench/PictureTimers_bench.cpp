// Large photographs under running timers, as a menu board shows them: the whole display client as
// a station of the stand-in display server, on an Xvfb of its own (1024 x 768, the design size),
// shows five pictures of 6000 x 4000 pixels (as a phone takes them; JPEG files, fetched with the
// manifest) stretched into five boxes of 360 x 240, a timer counting seconds over each.
//
// PicturesUnderTimers: once every picture shows,
//   client_cpu_pct   the client's share of a core over 10 s (goal: 5 %)
//   change_p50_ms    a change sent by the stand-in (a box elsewhere changing colour) until the
//   change_max_ms    screen shows it, over 10 changes a second apart (goal: 100 ms)
//   shown_s          the show batch sent until the last picture's middle showed
//   client_rss_MiB   the client's resident set at the end
//   load1            the machine's 1-minute load average (the machine is shared)
//
// Its temporary folder is made under TMPDIR (else /tmp) and removed at the end.

#include "ClientProcess.h"
#include "WixoStandIn.h"

#include "MoxWIXO/WixoCommands.h"
#include "platform/Bitmap.h"
#include "platform/WindowTestSupport.h"
#include "window/GraphicImage.h"

#include <benchmark/benchmark.h>

// After the commands' headers: Xlib defines Status, which protobuf's headers use as a name.
#include "BenchStation.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace WixoTest;

namespace
{

using BenchClient::CpuSeconds;
using BenchClient::Load1;
using BenchClient::Percentile;
using BenchClient::ReadAll;
using BenchClient::RssMiB;
using BenchClient::WriteUtf16;

namespace Protobuf = MoxWixo::Protobuf;
namespace fs = std::filesystem;

constexpr int kPictureWidth = 6000, kPictureHeight = 4000;
constexpr int kBoxWidth = 360, kBoxHeight = 240;
struct Place
{
    int x, y;
};
constexpr Place kBoxes[] = {{10, 10}, {390, 10}, {10, 270}, {390, 270}, {10, 520}};
// The box whose colour the changes set, away from the pictures.
constexpr Place kSignal = {820, 600};
constexpr int kSignalSide = 100;
constexpr std::uint32_t kGroundRef = 0x00101010; // COLORREF 0x00BBGGRR
constexpr std::uint32_t kSignalRefs[] = {0x000000FF, 0x0000FF00};

// 0xRRGGBB of a COLORREF.
constexpr std::uint32_t RgbOf(std::uint32_t colorRef)
{
    return ((colorRef & 0xFF) << 16) | (colorRef & 0xFF00) | ((colorRef >> 16) & 0xFF);
}

// A photograph's worth of JPEG: smooth light and colour over the whole picture with fine grain,
// a different tint for each seed.
std::string PhotoJpeg(unsigned seed)
{
    std::shared_ptr<Platform::Bitmap> pixels = Platform::Bitmap::CreateForOverwrite(kPictureWidth, kPictureHeight);
    if (!pixels)
        return {};
    std::mt19937 random(seed);
    const double phase = seed * 0.7;
    for (int y = 0; y < kPictureHeight; ++y)
    {
        std::uint32_t* row = pixels->Row(y);
        for (int x = 0; x < kPictureWidth; ++x)
        {
            const double light = 0.5 + 0.25 * std::sin(x * 0.0021 + phase) + 0.2 * std::cos(y * 0.0033 - phase);
            const int grain = int(random() % 17) - 8;
            auto channel = [&](double tint) {
                return std::uint32_t(std::clamp(int(255 * light * tint) + grain, 0, 255));
            };
            row[x] = 0xFF000000u | channel(0.6 + 0.1 * (seed % 4)) << 16 | channel(0.8) << 8 |
                     channel(1.0 - 0.1 * (seed % 3));
        }
    }
    std::string jpeg;
    CGraphicImage(std::shared_ptr<const Platform::Bitmap>(std::move(pixels)))
        .SaveToString(CGraphicImage::kFormatJpeg, jpeg);
    return jpeg;
}

Protobuf::LayoutElement* FixedChild(Protobuf::LayoutElement* parent, int id, Protobuf::LayoutElement::Type type, int x,
                                    int y, int width, int height)
{
    Protobuf::LayoutElement* child = parent->add_children();
    child->set_type(type);
    child->set_id(id);
    child->set_layout_mode(Protobuf::LayoutElement::FIXED);
    child->set_x(x);
    child->set_y(y);
    child->set_width(width);
    child->set_height(height);
    return child;
}

void SolidBox(Protobuf::LayoutElement* box, std::uint32_t colorRef)
{
    box->mutable_background()->set_style(Protobuf::BackgroundSettings::SOLID);
    box->mutable_background()->add_colors(colorRef);
}

// The screen: the five pictures, a timer over each, the signal box.
std::string ShowBatch()
{
    Protobuf::Command batch;
    batch.set_type(Protobuf::Command::BATCH);
    auto* window = MoxWixo::AddCommand<Protobuf::CreateWindowCommand>(*batch.mutable_batch());
    window->set_width(1024);
    window->set_height(768);
    window->add_tabs()->set_id(1);
    window->mutable_tab_control_settings()->set_tab_height(0);
    auto* compositor = MoxWixo::AddCommand<Protobuf::CreateCompositorCommand>(*batch.mutable_batch());
    compositor->set_tab_id(1);
    compositor->set_compositor_id(1);
    compositor->set_width(1024);
    compositor->set_height(768);
    Protobuf::LayoutElement* root = compositor->mutable_root_element();
    root->set_type(Protobuf::LayoutElement::BOX);
    root->set_layout_mode(Protobuf::LayoutElement::FIXED);
    root->set_width(1024);
    root->set_height(768);
    SolidBox(root, kGroundRef);
    // Counting up from now (UTC 100-ns units since 1601).
    const std::int64_t now = std::int64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count()) *
                                 10 +
                             116444736000000000;
    for (int i = 0; i < 5; ++i)
    {
        Protobuf::LayoutElement* picture =
            FixedChild(root, 10 + i, Protobuf::LayoutElement::IMAGE, kBoxes[i].x, kBoxes[i].y, kBoxWidth, kBoxHeight);
        picture->mutable_image()->set_style(Protobuf::BackgroundSettings::IMAGE);
        picture->mutable_image()->set_image_name("/photo" + std::to_string(i) + ".jpg");
        picture->mutable_image()->set_image_display_style(Protobuf::BackgroundSettings::STRETCH);
        Protobuf::LayoutElement* timer =
            FixedChild(root, 20 + i, Protobuf::LayoutElement::TIMER, kBoxes[i].x + 20, kBoxes[i].y + 20, 160, 50);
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
    Protobuf::Command command;
    auto* modify = MoxWixo::SetCommand<Protobuf::ModifyElementCommand>(command);
    modify->set_operation(Protobuf::ModifyElementCommand::UPDATE_ELEMENT);
    modify->set_tab_id(1);
    modify->set_compositor_id(1);
    modify->set_element_id(99);
    Protobuf::LayoutElement* box = modify->mutable_updated_element();
    box->set_type(Protobuf::LayoutElement::BOX);
    box->set_id(99);
    box->set_layout_mode(Protobuf::LayoutElement::FIXED);
    box->set_x(kSignal.x);
    box->set_y(kSignal.y);
    box->set_width(kSignalSide);
    box->set_height(kSignalSide);
    SolidBox(box, colorRef);
    return MoxWixo::SerializeCommand(command);
}

// The station of the run, against a stand-in serving the photographs.
class CPictureStation : public BenchClient::CBenchStation
{
public:
    CPictureStation()
        : CBenchStation("mox-picture-bench", [](const std::string& folder) {
              fs::create_directories(folder + "/server/Images");
              fs::create_directories(folder + "/server/Fonts");
              for (unsigned i = 0; i < 5; ++i)
                  WriteFile(folder + "/server/Images/photo" + std::to_string(i) + ".jpg", PhotoJpeg(i));
              return std::vector<std::string>{"--root", folder + "/server"};
          })
    {}
    void Send(const std::string& command) { m_server->Control("send " + ToHex(command)); }
};

void BM_PicturesUnderTimers(benchmark::State& state)
{
    CPictureStation station;
    if (!station.Ready())
        return state.SkipWithError("no X server or no stand-in");
    station.Start();
    if (station.Server().WaitEvent("ws-open", 0, 120s) < 0)
        return state.SkipWithError("the station did not connect");
    const Clock::time_point sent = Clock::now();
    station.Send(ShowBatch());
    // The batch is on the screen once the signal box shows; the pictures are drawn by then or soon
    // after (the station's own page, which is not the ground, is gone).
    Clock::time_point seen;
    if (!station.WaitForPixel(
            kSignal.x + kSignalSide / 2, kSignal.y + kSignalSide / 2,
            [](std::uint32_t p) { return p == RgbOf(kSignalRefs[0]); }, seen, 300s))
        return state.SkipWithError("the screen did not show");
    const std::uint32_t ground = RgbOf(kGroundRef);
    for (const Place& box : kBoxes)
        if (!station.WaitForPixel(
                box.x + kBoxWidth / 2, box.y + kBoxHeight - 20, [&](std::uint32_t p) { return p != ground; }, seen,
                300s))
            return state.SkipWithError("a picture did not show");
    state.counters["shown_s"] = std::chrono::duration<double>(seen - sent).count();
    // Settled: every picture drawn, the timers ticking.
    std::this_thread::sleep_for(3s);
    const pid_t client = station.Client();
    for (auto _ : state)
    {
        const double cpu = CpuSeconds(client);
        const Clock::time_point begin = Clock::now();
        std::this_thread::sleep_for(10s);
        const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
        state.SetIterationTime(wall);
        state.counters["client_cpu_pct"] = (CpuSeconds(client) - cpu) / wall * 100;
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
    state.counters["client_rss_MiB"] = RssMiB(client);
    state.counters["load1"] = Load1();
}
BENCHMARK(BM_PicturesUnderTimers)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
