// The completion loop and the deadline timers under load.
//  - Round trip of one posted call through the loop, from another thread (the I/O thread is
//    idle in epoll_wait, so each post pays the wake-up), beside a plain mutex + condition
//    variable hand-off to a worker thread doing the same job.
//  - A call that posts the next one from the loop thread itself (no wake-up needed).
//  - 1 M posts from 4 threads: every post completes (counter "lost" must be 0).
//  - Scheduling n timers (n = 1k .. 100k): cost per timer, with the fitted complexity.
//  - 100 000 timers with random expiries: all fire, in expiry order ("out_of_order" must be 0).

#include "net/DeadlineTimer.h"
#include "net/IoService.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// Posts to a loop that runs until the benchmark is over: a refusal would leave the wait for the
// call spinning for ever, so it ends the run instead.
void Post(IIoService* service, const IIoService::DispatchHandler& call, void* context)
{
    if (!service->Dispatch(call, context))
        std::abort();
}

class LoopThread
{
public:
    LoopThread() : m_service(CreateIoService(0)), m_thread([this] { m_service->Run(); })
    {
        std::atomic<bool> running{false};
        Post(m_service.get(),
             IIoService::DispatchHandler([](void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }),
             &running);
        while (!running.load())
            std::this_thread::yield();
    }
    ~LoopThread()
    {
        m_service->Stop();
        m_thread.join();
    }
    IIoService* Service() { return m_service.get(); }

private:
    std::unique_ptr<IIoService> m_service;
    std::thread m_thread;
};

void SetFlag(void* flag)
{
    static_cast<std::atomic<bool>*>(flag)->store(true, std::memory_order_release);
}

double MedianMicroseconds(std::vector<double>& samples)
{
    if (samples.empty())
        return 0;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

void BM_PostRoundTrip(benchmark::State& state)
{
    LoopThread loop;
    std::vector<double> samples;
    samples.reserve(1 << 20);
    const IIoService::DispatchHandler call(&SetFlag);
    for (auto _ : state)
    {
        std::atomic<bool> done{false};
        const auto start = Clock::now();
        Post(loop.Service(), call, &done);
        while (!done.load(std::memory_order_acquire))
        {}
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    state.counters["median_us"] = MedianMicroseconds(samples);
}
BENCHMARK(BM_PostRoundTrip)->UseRealTime();

// Baseline: the same hand-off through a mutex, a condition variable and a plain queue.
void BM_Baseline_MutexCondvarRoundTrip(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::atomic<bool>*> queue;
    bool quit = false;
    std::thread worker([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            wake.wait(lock, [&] { return quit || !queue.empty(); });
            if (quit)
                return;
            std::vector<std::atomic<bool>*> batch;
            batch.swap(queue);
            lock.unlock();
            for (auto* flag : batch)
                flag->store(true, std::memory_order_release);
            lock.lock();
        }
    });
    std::vector<double> samples;
    samples.reserve(1 << 20);
    for (auto _ : state)
    {
        std::atomic<bool> done{false};
        const auto start = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(&done);
        }
        wake.notify_one();
        while (!done.load(std::memory_order_acquire))
        {}
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
    }
    wake.notify_one();
    worker.join();
    state.counters["median_us"] = MedianMicroseconds(samples);
}
BENCHMARK(BM_Baseline_MutexCondvarRoundTrip)->UseRealTime();

struct Chain
{
    IIoService* service;
    int64_t left;
    std::atomic<bool> done{false};
};

void ChainStep(void* context)
{
    auto* chain = static_cast<Chain*>(context);
    if (--chain->left <= 0)
        chain->done.store(true, std::memory_order_release);
    else
        Post(chain->service, IIoService::DispatchHandler(&ChainStep), chain);
}

void BM_PostFromTheLoopThread(benchmark::State& state)
{
    LoopThread loop;
    constexpr int64_t kSteps = 100000;
    for (auto _ : state)
    {
        Chain chain{loop.Service(), kSteps};
        Post(loop.Service(), IIoService::DispatchHandler(&ChainStep), &chain);
        while (!chain.done.load(std::memory_order_acquire))
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_PostFromTheLoopThread)->UseRealTime()->Unit(benchmark::kMillisecond);

void CountPost(void* counter)
{
    static_cast<std::atomic<int64_t>*>(counter)->fetch_add(1, std::memory_order_relaxed);
}

void BM_MillionPostsFromFourThreads(benchmark::State& state)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 250000;
    int64_t lost = 0;
    for (auto _ : state)
    {
        std::atomic<int64_t> completed{0};
        {
            LoopThread loop;
            std::vector<std::thread> posters;
            for (int t = 0; t < kThreads; ++t)
                posters.emplace_back([&] {
                    const IIoService::DispatchHandler call(&CountPost);
                    for (int i = 0; i < kPerThread; ++i)
                        Post(loop.Service(), call, &completed);
                });
            for (auto& poster : posters)
                poster.join();
        } // Stop: everything posted completes first
        lost += int64_t(kThreads) * kPerThread - completed.load();
    }
    state.counters["lost"] = static_cast<double>(lost);
    state.SetItemsProcessed(state.iterations() * kThreads * kPerThread);
}
BENCHMARK(BM_MillionPostsFromFourThreads)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ScheduleTimers(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    LoopThread loop;
    std::mt19937 random(7);
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<std::unique_ptr<CDeadlineTimer>> timers;
        timers.reserve(count);
        for (int i = 0; i < count; ++i)
        {
            timers.push_back(std::make_unique<CDeadlineTimer>(loop.Service()));
            // An hour ahead and more: nothing fires while we measure.
            timers.back()->SetExpiresFromNow(CTimeSpan(int64_t(3600 + random() % 3600) * CTimeSpan::TicksPerSecond));
        }
        state.ResumeTiming();
        for (auto& timer : timers)
            timer->AsyncWait(CDeadlineTimer::Handler([](uint32_t, void*) {}));
        state.PauseTiming();
        timers.clear();
        state.ResumeTiming();
    }
    state.SetComplexityN(count);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ScheduleTimers)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Complexity(benchmark::oNLogN)
    ->Unit(benchmark::kMillisecond);

struct FireOrder
{
    std::vector<int64_t>* fired;
};

void BM_HundredThousandTimersFireInOrder(benchmark::State& state)
{
    constexpr int kTimers = 100000;
    LoopThread loop;
    std::mt19937 random(99);
    int64_t outOfOrder = 0;
    int64_t missing = 0;
    for (auto _ : state)
    {
        std::vector<std::unique_ptr<CDeadlineTimer>> timers;
        std::vector<int64_t> fired;
        fired.reserve(kTimers);
        std::atomic<int> remaining{kTimers};
        const CDateTime base = CDateTime::UtcNow() + CTimeSpan(int64_t(300) * CTimeSpan::TicksPerMillisecond);
        for (int i = 0; i < kTimers; ++i)
        {
            // Distinct expiries 2 µs apart, in random order, all after arming is over.
            const int64_t offset = int64_t(random() % 100000) * 20;
            timers.push_back(std::make_unique<CDeadlineTimer>(loop.Service()));
            timers.back()->SetExpiresAt(base + CTimeSpan(offset));
            timers.back()->AsyncWait(CDeadlineTimer::Handler([&fired, &remaining, offset](uint32_t error, void*) {
                if (error == 0)
                    fired.push_back(offset);
                remaining.fetch_sub(1);
            }));
        }
        const auto limit = Clock::now() + std::chrono::seconds(30);
        while (remaining.load() > 0 && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        missing += remaining.load();
        for (size_t k = 1; k < fired.size(); ++k)
            if (fired[k] < fired[k - 1])
                ++outOfOrder;
        // Wait until the loop is done with the handlers before the vectors go.
        std::atomic<bool> flushed{false};
        Post(loop.Service(), IIoService::DispatchHandler(&SetFlag), &flushed);
        while (!flushed.load())
            std::this_thread::yield();
    }
    state.counters["out_of_order"] = static_cast<double>(outOfOrder);
    state.counters["missing"] = static_cast<double>(missing);
}
BENCHMARK(BM_HundredThousandTimersFireInOrder)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
