// The log call and the log writer against straightforward baselines:
//  - a call whose level is off, against the two interlocked operations and the pointer and mask
//    test that a counted call would cost;
//  - a call that is on, from 4 threads at once (format, stamp and queue), against formatting
//    with swprintf and pushing the text on a deque under a mutex;
//  - the writer appending queued entries to the UTF-16LE file, against formatting each line
//    with swprintf and writing it through a buffered FILE.

#include "MoxLogManager/LogManager.h"
#include "MoxLogManager/LogMessage.h"

#include "common/StringUtils.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>

namespace
{

namespace fs = std::filesystem;

std::wstring NewFolder()
{
    char pattern[] = "/tmp/moxlogbench.XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        std::abort();
    return Utf8ToWide(pattern) + L"/";
}

CLogOptions FixedClock()
{
    CLogOptions options;
    options.clock =
        CLogOptions::Clock([] { return CDateTimeOffset(2026, 12, 11, 17, 19, 53, 250, CTimeSpan::FromMinutes(60)); });
    return options;
}

void DisabledLogCall(benchmark::State& state)
{
    const std::wstring folder = NewFolder();
    CLogManager::Initialize(folder, L"MoxDisplayClient.log", LogLevelCritical);
    int value = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(value);
        MOX_LOG(LogLevelTrace, L"value %d", value);
    }
    CLogManager::Shutdown();
    fs::remove_all(fs::path(folder));
}
BENCHMARK(DisabledLogCall);

std::atomic<int> g_inFlight{0};
std::atomic<void*> g_manager{&g_inFlight};
std::atomic<std::uint32_t> g_mask{LogLevelCritical};

void Baseline_CountedMaskTest(benchmark::State& state)
{
    int value = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(value);
        g_inFlight.fetch_add(1);
        if (g_manager.load() != nullptr && (LogLevelTrace & g_mask.load()) != 0)
            benchmark::DoNotOptimize(value);
        g_inFlight.fetch_sub(1);
    }
}
BENCHMARK(Baseline_CountedMaskTest);

std::wstring g_enabledFolder;

void EnabledLogCall(benchmark::State& state)
{
    if (state.thread_index() == 0)
    {
        g_enabledFolder = NewFolder();
        CLogOptions options = FixedClock();
        options.maxQueuedEntries = 4000000;
        options.maxQueuedBytes = std::size_t(3) << 30;
        CLogManager::Initialize(g_enabledFolder, L"MoxDisplayClient.log", LogLevelAll, options);
    }
    int line = 0;
    const int worker = state.thread_index();
    for (auto _ : state)
        MOX_LOG(LogLevelGeneral, L"worker %d line %d", worker, ++line);
    if (state.thread_index() == 0)
    {
        CLogManager::Shutdown();
        fs::remove_all(fs::path(g_enabledFolder));
    }
}
BENCHMARK(EnabledLogCall)->Threads(4)->Iterations(100000)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime();

std::mutex g_queueMutex;
std::deque<std::wstring> g_queue;

void Baseline_FormatAndLockedPush(benchmark::State& state)
{
    int line = 0;
    const int worker = state.thread_index();
    wchar_t text[128];
    for (auto _ : state)
    {
        std::swprintf(text, std::size(text), L"worker %d line %d", worker, ++line);
        std::lock_guard<std::mutex> lock(g_queueMutex);
        g_queue.emplace_back(text);
        if (g_queue.size() > 100000)
            g_queue.clear();
    }
}
BENCHMARK(Baseline_FormatAndLockedPush)
    ->Threads(4)
    ->Iterations(100000)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

constexpr int kLines = 100000;

// The entries are queued while the folder is missing, so the writer cannot start on them; then
// the folder appears and the time runs until the manager has written every line and stopped.
void WriterThroughput(benchmark::State& state)
{
    const std::wstring root = NewFolder();
    const std::wstring folder = root + L"Log/";
    const std::wstring message = L"GET /images/station-42.png request failed, error=0x2745";
    for (auto _ : state)
    {
        state.PauseTiming();
        CLogOptions options = FixedClock();
        options.maxQueuedEntries = kLines + 1;
        auto* manager = new CLogManager(folder + L"MoxDisplayClient.log", L"", options);
        fs::remove_all(fs::path(folder));
        for (int i = 0; i < kLines; ++i)
            manager->AddEntry("/src/MoxHttpd/HttpClient.cpp", 211, "MoxHttpd::CHttpClient::onRead", LogLevelNetwork,
                              message);
        fs::create_directory(fs::path(folder));
        state.ResumeTiming();
        delete manager;
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    state.SetBytesProcessed(std::int64_t(fs::file_size(fs::path(folder + L"MoxDisplayClient.log"))) *
                            state.iterations());
    fs::remove_all(fs::path(root));
}
BENCHMARK(WriterThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

void Baseline_SwprintfAndFwrite(benchmark::State& state)
{
    const std::wstring root = NewFolder();
    const std::string path = WideToUtf8(root) + "plain.log";
    const std::wstring message = L"GET /images/station-42.png request failed, error=0x2745";
    wchar_t line[512];
    for (auto _ : state)
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite("\xFF\xFE", 1, 2, file);
        for (int i = 0; i < kLines; ++i)
        {
            const int length = std::swprintf(line, std::size(line), L"%ls,%u,%u,%ls,%ls,%d,%ls,%ls\r\n",
                                             L"2026-12-11T17:19:53.250+01:00", 4312u, 5120u, L"Network",
                                             L"HttpClient.cpp", 211, L"MoxHttpd::CHttpClient::onRead", message.c_str());
            const std::string bytes = WideToUtf16Le(std::wstring_view(line, std::size_t(length)));
            std::fwrite(bytes.data(), 1, bytes.size(), file);
        }
        std::fflush(file);
        ::fdatasync(::fileno(file));
        std::fclose(file);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    fs::remove_all(fs::path(root));
}
BENCHMARK(Baseline_SwprintfAndFwrite)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
