// A large picture moved and resized while part of it is off the screen, as a menu board slides a
// photograph in: the whole display client as a station of the stand-in display server, on an Xvfb
// of its own (1024 x 768, the design size). The picture is a photograph of 6000 x 4000 pixels (a
// JPEG file fetched with the manifest) stretched into a box of 720 x 480 whose right part lies
// beyond the screen's right edge (the box from x 520 on), on a magenta ground no pixel of the
// photograph has. The compositor is twice as wide as the screen, so that only the screen's edge
// cuts the box.
//
// PictureMovedPartlyOffScreen: the stand-in moves the picture's box 4 pixels to the right at a
//   time (105 moves, so that another part of it is on the screen at each), each move sent once the
//   one before shows; each frame's time is from the command's sending until the screen shows the
//   picture's left edge at its new place (the ground left of it, the picture at it; the middle row
//   polled every 0.5 ms). Five moves first, unmeasured: the picture decoded, its copy at the shown
//   size made.
//   Beside each move, the same move of a plain box of 720 x 160 (below the picture, also partly
//   off the screen): the road from the stand-in to the screen without a picture, the floor under
//   the picture's figures.
//     frame_p50_ms (the time shown), frame_p99_ms, frame_max_ms  over 100 moves (goal: 5 ms)
//     blank_frames   the moves during which the picture was seen missing (its ground showing)
//     box_frame_p50_ms, box_frame_p99_ms                           the plain box's
// PictureMovedBeyondItsParent: the same moves, the compositor of the screen's size, so that the
//   edge of the box's parent cuts the box: an element's region is what lies inside its parent,
//   and the picture is stretched into that, so each move shows it at another size.
// PictureResizedPartlyOffScreen: the box grows 8 times by 12 x 8 pixels (720 x 480 to 816 x 544),
//   each step sent half a second after the one before showed; a key is pressed every 10 ms
//   (XTest) throughout, so the longest time between two keys' arrivals at the stand-in is the
//   window thread's longest pause (10 ms is the pressing's own period).
//     step_p50_ms, step_max_ms   a step's command sent until the picture's new bottom row shows
//     window_pause_max_ms        (the time shown) the longest time between two keys' arrivals
//     expose_max_ms              the longest repaint of a part of the ground uncovered every
//                                20 ms (CExposeProbe, BenchStation.h): the window thread alone
//     key_p99_ms, keys_lost      each key's press to its arrival
//     blank_max_ms               the longest time the picture's middle showed the ground (the
//                                picture not drawn) during a step
//     quiet_window_pause_max_ms  the same keys over 2 s before the steps: the floor
//     client_rss_MiB             the client's resident set after the steps
// Each reports the machine's 1-minute load average ("load1": the machine is shared), and runs once
// for each client MOX_BENCH_CLIENTS names, one right after the other (BenchStation.h).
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

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace WixoTest;

namespace
{

using BenchClient::CollectKeys;
using BenchClient::Load1;
using BenchClient::Percentile;
using BenchClient::PressKeysUntil;
using BenchClient::RssMiB;
using namespace BenchPictures;

namespace fs = std::filesystem;

constexpr std::uint32_t kGroundRef = 0x00FF00FF; // magenta
constexpr std::uint32_t kGround = RgbOf(kGroundRef);
constexpr int kPictureX = 520, kPictureY = 20, kPictureWidth = 720, kPictureHeight = 480;
constexpr int kBoxY = 600, kBoxHeight = 160;
constexpr std::uint32_t kBoxRef = 0x00308040;
constexpr int kPictureId = 10, kBoxId = 20;

Protobuf::LayoutElement PictureElement(int x, int width, int height)
{
    Protobuf::LayoutElement root;
    Protobuf::LayoutElement* picture =
        FixedChild(&root, kPictureId, Protobuf::LayoutElement::IMAGE, x, kPictureY, width, height);
    ShowPicture(picture, "/moved.jpg");
    return *picture;
}

Protobuf::LayoutElement BoxElement(int x)
{
    Protobuf::LayoutElement root;
    Protobuf::LayoutElement* box =
        FixedChild(&root, kBoxId, Protobuf::LayoutElement::BOX, x, kBoxY, kPictureWidth, kBoxHeight);
    SolidBox(box, kBoxRef);
    return *box;
}

// The compositor twice as wide as the screen, so that only the screen's edge cuts the picture's
// box; or (beyondParent) of the screen's size, so that its parent's edge cuts it too: an element's
// region is what lies inside its parent, and the picture is stretched into that.
std::string ShowBatch(bool beyondParent)
{
    Protobuf::Command batch;
    Protobuf::LayoutElement* root = OneScreen(batch, kGroundRef, beyondParent ? kScreenWidth : 2 * kScreenWidth);
    *root->add_children() = PictureElement(kPictureX, kPictureWidth, kPictureHeight);
    *root->add_children() = BoxElement(kPictureX);
    return MoxWixo::SerializeCommand(batch);
}

class CFrameStation : public BenchClient::CBenchStation
{
public:
    explicit CFrameStation(const std::string& client)
        : CBenchStation(client, "mox-frames-bench", [](const std::string& folder) {
              fs::create_directories(folder + "/server/Images");
              fs::create_directories(folder + "/server/Fonts");
              WriteFile(folder + "/server/Images/moved.jpg", PhotoJpeg(6000, 4000, 3));
              return std::vector<std::string>{"--root", folder + "/server"};
          })
    {}
    void Send(const std::string& command) { m_server->Control("send " + ToHex(command)); }

    // Whether the screen shows, on row y, the ground left of x and something else at x.
    bool EdgeAt(int x, int y) { return Pixel(x - 1, y) == kGround && Pixel(x, y) != kGround; }

    // Polls every 0.5 ms until `done()` holds; false after the limit.
    template <typename Done>
    bool PollUntil(Done done, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        const Clock::time_point deadline = Clock::now() + limit;
        while (!done())
        {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(500us);
        }
        return true;
    }

    // Sends the command, and the time in ms until the left edge shows at x on row y; -1 when it
    // did not within a minute.
    // `blank`, when given, is set when the screen showed the ground 100 pixels right of x (or
    // halfway to the screen's edge) meanwhile: inside the moved element before and after the move,
    // it was not drawn for a while.
    double SendUntilEdge(const std::string& command, int x, int y, bool* blank = nullptr)
    {
        const Clock::time_point sent = Clock::now();
        Send(command);
        if (!PollUntil([&] {
                if (blank != nullptr && Pixel(x + std::min(100, (kScreenWidth - x) / 2), y) == kGround)
                    *blank = true;
                return EdgeAt(x, y);
            }))
            return -1;
        return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    }

    // Starts the client, shows the screen, and waits until the picture and the box show.
    bool ShowScreen(bool beyondParent = false)
    {
        Start();
        if (m_server->WaitEvent("ws-open", 0, 120s) < 0)
            return false;
        Send(ShowBatch(beyondParent));
        return PollUntil([&] { return EdgeAt(kPictureX, kPictureY + kPictureHeight / 2); }, 300s) &&
               PollUntil([&] { return EdgeAt(kPictureX, kBoxY + kBoxHeight / 2); }) && WaitForFocus();
    }
};

// The picture's x at move i (0 on): 4 pixels a move right from kPictureX, never at the same place
// twice (at move 105 a strip of 84 pixels is on the screen).
int MovedX(int move)
{
    return kPictureX + 4 * move;
}

void PictureMoved(benchmark::State& state, const std::string& client, bool beyondParent)
{
    CFrameStation station(client);
    if (!station.Ready())
        return state.SkipWithError("no X server or no stand-in");
    if (!station.ShowScreen(beyondParent))
        return state.SkipWithError("the screen did not show");
    constexpr int kWarm = 5, kMoves = 100;
    const int pictureRow = kPictureY + kPictureHeight / 2, boxRow = kBoxY + kBoxHeight / 2;
    for (auto _ : state)
    {
        std::vector<double> frames, boxFrames;
        int blanks = 0;
        for (int move = 1; move <= kWarm + kMoves; ++move)
        {
            const int x = MovedX(move);
            const double box = station.SendUntilEdge(UpdateElement(BoxElement(x)), x, boxRow);
            bool blank = false;
            const double picture = station.SendUntilEdge(
                UpdateElement(PictureElement(x, kPictureWidth, kPictureHeight)), x, pictureRow, &blank);
            if (box < 0 || picture < 0)
                return state.SkipWithError("a move did not reach the screen");
            if (move > kWarm)
            {
                blanks += blank ? 1 : 0;
                frames.push_back(picture);
                boxFrames.push_back(box);
            }
        }
        state.SetIterationTime(Percentile(frames, 0.5) / 1e3);
        state.counters["frame_p50_ms"] = Percentile(frames, 0.5);
        state.counters["frame_p99_ms"] = Percentile(frames, 0.99);
        state.counters["frame_max_ms"] = Percentile(frames, 1.0);
        state.counters["blank_frames"] = blanks;
        state.counters["box_frame_p50_ms"] = Percentile(boxFrames, 0.5);
        state.counters["box_frame_p99_ms"] = Percentile(boxFrames, 0.99);
    }
    state.counters["load1"] = Load1();
}

void BM_PictureMovedPartlyOffScreen(benchmark::State& state, const std::string& client)
{
    PictureMoved(state, client, false);
}

void BM_PictureMovedBeyondItsParent(benchmark::State& state, const std::string& client)
{
    PictureMoved(state, client, true);
}

void BM_PictureResizedPartlyOffScreen(benchmark::State& state, const std::string& client)
{
    CFrameStation station(client);
    if (!station.Ready())
        return state.SkipWithError("no X server or no stand-in");
    if (!station.ShowScreen())
        return state.SkipWithError("the screen did not show");
    CStandIn& server = station.Server();
    const int column = kPictureX + 10, middle = kPictureY + kPictureHeight / 2;
    for (auto _ : state)
    {
        // The floor: the same keys before the steps.
        std::size_t from = server.Events().size();
        const Clock::time_point quietEnd = Clock::now() + 2s;
        std::vector<double> pressed =
            PressKeysUntil(station, 10ms, [&](Clock::time_point now) { return now >= quietEnd; });
        state.counters["quiet_window_pause_max_ms"] = CollectKeys(server, from, pressed).longestGap;

        from = server.Events().size();
        pressed.clear();
        std::vector<double> steps;
        double blankMax = 0;
        Clock::time_point nextKey = Clock::now();
        BenchClient::CExposeProbe probe(station, 100, 700, 20ms);
        auto pressWhenDue = [&] {
            if (Clock::now() >= nextKey)
            {
                pressed.push_back(station.PressKey());
                nextKey = std::max(nextKey + 10ms, Clock::now());
            }
            probe.Step();
        };
        for (int step = 1; step <= 8; ++step)
        {
            const int height = kPictureHeight + 8 * step;
            const Clock::time_point sent = Clock::now();
            station.Send(UpdateElement(PictureElement(kPictureX, kPictureWidth + 12 * step, height)));
            bool blank = false;
            Clock::time_point blankSince{};
            const bool shown = station.PollUntil([&] {
                pressWhenDue();
                const Clock::time_point now = Clock::now();
                if (station.Pixel(column, middle) == kGround)
                {
                    if (!blank)
                        blankSince = now;
                    blank = true;
                    blankMax = std::max(blankMax, std::chrono::duration<double, std::milli>(now - blankSince).count());
                }
                else
                    blank = false;
                return station.Pixel(column, kPictureY + height - 1) != kGround && !blank;
            });
            if (!shown)
                return state.SkipWithError("a step did not reach the screen");
            steps.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            const Clock::time_point settled = Clock::now() + 500ms;
            station.PollUntil([&] {
                pressWhenDue();
                return Clock::now() >= settled;
            });
        }
        const BenchClient::CKeyFigures keys = CollectKeys(server, from, pressed);
        state.SetIterationTime(keys.longestGap / 1e3);
        state.counters["window_pause_max_ms"] = keys.longestGap;
        state.counters["expose_max_ms"] = Percentile(probe.Delays(), 1.0);
        state.counters["key_p99_ms"] = Percentile(keys.latencies, 0.99);
        state.counters["keys_lost"] = double(keys.lost);
        state.counters["step_p50_ms"] = Percentile(steps, 0.5);
        state.counters["step_max_ms"] = Percentile(steps, 1.0);
        state.counters["blank_max_ms"] = blankMax;
    }
    state.counters["client_rss_MiB"] = RssMiB(station.Client());
    state.counters["load1"] = Load1();
}

void Configure(benchmark::internal::Benchmark* benchmark)
{
    benchmark->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
}
[[maybe_unused]] const bool kMovedRegistered =
    BenchClient::RegisterForEachClient("BM_PictureMovedPartlyOffScreen", BM_PictureMovedPartlyOffScreen, Configure);
[[maybe_unused]] const bool kMovedBeyondParentRegistered =
    BenchClient::RegisterForEachClient("BM_PictureMovedBeyondItsParent", BM_PictureMovedBeyondItsParent, Configure);
[[maybe_unused]] const bool kResizedRegistered =
    BenchClient::RegisterForEachClient("BM_PictureResizedPartlyOffScreen", BM_PictureResizedPartlyOffScreen, Configure);

} // namespace

BENCHMARK_MAIN();
