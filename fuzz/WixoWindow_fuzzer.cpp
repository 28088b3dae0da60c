// The main window driven by arbitrary command sequences on an Xvfb of the fuzzer's own: each
// record posts a command (bytes parsed as a WIXO command, as they come from the display server),
// flips the connection state, moves the window's clock on (blinking headers, idle returns, timer
// refreshes) or posts a key or a click; after each the window takes its messages and paints. The
// window must then have painted everything it was asked to that lies on the screen (no dirty
// rectangle left there) and keep a finite, positive scale; and (after every fourth step and the
// last) its whole design repainted by its own painting (black only where nothing opaque lies,
// hidden regions left out, the offline veil folded into the fills beneath it) must give the pixels
// of the plain painting (black, then every region over it in turn, the veil blended last).
//
// Input: records of [op u8][length u16 LE][payload]. At most kMaxRecords records are read.
//
// The fuzz build has no web engine (no page is ever shown), so browser commands make browsers
// without one; their addresses are replaced by a loopback one all the same, so that no input can
// ever send the process to another host.

#include "FuzzCheck.h"
#include "FuzzInput.h"

#include "MoxWIXO/Display/Window/ManualTimerManager.h"
#include "MoxWIXO/Display/Window/WixoWindow.h"
#include "MoxWIXO/WixoCommands.h"
#include "common/Saturate.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/MessageLoop.h"
#include "platform/Window.h"
#include "window/EventArgs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{

using namespace MoxWixo;

constexpr std::size_t kMaxRecords = 48;
constexpr int kMaxMessagesPerStep = 2000;
constexpr std::int64_t kMaxAdvanceMs = 120000;
// Port 9 (discard) on loopback: nothing listens there, a connection is refused at once.
const char kLoopbackAddress[] = "http://127.0.0.1:9/";

// An Xvfb for the fuzzer alone, ended with the fuzzer. Empty name when it cannot start.
std::string StartXServer()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0)
    {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() == 1) // the fuzzer went before the line above
            _exit(0);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        dup2(fds[1], 3);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd descriptor{fds[0], POLLIN, 0};
    char c;
    while (pid > 0 && poll(&descriptor, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    close(fds[0]);
    return number.empty() ? std::string() : ":" + number;
}

CManualTimerManager* g_clock = nullptr;
CWixoWindow* g_window = nullptr;

void Pump()
{
    Platform::Message message;
    for (int i = 0; i < kMaxMessagesPerStep && Platform::PeekMessage(&message, true); ++i)
    {
        Platform::TranslateMessage(message);
        Platform::DispatchMessage(message);
    }
    Platform::UpdateWindow(g_window->GetHandle());
}

// The whole design painted by the window into a bitmap of the client's size, plainly or not. The
// bitmap starts as noise, so a pixel neither painting touches cannot pass for a painted one.
std::shared_ptr<Platform::Bitmap> Repaint(bool plain)
{
    auto bitmap = Platform::Bitmap::Create(640, 480);
    std::uint32_t state = 99;
    for (std::int32_t y = 0; y < 480; ++y)
        for (std::int32_t x = 0; x < 640; ++x)
            bitmap->Row(y)[x] = (state = state * 1664525u + 1013904223u);
    Platform::DeviceContext dc;
    dc.SelectBitmap(bitmap);
    g_window->SetPlainPainting(plain);
    CWixoTabControl::CInvalidateEventArgs everything(g_window->GetDesignRectangle(), false);
    g_window->OnTabControlInvalidated(nullptr, &everything);
    Platform::ValidateRect(g_window->GetHandle(), nullptr);
    CPaintEventArgs args(CRectangle(0, 0, 640, 480), &dc);
    g_window->OnPaint(&args);
    g_window->SetPlainPainting(false);
    return bitmap;
}

void CheckRepaintIsPlain()
{
    const std::shared_ptr<Platform::Bitmap> painted = Repaint(false), plain = Repaint(true);
    for (std::int32_t y = 0; y < 480; ++y)
        check(std::memcmp(painted->Row(y), plain->Row(y), 640 * 4) == 0);
}

std::uint32_t Number(const std::string& bytes)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(bytes.size(), 4); ++i)
        value |= std::uint32_t(std::uint8_t(bytes[i])) << (8 * i);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string display = StartXServer();
    if (display.empty())
    {
        std::fprintf(stderr, "WixoWindow_fuzzer: Xvfb did not start\n");
        std::abort();
    }
    setenv("DISPLAY", display.c_str(), 1);
    g_clock = new CManualTimerManager();
    g_window = new CWixoWindow(g_clock);
    if (!g_window->Create(1024, 768, CTabControlSettings(), 0, L"MOXDISPLAYCLIENT", L"fuzz",
                          Platform::kStylePopup | Platform::kStyleVisible, 0, 0, 640, 480, {}, nullptr, nullptr, true))
    {
        std::fprintf(stderr, "WixoWindow_fuzzer: the window could not be made\n");
        std::abort();
    }
    Pump();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CReader reader(data, size);
    for (std::size_t records = 0; records < kMaxRecords && !reader.AtEnd(); ++records)
    {
        const std::uint8_t op = reader.Byte();
        const std::string payload = reader.Bytes();
        switch (op % 4)
        {
        case 0:
        {
            auto command = std::make_unique<Protobuf::Command>();
            if (!ParseCommand(payload, *command))
                break;
            if (command->has_create_web_browser())
                command->mutable_create_web_browser()->set_url(kLoopbackAddress);
            if (command->has_navigate_web_browser())
                command->mutable_navigate_web_browser()->set_url(kLoopbackAddress);
            check(g_window->PostWixoCommand(command));
            break;
        }
        case 1:
            g_window->PostConnectionState((Number(payload) & 1) != 0);
            break;
        case 2:
            g_clock->Advance(std::int64_t(Number(payload) % std::uint32_t(kMaxAdvanceMs)));
            break;
        default:
        {
            const std::uint32_t value = Number(payload);
            struct Kind
            {
                std::uint32_t message;
                std::uint32_t flags;
            };
            const Kind kinds[] = {{WM_KEYDOWN, 0},
                                  {WM_KEYUP, 0},
                                  {WM_LBUTTONDOWN, MK_LBUTTON},
                                  {WM_LBUTTONUP, 0},
                                  {WM_RBUTTONDOWN, MK_RBUTTON},
                                  {WM_RBUTTONUP, 0},
                                  {WM_MBUTTONDOWN, MK_MBUTTON},
                                  {WM_MBUTTONUP, 0}};
            const Kind& kind = kinds[(value >> 28) % 8];
            // Positions up to 1023 on each side: inside the 640 x 480 window and beyond it.
            const Platform::LParam position =
                Platform::MakeLParam(std::int32_t(value & 0x3FF), std::int32_t((value >> 10) & 0x3FF));
            const bool key = kind.message == WM_KEYDOWN || kind.message == WM_KEYUP;
            Platform::PostMessage(g_window->GetHandle(), kind.message, key ? value & 0xFF : kind.flags, position);
            break;
        }
        }
        Pump();
        // What was dirty and on the screen has been painted; what lies beyond the client area
        // (a compositor placed off the window) brings no paint and waits for the next one.
        const CScale& scale = g_window->GetScale();
        for (const CRectangle& dirty : g_window->GetDirtyRectangles())
        {
            const CRectangle grown =
                CRectangle::FromSides(SaturatedSubtract(dirty.left, 1), SaturatedSubtract(dirty.top, 1),
                                      SaturatedAdd(dirty.right, 1), SaturatedAdd(dirty.bottom, 1));
            const CRectangle device = scale.ScaleRectangle(grown);
            check(device.right <= 0 || device.bottom <= 0 || device.left >= 640 || device.top >= 480 ||
                  device.GetWidth() <= 0 || device.GetHeight() <= 0);
        }
        check(std::isfinite(scale.x) && std::isfinite(scale.y) && scale.x > 0 && scale.y > 0);
        // Two whole paints cost more than the rest of a step: after every fourth step and the last.
        if (records % 4 == 3 || reader.AtEnd() || records + 1 == kMaxRecords)
            CheckRepaintIsPlain();
    }
    // Every input starts from the same state: an empty window, online, with no tabs, and font caches
    // emptied (a manifest notification), so that fonts of one input do not pile up over the run.
    auto reset = std::make_unique<Protobuf::Command>();
    auto* window = SetCommand<Protobuf::CreateWindowCommand>(*reset);
    window->set_width(1024);
    window->set_height(768);
    check(g_window->PostWixoCommand(reset));
    g_window->PostConnectionState(false);
    auto manifest = std::make_unique<CWixoWindow::CNotification>(CWixoWindow::CNotification::kManifestReceived);
    check(g_window->PostNotification(manifest));
    Pump();
    return 0;
}
