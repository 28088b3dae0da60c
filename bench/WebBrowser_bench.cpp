// Embedded browsers: the time from the creation of the first browser to the moment every page
// shows on the screen (its colour read back from the X server), and the memory then taken (the
// proportional set size of this process and of WebKit's processes), for 1, 2 and 4 browsers, with
// WebKit's default hardware acceleration policy and with NEVER.
//
// Side by side with a bare WebKitGTK program doing the same in the same run
// (baseline/WebKitBaseline.cpp): GTK started at once, one GtkWindow with a WebKitWebView per page,
// GTK's own event handling (no window layer of ours, no XEmbed, WebKit linked from the start).
// The difference is what our embedding adds.
//
// Each measurement runs in a process of its own (GTK starts once per process and memory is per
// process), on a private Xvfb, against pages from tests/peers/web_page_peer.py.

#include "baseline/WebPageLayout.h"

#include "platform/EmbeddedWebView.h"
#include "platform/MessageLoop.h"
#include "platform/Window.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;
using namespace WebPageBench;

std::uint64_t webKitPssKb()
{
    std::uint64_t total = 0;
    for (pid_t pid : Platform::WebEngineProcesses())
        total += Platform::Test::ProcessPssKb(pid);
    return total;
}

// --- the child: one measurement ---

Platform::LResult quietProc(Platform::WindowHandle window, std::uint32_t message, Platform::WParam wParam,
                            Platform::LParam lParam)
{
    return Platform::DefWindowProc(window, message, wParam, lParam);
}

// Ours: a main window of the window layer, the views embedded in it, the window layer's loop.
bool runOurs(const std::vector<Page>& list, bool acceleration, Display* screen)
{
    Platform::RegisterWindowClass(Platform::WindowClass{L"BenchMain", quietProc, 0});
    Platform::WindowCreation creation;
    creation.className = L"BenchMain";
    creation.style = Platform::kStylePopup | Platform::kStyleVisible;
    creation.width = 1024;
    creation.height = 768;
    Platform::WindowHandle main = Platform::CreateWindow(creation);
    if (!main)
        return false;
    Platform::SetTimer(main, 1, 10);
    Platform::WebViewOptions options;
    options.hardwareAcceleration = acceleration;
    std::vector<std::unique_ptr<Platform::EmbeddedWebView>> views;
    for (const Page& page : list)
    {
        views.push_back(Platform::EmbeddedWebView::Create(
            main, Platform::Rect{page.x, page.y, page.x + kWidth, page.y + kHeight}, options));
        if (!views.back())
            return false;
        views.back()->Navigate(page.url);
        views.back()->SetVisible(true);
    }
    auto limit = Clock::now() + std::chrono::seconds(30);
    Platform::Message message;
    while (!AllPainted(screen, list))
    {
        if (Clock::now() > limit || Platform::GetMessage(&message) <= 0)
            return false;
        Platform::DispatchMessage(message);
    }
    return true;
}

// One measurement of ours; prints the report line of WebPageLayout.h.
int child(int count, bool acceleration, const std::string& base)
{
    Display* screen = XOpenDisplay(nullptr);
    if (!screen)
        return 2;
    std::vector<Page> list = Pages(count, base);
    std::uint64_t before = Platform::Test::ProcessPssKb(getpid());
    Clock::time_point start = Clock::now();
    if (!runOurs(list, acceleration, screen))
        return 3;
    double paintMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    Report(paintMs, webKitPssKb(), before);
    // Ends at once: tearing GTK and WebKit down is not measured.
    _exit(0);
}

// --- the benchmark: runs children ---

struct Shared
{
    std::unique_ptr<Platform::Test::OwnXServer> server;
    std::unique_ptr<Platform::Test::WebPagePeer> peer;
    std::string base;
};

Shared& shared()
{
    static Shared s;
    if (!s.server)
    {
        s.server = std::make_unique<Platform::Test::OwnXServer>();
        setenv("DISPLAY", s.server->Name().c_str(), 1);
        std::string log =
            (std::filesystem::temp_directory_path() / ("mox-web-bench-" + std::to_string(getpid()))).string();
        s.peer = std::make_unique<Platform::Test::WebPagePeer>(
            std::string(MOX_SOURCE_DIR) + "/tests/peers/web_page_peer.py", log);
        s.base = s.peer->Url("");
    }
    return s;
}

bool runChild(const std::string& mode, int count, bool acceleration, double& paintMs, double& selfMb, double& webMb,
              double& selfBeforeMb)
{
    Shared& s = shared();
    if (s.server->Name().empty() || s.peer->Port() == 0)
        return false;
    int out[2];
    if (pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = mode == "ours" ? "/proc/self/exe" : MOX_WEBKIT_BASELINE, flag = "--child",
                countText = std::to_string(count), accel = acceleration ? "default" : "never", base = s.base;
    std::vector<char*> argv{program.data()};
    if (mode == "ours")
        argv.push_back(flag.data());
    for (std::string* argument : {&countText, &accel, &base})
        argv.push_back(argument->data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char block[256];
    ssize_t n;
    pollfd descriptor{out[0], POLLIN, 0};
    while (spawned == 0 && poll(&descriptor, 1, 60000) == 1 && (n = read(out[0], block, sizeof block)) > 0)
        text.append(block, std::size_t(n));
    close(out[0]);
    int status = 0;
    if (spawned == 0)
        waitpid(pid, &status, 0);
    unsigned long long self_ = 0, web = 0, before = 0;
    if (std::sscanf(text.c_str(), "%lf %llu %llu %llu", &paintMs, &self_, &web, &before) != 4)
        return false;
    selfMb = double(self_) / 1024.0;
    webMb = double(web) / 1024.0;
    selfBeforeMb = double(before) / 1024.0;
    return true;
}

void BM_FirstPaintedPage(benchmark::State& state, const char* mode, bool acceleration)
{
    int count = int(state.range(0));
    double selfSum = 0, webSum = 0, beforeSum = 0;
    int runs = 0;
    for (auto _ : state)
    {
        double paintMs = 0, selfMb = 0, webMb = 0, beforeMb = 0;
        if (!runChild(mode, count, acceleration, paintMs, selfMb, webMb, beforeMb))
        {
            state.SkipWithError("the measuring process failed (no X server, no page server, or no page in 30 s)");
            return;
        }
        state.SetIterationTime(paintMs / 1000.0);
        selfSum += selfMb, webSum += webMb, beforeSum += beforeMb;
        ++runs;
    }
    state.counters["pss_total_MB"] = (selfSum + webSum) / runs;
    state.counters["pss_self_MB"] = selfSum / runs;
    state.counters["pss_self_added_MB"] = (selfSum - beforeSum) / runs;
    state.counters["pss_webkit_MB"] = webSum / runs;
}

BENCHMARK_CAPTURE(BM_FirstPaintedPage, ours_default, "ours", true)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_FirstPaintedPage, bare_default, "bare", true)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_FirstPaintedPage, ours_never, "ours", false)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_FirstPaintedPage, bare_never, "bare", false)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
        return child(std::atoi(argv[2]), std::strcmp(argv[3], "default") == 0, argv[4]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
