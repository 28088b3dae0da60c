// Raising an event against calling the same handlers through a plain loop over a
// std::vector<std::function> (no lock, no protection against changes during the calls), with 1
// and with 8 subscribers.

#include "common/Event.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

namespace
{

struct Args
{
    int value;
};

struct Observer
{
    long total = 0;
    [[gnu::noinline]] void OnEvent(void*, Args* args) { total += args->value; }
};

void RaiseEvent(benchmark::State& state)
{
    std::vector<Observer> observers(state.range(0));
    CEvent<Args> event;
    for (auto& o : observers)
        event.AddHandler(CEvent<Args>::Handler(&o, &Observer::OnEvent));
    Args args{1};
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(args);
        event.Raise(&event, &args);
    }
    benchmark::DoNotOptimize(observers.data());
}

void LoopOverStdFunctions(benchmark::State& state)
{
    std::vector<Observer> observers(state.range(0));
    std::vector<std::function<void(void*, Args*)>> handlers;
    for (auto& o : observers)
        handlers.emplace_back([&o](void* sender, Args* args) { o.OnEvent(sender, args); });
    Args args{1};
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(args);
        for (const auto& h : handlers)
            h(&handlers, &args);
    }
    benchmark::DoNotOptimize(observers.data());
}

} // namespace

BENCHMARK(RaiseEvent)->Arg(1)->Arg(8);
BENCHMARK(LoopOverStdFunctions)->Arg(1)->Arg(8);

BENCHMARK_MAIN();
