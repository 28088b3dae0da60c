// The window base through the real window layer and message loop, on an X server of this test
// process's own.
#include "window/Window.h"

#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/MessageLoop.h"
#include "platform/PlatformErrors.h"
#include "platform/WindowTestSupport.h"
#include "window/FontState.h"
#include "window/GraphicsLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Platform::Test::RunOnOwnThread;

// Filled by collectLog while a test has it installed as the graphics log callback; each test that
// installs it clears it afterwards, so the next test's count starts at zero.
std::vector<std::wstring> g_log;
// Counts OnDestroy calls across all RecordingWindow objects, unlike the per-object destroys, so it
// can still be read after the object it counted has been deleted.
int g_destroys = 0;
void collectLog(const std::wstring& text)
{
    g_log.push_back(text);
}

// Records what reaches the hooks; a key-down of 'X' throws, WM_USER+7 posts WM_CLOSE.
class RecordingWindow : public CWindow
{
public:
    // Counts requests; the class-registration test expects one from the first window of a class
    // name and none from the second, which shows the base asks only while the class is
    // unregistered.
    void GetWindowClass(Platform::WindowClass& windowClass) override
    {
        ++classRequests;
        CWindow::GetWindowClass(windowClass);
    }
    // Both counters go up before the base handler runs, so a count is recorded even if the base
    // destroys further state.
    LResult OnDestroy(WindowHandle window, WParam wParam, LParam lParam) override
    {
        ++destroys;
        ++g_destroys;
        return CWindow::OnDestroy(window, wParam, lParam);
    }
    LResult OnMouseDown(CMouseEventArgs* args) override
    {
        // Stores a copy of the arguments, not the pointer, so the test can inspect them after the
        // message loop has returned.
        mouse.push_back(*args);
        return 0;
    }
    LResult OnMouseUp(CMouseEventArgs* args) override
    {
        mouse.push_back(*args);
        return 0;
    }
    LResult OnKeyDown(CKeyboardEventArgs* args) override
    {
        // The routing test expects this exception to be caught by the window procedure and logged
        // as one line, after which the loop goes on and records the next key.
        if (args->GetKeyCode() == 'X')
            throw std::runtime_error("handler failed");
        keys.push_back(*args);
        return 0;
    }
    LResult OnPaint(CPaintEventArgs* args) override
    {
        // The bitmap size is packed into one number as width times 10000 plus height, e.g. 120 by
        // 80 gives 1200080; it stays 0 when there is no context or it has no bitmap.
        paintRect = args->GetRectangle();
        Platform::DeviceContext* dc = args->GetDeviceContext();
        paintBitmap = dc && dc->GetBitmap() ? dc->GetBitmap()->Width() * 10000 + dc->GetBitmap()->Height() : 0;
        ++paints;
        return 0;
    }
    LResult OnEraseBackground(CPaintEventArgs* args) override
    {
        // Keeps the rectangle and the context pointer so the paint test can check that erasing was
        // given the window's own context.
        eraseRect = args->GetRectangle();
        erasedOn = args->GetDeviceContext();
        return 1;
    }
    LResult OnCommand(WindowHandle, WParam wParam, LParam) override
    {
        commands.push_back(wParam);
        return 0;
    }
    // Returns a recognisable value so the children test can tell whether the parent passed a
    // colour query on to this child.
    LResult OnCtlColor(Platform::DeviceContext*) override { return 0x55; }
    LResult OnNotify(WindowHandle, WParam, LParam lParam) override
    {
        // The lParam of a notification points to a NotifyHeader; only its code is kept.
        notifications.push_back(reinterpret_cast<const NotifyHeader*>(lParam)->code);
        return 0;
    }

    int classRequests = 0;
    int destroys = 0;
    int paints = 0;
    std::vector<CMouseEventArgs> mouse;
    std::vector<CKeyboardEventArgs> keys;
    std::vector<WParam> commands;
    std::vector<std::uint32_t> notifications;
    CRectangle paintRect, eraseRect;
    std::int64_t paintBitmap = 0;
    Platform::DeviceContext* erasedOn = nullptr;
};

// A window with a parent is made a visible child, any other a popup; all get position 10, 20 and
// the title "test", which the bounds test reads back.
bool create(CWindow& window, const wchar_t* className, std::int32_t width = 200, std::int32_t height = 100,
            Platform::WindowHandle parent = {})
{
    std::uint32_t style = parent ? Platform::kStyleChild | Platform::kStyleVisible : Platform::kStylePopup;
    return window.Create(0, className, L"test", style, 10, 20, width, height, parent, nullptr, true);
}

// Ends a message loop that went wrong instead of letting the test hang.
class Watchdog
{
public:
    // Polls every 10 ms for up to 20 s; if the owner has not finished by then it posts WM_QUIT
    // with 99, so the loop ends with a code no test expects instead of hanging.
    explicit Watchdog(Platform::WindowHandle window)
        : m_thread([this, window] {
              auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
              while (!m_done && std::chrono::steady_clock::now() < end)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              if (!m_done)
                  Platform::PostMessage(window, WM_QUIT, 99, 0);
          })
    {}
    // Setting m_done first lets the thread leave at its next 10 ms check, so join returns promptly
    // once the test is done.
    ~Watchdog()
    {
        m_done = true;
        m_thread.join();
    }

private:
    // Declared before m_thread so it is initialised before the thread that reads it starts.
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// Two windows share one class name; the registered class must then carry the base's procedure,
// redraw styles and white background, and creating a window must have stored the font state.
TEST(CWindow, ClassIsRegisteredOnceAndFontStateIsStored)
{
    RunOnOwnThread([] {
        RecordingWindow first, second;
        ASSERT_TRUE(create(first, L"WindowBaseOnce"));
        ASSERT_TRUE(create(second, L"WindowBaseOnce"));
        EXPECT_EQ(first.classRequests, 1);
        EXPECT_EQ(second.classRequests, 0);
        Platform::WindowClass registered;
        ASSERT_TRUE(Platform::GetWindowClassInfo(L"WindowBaseOnce", &registered));
        EXPECT_EQ(registered.procedure, &CWindow::WindowProc);
        EXPECT_EQ(registered.style, Platform::kClassStyleHRedraw | Platform::kClassStyleVRedraw);
        EXPECT_EQ(registered.background, Platform::Rgb(255, 255, 255));
        EXPECT_TRUE(IsFontStateSet());
        EXPECT_EQ(GetFontStateLogPixelsY(), 96);
        EXPECT_NE(GetFontStateDeviceContext(), nullptr);
    });
}

TEST(CWindow, RegistrationFailureIsReportedAndCreatesNothing)
{
    // The callback is set outside RunOnOwnThread and reset after it, so the log is read only once
    // the test's thread has finished.
    SetGraphicsLogCallback(collectLog);
    RunOnOwnThread([] {
        RecordingWindow window;
        // A null class name makes registration fail; the expected log line carries error 87 and no
        // handle may exist.
        EXPECT_FALSE(window.Create(0, nullptr, L"", Platform::kStylePopup, 0, 0, 10, 10, {}, nullptr, true));
        EXPECT_FALSE(window.GetHandle());
    });
    SetGraphicsLogCallback(nullptr);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0], L"CWindows::registerWindowClass() - Unable register window class Error = 87");
    g_log.clear();
}

TEST(CWindow, MessageLoopRoutesInputToTheHooksUntilClosed)
{
    SetGraphicsLogCallback(collectLog);
    RunOnOwnThread([] {
        RecordingWindow window;
        ASSERT_TRUE(create(window, L"WindowBaseRouting"));
        Platform::WindowHandle handle = window.GetHandle();
        // MakeLParam(3, 4) packs x = 3 and y = 4; a right-button press is expected to arrive as
        // kRight with one click.
        Platform::PostMessage(handle, WM_RBUTTONDOWN, MK_RBUTTON | MK_SHIFT, Platform::MakeLParam(3, 4));
        // A negative x must survive packing and arrive as -1, and a button-up is expected to carry
        // no clicks.
        Platform::PostMessage(handle, WM_LBUTTONUP, 0, Platform::MakeLParam(-1, 2));
        Platform::PostMessage(handle, WM_KEYDOWN, 'X', 1); // throws
        // In the keystroke lParam, bits 0-15 hold the repeat count 1, bits 16-23 the scan code 28
        // and bit 30 the previous key state, so the recorded key reads back 28 and a previous
        // state of true.
        Platform::PostMessage(handle, WM_KEYDOWN, 0x0D, Platform::LParam(1 | 28 << 16 | 1 << 30));
        Platform::PostMessage(handle, WM_CLOSE, 0, 0);
        // Created after the posts and before the loop, so the watchdog covers only the loop;
        // WM_CLOSE, the last message posted, is what should end it with 0.
        Watchdog watchdog(handle);
        EXPECT_EQ(window.MessageLoop(), 0);

        ASSERT_EQ(window.mouse.size(), 2u);
        EXPECT_EQ(window.mouse[0].GetButton(), CMouseEventArgs::kRight);
        EXPECT_EQ(window.mouse[0].GetClicks(), 1);
        EXPECT_EQ(window.mouse[0].GetX(), 3);
        EXPECT_EQ(window.mouse[1].GetButton(), CMouseEventArgs::kLeft); // added by the button-up handler
        EXPECT_EQ(window.mouse[1].GetClicks(), 0);
        EXPECT_EQ(window.mouse[1].GetX(), -1);
        ASSERT_EQ(window.keys.size(), 1u);
        EXPECT_EQ(window.keys[0].GetScanCode(), 28u);
        EXPECT_TRUE(window.keys[0].GetPreviousState());
        EXPECT_EQ(window.destroys, 1);
        EXPECT_FALSE(Platform::IsWindow(handle));
    });
    SetGraphicsLogCallback(nullptr);
    ASSERT_EQ(g_log.size(), 1u);
    // 256 is the number of WM_KEYDOWN, the message whose handler threw.
    EXPECT_EQ(g_log[0], L"CWindows::InstanceProc() - Exception occurred processing message 256");
    g_log.clear();
}

TEST(CWindow, PaintAndEraseHooksGetTheirRectanglesAndTheWindowContext)
{
    RunOnOwnThread([] {
        RecordingWindow window;
        ASSERT_TRUE(create(window, L"WindowBasePaint", 120, 80));
        window.Show(SW_SHOWNORMAL);
        // Showing the window causes a first paint; pumping waits for it so the count below starts
        // after it.
        ASSERT_TRUE(Platform::Test::PumpUntil([&] { return window.paints > 0; }));
        // Invalidating with erase set means the next update must call both the erase and the paint
        // hook exactly once.
        window.Invalidate(CRectangle(5, 6, 10, 10), true);
        int before = window.paints;
        window.UpdateWindow();
        EXPECT_EQ(window.paints, before + 1);
        EXPECT_EQ(window.paintRect, CRectangle(5, 6, 10, 10));
        EXPECT_EQ(window.paintBitmap, 120 * 10000 + 80);
        EXPECT_EQ(window.eraseRect, CRectangle(0, 0, 120, 80)); // the stored size
        EXPECT_NE(window.erasedOn, nullptr);
        // With nothing invalid, Refresh paints nothing and returns 0, while InvalidateAndRefresh
        // invalidates first and so adds exactly one more paint.
        EXPECT_EQ(window.Refresh(), 0); // nothing left to paint
        EXPECT_EQ(window.InvalidateAndRefresh(), 0);
        EXPECT_EQ(window.paints, before + 2);
    });
}

TEST(CWindow, ChildrenGetTheirCommandsColoursAndNotifications)
{
    RunOnOwnThread([] {
        RecordingWindow parent, child, grandChild, stranger;
        ASSERT_TRUE(create(parent, L"WindowBaseChildren"));
        ASSERT_TRUE(create(child, L"WindowBaseChildren", 50, 50, parent.GetHandle()));
        ASSERT_TRUE(create(grandChild, L"WindowBaseChildren", 20, 20, child.GetHandle()));
        ASSERT_TRUE(create(stranger, L"WindowBaseChildren"));
        // The child list is separate from the platform parent links; FindChild is expected to
        // search it recursively, reaching the grandchild through the child but never the stranger
        // or a null handle.
        parent.AddChild(&child);
        child.AddChild(&grandChild);
        EXPECT_EQ(parent.FindChild(grandChild.GetHandle()), &grandChild);
        EXPECT_EQ(parent.FindChild(stranger.GetHandle()), nullptr);
        EXPECT_EQ(parent.FindChild(Platform::WindowHandle()), nullptr);

        // Command and colour messages carry the control's handle in lParam; this builds that value
        // from a window's handle id.
        auto handleParam = [](const CWindow& w) { return Platform::LParam(w.GetHandle().Id()); };
        // The command is expected at the parent's own hook and also at the grandchild it names, so
        // both record 42.
        Platform::SendMessage(parent.GetHandle(), WM_COMMAND, 42, handleParam(grandChild));
        EXPECT_EQ(parent.commands, std::vector<Platform::WParam>{42});
        EXPECT_EQ(grandChild.commands, std::vector<Platform::WParam>{42});
        // Only WM_CTLCOLORSTATIC naming a listed child gets the child's 0x55; a stranger or a
        // WM_CTLCOLORMSGBOX query yields 0.
        EXPECT_EQ(Platform::SendMessage(parent.GetHandle(), WM_CTLCOLORSTATIC, 0, handleParam(child)), 0x55);
        EXPECT_EQ(Platform::SendMessage(parent.GetHandle(), WM_CTLCOLORSTATIC, 0, handleParam(stranger)), 0);
        EXPECT_EQ(Platform::SendMessage(parent.GetHandle(), WM_CTLCOLORMSGBOX, 0, handleParam(child)), 0);
        // The header names the child as its sender with code 77; the parent is expected to pass
        // the notification on to that child.
        NotifyHeader header{child.GetHandle(), 1, 77};
        Platform::SendMessage(parent.GetHandle(), WM_NOTIFY, 1, reinterpret_cast<Platform::LParam>(&header));
        EXPECT_EQ(child.notifications, std::vector<std::uint32_t>{77});

        // Removing the child takes its whole subtree out of the search, so the grandchild is no
        // longer found.
        parent.RemoveChild(&child);
        EXPECT_EQ(parent.FindChild(grandChild.GetHandle()), nullptr);
    });
}

TEST(CWindow, DestructionReachesNoHalfDestroyedObject)
{
    RunOnOwnThread([] {
        auto* window = new RecordingWindow;
        ASSERT_TRUE(create(*window, L"WindowBaseDestruction"));
        Platform::WindowHandle handle = window->GetHandle();
        // Posted before deletion; the drain below then checks that none of them is still queued
        // for the dead handle.
        for (int i = 0; i < 3; ++i)
            Platform::PostMessage(handle, WM_USER + 5, 0, 0);
        g_destroys = 0;
        // g_destroys is reset just before the delete so any OnDestroy reached during it would be
        // counted.
        delete window; // WM_DESTROY went to the default procedure, not to the object
        EXPECT_EQ(g_destroys, 0);
        EXPECT_FALSE(Platform::IsWindow(handle));
        Platform::Message message;
        // Peeking with removal drains the queue, so every queued message is examined once.
        while (Platform::PeekMessage(&message, true))
            EXPECT_NE(message.window, handle) << message.message;

        // A window whose loop ran still ends the thread's loop when it is deleted.
        auto* owner = new RecordingWindow;
        ASSERT_TRUE(create(*owner, L"WindowBaseDestruction"));
        // Posted before the loop starts, so MessageLoop is expected to return 5 straight away.
        Platform::PostQuitMessage(5);
        {
            // The block ends the watchdog before deletion, so it cannot post its WM_QUIT
            // afterwards.
            Watchdog watchdog(owner->GetHandle());
            EXPECT_EQ(owner->MessageLoop(), 5);
        }
        delete owner;
        bool quit = false;
        // The delete is expected to post WM_QUIT with 0; at most 100 queued messages are searched
        // for it.
        for (int i = 0; i < 100 && !quit && Platform::PeekMessage(&message, true); ++i)
            quit = message.message == WM_QUIT && message.wParam == 0;
        EXPECT_TRUE(quit);
    });
}

TEST(CWindow, BoundsTextAndCentring)
{
    RunOnOwnThread([] {
        RecordingWindow window;
        ASSERT_TRUE(create(window, L"WindowBaseBounds"));
        // FromSides takes left, top, right and bottom, so this window is 100 wide and 50 high, and
        // its client area is expected to have the same size.
        window.SetBounds(CRectangle::FromSides(10, 20, 110, 70));
        EXPECT_EQ(window.GetBounds(), CRectangle::FromSides(10, 20, 110, 70));
        EXPECT_EQ(window.GetClientBounds(), CRectangle::FromSides(0, 0, 100, 50));
        EXPECT_EQ(window.GetLocation(), CPoint(10, 20));
        EXPECT_EQ(*window.GetClientRectangle(), CRectangle::FromSides(0, 0, 100, 50));

        ASSERT_NE(window.GetText(), nullptr);
        EXPECT_EQ(std::wstring(window.GetText().get()), L"test");
        // Setting empty text is expected to make GetText return null rather than an empty string.
        window.SetText(L"");
        EXPECT_EQ(window.GetText(), nullptr);
        window.SetText(L"Küche");
        auto text = window.GetText();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::wstring(text.get()), L"Küche");

        // Left stays at 10, the value SetBounds gave, because CenterParent does nothing without a
        // parent.
        window.CenterParent(); // no parent: nothing happens
        Platform::Rect rect;
        ASSERT_TRUE(Platform::GetWindowRect(window.GetHandle(), &rect));
        EXPECT_EQ(rect.left, 10);

        // For a 100 by 50 window on a 1024 by 768 screen, centring gives left 462 and top 359;
        // Settle lets the server apply the move before it is read.
        window.CenterScreen();
        Platform::Test::Settle();
        ASSERT_TRUE(Platform::GetWindowRect(window.GetHandle(), &rect));
        std::int32_t screenWidth = 0, screenHeight = 0;
        Platform::GetScreenSize(&screenWidth, &screenHeight);
        EXPECT_EQ(rect.left, (screenWidth - 100) / 2);
        EXPECT_EQ(rect.top, (screenHeight - 50) / 2);

        window.Enable(false);
        EXPECT_FALSE(Platform::IsWindowEnabled(window.GetHandle()));
        window.Enable(true);
        EXPECT_TRUE(Platform::IsWindowEnabled(window.GetHandle()));
    });
}

} // namespace

// Registers one PrivateServerEnvironment with gtest during static initialisation, so it is set up
// before any test here runs; the pointer gtest returns is kept in s_instance.
Platform::Test::PrivateServerEnvironment* Platform::Test::PrivateServerEnvironment::s_instance =
    static_cast<Platform::Test::PrivateServerEnvironment*>(
        ::testing::AddGlobalTestEnvironment(new Platform::Test::PrivateServerEnvironment));
