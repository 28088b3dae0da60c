// The main window's input on an Xvfb of its own, driven through XTest: key presses become keyboard
// event arguments with the key's virtual-key code, scan code and the active tab's id; presses and
// releases of the left and right buttons become mouse event arguments in design coordinates
// (truncated) with the ids of the tab, compositor, element and browser under the pointer; the
// middle button raises nothing; a release on a tab header switches tabs; clicks inside a web page
// reach the window as its own.

// gtest first: Xlib's macros (None, Bool) would otherwise rename what it declares.
#include <gtest/gtest.h>

#include "WixoWindowFixture.h"

#include "MoxWIXO/Display/Window/Tab.h"
#include "MoxWIXO/Display/Window/WebBrowserWindow.h"
#include "platform/EmbeddedWebView.h"
#include "platform/Sanitizers.h"
#include "platform/TestFolder.h"
#include "platform/VirtualKeys.h"
#include "platform/WebViewTestSupport.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#if MOX_ADDRESS_SANITIZER
// GTK, WebKit and the libraries under them are built without frame pointers: with the fast
// unwinder a leak's stack ends in the first of them, too short to tell a library's own lasting
// allocations (scripts/lsan.supp) from anything else. Settings in ASAN_OPTIONS still win.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
#endif

namespace MoxWixo::WindowTesting
{
namespace
{

struct Key
{
    std::uint32_t code, scan;
    bool extended, previous, transition;
    std::int32_t tab, compositor, element, browser, station;
};
struct Click
{
    std::uint32_t button;
    std::int32_t clicks, x, y;
    std::int32_t tab, compositor, element, browser, station;
    friend bool operator==(const Click&, const Click&) = default;
};
std::ostream& operator<<(std::ostream& out, const Click& c)
{
    return out << "{button " << std::hex << c.button << std::dec << ", clicks " << c.clicks << ", (" << c.x << ", "
               << c.y << "), tab " << c.tab << ", compositor " << c.compositor << ", element " << c.element
               << ", browser " << c.browser << ", station " << c.station << "}";
}

class WixoWindowInput : public WixoWindowTest
{
protected:
    void SetUp() override
    {
        WixoWindowTest::SetUp();
        m_driver = XOpenDisplay(nullptr);
        ASSERT_NE(m_driver, nullptr);
    }
    void TearDown() override
    {
        WixoWindowTest::TearDown();
        if (m_driver)
            XCloseDisplay(m_driver);
    }
    void Listen()
    {
        m_window->KeyboardEvent().AddHandler(
            CEvent<CWixoKeyboardEventArgs>::Handler([this](void* sender, CWixoKeyboardEventArgs* args) {
                EXPECT_EQ(sender, static_cast<void*>(m_window.get()));
                m_keys.push_back({args->GetKeyCode(), args->GetScanCode(), args->IsExtended(), args->GetPreviousState(),
                                  args->GetTransition(), args->GetTabId(), args->GetCompositorId(),
                                  args->GetElementId(), args->GetWebBrowserId(), args->GetStationId()});
            }));
        m_window->MouseEvent().AddHandler(
            CEvent<CWixoMouseEventArgs>::Handler([this](void*, CWixoMouseEventArgs* args) {
                m_clicks.push_back({args->GetButton(), args->GetClicks(), args->GetX(), args->GetY(), args->GetTabId(),
                                    args->GetCompositorId(), args->GetElementId(), args->GetWebBrowserId(),
                                    args->GetStationId()});
            }));
    }
    unsigned Keycode(KeySym keysym) { return XKeysymToKeycode(m_driver, keysym); }
    void Tap(KeySym keysym)
    {
        XTestFakeKeyEvent(m_driver, Keycode(keysym), True, CurrentTime);
        XTestFakeKeyEvent(m_driver, Keycode(keysym), False, CurrentTime);
        XSync(m_driver, False);
    }
    // Presses and releases a button at a screen point; waits for what the window reports.
    std::vector<Click> ClickAt(std::int32_t x, std::int32_t y, unsigned button = 1, std::size_t expected = 2)
    {
        m_clicks.clear();
        XTestFakeMotionEvent(m_driver, 0, x, y, CurrentTime);
        XTestFakeButtonEvent(m_driver, button, True, CurrentTime);
        XTestFakeButtonEvent(m_driver, button, False, CurrentTime);
        XSync(m_driver, False);
        PumpUntil([&] { return m_clicks.size() >= expected; }, expected ? 10000 : 300);
        Drain();
        return m_clicks;
    }

    Display* m_driver = nullptr;
    MoxPlatform::Testing::TestFolder m_folder;
    std::vector<Key> m_keys;
    std::vector<Click> m_clicks;
};

TEST_F(WixoWindowInput, KeyPressesBecomeKeyboardEventsOfTheActiveTab)
{
    OpenWindow();
    Listen();
    // Without an active tab every id is -1.
    Tap(XK_q);
    ASSERT_TRUE(PumpUntil([&] { return m_keys.size() == 1; }));
    EXPECT_EQ(m_keys[0].code, std::uint32_t('Q'));
    EXPECT_EQ(m_keys[0].tab, -1);

    auto batch = Batch();
    AddCreateWindow(*batch, kDesignWidth, kDesignHeight, {3, 4});
    PostFromAnotherThread(std::move(batch));
    Drain();
    ASSERT_EQ(m_window->GetActiveTabId(), 3);

    struct Case
    {
        KeySym keysym;
        std::uint32_t code;
        bool extended;
    };
    const Case cases[] = {
        {XK_a, 'A', false},
        {XK_m, 'M', false},
        {XK_z, 'Z', false},
        {XK_0, '0', false},
        {XK_9, '9', false},
        {XK_F1, VK_F1, false},
        {XK_F5, VK_F1 + 4, false},
        {XK_F12, VK_F12, false},
        {XK_Left, VK_LEFT, true},
        {XK_Up, VK_UP, true},
        {XK_Right, VK_RIGHT, true},
        {XK_Down, VK_DOWN, true},
        {XK_KP_Add, VK_ADD, false},
        {XK_KP_Subtract, VK_SUBTRACT, false},
        {XK_KP_Multiply, VK_MULTIPLY, false},
        {XK_KP_Enter, VK_RETURN, true},
        {XK_KP_Begin, VK_CLEAR, false}, // the keypad's 5 without Num Lock
        {XK_Return, VK_RETURN, false},
        {XK_Escape, VK_ESCAPE, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(XKeysymToString(c.keysym));
        m_keys.clear();
        Tap(c.keysym);
        ASSERT_TRUE(PumpUntil([&] { return !m_keys.empty(); }));
        Drain();
        ASSERT_EQ(m_keys.size(), 1u); // the release raises nothing
        const Key& key = m_keys[0];
        EXPECT_EQ(key.code, c.code);
        EXPECT_EQ(key.scan, Keycode(c.keysym) - 8);
        EXPECT_EQ(key.extended, c.extended);
        EXPECT_FALSE(key.previous);
        EXPECT_FALSE(key.transition);
        EXPECT_EQ(key.tab, 3);
        EXPECT_EQ(key.compositor, -1);
        EXPECT_EQ(key.element, -1);
        EXPECT_EQ(key.browser, -1);
        EXPECT_EQ(key.station, -1);
    }

    // With Num Lock the keypad's digits are digits.
    Tap(XK_Num_Lock);
    Drain();
    m_keys.clear();
    Tap(XK_KP_Begin);
    ASSERT_TRUE(PumpUntil([&] { return !m_keys.empty(); }));
    EXPECT_EQ(m_keys[0].code, std::uint32_t(VK_NUMPAD0 + 5));
    Tap(XK_Num_Lock);
    Drain();

    // An auto-repeated key-down (previous state set) raises nothing.
    m_keys.clear();
    const Platform::LParam repeated = Platform::LParam(1 | (0x1E << 16) | (1 << 30));
    Platform::PostMessage(m_window->GetHandle(), WM_KEYDOWN, 'A', repeated);
    Drain();
    EXPECT_TRUE(m_keys.empty());
}

TEST_F(WixoWindowInput, ClicksReportTheirDesignPointAndWhatLiesUnderIt)
{
    OpenWindow();
    Listen();
    auto batch = Batch();
    AddCreateWindow(*batch, kDesignWidth, kDesignHeight, {1});
    // Compositor 1 (z 1) under compositor 2 (z 5); two overlapping boxes of one layer in the first.
    auto* lower = AddFilledCompositor(
        *batch, 1, 1, CRectangle(0, 0, 600, 400), CColor::Blue,
        {{7, CRectangle(20, 20, 100, 100), CColor::Red}, {6, CRectangle(60, 60, 100, 100), CColor::Green}}, 1);
    for (auto& child : *lower->mutable_root_element()->mutable_children())
        child.set_z(1);
    // The upper compositor's only region is a small root box in its corner.
    auto* upper = AddCreateCompositor(*batch, 1, 2, CRectangle(300, 200, 400, 300), 5);
    FixedBox(upper->mutable_root_element(), 0, CRectangle(0, 0, 10, 10), CColor::Yellow);
    PostFromAnotherThread(std::move(batch));
    Drain();
    ASSERT_TRUE(WaitForPixel(500, 500, Rgb(CColor::Blue)));

    const std::uint32_t left = CMouseEventArgs::kLeft, right = CMouseEventArgs::kRight;
    struct Case
    {
        std::int32_t x, y; // screen = client
        unsigned button;
        std::int32_t designX, designY, compositor, element;
    };
    for (const Case& c : std::vector<Case>{
             {101, 99, 1, 53, 70, 1, 7},        // 101 / 1.875 = 53.9, 99 / 1.40625 = 70.4
             {170, 120, 1, 90, 85, 1, 6},       // both boxes: the lower id of the layer
             {170, 120, 3, 90, 85, 1, 6},       // the right button alike
             {1125, 140, 1, 600, 99, 1, 0},     // the compositor's right edge is inside it
             {938, 422, 1, 500, 300, 2, -1},    // the upper compositor, no region of it there
             {1700, 1000, 1, 906, 711, -1, -1}, // nothing but the tab
         })
    {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        const std::uint32_t flag = c.button == 1 ? left : right;
        const std::vector<Click> clicks = ClickAt(c.x, c.y, c.button);
        ASSERT_EQ(clicks.size(), 2u);
        EXPECT_EQ(clicks[0], (Click{flag, 1, c.designX, c.designY, 1, c.compositor, c.element, -1, -1}));
        EXPECT_EQ(clicks[1], (Click{flag, 0, c.designX, c.designY, 1, c.compositor, c.element, -1, -1}));
    }
    // The middle button raises nothing.
    EXPECT_TRUE(ClickAt(101, 99, 2, 0).empty());
}

TEST_F(WixoWindowInput, AReleaseOnAHeaderSwitchesTabsAndIsReportedWithTheNewTab)
{
    OpenWindow(&m_clock);
    Listen();
    auto batch = Batch();
    auto* window = AddCreateWindow(*batch, kDesignWidth, kDesignHeight, {1, 2});
    window->mutable_tab_control_settings()->set_tab_width(200);
    window->mutable_tab_control_settings()->set_tab_height(40);
    window->mutable_tab_control_settings()->set_default_tab_id(1);
    window->mutable_tab_control_settings()->set_default_tab_timeout_seconds(10);
    PostFromAnotherThread(std::move(batch));
    Drain();
    ASSERT_EQ(m_window->GetActiveTabId(), 1);

    // Header 2 is (200, 0)-(400, 40): on screen (375, 0)-(750, 56).
    const std::vector<Click> clicks = ClickAt(500, 20);
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[0].tab, 1);
    EXPECT_EQ(clicks[1].tab, 2);
    EXPECT_EQ(clicks[1].x, 266);
    EXPECT_EQ(clicks[1].y, 14);
    EXPECT_EQ(m_window->GetActiveTabId(), 2);

    // Input keeps the station where it is; ten quiet seconds bring the default tab back.
    m_clock.Advance(9000);
    ClickAt(1000, 700);
    m_clock.Advance(9000);
    EXPECT_EQ(m_window->GetActiveTabId(), 2);
    m_clock.Advance(1000);
    EXPECT_EQ(m_window->GetActiveTabId(), 1);
}

TEST_F(WixoWindowInput, AClickInsideAWebPageIsReportedWithTheBrowsersId)
{
    CWebBrowserWindow::SetHardwareAcceleration(false);
    OpenWindow();
    Listen();
    auto batch = Batch();
    AddCreateWindow(*batch, kDesignWidth, kDesignHeight, {1});
    AddFilledCompositor(*batch, 1, 1, CRectangle(0, 0, kDesignWidth, kDesignHeight), CColor::Blue);
    auto* browser = AddCommand<Protobuf::CreateWebBrowserCommand>(*batch->mutable_batch());
    browser->set_tab_id(1);
    browser->set_web_browser_id(9);
    browser->set_x(400);
    browser->set_y(300);
    browser->set_width(200);
    browser->set_height(100);
    // A red page from the page server on this machine, loaded when the page is first shown.
    Platform::Test::WebPagePeer pages(std::string(MOX_SOURCE_DIR) + "/tests/peers/web_page_peer.py",
                                      (m_folder.Path() / "requests.log").string());
    ASSERT_NE(pages.Port(), 0) << "the page server did not start";
    browser->set_url(pages.Url("/solid/ff0000"));
    browser->set_navigate_on_show(true);
    browser->set_use_legacy_browser(true);
    PostFromAnotherThread(std::move(batch));
    Drain();
    CWebBrowserWindow* page = m_window->GetTabControl()->GetTab(1)->GetWebBrowser(9);
    ASSERT_NE(page, nullptr);
    if (!page->HasEngine())
        GTEST_SKIP() << "no web engine here";
    // The page, loaded at its first showing, covers the window's fill where it stands.
    ASSERT_TRUE(PumpUntil([&] { return Pixel(900, 500) == 0xFF0000; }, 30000));
    Drain();

    // (400, 300)-(600, 400) on screen: (750, 422)-(1125, 563).
    std::vector<Click> clicks = ClickAt(900, 500);
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[0], (Click{CMouseEventArgs::kLeft, 1, 480, 355, 1, 1, 0, 9, -1}));
    EXPECT_EQ(clicks[1], (Click{CMouseEventArgs::kLeft, 0, 480, 355, 1, 1, 0, 9, -1}));
}

} // namespace
} // namespace MoxWixo::WindowTesting
