#pragma once
// Per-iteration times of a benchmark that measures each round itself: their median, 99th
// percentile and maximum as counters, in microseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace BenchScreens
{

// Sorts the times (seconds) in place.
inline void NoteTimes(benchmark::State& state, std::vector<double>& seconds)
{
    std::sort(seconds.begin(), seconds.end());
    if (seconds.empty())
        return;
    state.counters["p50_us"] = seconds[seconds.size() / 2] * 1e6;
    state.counters["p99_us"] = seconds[std::min(seconds.size() - 1, seconds.size() * 99 / 100)] * 1e6;
    state.counters["max_us"] = seconds.back() * 1e6;
}

} // namespace BenchScreens
