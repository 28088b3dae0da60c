/*
 * Tests of the window layer against a live X server: class registration, creation and destruction
 * messages, paint coalescing, geometry, window manager state, titles, icons, monitors and reports
 * of failed connections. Each test that makes windows runs its body through RunOnOwnThread, so the
 * windows and their messages belong to that one thread. A Recorder keeps the messages its windows
 * receive, and tests clear it after Settle so later counts start from zero. The file-local helpers
 * read X properties straight from the thread's connection (GetNativeDisplay, GetNativeWindow) to
 * check what the layer published.
 */
#include "platform/Window.h"

#include "platform/Bitmap.h"
#include "platform/MessageLoop.h"
#include "platform/PlatformErrors.h"
#include "platform/WindowTestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace Platform
{
namespace
{
using namespace Test;

// A recorded WM_PAINT carries its update rectangle packed: left and top in the low and high words
// of wParam, right and bottom in those of lParam. For example, {0, 0, 40, 10} comes back from
// wParam 0 and lParam MakeLParam(40, 10).
Rect paintedRect(const Message& paint)
{
    return Rect{LowWord(LParam(paint.wParam)), HighWord(LParam(paint.wParam)), LowWord(paint.lParam),
                HighWord(paint.lParam)};
}

TEST(Window, ClassesAreRegisteredOnceAndNeeded)
{
    RecordingClass();
    // RecordingClass() has already registered this name, so a second registration fails rather
    // than replacing it.
    EXPECT_FALSE(RegisterWindowClass(WindowClass{L"RecordingWindow", RecordingProc, 0}));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    EXPECT_FALSE(RegisterWindowClass(WindowClass{L"NoProcedure", nullptr, 0}));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    WindowClass found;
    EXPECT_TRUE(GetWindowClassInfo(L"RecordingWindow", &found));
    EXPECT_EQ(found.procedure, &RecordingProc);
    // An unknown class fails even with no place to write the result.
    EXPECT_FALSE(GetWindowClassInfo(L"Unknown", nullptr));

    RunOnOwnThread([] {
        WindowCreation creation;
        creation.className = L"Unknown";
        EXPECT_FALSE(CreateWindow(creation));
        EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
        Recorder recorder;
        // kStyleChild with no parent handle is refused before any window exists.
        EXPECT_FALSE(MakeWindow(recorder, 0, 0, 10, 10, kStyleChild)); // a child needs a parent
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    });
}

TEST(Window, CreationSendsCreateThenSizeAndMove)
{
    RunOnOwnThread([] {
        Recorder recorder;
        WindowHandle window = MakeWindow(recorder, 12, 34, 200, 100, kStylePopup);
        ASSERT_TRUE(window);
        // Creation sends WM_CREATE, then WM_SIZE with width and height packed into lParam, then
        // WM_MOVE with x and y.
        ASSERT_GE(recorder.messages.size(), 3u);
        EXPECT_EQ(recorder.messages[0].message, WM_CREATE);
        EXPECT_EQ(recorder.messages[1].message, WM_SIZE);
        EXPECT_EQ(recorder.messages[1].lParam, MakeLParam(200, 100));
        EXPECT_EQ(recorder.messages[2].message, WM_MOVE);
        EXPECT_EQ(recorder.messages[2].lParam, MakeLParam(12, 34));
        EXPECT_TRUE(IsWindow(window));
        EXPECT_FALSE(IsWindowVisible(window));
        EXPECT_NE(GetNativeWindow(window), 0u);
        DestroyWindow(window);

        Recorder refusing;
        // A WM_CREATE answer of -1 refuses the window: it still gets WM_DESTROY but never a
        // WM_SIZE.
        refusing.createResult = -1;
        EXPECT_FALSE(MakeWindow(refusing, 0, 0, 10, 10));
        EXPECT_EQ(refusing.messages.back().message, WM_DESTROY);
        EXPECT_TRUE(refusing.Of(WM_SIZE).empty());
    });
}

TEST(Window, DestroyingAParentDestroysItsChildrenAfterIt)
{
    RunOnOwnThread([] {
        Recorder log; // one log for the three, to see the order
        WindowHandle parent = MakeWindow(log, 0, 0, 100, 100);
        WindowHandle child = MakeWindow(log, 10, 10, 50, 50, kStyleChild | kStyleVisible, parent);
        WindowHandle grandchild = MakeWindow(log, 5, 5, 10, 10, kStyleChild | kStyleVisible, child);
        ASSERT_TRUE(parent && child && grandchild);
        EXPECT_EQ(GetParent(grandchild), child);

        // Destroying from a thread that does not own the window fails with access denied, and the
        // window survives.
        std::thread other([&] {
            EXPECT_FALSE(DestroyWindow(parent));
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        });
        other.join();

        EXPECT_TRUE(DestroyWindow(parent));
        for (WindowHandle handle : {parent, child, grandchild})
            EXPECT_FALSE(IsWindow(handle));
        std::vector<WindowHandle> order;
        for (const Message& m : log.Of(WM_DESTROY))
            order.push_back(m.window);
        // WM_DESTROY goes down the tree: the parent first, then the child, then the grandchild.
        EXPECT_EQ(order, (std::vector<WindowHandle>{parent, child, grandchild}));
        // The child went with its parent, so its handle no longer exists and the error is an
        // invalid handle, not access denied.
        EXPECT_FALSE(DestroyWindow(child));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    });
}

TEST(Window, CloseDestroysTheWindowAndItsDestroyEndsTheLoop)
{
    RunOnOwnThread([] {
        Recorder recorder;
        // The recorder ends the loop when the window is destroyed; the quit message's wParam,
        // checked as 7, is the exit code it posts.
        recorder.quitOnDestroy = true;
        WindowHandle window = MakeWindow(recorder, 0, 0, 50, 50);
        PostMessage(window, WM_CLOSE, 0, 0);
        Message message;
        int result;
        while ((result = GetMessage(&message)) > 0)
            DispatchMessage(message);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(message.wParam, 7u);
        EXPECT_FALSE(IsWindow(window));
        EXPECT_EQ(recorder.Of(WM_CLOSE).size(), 1u);
        EXPECT_EQ(recorder.Of(WM_DESTROY).size(), 1u);
    });
}

TEST(Window, InvalidationsCoalesceIntoOnePaint)
{
    RunOnOwnThread([] {
        Recorder recorder;
        WindowHandle window = MakeWindow(recorder, 0, 0, 100, 60);
        // Waits for the paint that follows creation so the coalescing below starts from an empty
        // update area.
        ASSERT_TRUE(PumpUntil([&] { return !recorder.Of(WM_PAINT).empty(); }));
        Settle();
        recorder.Clear();

        // a, b and c together cover {0, 0, 40, 20}; outside is clipped to {90, 50, 100, 60}; their
        // union is the whole 100 by 60 client area.
        Rect a{0, 0, 10, 10}, b{30, 0, 40, 10}, c{5, 5, 35, 20}, outside{90, 50, 500, 500};
        for (const Rect* rect : {&a, &b, &c, &outside})
            EXPECT_TRUE(InvalidateRect(window, rect, false));
        Rect update;
        EXPECT_TRUE(GetUpdateRect(window, &update));
        EXPECT_EQ(update, (Rect{0, 0, 100, 60})); // the outside one is clipped to the client area
        Settle();
        ASSERT_EQ(recorder.Of(WM_PAINT).size(), 1u);
        EXPECT_EQ(paintedRect(recorder.Of(WM_PAINT)[0]), (Rect{0, 0, 100, 60}));
        // The message's character field carries the erase flag, 0 here since no call asked for
        // erasing.
        EXPECT_EQ(recorder.Of(WM_PAINT)[0].character, 0u); // no erase asked
        // The paint emptied the update area, so there is nothing left to report.
        EXPECT_FALSE(GetUpdateRect(window, nullptr));

        recorder.Clear();
        InvalidateRect(window, &a, false);
        InvalidateRect(window, &b, true);
        Settle();
        ASSERT_EQ(recorder.Of(WM_PAINT).size(), 1u);
        // a and b join into {0, 0, 40, 10}; one erase request is enough for the merged paint to
        // erase.
        EXPECT_EQ(paintedRect(recorder.Of(WM_PAINT)[0]), (Rect{0, 0, 40, 10}));
        EXPECT_EQ(recorder.Of(WM_PAINT)[0].character, 1u);

        // A hidden window collects invalid areas without painting; shown, it paints all of it.
        ShowWindow(window, 0);
        Settle();
        recorder.Clear();
        InvalidateRect(window, &a, false);
        Settle();
        EXPECT_TRUE(recorder.Of(WM_PAINT).empty());
        ShowWindow(window, 1);
        Settle();
        ASSERT_FALSE(recorder.Of(WM_PAINT).empty());
        // Showing invalidates the whole client area, so the paint covers more than the a
        // invalidated while hidden.
        EXPECT_EQ(paintedRect(recorder.Of(WM_PAINT)[0]), (Rect{0, 0, 100, 60}));
        DestroyWindow(window);
    });
}

TEST(Window, PositionSizeAndCoordinates)
{
    RunOnOwnThread([] {
        Recorder recorder, childLog;
        WindowHandle window = MakeWindow(recorder, 40, 30, 200, 100);
        WindowHandle child = MakeWindow(childLog, 15, 25, 50, 20, kStyleChild | kStyleVisible, window);
        Settle();
        recorder.Clear();

        // Flags 0 both move and size, giving one WM_SIZE with the new size and one WM_MOVE.
        EXPECT_TRUE(SetWindowPos(window, ZOrder::Unchanged, 60, 70, 300, 150, 0));
        ASSERT_EQ(recorder.Of(WM_SIZE).size(), 1u);
        EXPECT_EQ(recorder.Of(WM_SIZE)[0].lParam, MakeLParam(300, 150));
        EXPECT_EQ(recorder.Of(WM_MOVE).size(), 1u);
        // With kPosNoMove and an unchanged size no WM_SIZE is sent; ZOrder::Top only restacks.
        EXPECT_TRUE(SetWindowPos(window, ZOrder::Top, 0, 0, 300, 150, kPosNoMove));
        EXPECT_EQ(recorder.Of(WM_SIZE).size(), 1u) << "same size: no WM_SIZE";
        Settle();
        EXPECT_EQ(recorder.Of(WM_SIZE).size(), 1u) << "the server's confirmation is no new size";

        Rect rect;
        EXPECT_TRUE(GetClientRect(window, &rect));
        EXPECT_EQ(rect, (Rect{0, 0, 300, 150}));
        EXPECT_TRUE(GetWindowRect(window, &rect));
        EXPECT_EQ(rect, (Rect{60, 70, 360, 220}));
        EXPECT_TRUE(GetWindowRect(child, &rect));
        // The child's screen rectangle is the parent's origin (60, 70) plus the child's offset
        // (15, 25), giving (75, 95), and its 50 by 20 size ends it at (125, 115).
        EXPECT_EQ(rect, (Rect{75, 95, 125, 115}));

        Point points[2] = {{0, 0}, {5, -5}};
        // Child to parent adds the child's offset (15, 25): {5, -5} becomes {20, 20}.
        EXPECT_TRUE(MapWindowPoints(child, window, points, 2));
        EXPECT_EQ(points[0], (Point{15, 25}));
        EXPECT_EQ(points[1], (Point{20, 20}));
        // A null target maps to the screen: points[0], already {15, 25}, gains the child's screen
        // origin (75, 95) and becomes {90, 120}.
        EXPECT_TRUE(MapWindowPoints(child, WindowHandle(), points, 1));
        EXPECT_EQ(points[0], (Point{90, 120}));

        // A negative width is refused with nothing moved.
        EXPECT_FALSE(SetWindowPos(window, ZOrder::Unchanged, 0, 0, -1, 5, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        DestroyWindow(window);
    });
}

// Reads at most 16 atoms of the window's _NET_WM_STATE and returns their names sorted, so
// comparisons do not depend on the order they were set in; empty when the property is unset.
std::vector<std::string> netWmState(WindowHandle window)
{
    Display* display = GetNativeDisplay();
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<std::string> names;
    if (XGetWindowProperty(display, GetNativeWindow(window), XInternAtom(display, "_NET_WM_STATE", False), 0, 16, False,
                           XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data)
    {
        for (unsigned long i = 0; i < count; ++i)
        {
            // XGetAtomName allocates each name, which is copied and then freed.
            char* name = XGetAtomName(display, reinterpret_cast<Atom*>(data)[i]);
            names.emplace_back(name);
            XFree(name);
        }
        XFree(data);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Window, FullScreenAndTopMostThroughTheWindowState)
{
    RunOnOwnThread([] {
        Recorder recorder;
        WindowCreation creation;
        creation.className = RecordingClass();
        creation.exStyle = kExStyleTopMost;
        creation.style = kStylePopup;
        creation.width = 320;
        creation.height = 200;
        creation.createParam = &recorder;
        WindowHandle window = CreateWindow(creation);
        ASSERT_TRUE(window);
        // The top-most extended style is published as _NET_WM_STATE_ABOVE at creation, before the
        // window is shown.
        EXPECT_EQ(netWmState(window), std::vector<std::string>{"_NET_WM_STATE_ABOVE"});

        std::int32_t screenWidth = 0, screenHeight = 0;
        ASSERT_TRUE(GetScreenSize(&screenWidth, &screenHeight));
        ShowWindow(window, 1);
        // Full screen adds _NET_WM_STATE_FULLSCREEN next to the top-most state.
        EXPECT_TRUE(SetFullScreen(window, true));
        EXPECT_EQ(netWmState(window), (std::vector<std::string>{"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN"}));
        // No window manager runs here, so the window covers the screen itself.
        Rect client;
        GetClientRect(window, &client);
        EXPECT_EQ(client, (Rect{0, 0, screenWidth, screenHeight}));
        EXPECT_EQ(recorder.Of(WM_SIZE).back().lParam, MakeLParam(screenWidth, screenHeight));

        // Clearing both states leaves _NET_WM_STATE with no atoms.
        EXPECT_TRUE(SetTopMost(window, false));
        EXPECT_TRUE(SetFullScreen(window, false));
        EXPECT_TRUE(netWmState(window).empty());

        Recorder childLog;
        WindowHandle child = MakeWindow(childLog, 0, 0, 10, 10, kStyleChild, window);
        // Only top-level windows can go full screen; a child is refused.
        EXPECT_FALSE(SetFullScreen(child, true));
        DestroyWindow(window);
    });
}

TEST(Window, TextIsKeptAndPublishedAsUtf8)
{
    RunOnOwnThread([] {
        Recorder recorder;
        WindowCreation creation;
        creation.className = RecordingClass();
        creation.title = L"Station 1 \u2013 K\u00FCche";
        creation.createParam = &recorder;
        WindowHandle window = CreateWindow(creation);
        ASSERT_TRUE(window);
        EXPECT_EQ(GetWindowText(window), creation.title);
        wchar_t buffer[8];
        // A buffer of 8 holds 7 characters and the terminator, so WM_GETTEXT copies and returns 7.
        EXPECT_EQ(SendMessage(window, WM_GETTEXT, 8, reinterpret_cast<LParam>(buffer)), 7);
        EXPECT_EQ(std::wstring(buffer), L"Station");
        // The length is counted in wide characters of the stored title.
        EXPECT_EQ(SendMessage(window, WM_GETTEXTLENGTH, 0, 0), LResult(creation.title.size()));

        Display* display = GetNativeDisplay();
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        // Reads up to 64 32-bit units of _NET_WM_NAME, enough for the title's UTF-8 bytes; count
        // is then a byte count.
        ASSERT_EQ(XGetWindowProperty(display, GetNativeWindow(window), XInternAtom(display, "_NET_WM_NAME", False), 0,
                                     64, False, AnyPropertyType, &type, &format, &count, &after, &data),
                  Success);
        ASSERT_NE(data, nullptr);
        // The literal is split because c and e are hex digits: written together, \xBC and "che"
        // would parse as one escape.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), count), "Station 1 \xE2\x80\x93 K\xC3\xBC"
                                                                     "che");
        XFree(data);
        DestroyWindow(window);
    });
}

// The values of the window's _NET_WM_ICON, read on the thread's connection; empty when unset.
std::vector<unsigned long> netWmIcon(WindowHandle window)
{
    Display* display = GetNativeDisplay();
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    // Reads up to 1 << 16 values: width, height, then one pixel per value for each picture.
    if (XGetWindowProperty(display, GetNativeWindow(window), XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 16,
                           False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32)
    {
        // Xlib hands 32-bit items back in longs, sign-extended.
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i)
            values.push_back(longs[i] & 0xFFFFFFFFul);
    }
    XFree(data);
    return values;
}

// Makes a width by height bitmap with every pixel set to the same value.
std::shared_ptr<const Bitmap> picture(std::int32_t width, std::int32_t height, std::uint32_t pixel)
{
    std::shared_ptr<Bitmap> bitmap = Bitmap::Create(width, height);
    for (std::int32_t y = 0; y < height; ++y)
        std::fill_n(bitmap->Row(y), width, pixel);
    return bitmap;
}

TEST(Window, IconsAreShownThroughNetWmIconWithStraightAlpha)
{
    // Premultiplied: half-transparent red (0x80 of 0xFF) is stored as 0x80800000; fully
    // transparent pixels carry no colour.
    const Icon* small = CreateIcon({picture(2, 1, 0x80800000)});
    const Icon* big = CreateIcon({picture(3, 2, 0xFF00FF00), picture(1, 1, 0x00000000)});
    ASSERT_NE(small, nullptr);
    ASSERT_NE(big, nullptr);
    // The oversized picture and the null one are both dropped, and an icon with no picture left is
    // not made.
    EXPECT_EQ(CreateIcon({picture(kMaxIconSide + 1, 1, 0xFF000000), nullptr}), nullptr) << "no picture left";

    RunOnOwnThread([&] {
        Recorder recorder;
        WindowHandle window = MakeWindow(recorder, 0, 0, 100, 100, kStylePopup);
        ASSERT_TRUE(window);
        EXPECT_TRUE(netWmIcon(window).empty());
        EXPECT_EQ(SendMessage(window, WM_SETICON, kIconSmall, reinterpret_cast<LParam>(small)), 0);
        // The small icon's one 2 by 1 picture: its width, its height, then its two pixels.
        EXPECT_EQ(netWmIcon(window), (std::vector<unsigned long>{2, 1, 0x80FF0000, 0x80FF0000}));

        // The big icon's pictures come first; the small one stays.
        EXPECT_EQ(SetIcon(window, kIconBig, big), nullptr);
        // The big icon's 3 by 2 and 1 by 1 pictures come first, then the small icon's.
        EXPECT_EQ(netWmIcon(window),
                  (std::vector<unsigned long>{3, 2, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00,
                                              0xFF00FF00, 1, 1, 0, 2, 1, 0x80FF0000, 0x80FF0000}));
        EXPECT_EQ(SendMessage(window, WM_GETICON, kIconSmall, 0), reinterpret_cast<LResult>(small));
        EXPECT_EQ(GetIcon(window, kIconBig), big);

        // Only icons made by CreateIcon, of the two kinds, are taken.
        const auto before = netWmIcon(window);
        int notAnIcon = 0;
        // A pointer CreateIcon did not return is refused, and so is a kind other than small and
        // big; neither call changes the property.
        EXPECT_EQ(SetIcon(window, kIconSmall, reinterpret_cast<const Icon*>(&notAnIcon)), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(SetIcon(window, 2, small), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(netWmIcon(window), before);
        EXPECT_EQ(GetIcon(window, kIconSmall), small);

        // Removing both removes the property.
        EXPECT_EQ(SetIcon(window, kIconSmall, nullptr), small);
        EXPECT_EQ(SetIcon(window, kIconBig, nullptr), big);
        EXPECT_TRUE(netWmIcon(window).empty());
        DestroyWindow(window);
    });
}

TEST(Window, TheMonitorsLieOnTheScreen)
{
    RunOnOwnThread([] {
        std::int32_t screenWidth = 0, screenHeight = 0;
        ASSERT_TRUE(GetScreenSize(&screenWidth, &screenHeight));
        // Every monitor rectangle must be non-empty and lie inside the screen's bounds.
        const std::vector<Rect> monitors = GetMonitorRectangles();
        ASSERT_FALSE(monitors.empty());
        for (const Rect& monitor : monitors)
        {
            EXPECT_LT(monitor.left, monitor.right);
            EXPECT_LT(monitor.top, monitor.bottom);
            EXPECT_GE(monitor.left, 0);
            EXPECT_GE(monitor.top, 0);
            EXPECT_LE(monitor.right, screenWidth);
            EXPECT_LE(monitor.bottom, screenHeight);
        }
    });
}

// A window that cannot be made for want of an X connection says why, once for a run of failures
// (every call that needs the display tries again). A server ends a connection while setting it up
// when it is full, as here, and when it resets as its last client leaves: a shared test server
// did that to a test that connected just then.
TEST(Window, AConnectionTheServerRefusesIsReportedOnceWithWhy)
{
    // The private server allows 64 clients, so the loop below fills it with connections opened on
    // the default display name.
    PrivateXServer server("640x480x24", {"-maxclients", "64"});
    ASSERT_FALSE(server.Name().empty());
    ScopedDisplay display(server.Name());
    std::vector<Display*> held; // the server full of the test's own connections
    while (held.size() < 256)
    {
        Display* connection = XOpenDisplay(nullptr);
        if (!connection)
            break;
        held.push_back(connection);
    }
    // Fewer than 256 held proves the server began refusing, so the window layer's own connection
    // will be refused too.
    ASSERT_LT(held.size(), 256u);
    PlatformReports reports;
    RunOnOwnThread([&] {
        Recorder recorder;
        EXPECT_FALSE(MakeWindow(recorder, 0, 0, 10, 10, kStylePopup));
        EXPECT_EQ(GetLastError(), ERROR_NOT_CONNECTED_TO_DISPLAY);
        // The second failure tries to connect again but adds no report, which the single text
        // checked below proves.
        EXPECT_FALSE(MakeWindow(recorder, 0, 0, 10, 10, kStylePopup));
    });
    // Held connections are closed only after the thread has finished trying.
    for (Display* connection : held)
        XCloseDisplay(connection);
    const std::vector<std::wstring> texts = reports.Texts();
    ASSERT_EQ(texts.size(), 1u) << reports.Lines();
    const std::wstring name(server.Name().begin(), server.Name().end());
    // rfind at position 0 checks that the report begins with this text.
    EXPECT_EQ(texts[0].rfind(L"X error: cannot open the display \"" + name +
                                 L"\": the X server refused or closed the connection while setting it up",
                             0),
              0u)
        << reports.Lines();
}

TEST(Window, AnAbsentServerIsReportedWithWhy)
{
    // A display number with no server behind it, and an empty display name.
    const std::pair<const char*, const wchar_t*> cases[] = {
        {":65000", L"X error: cannot open the display \":65000\": Connection refused (errno 111)"},
        {"", L"X error: DISPLAY is not set"},
    };
    for (const auto& [name, expected] : cases)
    {
        ScopedDisplay display(name);
        PlatformReports reports;
        // GetScreenSize needs the display, so it is enough to make the layer connect and report
        // why it could not.
        RunOnOwnThread([] { EXPECT_FALSE(GetScreenSize(nullptr, nullptr)); });
        EXPECT_EQ(reports.Texts(), std::vector<std::wstring>{expected}) << name;
    }
}

} // namespace
} // namespace Platform
