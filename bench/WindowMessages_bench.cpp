// The window layer's message loop: how long a message posted from another thread takes to reach
// its window procedure, and what the loop costs per timer when 1000 timers fire (bare window
// timers and through the window-message timer manager). Each is measured
// beside a bare baseline: a condition-variable hand-off between two threads, and a minimal loop
// that sleeps to the next of 1000 deadlines in a sorted map.

#include "platform/MessageLoop.h"
#include "platform/Window.h"
#include "window/Win32TimerManager.h"

#include <benchmark/benchmark.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using namespace Platform;

// Both threads read this monotonic clock, so a stamp taken by the sender minus a reading taken by
// the receiver is the latency.
std::int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Counts only the calling thread's CPU time, so time spent asleep waiting for timers is excluded.
std::int64_t threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Sorts in place, then takes indices size/2 and size*99/100; with 1000 samples these are elements
// 500 and 990.
void reportLatencies(benchmark::State& state, std::vector<std::int64_t>& samples)
{
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = double(samples[samples.size() / 2]) / 1000.0;
    state.counters["p99_us"] = double(samples[samples.size() * 99 / 100]) / 1000.0;
}

// --- posted message latency ---

std::atomic<std::int64_t> g_received{0};
// Points to the running benchmark's vector; only the window procedure on the loop thread writes
// through it.
std::vector<std::int64_t>* g_samples = nullptr;

LResult latencyProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)
{
    if (message == WM_USER + 1)
    {
        // lParam carries the sender's timestamp.
        g_samples->push_back(nowNs() - lParam);
        // The release pairs with the benchmark thread's acquire, so the sample is stored before
        // the message counts as received.
        g_received.fetch_add(1, std::memory_order_release);
        return 0;
    }
    if (message == WM_USER + 2)
    {
        // The quit message makes GetMessage return 0 and ends the loop thread.
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

void BM_PostedMessageToWindowProcedure(benchmark::State& state)
{
    // Registers the class once across every run of this benchmark.
    static bool registered = RegisterWindowClass(WindowClass{L"LatencyBench", latencyProc, 0});
    (void)registered;
    std::vector<std::int64_t> samples;
    // Reserved up front so that no reallocation inside the window procedure inflates a measured
    // latency.
    samples.reserve(1 << 20);
    g_samples = &samples;
    g_received = 0;
    std::atomic<std::uint64_t> target{0};
    // The window is created and pumped on the same thread, and its id is published through target;
    // the benchmark thread spins until it is nonzero.
    std::thread loop([&] {
        WindowCreation creation;
        creation.className = L"LatencyBench";
        WindowHandle window = CreateWindow(creation);
        target = window.Id();
        Message message;
        while (GetMessage(&message) > 0)
            DispatchMessage(message);
        DestroyWindow(window);
    });
    while (!target.load())
        std::this_thread::yield();
    WindowHandle window(target.load());
    std::int64_t sent = 0;
    for (auto _ : state)
    {
        PostMessage(window, WM_USER + 1, 0, LParam(nowNs()));
        ++sent;
        // Wait until it arrived, so that each message finds the loop asleep in its wait.
        while (g_received.load(std::memory_order_acquire) < sent)
        {}
    }
    PostMessage(window, WM_USER + 2, 0, 0);
    loop.join();
    reportLatencies(state, samples);
}
BENCHMARK(BM_PostedMessageToWindowProcedure)->UseRealTime()->MinTime(1.0);

void BM_Baseline_ConditionVariableHandOff(benchmark::State& state)
{
    std::mutex lock;
    std::condition_variable wake;
    std::vector<std::int64_t> queue;
    bool stop = false;
    std::atomic<std::int64_t> received{0};
    std::vector<std::int64_t> samples;
    samples.reserve(1 << 20);
    std::thread consumer([&] {
        std::unique_lock guard(lock);
        for (;;)
        {
            // The predicate covers spurious wake-ups and a notify that comes before the wait.
            wake.wait(guard, [&] { return stop || !queue.empty(); });
            if (stop)
                return;
            for (std::int64_t sentAt : queue)
                samples.push_back(nowNs() - sentAt);
            received.fetch_add(std::int64_t(queue.size()), std::memory_order_release);
            queue.clear();
        }
    });
    std::int64_t sent = 0;
    for (auto _ : state)
    {
        {
            std::lock_guard guard(lock);
            queue.push_back(nowNs());
        }
        wake.notify_one();
        ++sent;
        while (received.load(std::memory_order_acquire) < sent)
        {}
    }
    {
        std::lock_guard guard(lock);
        stop = true;
    }
    wake.notify_one();
    consumer.join();
    reportLatencies(state, samples);
}
BENCHMARK(BM_Baseline_ConditionVariableHandOff)->UseRealTime()->MinTime(1.0);

// --- 1000 timers ---

constexpr int kTimers = 1000;
std::vector<std::uintptr_t> g_fired;

LResult timerProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)
{
    if (message == WM_TIMER)
    {
        KillTimer(window, wParam); // one-shot, as the timer manager uses them
        g_fired.push_back(wParam);
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

// Intervals 10 to 105 ms in steps of 5: the expiry order is by interval, then by setting order.
std::uint32_t intervalOf(int i)
{
    // For example i = 0 gives 10 ms, i = 19 gives 105 ms and i = 20 gives 10 ms again, so 50
    // timers share each interval.
    return 10 + std::uint32_t(i % 20) * 5;
}

std::vector<std::uintptr_t> expectedOrder()
{
    std::vector<std::uintptr_t> order(kTimers);
    for (int i = 0; i < kTimers; ++i)
        order[i] = std::uintptr_t(i + 1);
    // stable_sort keeps id order within one interval, so ids 1, 21, 41 and so on come first, at 10
    // ms.
    std::stable_sort(order.begin(), order.end(), [](std::uintptr_t a, std::uintptr_t b) {
        return intervalOf(int(a - 1)) < intervalOf(int(b - 1));
    });
    return order;
}

// Sets the 1000 timers with setAll, runs the loop until each fired, and reports the loop's CPU
// time per timer and whether every run fired each once, in expiry order.
template <class SetAll>
void measureThousandTimers(benchmark::State& state, SetAll setAll)
{
    const std::vector<std::uintptr_t> expected = expectedOrder();
    std::int64_t cpu = 0, runs = 0, inOrder = 0;
    for (auto _ : state)
    {
        g_fired.clear();
        g_fired.reserve(kTimers);
        // The CPU time covers setting the timers and dispatching them.
        std::int64_t start = threadCpuNs();
        setAll();
        Message message;
        // Stops once every timer has fired, or when GetMessage reports an end.
        while (g_fired.size() < std::size_t(kTimers) && GetMessage(&message) > 0)
            DispatchMessage(message);
        cpu += threadCpuNs() - start;
        ++runs;
        // A run counts only if the whole sequence matches: each timer fired once, in expiry order.
        inOrder += g_fired == expected ? 1 : 0;
    }
    state.counters["loop_cpu_us_per_timer"] = double(cpu) / double(runs) / kTimers / 1000.0;
    state.counters["runs_all_once_in_order"] = double(inOrder) / double(runs);
}

void BM_ThousandTimers(benchmark::State& state)
{
    static bool registered = RegisterWindowClass(WindowClass{L"TimerBench", timerProc, 0});
    (void)registered;
    WindowCreation creation;
    creation.className = L"TimerBench";
    WindowHandle window = CreateWindow(creation);
    measureThousandTimers(state, [window] {
        for (int i = 0; i < kTimers; ++i)
            SetTimer(window, std::uintptr_t(i + 1), intervalOf(i));
    });
    DestroyWindow(window);
}
BENCHMARK(BM_ThousandTimers)->UseRealTime()->Iterations(10);

// The same 1000 timers through the window-message timer manager, as the display uses them.
void BM_Win32TimerManagerThousandTimers(benchmark::State& state)
{
    CWin32TimerManager manager;
    manager.Start();
    measureThousandTimers(state, [&manager] {
        for (int i = 0; i < kTimers; ++i)
            manager.SetTimer(CTimeSpan(std::int64_t(intervalOf(i)) * 10000),
                             ITimerManager::TimerHandler([i](void*) { g_fired.push_back(std::uintptr_t(i + 1)); }));
    });
    manager.Stop();
}
BENCHMARK(BM_Win32TimerManagerThousandTimers)->UseRealTime()->Iterations(10);

void BM_Baseline_SortedDeadlinesLoop(benchmark::State& state)
{
    std::int64_t cpu = 0, runs = 0;
    for (auto _ : state)
    {
        std::multimap<std::int64_t, int> deadlines;
        std::vector<int> fired;
        fired.reserve(kTimers);
        std::int64_t start = threadCpuNs();
        std::int64_t now = nowNs();
        for (int i = 0; i < kTimers; ++i)
            deadlines.emplace(now + std::int64_t(intervalOf(i)) * 1000000, i);
        while (!deadlines.empty())
        {
            // After each sleep the earliest deadline is checked again, and a timer fires only once
            // its wait is no longer positive.
            std::int64_t wait = deadlines.begin()->first - nowNs();
            if (wait > 0)
            {
                // Splits the wait in nanoseconds into the seconds and nanoseconds fields of the
                // timespec.
                timespec t{wait / 1000000000, wait % 1000000000};
                ppoll(nullptr, 0, &t, nullptr);
                continue;
            }
            fired.push_back(deadlines.begin()->second);
            deadlines.erase(deadlines.begin());
        }
        cpu += threadCpuNs() - start;
        ++runs;
        // Keeps the work that filled the fired list from being optimised away.
        benchmark::DoNotOptimize(fired.data());
    }
    state.counters["loop_cpu_us_per_timer"] = double(cpu) / double(runs) / kTimers / 1000.0;
}
BENCHMARK(BM_Baseline_SortedDeadlinesLoop)->UseRealTime()->Iterations(10);

} // namespace

BENCHMARK_MAIN();
