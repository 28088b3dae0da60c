/*
 * Drives a private X server through XTest on a connection of the test's own, and checks the
 * messages windows get. Each test runs on its own thread and logs a window's messages in a
 * Recorder. It fakes input on m_driver, syncs so the server has handled it, then pumps the queue
 * until an expected message arrives. Only then does it check virtual keys, lParam bit fields,
 * characters, GetKeyState, pointer coordinates and focus.
 */
#include "platform/Keyboard.h"

#include "platform/MessageLoop.h"
#include "platform/VirtualKeys.h"
#include "platform/Window.h"
#include "platform/WindowTestSupport.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <memory>

namespace Platform
{
namespace
{
using namespace Test;

// Keys and the pointer are driven through XTest, on a connection of the test's own.
class Input : public ::testing::Test
{
protected:
    // Connects to the private server the global environment names. TearDown closes the connection
    // only if this succeeded.
    void SetUp() override
    {
        m_driver = XOpenDisplay(PrivateServerEnvironment::Name().c_str());
        ASSERT_NE(m_driver, nullptr);
    }
    void TearDown() override
    {
        if (m_driver)
            XCloseDisplay(m_driver);
    }

    // On the test's thread: a focused window at the screen's origin, ready for input.
    WindowHandle OpenFocusedWindow(Recorder& recorder)
    {
        // The window sits at the screen's origin, so the screen coordinates the mouse test fakes
        // equal client coordinates: 30, 40 arrives as MakeLParam(30, 40).
        WindowHandle window = MakeWindow(recorder, 0, 0, 400, 300);
        SetFocus(window);
        // Waits until the server's focus is this window's native window; fake keys sent before
        // then could go elsewhere.
        PumpUntil([&] {
            Window focus;
            int revert;
            XGetInputFocus(m_driver, &focus, &revert);
            return focus == GetNativeWindow(window);
        });
        // Messages from creation and focusing are cleared, so the assertions count only what the
        // test's own input causes.
        Settle();
        recorder.Clear();
        return window;
    }

    // Resolved against the driver connection's keymap on the same server the window's connection
    // uses.
    unsigned Keycode(KeySym keysym) { return XKeysymToKeycode(m_driver, keysym); }
    void Key(KeySym keysym, bool down)
    {
        XTestFakeKeyEvent(m_driver, Keycode(keysym), down ? True : False, CurrentTime);
        // XSync rather than a flush: the server has handled the event before the test starts
        // pumping for its messages.
        XSync(m_driver, False);
    }
    void Tap(KeySym keysym)
    {
        Key(keysym, true);
        Key(keysym, false);
    }

    Display* m_driver = nullptr;
};

// extended is the expected lParam bit 24. numLock is the Num Lock state the case needs before its
// key is tapped.
struct KeyCase
{
    KeySym keysym;
    std::uint8_t virtualKey;
    bool extended;
    char32_t character; // 0: no WM_CHAR
    bool numLock;
};

TEST_F(Input, KeysArriveWithTheirVirtualKeyScanCodeAndFlags)
{
    // The cases needing Num Lock come last, so the loop toggles it once on the way and once at the
    // end.
    const KeyCase cases[] = {
        {XK_a, 'A', false, U'a', false},
        {XK_z, 'Z', false, U'z', false},
        {XK_0, '0', false, U'0', false},
        {XK_7, '7', false, U'7', false},
        {XK_F1, VK_F1, false, 0, false},
        {XK_F12, VK_F12, false, 0, false},
        {XK_Left, VK_LEFT, true, 0, false},
        {XK_Up, VK_UP, true, 0, false},
        {XK_Right, VK_RIGHT, true, 0, false},
        {XK_Down, VK_DOWN, true, 0, false},
        {XK_Home, VK_HOME, true, 0, false},
        {XK_Delete, VK_DELETE, true, U'\x7f', false},
        {XK_Return, VK_RETURN, false, U'\r', false},
        {XK_Escape, VK_ESCAPE, false, U'\x1b', false},
        {XK_BackSpace, VK_BACK, false, U'\b', false},
        {XK_space, VK_SPACE, false, U' ', false},
        {XK_minus, VK_OEM_MINUS, false, U'-', false},
        // The keypad: the same keys read as navigation keys without Num Lock, digits with it.
        {XK_KP_Enter, VK_RETURN, true, U'\r', false},
        {XK_KP_Add, VK_ADD, false, U'+', false},
        {XK_KP_Multiply, VK_MULTIPLY, false, U'*', false},
        {XK_KP_Divide, VK_DIVIDE, true, U'/', false},
        {XK_KP_Home, VK_HOME, false, 0, false},
        {XK_KP_Begin, VK_CLEAR, false, 0, false},
        {XK_KP_Home, VK_NUMPAD0 + 7, false, U'7', true},
        {XK_KP_Begin, VK_NUMPAD0 + 5, false, U'5', true},
        {XK_KP_Insert, VK_NUMPAD0, false, U'0', true},
        {XK_KP_Delete, VK_DECIMAL, false, U'.', true},
    };
    RunOnOwnThread([&] {
        Recorder recorder;
        WindowHandle window = OpenFocusedWindow(recorder);
        bool numLock = false;
        for (const KeyCase& c : cases)
        {
            SCOPED_TRACE(XKeysymToString(c.keysym));
            // Tapping Num Lock makes its own down and up. The loop waits for that up and clears
            // the log, so those messages don't count against the case.
            if (c.numLock != numLock)
            {
                Tap(XK_Num_Lock);
                numLock = c.numLock;
                ASSERT_TRUE(PumpUntil([&] { return recorder.Of(WM_KEYUP).size() == 1; }));
                recorder.Clear();
            }
            Tap(c.keysym);
            ASSERT_TRUE(PumpUntil([&] { return !recorder.Of(WM_KEYUP).empty(); }));
            auto downs = recorder.Of(WM_KEYDOWN), ups = recorder.Of(WM_KEYUP), chars = recorder.Of(WM_CHAR);
            ASSERT_EQ(downs.size(), 1u);
            ASSERT_EQ(ups.size(), 1u);
            EXPECT_EQ(downs[0].wParam, c.virtualKey);
            EXPECT_EQ(ups[0].wParam, c.virtualKey);
            // X keycodes start at 8: the scan code is the keycode minus 8, the same offset
            // NoteTaken adds back.
            std::uint32_t scan = Keycode(c.keysym) - 8;
            std::uint32_t down = std::uint32_t(downs[0].lParam), up = std::uint32_t(ups[0].lParam);
            // lParam bits 0 to 15 hold the repeat count, 16 to 23 the scan code, 24 the extended
            // flag, 29 Alt, 30 the previous state and 31 the transition.
            EXPECT_EQ(down & 0xFFFF, 1u); // repeat count
            EXPECT_EQ((down >> 16) & 0xFF, scan);
            EXPECT_EQ(bool(down & (1u << 24)), c.extended);
            // Bits 29 to 31 all clear: no Alt, not down before, a press.
            EXPECT_EQ(down >> 29, 0u); // no Alt, not down before, pressed
            EXPECT_EQ((up >> 16) & 0xFF, scan);
            // Bits 30 and 31 both set: down before, now released.
            EXPECT_EQ(up >> 30, 3u); // was down, released
            if (c.character)
            {
                ASSERT_EQ(chars.size(), 1u);
                EXPECT_EQ(chars[0].wParam, WParam(c.character));
            }
            else
            {
                EXPECT_TRUE(chars.empty());
            }
            recorder.Clear();
        }
        // Num Lock is left as the test found it, since the server is shared by the tests that
        // follow.
        if (numLock)
            Tap(XK_Num_Lock);
        DestroyWindow(window);
    });
}

TEST_F(Input, ModifiersRepeatsAndKeyState)
{
    RunOnOwnThread([&] {
        Recorder recorder;
        WindowHandle window = OpenFocusedWindow(recorder);

        // Shift types '!' on the 1 key, whose virtual key stays '1'.
        Key(XK_Shift_L, true);
        Tap(XK_1);
        ASSERT_TRUE(PumpUntil([&] { return recorder.Of(WM_KEYUP).size() == 1; }));
        // By the time the 1's up is taken, Shift's down has been taken too, so its state reads
        // negative.
        EXPECT_LT(GetKeyState(VK_SHIFT), 0);
        Key(XK_Shift_L, false);
        ASSERT_TRUE(PumpUntil([&] { return recorder.Of(WM_KEYUP).size() == 2; }));
        // Once Shift's up is taken, its down bit clears.
        EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);
        auto downs = recorder.Of(WM_KEYDOWN);
        ASSERT_EQ(downs.size(), 2u);
        EXPECT_EQ(downs[0].wParam, VK_SHIFT);
        EXPECT_EQ(downs[1].wParam, WParam('1'));
        ASSERT_EQ(recorder.Of(WM_CHAR).size(), 1u);
        EXPECT_EQ(recorder.Of(WM_CHAR)[0].wParam, WParam('!'));
        recorder.Clear();

        // Ctrl+C types the control character 3 with the virtual key 'C'.
        Key(XK_Control_L, true);
        Tap(XK_c);
        ASSERT_TRUE(PumpUntil([&] { return recorder.Of(WM_KEYUP).size() == 1; }));
        EXPECT_LT(GetKeyState(VK_CONTROL), 0);
        // Down reads as 0xFF80, so the bits under 0x7000 are set too, not just the sign.
        EXPECT_NE(GetKeyState(VK_CONTROL) & 0x7000, 0);
        Key(XK_Control_L, false);
        ASSERT_TRUE(PumpUntil([&] { return recorder.Of(WM_KEYUP).size() == 2; }));
        ASSERT_EQ(recorder.Of(WM_CHAR).size(), 1u);
        EXPECT_EQ(recorder.Of(WM_CHAR)[0].wParam, 3u);
        recorder.Clear();

        // Alt makes system keys.
        Key(XK_Alt_L, true);
        Tap(XK_x);
        Key(XK_Alt_L, false);
        // Two system-key ups are awaited, for x and for Alt. Alt's own press is the first
        // WM_SYSKEYDOWN and x is the second.
        ASSERT_TRUE(PumpUntil([&] { return recorder.Of(WM_SYSKEYUP).size() == 2; }));
        EXPECT_TRUE(recorder.Of(WM_KEYDOWN).empty());
        ASSERT_EQ(recorder.Of(WM_SYSKEYDOWN).size(), 2u);
        EXPECT_EQ(recorder.Of(WM_SYSKEYDOWN)[1].wParam, WParam('X'));
        EXPECT_TRUE(recorder.Of(WM_SYSKEYDOWN)[1].lParam & (1 << 29));
        recorder.Clear();

        // A key held down repeats (the server's auto-repeat, made quick here) with the
        // previous-state bit set.
        XkbSetAutoRepeatRate(m_driver, XkbUseCoreKbd, 20, 20);
        Key(XK_b, true);
        ASSERT_TRUE(PumpUntil([&] { return recorder.Of(WM_KEYDOWN).size() >= 2; }));
        Key(XK_b, false);
        ASSERT_TRUE(PumpUntil([&] { return recorder.Of(WM_KEYUP).size() == 1; }));
        downs = recorder.Of(WM_KEYDOWN);
        ASSERT_GE(downs.size(), 2u);
        // The first down finds the key up at translation, so bit 30 is clear. Repeats find it
        // already down and set the bit.
        EXPECT_FALSE(downs[0].lParam & (1 << 30));
        EXPECT_TRUE(downs[1].lParam & (1 << 30));
        DestroyWindow(window);
    });
}

// The toggle bit comes from the server's Scroll Lock indicator, so each press and release flips
// it. The check before the loop makes sure it starts off.
TEST_F(Input, ScrollLockToggleFollowsTheKeyboardIndicator)
{
    RunOnOwnThread([&] {
        Recorder recorder;
        WindowHandle window = OpenFocusedWindow(recorder);
        EXPECT_EQ(GetKeyState(VK_SCROLL) & 1, 0);
        for (int expected : {1, 0})
        {
            // Sent through the thread's own connection by SendKeyboardInput, not through the
            // driver.
            ASSERT_TRUE(SendKeyboardInput(VK_SCROLL, false));
            ASSERT_TRUE(SendKeyboardInput(VK_SCROLL, true));
            ASSERT_TRUE(PumpUntil([&] { return !recorder.Of(WM_KEYUP).empty(); }));
            ASSERT_EQ(recorder.Of(WM_KEYDOWN).size(), 1u);
            EXPECT_EQ(recorder.Of(WM_KEYDOWN)[0].wParam, VK_SCROLL);
            EXPECT_EQ(GetKeyState(VK_SCROLL) & 1, expected);
            recorder.Clear();
        }
        // Virtual key 0xFF must fail: it maps to no keysym or no keycode.
        EXPECT_FALSE(SendKeyboardInput(0xFF, false));
        DestroyWindow(window);
    });
}

TEST_F(Input, MouseButtonsAndMovesInClientCoordinates)
{
    RunOnOwnThread([&] {
        Recorder recorder, childLog;
        WindowHandle window = OpenFocusedWindow(recorder);
        WindowHandle child = MakeWindow(childLog, 200, 100, 100, 100, kStyleChild | kStyleVisible, window);
        ASSERT_TRUE(child);
        Settle();
        recorder.Clear();

        struct ButtonCase
        {
            unsigned button;
            std::uint32_t down, up, flag;
        };
        const ButtonCase buttons[] = {{1, WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON},
                                      {2, WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON},
                                      {3, WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON}};
        // Several moves may arrive, so the pump waits until the last one is at the target point
        // before the buttons are tested.
        XTestFakeMotionEvent(m_driver, 0, 30, 40, CurrentTime);
        XSync(m_driver, False);
        ASSERT_TRUE(PumpUntil([&] {
            auto moves = recorder.Of(WM_MOUSEMOVE);
            return !moves.empty() && moves.back().lParam == MakeLParam(30, 40);
        }));
        for (const ButtonCase& b : buttons)
        {
            SCOPED_TRACE(b.button);
            recorder.Clear();
            XTestFakeButtonEvent(m_driver, b.button, True, CurrentTime);
            XTestFakeButtonEvent(m_driver, b.button, False, CurrentTime);
            XSync(m_driver, False);
            ASSERT_TRUE(PumpUntil([&] { return !recorder.Of(b.up).empty(); }));
            ASSERT_EQ(recorder.Of(b.down).size(), 1u);
            // The press carries its own button's MK flag. By the release no button is down, so
            // wParam is 0.
            EXPECT_EQ(recorder.Of(b.down)[0].wParam, b.flag);
            EXPECT_EQ(recorder.Of(b.down)[0].lParam, MakeLParam(30, 40));
            EXPECT_EQ(recorder.Of(b.up)[0].wParam, 0u);
        }

        // Over the child, the child gets the press in its own coordinates.
        XTestFakeMotionEvent(m_driver, 0, 210, 130, CurrentTime);
        XTestFakeButtonEvent(m_driver, 1, True, CurrentTime);
        XTestFakeMotionEvent(m_driver, 0, 220, 135, CurrentTime);
        XTestFakeButtonEvent(m_driver, 1, False, CurrentTime);
        XSync(m_driver, False);
        ASSERT_TRUE(PumpUntil([&] { return !childLog.Of(WM_LBUTTONUP).empty(); }));
        EXPECT_EQ(childLog.Of(WM_LBUTTONDOWN)[0].lParam, MakeLParam(10, 30));
        auto moves = childLog.Of(WM_MOUSEMOVE);
        ASSERT_FALSE(moves.empty());
        EXPECT_EQ(moves.back().lParam, MakeLParam(20, 35));
        EXPECT_EQ(moves.back().wParam, MK_LBUTTON); // dragged with the button down
        EXPECT_EQ(childLog.Of(WM_LBUTTONUP)[0].lParam, MakeLParam(20, 35));
        DestroyWindow(window);
    });
}

TEST_F(Input, FocusAskedBeforeMappingIsGivenOnceMapped)
{
    RunOnOwnThread([&] {
        Recorder first, second;
        WindowHandle a = MakeWindow(first, 0, 0, 100, 100, kStylePopup);
        WindowHandle b = MakeWindow(second, 200, 0, 100, 100, kStylePopup);
        // Before mapping, SetFocus answers no previous focus, yet GetFocus already reports a and a
        // has had WM_SETFOCUS. The server's focus follows once a is mapped.
        EXPECT_FALSE(SetFocus(a));
        EXPECT_EQ(GetFocus(), a);
        EXPECT_EQ(first.Of(WM_SETFOCUS).size(), 1u);
        ShowWindow(a, 1);
        ShowWindow(b, 1);
        ASSERT_TRUE(PumpUntil([&] {
            Window focus;
            int revert;
            XGetInputFocus(m_driver, &focus, &revert);
            return focus == GetNativeWindow(a);
        }));
        // SetFocus answers the window that had focus before.
        EXPECT_EQ(SetFocus(b), a);
        // Synchronised first, so the focus messages are in the logs before they are counted.
        SynchronizeDisplay();
        EXPECT_EQ(first.Of(WM_KILLFOCUS).size(), 1u);
        EXPECT_EQ(second.Of(WM_SETFOCUS).size(), 1u);
        Tap(XK_q);
        // The tapped key must reach only the newly focused b.
        ASSERT_TRUE(PumpUntil([&] { return !second.Of(WM_KEYUP).empty(); }));
        EXPECT_TRUE(first.Of(WM_KEYDOWN).empty());
        DestroyWindow(a);
        DestroyWindow(b);
    });
}

} // namespace
} // namespace Platform

namespace Platform::Test
{
// Registering during static initialisation lets gtest set the environment up before the first test
// and tear it down after the last. gtest owns the new object.
PrivateServerEnvironment* PrivateServerEnvironment::s_instance =
    static_cast<PrivateServerEnvironment*>(::testing::AddGlobalTestEnvironment(new PrivateServerEnvironment));
} // namespace Platform::Test
