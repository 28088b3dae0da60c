// Showing a full 1920 × 1080 frame: a window paints its whole back buffer (BitBlt into the paint
// context, then XShmPutImage of the paint rectangle, each frame waiting for the server to finish
// with the last), beside a plain memcpy of the same frame. For the split
// of the cost, the same frames shown without the copy into the paint context (the server's part
// alone). And what new frames cost before anything is drawn in them: eight made and cleared in
// memory the process has not used before, as when a cache fills with decoded pictures. Run under
// an X server of that size:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/WindowPresent_bench

#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/Drawing.h"
#include "platform/MessageLoop.h"
#include "platform/Window.h"

#include <X11/Xlib.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using namespace Platform;

constexpr std::int32_t kWidth = 1920, kHeight = 1080;

std::shared_ptr<Bitmap> g_backBuffer;
int g_paints = 0;
bool g_copy = true;

LResult presentProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)
{
    if (message != WM_PAINT)
        return DefWindowProc(window, message, wParam, lParam);
    PaintInfo paint;
    BeginPaint(window, &paint);
    DeviceContext memory;
    memory.SelectBitmap(g_backBuffer);
    if (g_copy)
        BitBlt(*paint.deviceContext, paint.paint.left, paint.paint.top, paint.paint.right - paint.paint.left,
           paint.paint.bottom - paint.paint.top, memory, paint.paint.left, paint.paint.top, kSrcCopy);
    EndPaint(window, paint);
    ++g_paints;
    return 0;
}

bool viewable(WindowHandle window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(GetNativeDisplay(), GetNativeWindow(window), &attributes) &&
           attributes.map_state == IsViewable;
}

void presentFrames(benchmark::State& state, bool copy)
{
    g_copy = copy;
    static bool registered = RegisterWindowClass(WindowClass(L"PresentBench", presentProc));
    (void)registered;
    std::int32_t screenWidth = 0, screenHeight = 0;
    if (!GetScreenSize(&screenWidth, &screenHeight) || screenWidth < kWidth || screenHeight < kHeight)
    {
        state.SkipWithError("needs an X server with a 1920x1080 screen");
        return;
    }
    g_backBuffer = Bitmap::Create(kWidth, kHeight);
    DeviceContext back;
    back.SelectBitmap(g_backBuffer);
    FillRect(back, Rect{0, 0, kWidth, kHeight}, CreateSolidBrush(Rgb(10, 20, 30)));
    WindowCreation creation;
    creation.className = L"PresentBench";
    creation.style = kStylePopup | kStyleVisible;
    creation.width = kWidth;
    creation.height = kHeight;
    WindowHandle window = CreateWindow(creation);
    // Frames shown into an unmapped window cost the server nothing: wait until it is on screen.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Message message;
    while (!viewable(window) && std::chrono::steady_clock::now() < end)
        while (PeekMessage(&message, true))
            DispatchMessage(message);
    std::uint8_t shade = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        FillRect(back, Rect{0, 0, kWidth, 4}, CreateSolidBrush(Rgb(shade++, 0, 0)));
        state.ResumeTiming();
        InvalidateRect(window, nullptr, false);
        UpdateWindow(window);
    }
    // The last frame's completion belongs to the run as well.
    SynchronizeDisplay();
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kWidth * kHeight * 4);
    DestroyWindow(window);
    g_backBuffer.reset();
}

void BM_PresentFrame(benchmark::State& state) { presentFrames(state, true); }
BENCHMARK(BM_PresentFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PresentFrameWithoutCopy(benchmark::State& state) { presentFrames(state, false); }
BENCHMARK(BM_PresentFrameWithoutCopy)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MemcpyFrame(benchmark::State& state)
{
    auto from = Bitmap::Create(kWidth, kHeight);
    auto to = Bitmap::Create(kWidth, kHeight);
    std::memset(from->Pixels(), 0x5A, std::size_t(kWidth) * kHeight * 4);
    for (auto _ : state)
    {
        std::memcpy(to->Pixels(), from->Pixels(), std::size_t(kWidth) * kHeight * 4);
        benchmark::DoNotOptimize(to->Pixels());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_NewFrames(benchmark::State& state)
{
    constexpr int kFrames = 8;
    for (auto _ : state)
    {
        std::vector<std::shared_ptr<Bitmap>> frames;
        for (int i = 0; i < kFrames; ++i)
        {
            frames.push_back(Bitmap::Create(kWidth, kHeight));
            benchmark::DoNotOptimize(frames.back()->Pixels());
        }
        // The next frames get memory the process has not touched yet, as when a cache fills.
        state.PauseTiming();
        frames.clear();
        malloc_trim(0);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kFrames * kWidth * kHeight * 4);
}
BENCHMARK(BM_NewFrames)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
