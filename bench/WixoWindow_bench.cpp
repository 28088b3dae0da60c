// The station's main window on an X server, each figure beside its yardstick in the same run:
//  - a batch of 100 elements (one ticket of the reference screen rewritten) parsed and posted by
//    another thread, as the I/O thread does, to the pixels presented: the window takes the queue,
//    lays out, paints the dirty rectangles into its shared-memory surface, shows them, and the X
//    server has finished with them (a round trip). Warm; p50 and p99 as counters (goal: p99 at
//    most 8 ms). Beside it, the round trip of an empty post to the same window;
//  - a full repaint of the reference screen (50 boxes, 30 texts, 5 images) with the offline
//    indicator on: into a back buffer of the window's size (the paint alone; goal: at most 2.5 ×
//    the memcpy), and through the window's paint to the screen (goal: at most 4 ×); beside them
//    the repaint without indicator (goal: at most 2 ×) and a memcpy of the frame.
//    "painted_frames" counts the pixels filled or given to drawing, in frames;
//  - idle: a screen with a running timer and a blinking notified tab left to its timers for a few
//    seconds; the process's CPU time (getrusage, every thread) per wall second (goal: at most 1 %
//    of one core). The X server's own share is not in it;
//  - what a server can make large, each beside its smallest form: N running 8 × 8 timers spaced so
//    that no two rectangles touch, left to the window's timers (CPU share as above; goal: 8 000 at
//    most 10 % of one core); N separate 2 × 2 boxes recoloured by one batch, and a CREATE_WINDOW
//    with N tabs, each from the post to the pixels presented (goal: 32 000 boxes and 100 000 tabs
//    within 1 s);
//  - tabs by the thousand: N tabs on headers of 200 × 40 (about ten on the strip, the rest beyond
//    its end) all notified by one batch, from the post to the pixels presented (goal: 200 000
//    within 1 s), then left to their blinking for a few seconds (CPU share as above; goal: at most
//    1 % of one core), with the resident set noted; and 5 000 SET_TAB_TEXT commands spread over
//    the tabs in one batch, from the post to the pixels.
// Run under an X server of 1920 × 1080:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/WixoWindow_bench

#include "BenchTimes.h"
#include "StationScreen.h"

#include "MoxWIXO/Display/Resources/WixoImageCache.h"
#include "MoxWIXO/Display/Window/WixoWindow.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/MessageLoop.h"
#include "platform/Window.h"
#include "window/EventArgs.h"

#include <X11/Xlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using namespace MoxWixo;
using namespace BenchScreens;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWakeMessage = WM_USER + 40;

// The window, telling when it has taken a queue of commands and how often it painted.
class CBenchWindow : public CWixoWindow
{
public:
    LResult OnWixoCommands(WindowHandle window, WParam wParam, LParam lParam) override
    {
        const LResult result = CWixoWindow::OnWixoCommands(window, wParam, lParam);
        ++takes;
        return result;
    }
    LResult OnPaint(CPaintEventArgs* args) override
    {
        ++paints;
        return CWixoWindow::OnPaint(args);
    }
    int takes = 0;
    int paints = 0;
};

bool Viewable(Platform::WindowHandle window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(Platform::GetNativeDisplay(), Platform::GetNativeWindow(window), &attributes) &&
           attributes.map_state == IsViewable;
}

void Dispatch(const Platform::Message& message)
{
    Platform::TranslateMessage(message);
    Platform::DispatchMessage(message);
}

// Runs the window's messages until the condition holds or the time is up.
template <typename Condition>
bool PumpUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = Clock::now() + limit;
    Platform::Message message;
    while (!condition() && Clock::now() < end)
    {
        if (!Platform::PeekMessage(&message, true))
        {
            std::this_thread::yield();
            continue;
        }
        Dispatch(message);
    }
    return condition();
}

void Drain()
{
    Platform::SynchronizeDisplay();
    Platform::Message message;
    while (Platform::PeekMessage(&message, true))
        Dispatch(message);
}

// A window of one tab (1) with one compositor (1) of the whole screen showing the element tree.
std::unique_ptr<Protobuf::Command> OneScreenCommand(const LayoutElement& root)
{
    auto command = std::make_unique<Protobuf::Command>();
    auto* batch = SetCommand<Protobuf::Command_Batch>(*command);
    auto* create = AddCommand<Protobuf::CreateWindowCommand>(*batch);
    create->set_width(kScreenWidth);
    create->set_height(kScreenHeight);
    create->add_tabs()->set_id(1);
    auto* compositor = AddCommand<Protobuf::CreateCompositorCommand>(*batch);
    compositor->set_tab_id(1);
    compositor->set_compositor_id(1);
    compositor->set_width(kScreenWidth);
    compositor->set_height(kScreenHeight);
    *compositor->mutable_root_element() = root;
    return command;
}

// The full-screen station window, showing the reference screen in tab 1, compositor 1, at scale 1.
std::unique_ptr<CBenchWindow> OpenStation(benchmark::State& state)
{
    std::int32_t width = 0, height = 0;
    if (!Platform::GetScreenSize(&width, &height) || width != kScreenWidth || height != kScreenHeight)
    {
        state.SkipWithError("needs an X server with a 1920x1080 screen");
        return nullptr;
    }
    InstallLogo();
    auto window = std::make_unique<CBenchWindow>();
    if (!window->Create(kScreenWidth, kScreenHeight, CTabControlSettings(), Platform::kExStyleTopMost,
                        L"MOXDISPLAYCLIENT", L"bench", Platform::kStylePopup | Platform::kStyleVisible, 0, 0,
                        kScreenWidth, kScreenHeight, {}, nullptr, nullptr, true))
    {
        state.SkipWithError("the window could not be made");
        return nullptr;
    }
    PumpUntil([&] { return Viewable(window->GetHandle()); });
    std::unique_ptr<Protobuf::Command> command = OneScreenCommand(StationScreen());
    if (!window->PostWixoCommand(command))
    {
        state.SkipWithError("the screen could not be posted");
        return nullptr;
    }
    PumpUntil([&] { return window->takes == 1; });
    // The logos' copies are made by the image cache's workers: waited for, and painted, before
    // anything is timed, so that every figure is of the screen with its logos.
    (void)CWixoImageCache::GetInstance()->WaitUntilIdle(std::chrono::seconds(10));
    Drain();
    return window;
}

// The I/O thread: on each go, parses the bytes of its round (none: an empty batch) and posts them,
// noting when it began.
class CIoThread
{
public:
    CIoThread(CWixoWindow& window, std::vector<std::string> rounds) : m_window(window), m_rounds(std::move(rounds))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~CIoThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_one();
        m_thread.join();
    }
    void Go()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_goes;
        }
        m_changed.notify_one();
    }
    Clock::time_point Started() const { return Clock::time_point(Clock::duration(m_started.load())); }

private:
    void run()
    {
        std::uint64_t done = 0;
        for (;;)
        {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || m_goes > done; });
                if (m_stop)
                    return;
            }
            m_started = Clock::now().time_since_epoch().count();
            auto command = std::make_unique<Protobuf::Command>();
            ParseCommand(m_rounds[done % m_rounds.size()], *command);
            // A wake-up that could not be posted is logged; the command waits for the next one.
            (void)m_window.PostWixoCommand(command);
            ++done;
        }
    }

    CWixoWindow& m_window;
    std::vector<std::string> m_rounds;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_goes = 0;
    bool m_stop = false;
    std::atomic<Clock::rep> m_started{0};
};

void BatchFromIoThreadToPixels(benchmark::State& state, bool empty)
{
    std::unique_ptr<CBenchWindow> window = OpenStation(state);
    if (!window)
        return;
    std::vector<std::string> rounds;
    for (int round = 0; round < 2; ++round)
    {
        Protobuf::Command command;
        auto* batch = SetCommand<Protobuf::Command_Batch>(command);
        if (!empty)
            AddTicketRewrite(*batch, round, 1, 1);
        rounds.push_back(SerializeCommand(command));
    }
    CIoThread io(*window, rounds);
    Platform::Message message;
    auto once = [&] {
        const int before = window->takes;
        io.Go();
        while (window->takes == before && Platform::GetMessage(&message) > 0)
            Dispatch(message);
        Platform::SynchronizeDisplay();
        return Clock::now() - io.Started();
    };
    for (int warm = 0; warm < 20; ++warm)
        once();
    std::vector<double> seconds;
    for (auto _ : state)
    {
        const std::chrono::duration<double> elapsed = once();
        state.SetIterationTime(elapsed.count());
        seconds.push_back(elapsed.count());
    }
    NoteTimes(state, seconds);
    state.counters["paints_per_batch"] = double(window->paints) / double(window->takes);
}
BENCHMARK_CAPTURE(BatchFromIoThreadToPixels, batch_of_100, false)
    ->UseManualTime()
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BatchFromIoThreadToPixels, empty_batch, true)
    ->UseManualTime()
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

// Everything dirty, as after a change of the connection state, then painted: into a back buffer
// of the window's size by the window's own paint (present false), or by the window's paint to the
// screen, the X server done with it (present true).
void FullRepaint(benchmark::State& state, bool offline, bool present)
{
    std::unique_ptr<CBenchWindow> window = OpenStation(state);
    if (!window)
        return;
    window->PostConnectionState(offline);
    PumpUntil([&] { return window->IsOffline() == offline; });
    Drain();
    auto buffer = Platform::Bitmap::Create(kScreenWidth, kScreenHeight);
    Platform::DeviceContext dc;
    dc.SelectBitmap(buffer);
    CPaintEventArgs args(CRectangle(0, 0, kScreenWidth, kScreenHeight), &dc);
    const CWixoTabControl::CInvalidateEventArgs everything(window->GetDesignRectangle(), false);
    for (auto _ : state)
    {
        window->OnTabControlInvalidated(nullptr, const_cast<CWixoTabControl::CInvalidateEventArgs*>(&everything));
        if (present)
        {
            Platform::UpdateWindow(window->GetHandle());
            Platform::SynchronizeDisplay();
        }
        else
        {
            Platform::ValidateRect(window->GetHandle(), nullptr);
            window->OnPaint(&args);
        }
        benchmark::DoNotOptimize(buffer->Pixels());
        benchmark::ClobberMemory();
    }
    state.counters["painted_frames"] = double(window->GetLastPaintArea()) / (double(kScreenWidth) * kScreenHeight);
    state.SetBytesProcessed(state.iterations() * std::int64_t(kScreenWidth) * kScreenHeight * 4);
}
BENCHMARK_CAPTURE(FullRepaint, offline_paint, true, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(FullRepaint, online_paint, false, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(FullRepaint, offline_paint_and_present, true, true)->Unit(benchmark::kMicrosecond)->UseRealTime();

void MemcpyFrame(benchmark::State& state)
{
    auto from = Platform::Bitmap::Create(kScreenWidth, kScreenHeight);
    auto to = Platform::Bitmap::Create(kScreenWidth, kScreenHeight);
    std::memset(from->Pixels(), 0x5A, std::size_t(kScreenWidth) * kScreenHeight * 4);
    for (auto _ : state)
    {
        std::memcpy(to->Pixels(), from->Pixels(), std::size_t(kScreenWidth) * kScreenHeight * 4);
        benchmark::DoNotOptimize(to->Pixels());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kScreenWidth) * kScreenHeight * 4);
}
BENCHMARK(MemcpyFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// 100-ns units since 1601 of the present moment.
std::int64_t FileTimeNow()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(now).count() * 10 + 116444736000000000LL;
}

struct IdleShare
{
    double wallSeconds;
    double cpuPercentOfCore;
    double paintsPerSecond;
};

// Leaves the window to its own timers for that long: the process's CPU time per wall second, and
// the paints per second.
IdleShare LeaveToTimers(CBenchWindow& window, std::chrono::seconds seconds)
{
    const int paintsBefore = window.paints;
    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    // Wakes the loop at the end; the loop sleeps in GetMessage meanwhile.
    const Platform::WindowHandle handle = window.GetHandle();
    std::thread waker([&] {
        std::this_thread::sleep_for(seconds);
        Platform::PostMessage(handle, kWakeMessage, 0, 0);
    });
    Platform::Message message;
    while (Platform::GetMessage(&message) > 0)
    {
        if (message.message == kWakeMessage)
            break;
        Dispatch(message);
    }
    waker.join();
    const std::chrono::duration<double> wall = Clock::now() - start;
    const double cpu = CpuSeconds() - cpuBefore;
    return {wall.count(), 100.0 * cpu / wall.count(), double(window.paints - paintsBefore) / wall.count()};
}

// Each iteration leaves the window to its own timers for that long.
void MeasureCpuShare(benchmark::State& state, CBenchWindow& window, std::chrono::seconds seconds)
{
    for (auto _ : state)
    {
        const IdleShare share = LeaveToTimers(window, seconds);
        state.SetIterationTime(share.wallSeconds);
        state.counters["cpu_percent_of_core"] = share.cpuPercentOfCore;
        state.counters["paints_per_s"] = share.paintsPerSecond;
    }
}

// The window left to its own timers: the refresh of timer regions every half second, a timer
// counting up (a new text each second), the notified tab's header blinking, nothing else to do.
void IdleWithTimerAndBlinking(benchmark::State& state)
{
    std::unique_ptr<CBenchWindow> window = OpenStation(state);
    if (!window)
        return;
    auto command = std::make_unique<Protobuf::Command>();
    auto* batch = SetCommand<Protobuf::Command_Batch>(*command);
    auto* create = AddCommand<Protobuf::CreateWindowCommand>(*batch);
    create->set_width(kScreenWidth);
    create->set_height(kScreenHeight);
    create->mutable_tab_control_settings()->set_tab_width(200);
    create->mutable_tab_control_settings()->set_tab_height(40);
    Solid(create->mutable_tab_control_settings()->mutable_notification_tab_font()->mutable_background(), 0x00C8E6);
    for (std::int32_t id : {1, 2})
    {
        auto* tab = create->add_tabs();
        tab->set_id(id);
        tab->set_text("Tab " + std::to_string(id));
    }
    auto* compositor = AddCommand<Protobuf::CreateCompositorCommand>(*batch);
    compositor->set_tab_id(1);
    compositor->set_compositor_id(1);
    compositor->set_y(40);
    compositor->set_width(kScreenWidth);
    compositor->set_height(kScreenHeight - 40);
    LayoutElement root = StationScreen();
    LayoutElement* timer = root.add_children();
    timer->set_type(LayoutElement::TIMER);
    timer->set_id(5000);
    timer->set_width(200);
    timer->set_height(40);
    timer->set_timer_type(LayoutElement::ELAPSE);
    // Started now.
    const std::int64_t fileTime = FileTimeNow();
    timer->set_current_time(fileTime);
    timer->set_target_time(fileTime);
    timer->mutable_font()->set_face_name("Roboto");
    timer->mutable_font()->set_size(20);
    timer->mutable_font()->set_color(0xFFFFFF);
    *compositor->mutable_root_element() = root;
    SetCommand<Protobuf::NotifyTabCommand>(*batch->add_commands())->set_tab_id(2);
    if (!window->PostWixoCommand(command))
    {
        state.SkipWithError("the screen could not be posted");
        return;
    }
    PumpUntil([&] { return window->takes == 2; });
    Drain();

    MeasureCpuShare(state, *window, std::chrono::seconds(state.range(0)));
}
BENCHMARK(IdleWithTimerAndBlinking)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Posts the command and runs the window's messages until it has taken it and painted what it
// changed (the window paints right after taking a queue), and the X server is done with the
// pixels; the time from the post. A command that could not be posted ends the benchmark.
double PostToPixels(benchmark::State& state, CBenchWindow& window, std::unique_ptr<Protobuf::Command> command)
{
    const int takes = window.takes;
    const auto start = Clock::now();
    if (!window.PostWixoCommand(command))
    {
        state.SkipWithError("the command could not be posted");
        return 0.0;
    }
    PumpUntil([&] { return window.takes > takes; }, std::chrono::minutes(10));
    Platform::UpdateWindow(window.GetHandle());
    Platform::SynchronizeDisplay();
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    return elapsed.count();
}

// Each iteration posts the command `make` gives and waits for its pixels; the times as counters.
template <typename Make>
void TimePosts(benchmark::State& state, CBenchWindow& window, Make make)
{
    std::vector<double> seconds;
    for (auto _ : state)
    {
        std::unique_ptr<Protobuf::Command> command = make();
        const double elapsed = PostToPixels(state, window, std::move(command));
        state.SetIterationTime(elapsed);
        seconds.push_back(elapsed);
    }
    NoteTimes(state, seconds);
}

// SeparateElements of the station's screen in compositor 1 of tab 1, timers started now.
std::unique_ptr<Protobuf::Command> SeparateElementsScreen(std::int32_t count, bool timers)
{
    return OneScreenCommand(SeparateElements(count, timers, FileTimeNow()));
}

// Argument: the number of timers, each showing the seconds since it started.
void SeparateTimersIdle(benchmark::State& state)
{
    std::unique_ptr<CBenchWindow> window = OpenStation(state);
    if (!window)
        return;
    PostToPixels(state, *window, SeparateElementsScreen(std::int32_t(state.range(0)), true));
    Drain();
    MeasureCpuShare(state, *window, std::chrono::seconds(5));
}
BENCHMARK(SeparateTimersIdle)
    ->Arg(1)
    ->Arg(500)
    ->Arg(8000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Argument: the number of boxes one batch recolours, each by an element command of its own,
// all to red, then all to green.
void RecolourBoxesToPixels(benchmark::State& state)
{
    std::unique_ptr<CBenchWindow> window = OpenStation(state);
    if (!window)
        return;
    const std::int32_t count = std::int32_t(state.range(0));
    PostToPixels(state, *window, SeparateElementsScreen(count, false));
    Drain();
    int round = 0;
    TimePosts(state, *window, [&] {
        auto command = std::make_unique<Protobuf::Command>();
        AddRecolour(*SetCommand<Protobuf::Command_Batch>(*command), count, round++ % 2 ? 0x30A030 : 0x1B1BE0, 1, 1);
        return command;
    });
}
BENCHMARK(RecolourBoxesToPixels)->Arg(1)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RecolourBoxesToPixels)->Arg(32000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// Argument: the number of tabs of the CREATE_WINDOW (default settings: a strip without size).
void CreateWindowWithTabs(benchmark::State& state)
{
    std::unique_ptr<CBenchWindow> window = OpenStation(state);
    if (!window)
        return;
    TimePosts(state, *window, [&] {
        auto command = std::make_unique<Protobuf::Command>();
        auto* create = SetCommand<Protobuf::CreateWindowCommand>(*command);
        create->set_width(kScreenWidth);
        create->set_height(kScreenHeight);
        for (std::int32_t id = 1; id <= state.range(0); ++id)
            create->add_tabs()->set_id(id);
        return command;
    });
}
BENCHMARK(CreateWindowWithTabs)->Arg(1)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CreateWindowWithTabs)->Arg(100000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// The process's resident set, in MiB.
double ResidentMiB()
{
    std::ifstream statm("/proc/self/statm");
    double pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * double(sysconf(_SC_PAGESIZE)) / double(1 << 20);
}

// A window of `count` tabs (ids 1 up, each "Tab <id>") on headers of 200 × 40 along the top, the
// first one active: about ten headers on the strip, the others beyond its end. Notified headers
// blink in a colour of their own.
std::unique_ptr<Protobuf::Command> ManyTabsCommand(std::int32_t count)
{
    auto command = std::make_unique<Protobuf::Command>();
    auto* create = SetCommand<Protobuf::CreateWindowCommand>(*command);
    create->set_width(kScreenWidth);
    create->set_height(kScreenHeight);
    create->mutable_tab_control_settings()->set_tab_width(200);
    create->mutable_tab_control_settings()->set_tab_height(40);
    Solid(create->mutable_tab_control_settings()->mutable_notification_tab_font()->mutable_background(), 0x00C8E6);
    for (std::int32_t id = 1; id <= count; ++id)
    {
        auto* tab = create->add_tabs();
        tab->set_id(id);
        tab->set_text("Tab " + std::to_string(id));
    }
    return command;
}

// Argument: the number of tabs. One batch notifies every tab but the active one ("notify_s", from
// the post to the pixels); then the window is left to the blinking for 5 s.
void NotifyEveryTab(benchmark::State& state)
{
    std::unique_ptr<CBenchWindow> window = OpenStation(state);
    if (!window)
        return;
    const std::int32_t count = std::int32_t(state.range(0));
    PostToPixels(state, *window, ManyTabsCommand(count));
    Drain();
    const double residentBefore = ResidentMiB();
    double notifySeconds = 0;
    for (auto _ : state)
    {
        auto command = std::make_unique<Protobuf::Command>();
        auto* batch = SetCommand<Protobuf::Command_Batch>(*command);
        for (std::int32_t id = 2; id <= count; ++id)
            SetCommand<Protobuf::NotifyTabCommand>(*batch->add_commands())->set_tab_id(id);
        notifySeconds = PostToPixels(state, *window, std::move(command));
        Drain();
        const IdleShare share = LeaveToTimers(*window, std::chrono::seconds(5));
        state.SetIterationTime(notifySeconds);
        state.counters["cpu_percent_of_core"] = share.cpuPercentOfCore;
        state.counters["paints_per_s"] = share.paintsPerSecond;
    }
    state.counters["notify_s"] = notifySeconds;
    state.counters["resident_MiB"] = ResidentMiB();
    state.counters["resident_growth_MiB"] = ResidentMiB() - residentBefore;
}
BENCHMARK(NotifyEveryTab)->Arg(1000)->Arg(200000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Argument: the number of tabs. Each round one batch of 5 000 SET_TAB_TEXT commands gives tabs
// spread evenly over the order a new text.
void SetTabTexts(benchmark::State& state)
{
    std::unique_ptr<CBenchWindow> window = OpenStation(state);
    if (!window)
        return;
    const std::int32_t count = std::int32_t(state.range(0));
    constexpr std::int32_t kCommands = 5000;
    PostToPixels(state, *window, ManyTabsCommand(count));
    Drain();
    int round = 0;
    TimePosts(state, *window, [&] {
        auto command = std::make_unique<Protobuf::Command>();
        auto* batch = SetCommand<Protobuf::Command_Batch>(*command);
        const std::string text = "Round " + std::to_string(++round);
        for (std::int32_t i = 0; i < kCommands; ++i)
        {
            auto* set = SetCommand<Protobuf::SetTabTextCommand>(*batch->add_commands());
            set->set_tab_id(1 + std::int32_t(std::int64_t(i) * count / kCommands));
            set->set_text(text);
        }
        return command;
    });
}
BENCHMARK(SetTabTexts)->Arg(50000)->Arg(200000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
