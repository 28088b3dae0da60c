// Showing a full 1920 × 1080 frame, each way beside the others in the same run:
//  - BM_PresentFrameWithoutCopy: the path every window of ours takes. The window paints straight
//    into its surface, a bitmap in memory shared with the X server (the main window paints its
//    dirty rectangles there in place, and so does the splash); EndPaint shows the paint rectangle
//    with XShmPutImage, and the next BeginPaint waits until the server has finished reading it.
//    Goal: at most 1.1 × the bare loop below.
//  - BM_BareShmPutImage: the yardstick, a dozen lines of plain Xlib on a connection of their own:
//    XShmPutImage of the same frame from a shared segment, then XSync, in a loop. Its counters
//    compare a frame written into the segment just after the server read it with one written into
//    memory of our own: on a machine whose processors do not share their caches, the first costs
//    several times the second (the server's processor holds the lines it read), which every frame
//    a window paints into its segment pays, and the copy of BM_PresentFrame too.
//  - BM_PresentFrame: a window that keeps a back buffer of its own and copies it (BitBlt) into
//    the paint context before it is shown, as GDI programs do; what a separate back buffer would
//    cost. Its counters split a frame: "copy_us", the copy of the whole frame into the segment
//    the server has just read (see the bare loop's counters for why it costs more than a memcpy);
//    the rest is the same showing as above, which cannot start before the copy ends and which the
//    next copy waits for. None of our windows takes this path.
//  - a plain memcpy of the frame, and what new frames cost before anything is drawn in them: eight
//    made and cleared in memory the process has not used before, as when a cache fills with
//    decoded pictures.
// Run under an X server of that size:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/WindowPresent_bench

#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/Drawing.h"
#include "platform/MessageLoop.h"
#include "platform/Window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using namespace Platform;

constexpr std::int32_t kWidth = 1920, kHeight = 1080;

using Clock = std::chrono::steady_clock;

std::shared_ptr<Bitmap> g_backBuffer;
int g_paints = 0;
bool g_copy = true;
Clock::duration g_copyTime{};

LResult presentProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)
{
    if (message != WM_PAINT)
        return DefWindowProc(window, message, wParam, lParam);
    PaintInfo paint;
    BeginPaint(window, &paint);
    DeviceContext memory;
    memory.SelectBitmap(g_backBuffer);
    if (g_copy)
    {
        const Clock::time_point start = Clock::now();
        BitBlt(*paint.deviceContext, paint.paint.left, paint.paint.top, paint.paint.right - paint.paint.left,
               paint.paint.bottom - paint.paint.top, memory, paint.paint.left, paint.paint.top, kSrcCopy);
        g_copyTime += Clock::now() - start;
    }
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
    g_paints = 0;
    g_copyTime = {};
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
    if (g_paints > 0)
        state.counters["copy_us"] = std::chrono::duration<double, std::micro>(g_copyTime).count() / g_paints;
    state.counters["paints_per_frame"] = double(g_paints) / double(state.iterations());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kWidth * kHeight * 4);
    DestroyWindow(window);
    g_backBuffer.reset();
}

void BM_PresentFrame(benchmark::State& state)
{
    presentFrames(state, true);
}
BENCHMARK(BM_PresentFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PresentFrameWithoutCopy(benchmark::State& state)
{
    presentFrames(state, false);
}
BENCHMARK(BM_PresentFrameWithoutCopy)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Plain Xlib: a window of the frame's size mapped on a connection of its own, the frame in a
// shared segment, shown with XShmPutImage and XSync until the server is done with it.
void BM_BareShmPutImage(benchmark::State& state)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display || !XShmQueryExtension(display))
    {
        state.SkipWithError("needs an X server with MIT-SHM");
        if (display)
            XCloseDisplay(display);
        return;
    }
    const int screen = DefaultScreen(display);
    ::Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, kWidth, kHeight, 0, 0, 0);
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    XEvent event;
    do
        XNextEvent(display, &event);
    while (event.type != MapNotify);
    XShmSegmentInfo segment{};
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)),
                                    ZPixmap, nullptr, &segment, kWidth, kHeight);
    segment.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * kHeight, IPC_CREAT | 0600);
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = True;
    XShmAttach(display, &segment);
    shmctl(segment.shmid, IPC_RMID, nullptr);
    std::memset(image->data, 0x30, std::size_t(image->bytes_per_line) * kHeight);
    GC gc = XCreateGC(display, window, 0, nullptr);
    for (auto _ : state)
    {
        XShmPutImage(display, window, gc, image, 0, 0, 0, 0, kWidth, kHeight, False);
        XSync(display, False);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kWidth * kHeight * 4);

    // Beside it, what a frame written into the segment costs right after the server has read it
    // (as a window paints its next frame), and the same frame written into memory of our own:
    // the medians of 40 fills each.
    const std::size_t bytes = std::size_t(image->bytes_per_line) * kHeight;
    std::vector<std::uint8_t> own(bytes, 1);
    std::vector<double> afterRead, ownMemory;
    for (int round = 0; round < 40; ++round)
    {
        XShmPutImage(display, window, gc, image, 0, 0, 0, 0, kWidth, kHeight, False);
        XSync(display, False);
        Clock::time_point start = Clock::now();
        std::memset(image->data, round, bytes);
        afterRead.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        start = Clock::now();
        std::memset(own.data(), round, bytes);
        ownMemory.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        benchmark::DoNotOptimize(own.data());
    }
    std::sort(afterRead.begin(), afterRead.end());
    std::sort(ownMemory.begin(), ownMemory.end());
    state.counters["fill_segment_after_read_us"] = afterRead[afterRead.size() / 2];
    state.counters["fill_own_memory_us"] = ownMemory[ownMemory.size() / 2];
    XFreeGC(display, gc);
    XShmDetach(display, &segment);
    XDestroyImage(image);
    shmdt(segment.shmaddr);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}
BENCHMARK(BM_BareShmPutImage)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
