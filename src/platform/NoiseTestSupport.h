#pragma once
// The noise of the tests' and benchmarks' pictures: one linear congruential step (the constants of
// the C standard's example rand), the same sequence at every run. Each picture takes the bits it
// always took of the state, so the files made stay the same, byte for byte.
//
// Inlined even where the tests' code is unoptimised: the largest pictures call it for each of
// hundreds of millions of samples.

#include <cstdint>

namespace MoxPlatform::Testing
{

// The state's next value, stored back and returned.
[[gnu::always_inline]] inline std::uint32_t NextNoise(std::uint32_t& state)
{
    state = state * 1103515245u + 12345u;
    return state;
}

// A pseudo-random byte sequence from the usual seed: bits 16 to 23 of each state.
struct Noise
{
    std::uint32_t state = 12345;
    [[gnu::always_inline]] std::uint8_t operator()() { return std::uint8_t(NextNoise(state) >> 16); }
};

} // namespace MoxPlatform::Testing
