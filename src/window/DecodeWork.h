#pragma once
// The work the decoders do, counted where it is done: the pixels their steps go through (rows
// decoded, converted or cleared, a strip or tile decoded whole, a row of blocks of one of a JPEG's
// scans) and the bytes of the file they read or walk (a TIFF's strips and directory read through
// our source, a JPEG stream's segments walked for its headers, the pieces handed to a loader).
//
// What a decode costs is what it goes through, which load does not change: a decode's steps
// between two checks of its stop and limit, the work it does after its stop, and what reading a
// header costs are told by these counts, in every build, where the processor's time would tell as
// much of the machine and of the instrumentation as of the code.
//
// Threads: a decode runs wholly on its calling thread, so each thread has counts of its own, read
// on that thread (from a decode's stop test, say); the counts of every thread together are read
// anywhere.

#include <cstdint>

namespace DecodeWork
{

struct Counts
{
    std::uint64_t pixels = 0;
    std::uint64_t bytes = 0;
};

void CountPixels(std::uint64_t pixels);
void CountBytes(std::uint64_t bytes);

// What the decodes on the calling thread have done since it began.
[[nodiscard]] Counts OnThisThread();
// What the decodes on every thread have done since the process began.
[[nodiscard]] Counts InProcess();

} // namespace DecodeWork
