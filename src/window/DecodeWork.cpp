#include "window/DecodeWork.h"

#include <atomic>

namespace DecodeWork
{
namespace
{

thread_local Counts t_counts;
// Added to a step at a time (a band of rows, a piece of a file), never a pixel at a time: the
// shared counts cost nothing measurable beside the work they count.
std::atomic<std::uint64_t> g_pixels{0};
std::atomic<std::uint64_t> g_bytes{0};

} // namespace

void CountPixels(std::uint64_t pixels)
{
    t_counts.pixels += pixels;
    g_pixels.fetch_add(pixels, std::memory_order_relaxed);
}

void CountBytes(std::uint64_t bytes)
{
    t_counts.bytes += bytes;
    g_bytes.fetch_add(bytes, std::memory_order_relaxed);
}

Counts OnThisThread()
{
    return t_counts;
}

Counts InProcess()
{
    return {g_pixels.load(std::memory_order_relaxed), g_bytes.load(std::memory_order_relaxed)};
}

} // namespace DecodeWork
