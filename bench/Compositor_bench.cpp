// The compositor's road from commands to pixels, each figure beside its yardstick in the same run:
//  - a kitchen station's screen (50 boxes, 30 texts, 5 images) painted in full into a 1920 × 1080
//    back buffer, beside a memcpy of that frame (goal: at most 1.5 ×); also (argument 1) after a
//    black fill of the whole frame, as the window's repaint did before it painted black only where
//    no opaque region lies (the window's own figure: WixoWindow_bench's online_paint).
//    "painted_frames" counts the pixels filled or given to drawing, in frames: each pixel once
//    would be 1;
//  - command bytes to pixels: a batch that replaces 100 elements of that screen parsed, applied,
//    laid out, turned into regions and its dirty rectangles painted (goal: p99 at most 5 ms, warm);
//  - one element's text changed in a compositor of 1 000 elements, to regions rebuilt and painted
//    (goal: at most 100 µs), to a text shown before and to a new one;
//  - 1 000 scattered invalidations merged into the window's dirty list (the figure and the list's
//    length are noted), and the lists a server can make long: 32 000 separate 2 × 2 boxes, and
//    100 000 empty rectangles (the headers of a tab strip without tab size);
//  - the paint's cost with many separate regions beside its cost with one: N separate 2 × 2 boxes
//    recoloured at once (the element commands to pixels), and N 8 × 8 timers, spaced so that no
//    two rectangles touch, ticking to a new text (the timers' refresh to pixels). "per_region_us"
//    is the round's time over N: it stays flat when the cost follows what changed;
//  - a timer ticking over 40 translucent rounded boxes of the whole screen, whose pictures (8 MiB
//    each) pass the region-picture budget (256 MiB): each round the timer's rectangle is painted,
//    with every box under it;
//  - N separate 2 × 2 boxes each in a layer of its own (a server that gives each element its order
//    number as z), recoloured one by one and then deleted one by one, newest first, each change
//    laid out and painted before the next (goal: 40 000 each within 1 s); beside them the same
//    boxes in one layer, and the deletes oldest first (the first child of the box each time).
//    "update_s" and "delete_s" are the two rounds' times;
//  - N 2 × 2 boxes placed by a wrapping row, deleted one by one with a layout and a paint after
//    each: newest first, when no other box moves (goal: 40 000 within 1 s), and oldest first, when
//    every later box moves up one place each time.
//  - a photograph of 6000 x 4000 (a JPEG file in the image cache) stretched into a box of 720 x 480
//    partly beyond the screen's right edge, moved 4 pixels right each round (never to the same
//    place twice), each move laid out and painted (goal: 5 ms a frame); the same with the box cut
//    by its parent's edge instead of the screen's; and the box resized by 12 x 8 pixels each
//    round: the compositor's own time (the window thread's), the image cache's workers waited for
//    before the first timed round. "undrawn" counts the rounds whose paint found the picture's
//    pixels not made (it drew no picture and waited for the workers, which the round's time leaves
//    out; "wait_ms" is their median), "copies" the copies the cache holds at the end.
// Fonts are the system's (Roboto); warm: the font cache holds the fonts after the first pass.
// "shaped" counts the lines shaped (ShapeText calls) per round.

#include "BenchTimes.h"
#include "PictureScreens.h"
#include "StationScreen.h"

#include "MoxWIXO/Display/Layout/LayoutElementMessages.h"
#include "MoxWIXO/Display/Regions/Compositor.h"
#include "MoxWIXO/Display/Regions/CompositorCommands.h"
#include "MoxWIXO/Display/Regions/CompositorLayoutManager.h"
#include "MoxWIXO/Display/Regions/RegionPictureBudget.h"
#include "MoxWIXO/Display/Resources/WixoFontCache.h"
#include "MoxWIXO/Display/Resources/WixoUtils.h"
#include "MoxWIXO/Display/Window/CommandProcessor.h"
#include "MoxWIXO/Display/Window/CompositorTestSupport.h"
#include "MoxWIXO/Display/Window/DirtyRectangleList.h"
#include "MoxWIXO/WixoCommands.h"
#include "platform/Bitmap.h"
#include "platform/FontShaping.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace MoxWixo;
using namespace BenchScreens;
using MoxWixo::Testing::CElementCommands;

constexpr std::int32_t kWidth = kScreenWidth, kHeight = kScreenHeight;
const CRectangle kScreen(0, 0, kWidth, kHeight);

// The display client's compositor for one screen, with its layout manager and fonts.
struct Station
{
    // The compositor's rectangle: the screen's unless given (a wider one reaches beyond it).
    explicit Station(const CRectangle& area = kScreen) : compositor{1, area, 0, CScale(1.0f, 1.0f), CScale(1.0f, 1.0f)}
    {
        InstallLogo();
        buffer = Platform::Bitmap::Create(kWidth, kHeight);
        dc.SelectBitmap(buffer);
        compositor.SetLayoutManager(std::make_unique<CCompositorLayoutManager>(&compositor, &fonts));
        compositor.AddInvalidatedHandler(CCompositor::InvalidatedHandler(
            [this](void*, CCompositor::InvalidatedEventArgs* args) { dirty.Add(args->GetRectangle()); }));
    }
    void SetRoot(const LayoutElement& root)
    {
        compositor.SetRoot(CreateLayoutElement(root));
        compositor.ApplyPendingChanges();
        PaintDirty();
        // The pictures' copies are made by the image cache's workers, and a region draws nothing
        // until they are: waited for and the screen painted again, so that what is timed is the
        // screen with its pictures (no window here to have their regions painted when they come).
        (void)CWixoImageCache::GetInstance()->WaitUntilIdle(std::chrono::seconds(10));
        dirty.Add(kScreen);
        PaintDirty();
    }
    // As the window's WM_PAINT does: each dirty rectangle filled black, then painted, what lies on
    // the screen of it.
    void PaintDirty()
    {
        for (CRectangle rectangle : dirty.GetRectangles())
        {
            rectangle.Intersect(kScreen);
            if (rectangle.GetWidth() <= 0 || rectangle.GetHeight() <= 0)
                continue;
            FillRectangle(&dc, rectangle, 0x000000);
            compositor.Paint(dc, rectangle);
        }
        dirty.Clear();
    }

    Platform::DeviceContext reference;
    CWixoFontCache fonts{nullptr, &reference};
    CCompositor compositor;
    CDirtyRectangleList dirty;
    std::shared_ptr<Platform::Bitmap> buffer;
    Platform::DeviceContext dc;
};

void PaintStationScreen(benchmark::State& state)
{
    Station station;
    station.SetRoot(StationScreen());
    const bool fillFirst = state.range(0) != 0;
    const std::uint64_t shapedBefore = Platform::ShapeTextCountOnThisThread();
    for (auto _ : state)
    {
        if (fillFirst)
            FillRectangle(&station.dc, kScreen, 0x000000);
        station.compositor.Paint(station.dc, kScreen);
        benchmark::DoNotOptimize(station.buffer->Pixels());
    }
    state.counters["regions"] = double(station.compositor.GetRegionCount());
    state.counters["drawn"] = double(station.compositor.GetLastPaintRegionCount());
    state.counters["painted_frames"] = double(station.compositor.GetLastPaintArea()) / (double(kWidth) * kHeight);
    state.counters["shaped"] =
        double(Platform::ShapeTextCountOnThisThread() - shapedBefore) / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * std::int64_t(kWidth) * kHeight * 4);
}

void MemcpyFrame(benchmark::State& state)
{
    std::vector<std::uint32_t> from(std::size_t(kWidth) * kHeight, 0xFF202020), to(from.size());
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), from.size() * 4);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kWidth) * kHeight * 4);
}

// The batch of the second goal: the last ticket's content rewritten with 100 new elements.
std::string ReplaceTicketBatch(int round)
{
    Protobuf::Command command;
    AddTicketRewrite(*SetCommand<Protobuf::Command_Batch>(command), round);
    return SerializeCommand(command);
}

void CommandBytesToPixels(benchmark::State& state)
{
    Station station;
    station.SetRoot(StationScreen());
    CElementCommands commands(station.compositor);
    const std::string batches[2] = {ReplaceTicketBatch(0), ReplaceTicketBatch(1)};
    std::vector<double> seconds;
    int round = 0;
    const std::uint64_t shapedBefore = Platform::ShapeTextCountOnThisThread();
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        Protobuf::Command command;
        ParseCommand(batches[round++ % 2], command);
        commands.Process(command);
        station.compositor.ApplyPendingChanges();
        station.PaintDirty();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        seconds.push_back(elapsed.count());
    }
    state.counters["regions"] = double(station.compositor.GetRegionCount());
    state.counters["shaped"] =
        double(Platform::ShapeTextCountOnThisThread() - shapedBefore) / double(state.iterations());
    NoteTimes(state, seconds);
}

// 40 tickets of 25 elements: a header with a text, and eleven item boxes each with a text; the
// last element is the bump bar's counter.
LayoutElement ThousandElements()
{
    LayoutElement root = Box(1, kWidth, kHeight, 0x202020);
    root.set_layout_mode(LayoutElement::FIXED);
    root.set_box_wrap(LayoutElement::WRAP);
    std::int32_t id = 100;
    for (int ticket = 0; ticket < 40; ++ticket)
    {
        LayoutElement* card = root.add_children();
        *card = Box(id++, 180, 260, 0xF0F0F0);
        card->set_box_direction(LayoutElement::COLUMN);
        card->mutable_margin_sizes()->set_left(8);
        card->mutable_margin_sizes()->set_top(8);
        LayoutElement* header = card->add_children();
        *header = Box(id++, 180, 24, 0x30A030);
        *header->add_children() = Text(id++, OrderNumber(4711 + ticket), 170, 11, 0xFFFFFF);
        for (int line = 0; line < 11; ++line)
        {
            LayoutElement* item = card->add_children();
            *item = Box(id++, 180, 20, line % 2 ? 0xFFFFFF : 0xE8E8FF);
            *item->add_children() = Text(id++, "1x Item " + std::to_string(line), 170, 9, 0x202020);
        }
    }
    LayoutElement* counter = root.add_children();
    *counter = Text(id++, "Orders: 40", 200, 12, 0xFFFFFF);
    return root;
}

// Argument 0: an item text in the middle of the screen goes from "1x Item 5" to "2x Item 5" and
// back (texts the screen showed before, as a status or a count that toggles); argument 1: a text
// it never showed (each round a new count).
void OneTextOfAThousand(benchmark::State& state)
{
    Station station;
    const LayoutElement root = ThousandElements();
    station.SetRoot(root);
    const std::int32_t id = 100 + 20 * 25 + 2 + 2 * 5 + 2;
    const bool newTexts = state.range(0) != 0;
    LayoutElement update;
    update.set_type(LayoutElement::TEXT);
    std::vector<std::string> texts;
    for (std::int64_t i = 0, n = newTexts ? state.max_iterations : 2; i < n; ++i)
        texts.push_back(std::to_string(i + 1) + "x Item 5");
    std::vector<double> seconds;
    std::size_t round = 0;
    const std::uint64_t shapedBefore = Platform::ShapeTextCountOnThisThread();
    for (auto _ : state)
    {
        update.set_text(texts[round++ % texts.size()]);
        const auto start = std::chrono::steady_clock::now();
        station.compositor.UpdateElement(id, update);
        station.compositor.ApplyPendingChanges();
        station.PaintDirty();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        seconds.push_back(elapsed.count());
    }
    state.counters["elements"] = double(station.compositor.GetLayoutManager()->GetTree().GetElementCount());
    state.counters["drawn"] = double(station.compositor.GetLastPaintRegionCount());
    state.counters["shaped"] =
        double(Platform::ShapeTextCountOnThisThread() - shapedBefore) / double(state.iterations());
    NoteTimes(state, seconds);
}

// Argument 0: rectangles of 8 to 40 by 6 to 30 pixels at random places, which meet one another
// and merge step by step into a few entries; argument 1: 8 × 8 squares on a 40 × 25 grid that
// never meet, in random order, so that the list grows to 1 000 entries; argument 2: 32 000
// separate 2 × 2 squares (a batch that recolours as many boxes); argument 3: 100 000 empty
// rectangles at the corner (the headers of 100 000 tabs on a strip without tab size).
void ScatteredInvalidations(benchmark::State& state)
{
    std::mt19937 random(7);
    std::vector<CRectangle> rectangles;
    switch (state.range(0))
    {
    case 0:
        for (int i = 0; i < 1000; ++i)
            rectangles.emplace_back(int(random() % (kWidth - 40)), int(random() % (kHeight - 30)),
                                    8 + int(random() % 32), 6 + int(random() % 24));
        break;
    case 1:
        for (int i = 0; i < 1000; ++i)
            rectangles.emplace_back(i % 40 * 48, i / 40 * 43, 8, 8);
        std::shuffle(rectangles.begin(), rectangles.end(), random);
        break;
    case 2:
        for (int i = 0; i < 32000; ++i)
            rectangles.emplace_back(i % 480 * 4, i / 480 * 4, 2, 2);
        break;
    default:
        rectangles.assign(100000, CRectangle());
        break;
    }
    std::size_t entries = 0;
    for (auto _ : state)
    {
        CDirtyRectangleList list;
        for (const CRectangle& rectangle : rectangles)
            list.Add(rectangle);
        entries = list.GetCount();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = double(entries);
    state.SetItemsProcessed(state.iterations() * std::int64_t(rectangles.size()));
}

// Each round changes the N separate elements of the station's screen (`change`), then its dirty
// rectangles are painted; the time of both, the dirty rectangles of the last round, and the time
// over N.
template <typename Change>
void TimeSeparateRounds(benchmark::State& state, Station& station, std::int32_t count, Change change)
{
    std::vector<double> seconds;
    std::size_t dirty = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        change();
        dirty = station.dirty.GetCount();
        station.PaintDirty();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        seconds.push_back(elapsed.count());
    }
    state.counters["regions"] = double(station.compositor.GetRegionCount());
    state.counters["dirty"] = double(dirty);
    NoteTimes(state, seconds);
    state.counters["per_region_us"] = state.counters["p50_us"] / double(count);
}

// Argument: the number of boxes recoloured in one batch, each by its own element command.
void RecolourSeparateBoxes(benchmark::State& state)
{
    const std::int32_t count = std::int32_t(state.range(0));
    Station station;
    station.SetRoot(SeparateElements(count, false));
    CElementCommands commands(station.compositor);
    std::string batches[2];
    for (int round = 0; round < 2; ++round)
    {
        Protobuf::Command command;
        AddRecolour(*SetCommand<Protobuf::Command_Batch>(command), count, round ? 0x30A030 : 0x1B1BE0);
        batches[round] = SerializeCommand(command);
    }
    int round = 0;
    TimeSeparateRounds(state, station, count, [&] {
        Protobuf::Command command;
        ParseCommand(batches[round++ % 2], command);
        commands.Process(command);
        station.compositor.ApplyPendingChanges();
    });
}

// The timers' clock, moved on by the benchmark.
std::uint32_t g_ticks = 0;
std::uint32_t BenchTicks()
{
    return g_ticks;
}

// Argument: the number of timers; each round their clock moves on a second, so that every timer
// shows a new text, and the timers' refresh runs as the window's half-second timer runs it.
void TickingSeparateTimers(benchmark::State& state)
{
    const std::int32_t count = std::int32_t(state.range(0));
    Station station;
    station.compositor.SetLayoutManager(
        std::make_unique<CCompositorLayoutManager>(&station.compositor, &station.fonts, &BenchTicks));
    station.SetRoot(SeparateElements(count, true));
    TimeSeparateRounds(state, station, count, [&] {
        g_ticks += 1000;
        station.compositor.RefreshTimers();
    });
}

// Argument: the number of full-screen rounded boxes under the timer (4: their pictures fit the
// budget; 40: they do not).
void TimerOverRoundedBoxes(benchmark::State& state)
{
    Station station;
    station.compositor.SetLayoutManager(
        std::make_unique<CCompositorLayoutManager>(&station.compositor, &station.fonts, &BenchTicks));
    LayoutElement root = Box(1, kWidth, kHeight, 0x202020);
    for (std::int32_t i = 0; i < state.range(0); ++i)
    {
        LayoutElement* box = root.add_children();
        *box = Box(10 + i, kWidth, kHeight, 0x1000 * std::uint32_t(i) + 0x50A0);
        box->mutable_background()->set_alpha(20);
        box->set_layout_mode(LayoutElement::FIXED);
        box->set_corner_radius(16 + i);
        auto* sides = box->mutable_border_sizes();
        sides->set_left(2);
        sides->set_right(2);
        sides->set_top(2);
        sides->set_bottom(2);
        Solid(box->mutable_border(), 0xFAFA00 + std::uint32_t(i));
    }
    LayoutElement* timer = root.add_children();
    timer->set_type(LayoutElement::TIMER);
    timer->set_id(5000);
    timer->set_layout_mode(LayoutElement::FIXED);
    timer->set_x(300);
    timer->set_y(200);
    timer->set_width(200);
    timer->set_height(40);
    timer->set_timer_type(LayoutElement::ELAPSE);
    timer->mutable_font()->set_face_name("Roboto");
    timer->mutable_font()->set_size(20);
    timer->mutable_font()->set_color(0xFFFFFF);
    station.SetRoot(root);
    std::vector<double> seconds;
    for (auto _ : state)
    {
        g_ticks += 1000;
        const auto start = std::chrono::steady_clock::now();
        station.compositor.RefreshTimers();
        station.PaintDirty();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        seconds.push_back(elapsed.count());
    }
    state.counters["pictures_MiB"] = double(CRegionPictureBudget::GetUsed()) / double(1 << 20);
    NoteTimes(state, seconds);
}

// N boxes of 2 × 2 at fixed places 4 apart, z from 1 up (argument 1 set) or all 0.
LayoutElement LayeredBoxes(std::int32_t count, bool ownLayers)
{
    LayoutElement root = Box(1, kWidth, kHeight, 0x202020);
    for (std::int32_t i = 0; i < count; ++i)
    {
        LayoutElement* child = root.add_children();
        *child = Box(100 + i, 2, 2, 0x30A030);
        child->set_layout_mode(LayoutElement::FIXED);
        child->set_x(i % 480 * 4);
        child->set_y(i / 480 * 4);
        if (ownLayers)
            child->set_z(i + 1);
    }
    return root;
}

// Arguments: the number of boxes, whether each has a layer of its own, and whether they are
// deleted oldest first (else newest first).
void RecolourAndDeleteLayeredBoxes(benchmark::State& state)
{
    const std::int32_t count = std::int32_t(state.range(0));
    const bool ownLayers = state.range(1) != 0;
    const bool oldestFirst = state.range(2) != 0;
    LayoutElement recolour;
    recolour.set_type(LayoutElement::BOX);
    Solid(recolour.mutable_background(), 0x1B1BE0);
    double updateSeconds = 0, deleteSeconds = 0;
    for (auto _ : state)
    {
        Station station;
        station.SetRoot(LayeredBoxes(count, ownLayers));
        auto start = std::chrono::steady_clock::now();
        for (std::int32_t i = 0; i < count; ++i)
        {
            station.compositor.UpdateElement(100 + i, recolour);
            station.compositor.ApplyPendingChanges();
            station.PaintDirty();
        }
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        updateSeconds = elapsed.count();
        start = std::chrono::steady_clock::now();
        for (std::int32_t i = 0; i < count; ++i)
        {
            station.compositor.DeleteElement(oldestFirst ? 100 + i : 100 + count - 1 - i);
            station.compositor.ApplyPendingChanges();
            station.PaintDirty();
        }
        elapsed = std::chrono::steady_clock::now() - start;
        deleteSeconds = elapsed.count();
        state.SetIterationTime(updateSeconds + deleteSeconds);
        if (station.compositor.GetRegionCount() != 1)
            state.SkipWithError("the boxes were not all deleted");
    }
    state.counters["update_s"] = updateSeconds;
    state.counters["delete_s"] = deleteSeconds;
}

// N 2 × 2 boxes that a wrapping row places (960 to a line), deleted one by one, each delete laid
// out and painted before the next. Newest first, no other box moves: the cost should follow what
// changed. Oldest first, every later box moves up one place on each delete, so that round grows
// with N² by its nature; it is there for the cost per moved box ("moved_per_us").
void DeleteLaidOutBoxes(benchmark::State& state)
{
    const std::int32_t count = std::int32_t(state.range(0));
    const bool oldestFirst = state.range(1) != 0;
    LayoutElement root = Box(1, kWidth, kHeight, 0x202020);
    root.set_box_wrap(LayoutElement::WRAP);
    for (std::int32_t i = 0; i < count; ++i)
        *root.add_children() = Box(100 + i, 2, 2, 0x30A030);
    double deleteSeconds = 0;
    for (auto _ : state)
    {
        Station station;
        station.SetRoot(root);
        const auto start = std::chrono::steady_clock::now();
        for (std::int32_t i = 0; i < count; ++i)
        {
            station.compositor.DeleteElement(oldestFirst ? 100 + i : 100 + count - 1 - i);
            station.compositor.ApplyPendingChanges();
            station.PaintDirty();
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        deleteSeconds = elapsed.count();
        state.SetIterationTime(deleteSeconds);
        if (station.compositor.GetRegionCount() != 1)
            state.SkipWithError("the boxes were not all deleted");
    }
    state.counters["delete_s"] = deleteSeconds;
    if (oldestFirst)
        state.counters["moved_per_us"] = double(count) * double(count - 1) / 2 / (deleteSeconds * 1e6);
}

// Argument 0: the picture moved, the compositor (and the picture's parent) twice as wide as the
// screen, so that only the screen's edge cuts it; 1: moved, the compositor of the screen's size, so
// that its parent's edge cuts the picture's box (its region is what lies inside the parent); 2: the
// box resized, as 0.
void PictureMovedPartlyOffScreen(benchmark::State& state)
{
    constexpr std::int32_t kPictureId = 10, kY = 300, kWidth0 = 720, kHeight0 = 480;
    constexpr std::uint32_t kGroundRef = 0x00FF00FF; // magenta: no pixel of the photograph
    const bool resize = state.range(0) == 2;
    const std::int32_t parentWidth = state.range(0) == 1 ? kWidth : 2 * kWidth;
    static const std::shared_ptr<const std::string> photo =
        std::make_shared<const std::string>(BenchPictures::PhotoJpeg(6000, 4000, 3));
    Station station(CRectangle(0, 0, parentWidth, kHeight));
    CWixoImageCache* cache = CWixoImageCache::GetInstance();
    cache->RemoveImage(L"/moved.jpg");
    if (cache->AddImageFile(L"/moved.jpg", photo) != CWixoImageCache::EFileAdd::Added)
        return state.SkipWithError("the picture was refused");
    auto picture = [&](std::int32_t x, std::int32_t width, std::int32_t height) {
        LayoutElement element;
        element.set_type(LayoutElement::IMAGE);
        element.set_id(kPictureId);
        element.set_layout_mode(LayoutElement::FIXED);
        element.set_x(x);
        element.set_y(kY);
        element.set_width(width);
        element.set_height(height);
        BenchPictures::ShowPicture(&element, "/moved.jpg");
        return element;
    };
    LayoutElement root = Box(1, parentWidth, kHeight, kGroundRef);
    const std::int32_t x0 = kWidth - 520; // 520 pixels of it on the screen
    *root.add_children() = picture(x0, kWidth0, kHeight0);
    station.SetRoot(root);
    // Drawn: the buffer's pixel inside the picture's box is not the ground.
    auto drawn = [&](std::int32_t x) {
        return (station.buffer->Row(kY + 100)[std::min(x + 100, kWidth - 1)] & 0xFFFFFF) != 0xFF00FF;
    };
    if (!drawn(x0))
        return state.SkipWithError("the picture was not drawn");
    std::vector<double> seconds, waits;
    int round = 0, undrawn = 0;
    for (auto _ : state)
    {
        ++round;
        const std::int32_t x = resize ? x0 : x0 + 4 * round;
        const LayoutElement element =
            resize ? picture(x, kWidth0 + 12 * round, kHeight0 + 8 * round) : picture(x, kWidth0, kHeight0);
        const auto start = std::chrono::steady_clock::now();
        station.compositor.UpdateElement(kPictureId, element);
        station.compositor.ApplyPendingChanges();
        station.PaintDirty();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        seconds.push_back(elapsed.count());
        if (!drawn(x))
        {
            // As the window does once the workers have made the pixels: painted again.
            ++undrawn;
            state.PauseTiming();
            const auto waited = std::chrono::steady_clock::now();
            (void)cache->WaitUntilIdle(std::chrono::seconds(60));
            waits.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - waited).count());
            station.dirty.Add(kScreen);
            station.PaintDirty();
            state.ResumeTiming();
        }
    }
    NoteTimes(state, seconds);
    state.counters["undrawn"] = undrawn;
    std::sort(waits.begin(), waits.end());
    state.counters["wait_ms"] = waits.empty() ? 0 : waits[waits.size() / 2];
    state.counters["copies"] = double(cache->GetCopyCount());
}

BENCHMARK(PaintStationScreen)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(MemcpyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(PictureMovedPartlyOffScreen)->Arg(0)->Arg(1)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(PictureMovedPartlyOffScreen)->Arg(2)->UseManualTime()->Iterations(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(CommandBytesToPixels)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(OneTextOfAThousand)->Arg(0)->Arg(1)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScatteredInvalidations)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(RecolourSeparateBoxes)->Arg(1)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(RecolourSeparateBoxes)->Arg(1000)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(RecolourSeparateBoxes)->Arg(32000)->UseManualTime()->Iterations(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(TickingSeparateTimers)->Arg(1)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(TickingSeparateTimers)->Arg(500)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(TickingSeparateTimers)->Arg(8000)->UseManualTime()->Iterations(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(TimerOverRoundedBoxes)->Arg(4)->Arg(40)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(RecolourAndDeleteLayeredBoxes)
    ->Args({10000, 1, 0})
    ->Args({40000, 1, 0})
    ->Args({40000, 0, 0})
    ->Args({40000, 1, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DeleteLaidOutBoxes)
    ->Args({10000, 0})
    ->Args({40000, 0})
    ->Args({2000, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
