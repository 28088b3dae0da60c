#pragma once
// A broken property ends the run as a crash, which libFuzzer records with its input.

#include <cstdlib>

inline void check(bool condition)
{
    if (!condition)
        std::abort();
}
