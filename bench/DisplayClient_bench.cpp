// The whole display client as a station of the stand-in display server, on an Xvfb of its own
// (1024 x 768, the demo's design size), the stand-in showing its demo screen (three tabs, boxes,
// texts, running timers, a picture; no browser).
//
// StartToFirstFrame: from spawning the executable to the demo screen's first frame on the X
//   server (the active tab's header colour read back), warm (one start before the timed ones).
//   Beside it, from the stand-in's own clock: "to_demo_sent_ms", spawn until the stand-in sent
//   the demo batch (start-up, bootstrap, upgrade: both sides' work), and "paint_ms", from then to
//   the frame (the client's layout and paint). The one second the splash stays up before the
//   network side starts is part of "to_demo_sent_ms". The steps, each a median in ms, from the
//   screen read back (a corner pixel polled every 0.5 ms: the splash's grey ground appears, then
//   goes) and the stand-in's events (same clock, CLOCK_MONOTONIC):
//     exec_to_splash_ms      spawn until the splash's first frame (goal: 100 ms), made of
//       exec_to_log_ms       spawn until the first log line's time (loading the libraries and
//                            the process entry's first steps; wall clock, millisecond lines)
//       log_to_splash_ms     from then to the splash's first frame
//     splash_ms              the splash on the screen (its one second)
//     splash_end_to_frame_ms the splash gone until the demo's first frame (goal: 150 ms), made of
//       to_connect_ms        the splash gone until the stand-in accepted the connection
//       post_ms              accepted until the client information POST was read whole
//       manifest_ms          the POST read until the next request (the manifest answered, read
//                            and handed to the window, which drops its tabs and fonts)
//       downloads_ms         the first download asked for until the WebSocket upgrade was read
//       upgrade_ms           the upgrade read until the stand-in sent the demo batch
//       first_batch_ms       the batch sent until its frame is on the screen
// KeyToServer: a key pressed through XTest until the stand-in has read the keyboard event's
//   bytes (its CLOCK_MONOTONIC time of the WebSocket message); p50 and p99. Goal: p99 5 ms.
// NinePicturesLoaded: the server sends nine pictures of the largest size (16384 x 4096, one colour,
//   by LOAD_IMAGE, one batch) to the station on the demo screen, and keys are pressed meanwhile,
//   one every 100 ms for 10 s. "io_pause_max_ms" (the time shown) is the longest pause of the
//   client's I/O thread, seen from outside: the stand-in pings every 5 ms and times each pong,
//   which the client writes on its I/O thread as it reads the ping; "io_pause_p99_ms" beside it.
//   "key_p50_ms", "key_p99_ms", "key_max_ms": from each press until the stand-in has read its
//   keyboard event. Goals: 50 ms for the pause and for the keys' p99. "keys_lost" (keys that never
//   arrived) and "closed" (the connection closed meanwhile) should be 0. Beside them the same
//   pings' longest round trip over 3 s before the pictures ("quiet_pause_max_ms"): what the
//   machine's load alone gives, the floor under the figures above on a busy machine.
// NinePicturesShown: the same nine pictures also shown, each in a box of its own; the window
//   thread's longest pause and the keys' times meanwhile (its own text, below).
// Idle: the station on the demo screen for 10 s: its resident set and its share of a core, the
//   stand-in's beside it. Goals: 60 MiB and 1 %.
//
// Every run reports the 1-minute load average ("load1"): the machine is shared. Each benchmark runs
// once for each client MOX_BENCH_CLIENTS names, one right after the other (BenchStation.h).

#include "ClientProcess.h"
#include "WixoStandIn.h"

#include "MoxWIXO/WixoCommands.h"

#include "platform/WindowTestSupport.h"

#include <benchmark/benchmark.h>

// After the commands' headers: Xlib defines Status, which protobuf's headers use as a name.
#include "BenchStation.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

using namespace WixoTest;

namespace
{

using BenchClient::CKeyFigures;
using BenchClient::CollectKeys;
using BenchClient::CpuSeconds;
using BenchClient::Load1;
using BenchClient::Percentile;
using BenchClient::PressKeysUntil;
using BenchClient::ReadAll;
using BenchClient::RssMiB;
using BenchClient::WriteUtf16;

// The demo's active tab header (COLORREF 0xA06030) as 0xRRGGBB, at the strip's left end.
constexpr std::uint32_t kDemoHeader = 0x3060A0;
// The splash's ground, around its picture in full-screen mode.
constexpr std::uint32_t kSplashGround = 0x808080;

double Seconds(Clock::time_point t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// The station of the run, against the stand-in's demo.
class CStation : public BenchClient::CBenchStation
{
public:
    explicit CStation(const std::string& client)
        : CBenchStation(client, "mox_client_bench", [](const std::string&) {
              return std::vector<std::string>{"--root", std::string(MOX_SOURCE_DIR) + "/tools/demo", "--demo"};
          })
    {}

    bool WaitForDemoScreen(Clock::time_point& seen)
    {
        return WaitForPixel(
            10, 10, [](std::uint32_t p) { return p == kDemoHeader; }, seen);
    }
    // The wall-clock time (seconds since 1970) of the last "Starting" line of the client's log,
    // 0 without one. The log is UTF-16LE; its lines begin with the UTC time to the millisecond.
    double LastStartLogged() const
    {
        const std::string bytes = ReadAll(m_root + "/Log/MoxDisplayClient.log");
        std::string text;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            text.push_back(bytes[i + 1] == 0 ? bytes[i] : '?');
        const std::size_t marker = text.rfind(" Starting ----------");
        if (marker == std::string::npos)
            return 0;
        const std::size_t line = text.rfind('\n', marker);
        const std::string stamp = text.substr(line == std::string::npos ? 0 : line + 1, 24);
        std::tm parts{};
        int milliseconds = 0;
        if (std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                        &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &milliseconds) != 7)
            return 0;
        parts.tm_year -= 1900;
        parts.tm_mon -= 1;
        return double(timegm(&parts)) + milliseconds / 1000.0;
    }
};

void BM_StartToFirstFrame(benchmark::State& state, const std::string& client)
{
    CStation station(client);
    if (!station.Ready())
        return state.SkipWithError("no X server or no stand-in");
    Clock::time_point seen;
    // Warm: the executable, its libraries and the fonts in the page cache.
    station.Start();
    if (!station.WaitForDemoScreen(seen))
        return state.SkipWithError("the demo screen did not appear");
    station.Stop();

    std::map<std::string, std::vector<double>> steps;
    auto note = [&](const char* step, double from, double to) {
        if (from >= 0 && to >= from && to > 0)
            steps[step].push_back((to - from) * 1e3);
    };
    for (auto _ : state)
    {
        // The previous frame is gone once the pixel shows something else (the client ended).
        const std::size_t from = station.Server().Events().size();
        Clock::time_point splashSeen, splashGone;
        const Clock::time_point started = Clock::now();
        const double wallStarted =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        station.Start();
        if (!station.WaitForPixel(
                0, 0, [](std::uint32_t p) { return p == kSplashGround; }, splashSeen) ||
            !station.WaitForPixel(
                0, 0, [](std::uint32_t p) { return p != kSplashGround; }, splashGone) ||
            !station.WaitForDemoScreen(seen))
            return state.SkipWithError("the splash or the demo screen did not appear");
        const double total = std::chrono::duration<double>(seen - started).count();
        state.SetIterationTime(total);
        const int sent = station.Server().WaitFor(
            [](const Json::Value& e) { return e["e"].asString() == "sent" && e["what"].asString() == "demo"; }, from,
            1s);
        // The stand-in's times of the connection, the POST, the first request after it, the first
        // download and the upgrade (the request answered 101).
        double connected = 0, posted = 0, next = 0, firstDownload = 0, upgrade = 0;
        const std::vector<Json::Value> events = station.Server().Events();
        for (std::size_t i = from; i < events.size(); ++i)
        {
            const Json::Value& e = events[i];
            const double t = e["t"].asDouble();
            if (e["e"].asString() == "connect" && connected == 0)
                connected = t;
            if (e["e"].asString() != "request")
                continue;
            if (e["method"].asString() == "POST" && posted == 0)
                posted = t;
            else if (posted > 0 && next == 0)
                next = t;
            if (e["method"].asString() == "GET" && e["status"].asInt() != 101 && firstDownload == 0)
                firstDownload = t;
            if (e["status"].asInt() == 101 && upgrade == 0)
                upgrade = t;
        }
        note("exec_to_splash_ms", Seconds(started), Seconds(splashSeen));
        if (const double logged = station.LastStartLogged(); logged >= wallStarted - 0.001)
        {
            const double toLog = std::max(0.0, logged - wallStarted);
            note("exec_to_log_ms", 0, toLog);
            note("log_to_splash_ms", toLog, Seconds(splashSeen) - Seconds(started));
        }
        note("splash_ms", Seconds(splashSeen), Seconds(splashGone));
        note("splash_end_to_frame_ms", Seconds(splashGone), Seconds(seen));
        note("to_connect_ms", Seconds(splashGone), connected);
        note("post_ms", connected, posted);
        note("manifest_ms", posted, next);
        note("downloads_ms", firstDownload, upgrade);
        if (sent >= 0)
        {
            const double t = station.Server().At(sent)["t"].asDouble();
            note("to_demo_sent_ms", Seconds(started), t);
            note("paint_ms", t, Seconds(seen));
            note("upgrade_ms", upgrade, t);
            note("first_batch_ms", t, Seconds(seen));
        }
        station.Stop();
    }
    for (const auto& [step, values] : steps)
        state.counters[step] = Percentile(values, 0.5);
    state.counters["load1"] = Load1();
}
[[maybe_unused]] const bool kStartToFirstFrameRegistered = BenchClient::RegisterForEachClient(
    "BM_StartToFirstFrame", BM_StartToFirstFrame,
    [](benchmark::internal::Benchmark* b) { b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10); });

void BM_KeyToServer(benchmark::State& state, const std::string& client)
{
    CStation station(client);
    if (!station.Ready())
        return state.SkipWithError("no X server or no stand-in");
    Clock::time_point seen;
    station.Start();
    if (!station.WaitForDemoScreen(seen) || !station.WaitForFocus())
        return state.SkipWithError("the demo screen did not appear");
    Display* display = station.Reader();
    const KeyCode code = XKeysymToKeycode(display, XK_a);
    std::vector<double> latencies;
    for (auto _ : state)
    {
        const std::size_t from = station.Server().Events().size();
        const Clock::time_point pressed = Clock::now();
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XFlush(display);
        const int index =
            station.Server().WaitFor([](const Json::Value& e) { return e["e"].asString() == "ws-binary"; }, from, 5s);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XFlush(display);
        if (index < 0)
            return state.SkipWithError("the key press did not reach the stand-in");
        const double latency = station.Server().At(index)["t"].asDouble() - Seconds(pressed);
        state.SetIterationTime(latency);
        latencies.push_back(latency * 1e3);
        // Let the release pass before the next press.
        std::this_thread::sleep_for(2ms);
    }
    state.counters["p50_ms"] = Percentile(latencies, 0.5);
    state.counters["p99_ms"] = Percentile(latencies, 0.99);
    state.counters["max_ms"] = Percentile(latencies, 1.0);
    state.counters["load1"] = Load1();
}
[[maybe_unused]] const bool kKeyToServerRegistered =
    BenchClient::RegisterForEachClient("BM_KeyToServer", BM_KeyToServer, [](benchmark::internal::Benchmark* b) {
        b->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);
    });

void BM_NinePicturesLoaded(benchmark::State& state, const std::string& client)
{
    CStation station(client);
    if (!station.Ready())
        return state.SkipWithError("no X server or no stand-in");
    // One batch of nine LOAD_IMAGE commands; the same file under nine names (each is decoded on
    // its own all the same).
    const std::string picture = MakeFlatPng(16384, 4096, 0x3080C0);
    MoxWixo::Protobuf::Command batch;
    batch.set_type(MoxWixo::Protobuf::Command::BATCH);
    for (int i = 0; i < 9; ++i)
    {
        auto* load = MoxWixo::AddCommand<MoxWixo::Protobuf::LoadImageCommand>(*batch.mutable_batch());
        load->set_name("/large" + std::to_string(i) + ".png");
        load->set_data(picture);
    }
    const std::string send = "send " + ToHex(MoxWixo::SerializeCommand(batch));
    const auto isKey = [](const Json::Value& e) {
        MoxWixo::Protobuf::Command command;
        return e["e"].asString() == "ws-binary" && MoxWixo::ParseCommand(FromHex(e["hex"].asString()), command) &&
               command.type() == MoxWixo::Protobuf::Command::KEYBOARD_EVENT_COMMAND;
    };

    Clock::time_point seen;
    station.Start();
    if (!station.WaitForDemoScreen(seen) || !station.WaitForFocus())
        return state.SkipWithError("the demo screen did not appear");
    Display* display = station.Reader();
    const KeyCode code = XKeysymToKeycode(display, XK_a);
    CStandIn& server = station.Server();
    for (auto _ : state)
    {
        std::size_t from = server.Events().size();
        server.Control("probe 5");
        std::this_thread::sleep_for(3s);
        server.Control("probe off");
        const int quiet = server.WaitEvent("probe", from, 60s);
        if (quiet < 0)
            return state.SkipWithError("the stand-in's probe did not report");
        state.counters["quiet_pause_max_ms"] = server.At(quiet)["max_ms"].asDouble();
        from = server.Events().size();
        server.Control("probe 5");
        std::this_thread::sleep_for(500ms);
        server.Control(send);
        if (server.WaitFor([](const Json::Value& e) { return e["e"].asString() == "sent" && e["what"] == "send"; },
                           from, 60s) < 0)
            return state.SkipWithError("the stand-in did not send the pictures");
        std::vector<double> pressed;
        const Clock::time_point end = Clock::now() + 10s;
        while (Clock::now() < end)
        {
            pressed.push_back(Seconds(Clock::now()));
            XTestFakeKeyEvent(display, code, True, CurrentTime);
            XTestFakeKeyEvent(display, code, False, CurrentTime);
            XFlush(display);
            std::this_thread::sleep_for(100ms);
        }
        // Every key, however late: the pause they waited for is what is measured. Keys that a
        // lost connection dropped never come: the wait ends two minutes after the last arrival.
        std::vector<double> arrived;
        for (Clock::time_point changed = Clock::now(); Clock::now() - changed < 120s;)
        {
            std::vector<double> now;
            const std::vector<Json::Value> events = server.Events();
            for (std::size_t i = from; i < events.size(); ++i)
                if (isKey(events[i]))
                    now.push_back(events[i]["t"].asDouble());
            if (now.size() != arrived.size())
                changed = Clock::now();
            arrived = std::move(now);
            if (arrived.size() >= pressed.size())
                break;
            std::this_thread::sleep_for(100ms);
        }
        server.Control("probe off");
        const int probe = server.WaitEvent("probe", from, 300s);
        if (probe < 0)
            return state.SkipWithError("the stand-in's probe did not report");
        const Json::Value report = server.At(probe);
        std::vector<double> latencies;
        for (std::size_t i = 0; i < std::min(pressed.size(), arrived.size()); ++i)
            latencies.push_back((arrived[i] - pressed[i]) * 1e3);
        const double pause = report["max_ms"].asDouble();
        state.SetIterationTime(pause / 1e3);
        state.counters["io_pause_max_ms"] = pause;
        state.counters["io_pause_p99_ms"] = report["p99_ms"].asDouble();
        state.counters["pongs"] = report["answered"].asDouble();
        state.counters["key_p50_ms"] = Percentile(latencies, 0.5);
        state.counters["key_p99_ms"] = Percentile(latencies, 0.99);
        state.counters["key_max_ms"] = Percentile(latencies, 1.0);
        state.counters["keys"] = double(pressed.size());
        state.counters["keys_lost"] = double(pressed.size() - latencies.size());
        state.counters["closed"] = server.WaitFor(
                                       [](const Json::Value& e) {
                                           return e["e"].asString() == "ws-close" || e["e"].asString() == "disconnect";
                                       },
                                       from, 0ms) >= 0;
    }
    state.counters["load1"] = Load1();
}
[[maybe_unused]] const bool kNinePicturesLoadedRegistered = BenchClient::RegisterForEachClient(
    "BM_NinePicturesLoaded", BM_NinePicturesLoaded,
    [](benchmark::internal::Benchmark* b) { b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1); });

// The nine pictures' boxes on the demo screen: 100 x 25 each (the picture's shape, far smaller than
// its 16384 x 4096), in a row under the logo, at fixed places of the Orders tab's compositor.
constexpr int kNineTop = 440, kNineLeft = 17, kNineStep = 110, kNineWidth = 100, kNineHeight = 25;
// The tab strip above the compositor.
constexpr int kDemoCompositorTop = 40;
constexpr std::uint32_t kNineColour = 0x3080C0;
// Where the exposures are probed: the demo's ground, near the screen's bottom right corner.
struct
{
    int x, y;
} constexpr kExposeProbe{1000, 740};

// NinePicturesShown: as NinePicturesLoaded, and the same batch puts the nine pictures on the demo
// screen, each in a box of its own smaller than the picture (100 x 25), so that the client decodes
// all nine and makes their copies at once. From the batch's handing to the stand-in until 3 s after
// the last picture showed (at least 10 s, at most 40 s) the window thread is watched from outside
// two ways: a key is pressed every 10 ms (XTest), which the window thread reads and writes to the
// connection, so the longest time between two keys' arrivals at the stand-in is the longest pause
// of the window thread or of the connection behind it; and every 20 ms a small window of the
// benchmark's own is unmapped over the client's ground, which the window thread alone answers by
// painting the part uncovered (CExposeProbe, BenchStation.h). The stand-in's pings every 5 ms
// (answered by the I/O thread) give the connection's pauses apart.
//   window_pause_max_ms  (the time shown) the longest time between two keys' arrivals; 10 ms is
//                        the pressing's own period (goal: 50 ms)
//   expose_max_ms, expose_p99_ms  an uncovered part's repaint, the longest and p99: the window
//                        thread's own pauses (goal: 50 ms)
//   key_p50_ms, key_p99_ms, key_max_ms  each key's press to its arrival (goal for p99: 50 ms)
//   io_pause_max_ms      the stand-in's pings' longest round trip over the same time
//   shown_s              the batch written whole by the stand-in until the ninth picture's middle
//                        shows its colour
//   pictures_shown       how many of the nine showed within the 40 s
//   quiet_window_pause_max_ms, quiet_key_p99_ms, quiet_expose_max_ms  the same over 3 s before
//                        the pictures: what the machine's load alone gives, the floor under the
//                        figures above
//   keys, keys_lost, closed  as in NinePicturesLoaded
void BM_NinePicturesShown(benchmark::State& state, const std::string& client)
{
    CStation station(client);
    if (!station.Ready())
        return state.SkipWithError("no X server or no stand-in");
    // The same file under nine names, each decoded on its own all the same, and the nine boxes that
    // show them, in one batch.
    const std::string picture = MakeFlatPng(16384, 4096, kNineColour);
    MoxWixo::Protobuf::Command batch;
    batch.set_type(MoxWixo::Protobuf::Command::BATCH);
    for (int i = 0; i < 9; ++i)
    {
        auto* load = MoxWixo::AddCommand<MoxWixo::Protobuf::LoadImageCommand>(*batch.mutable_batch());
        load->set_name("/large" + std::to_string(i) + ".png");
        load->set_data(picture);
    }
    using MoxWixo::Protobuf::LayoutElement;
    using MoxWixo::Protobuf::ModifyElementCommand;
    auto* insert = MoxWixo::AddCommand<ModifyElementCommand>(*batch.mutable_batch());
    insert->set_operation(ModifyElementCommand::INSERT_CHILDREN);
    insert->set_tab_id(1);
    insert->set_compositor_id(1);
    insert->set_element_id(1);
    insert->set_index(-1);
    for (int i = 0; i < 9; ++i)
    {
        LayoutElement* box = insert->add_elements();
        box->set_type(LayoutElement::IMAGE);
        box->set_id(900 + i);
        box->set_layout_mode(LayoutElement::FIXED);
        box->set_x(kNineLeft + i * kNineStep);
        box->set_y(kNineTop);
        box->set_width(kNineWidth);
        box->set_height(kNineHeight);
        box->mutable_image()->set_style(MoxWixo::Protobuf::BackgroundSettings::IMAGE);
        box->mutable_image()->set_image_name("/large" + std::to_string(i) + ".png");
        box->mutable_image()->set_image_display_style(MoxWixo::Protobuf::BackgroundSettings::STRETCH);
    }
    const std::string send = "send " + ToHex(MoxWixo::SerializeCommand(batch));

    Clock::time_point seen;
    station.Start();
    if (!station.WaitForDemoScreen(seen) || !station.WaitForFocus())
        return state.SkipWithError("the demo screen did not appear");
    CStandIn& server = station.Server();
    for (auto _ : state)
    {
        // The floor: the same keys and pings before the pictures.
        std::size_t from = server.Events().size();
        server.Control("probe 5");
        const Clock::time_point quietEnd = Clock::now() + 3s;
        std::vector<double> quietExposures;
        std::vector<double> pressed;
        {
            BenchClient::CExposeProbe probe(station, kExposeProbe.x, kExposeProbe.y, 20ms);
            pressed = PressKeysUntil(
                station, 10ms, [&](Clock::time_point now) { return now >= quietEnd; }, &probe);
            quietExposures = probe.Delays();
        }
        const CKeyFigures quiet = CollectKeys(server, from, pressed);
        server.Control("probe off");
        if (server.WaitEvent("probe", from, 60s) < 0)
            return state.SkipWithError("the stand-in's probe did not report");
        state.counters["quiet_window_pause_max_ms"] = quiet.longestGap;
        state.counters["quiet_key_p99_ms"] = Percentile(quiet.latencies, 0.99);
        state.counters["quiet_expose_max_ms"] = Percentile(quietExposures, 1.0);

        from = server.Events().size();
        server.Control("probe 5");
        std::this_thread::sleep_for(500ms);
        // The keys from the moment the batch is handed to the stand-in: its arrival is watched too.
        const Clock::time_point sent = Clock::now();
        server.Control(send);
        bool shown[9] = {};
        int shownCount = 0;
        Clock::time_point allShown{}, nextLook = sent;
        BenchClient::CExposeProbe probe(station, kExposeProbe.x, kExposeProbe.y, 20ms);
        pressed = PressKeysUntil(
            station, 10ms,
            [&](Clock::time_point now) {
                if (now >= nextLook)
                {
                    nextLook = now + 10ms;
                    for (int i = 0; i < 9; ++i)
                        if (!shown[i] && station.Pixel(kNineLeft + i * kNineStep + kNineWidth / 2,
                                                       kDemoCompositorTop + kNineTop + kNineHeight / 2) == kNineColour)
                        {
                            shown[i] = true;
                            if (++shownCount == 9)
                                allShown = Clock::now();
                        }
                }
                if (now - sent >= 40s)
                    return true;
                return now - sent >= 10s && shownCount == 9 && now - allShown >= 3s;
            },
            &probe);
        const std::vector<double> exposures = probe.Delays();
        const int written = server.WaitFor(
            [](const Json::Value& e) { return e["e"].asString() == "sent" && e["what"] == "send"; }, from, 60s);
        if (written < 0)
            return state.SkipWithError("the stand-in did not send the pictures");
        const CKeyFigures keys = CollectKeys(server, from, pressed);
        server.Control("probe off");
        const int report = server.WaitEvent("probe", from, 300s);
        if (report < 0)
            return state.SkipWithError("the stand-in's probe did not report");
        state.SetIterationTime(keys.longestGap / 1e3);
        state.counters["window_pause_max_ms"] = keys.longestGap;
        state.counters["key_p50_ms"] = Percentile(keys.latencies, 0.5);
        state.counters["key_p99_ms"] = Percentile(keys.latencies, 0.99);
        state.counters["key_max_ms"] = Percentile(keys.latencies, 1.0);
        state.counters["keys"] = double(pressed.size());
        state.counters["keys_lost"] = double(keys.lost);
        state.counters["shown_s"] =
            shownCount == 9 ? Seconds(allShown) - server.At(written)["t"].asDouble() : -1.0;
        state.counters["pictures_shown"] = shownCount;
        state.counters["io_pause_max_ms"] = server.At(report)["max_ms"].asDouble();
        state.counters["expose_max_ms"] = Percentile(exposures, 1.0);
        state.counters["expose_p99_ms"] = Percentile(exposures, 0.99);
        state.counters["closed"] = server.WaitFor(
                                       [](const Json::Value& e) {
                                           return e["e"].asString() == "ws-close" || e["e"].asString() == "disconnect";
                                       },
                                       from, 0ms) >= 0;
    }
    state.counters["load1"] = Load1();
}
[[maybe_unused]] const bool kNinePicturesShownRegistered = BenchClient::RegisterForEachClient(
    "BM_NinePicturesShown", BM_NinePicturesShown,
    [](benchmark::internal::Benchmark* b) { b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1); });

void BM_Idle(benchmark::State& state, const std::string& client)
{
    CStation station(client);
    if (!station.Ready())
        return state.SkipWithError("no X server or no stand-in");
    Clock::time_point seen;
    station.Start();
    if (!station.WaitForDemoScreen(seen))
        return state.SkipWithError("the demo screen did not appear");
    // Settled: the picture shown, the first timer ticks painted.
    std::this_thread::sleep_for(2s);
    const pid_t process = station.Client();
    const pid_t server = station.Server().Pid();
    for (auto _ : state)
    {
        const double clientCpu = CpuSeconds(process);
        const double serverCpu = CpuSeconds(server);
        const Clock::time_point begin = Clock::now();
        std::this_thread::sleep_for(10s);
        const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
        state.SetIterationTime(wall);
        state.counters["client_cpu_pct"] = (CpuSeconds(process) - clientCpu) / wall * 100;
        state.counters["standin_cpu_pct"] = (CpuSeconds(server) - serverCpu) / wall * 100;
    }
    state.counters["client_rss_MiB"] = RssMiB(process);
    state.counters["standin_rss_MiB"] = RssMiB(server);
    state.counters["load1"] = Load1();
}
[[maybe_unused]] const bool kIdleRegistered =
    BenchClient::RegisterForEachClient("BM_Idle", BM_Idle, [](benchmark::internal::Benchmark* b) {
        b->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
    });

} // namespace

BENCHMARK_MAIN();
