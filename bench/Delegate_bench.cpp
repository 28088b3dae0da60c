// Calling a delegate against calling a std::function bound to the same target: a member
// function of an object, and a free function. The targets are kept out of line so both sides
// pay for one real call of the same code.

#include "common/Functor.h"

#include <benchmark/benchmark.h>

#include <functional>

namespace
{

struct Target
{
    long total = 0;
    [[gnu::noinline]] void Add(int value) { total += value; }
};

long g_freeTotal = 0;
[[gnu::noinline]] void FreeAdd(int value)
{
    g_freeTotal += value;
}

using IntDelegate = CDelegate<void (*)(int)>;

template <class Callable>
void CallRepeatedly(benchmark::State& state, const Callable& call)
{
    int value = 1;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(value);
        call(value);
    }
}

void MemberDelegate(benchmark::State& state)
{
    Target target;
    IntDelegate d(&target, &Target::Add);
    benchmark::DoNotOptimize(d);
    CallRepeatedly(state, d);
    benchmark::DoNotOptimize(target.total);
}

void MemberStdFunctionLambda(benchmark::State& state)
{
    Target target;
    std::function<void(int)> f = [&target](int v) { target.Add(v); };
    benchmark::DoNotOptimize(f);
    CallRepeatedly(state, f);
    benchmark::DoNotOptimize(target.total);
}

void MemberStdFunctionBindFront(benchmark::State& state)
{
    Target target;
    std::function<void(int)> f = std::bind_front(&Target::Add, &target);
    benchmark::DoNotOptimize(f);
    CallRepeatedly(state, f);
    benchmark::DoNotOptimize(target.total);
}

void FreeDelegate(benchmark::State& state)
{
    IntDelegate d(&FreeAdd);
    benchmark::DoNotOptimize(d);
    CallRepeatedly(state, d);
    benchmark::DoNotOptimize(g_freeTotal);
}

void FreeStdFunction(benchmark::State& state)
{
    std::function<void(int)> f = &FreeAdd;
    benchmark::DoNotOptimize(f);
    CallRepeatedly(state, f);
    benchmark::DoNotOptimize(g_freeTotal);
}

} // namespace

BENCHMARK(MemberDelegate);
BENCHMARK(MemberStdFunctionLambda);
BENCHMARK(MemberStdFunctionBindFront);
BENCHMARK(FreeDelegate);
BENCHMARK(FreeStdFunction);

BENCHMARK_MAIN();
