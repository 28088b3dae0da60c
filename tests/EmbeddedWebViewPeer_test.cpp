// The embedded web view on a real X server (a private Xvfb) with pages from Python's http.server
// (tests/peers/web_page_peer.py): what the server's frame buffer shows, which headers the page
// server receives, input inside a page reaching the parent's window procedure, and a page whose
// web process is killed coming back. GTK runs on this test's main thread, as in the program.

#include "WebPageFixture.h"

#include "platform/EmbeddedWebView.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>

namespace Platform
{
namespace
{
using namespace Test;
using namespace WebPageTesting;

// Each test builds its views through MakeView under the fixture's main window m_main, all sharing
// the one m_options.
class EmbeddedWebViewTest : public WebPageTest
{
protected:
    void SetUp() override
    {
        WebPageTest::SetUp();
        // The web engine's data directory lies inside the fixture's folder, so each test's engine
        // data stays in that test's folder.
        m_options.dataDirectory = (m_folder.Path() / "web").string();
    }
    std::unique_ptr<EmbeddedWebView> MakeView(const Rect& bounds)
    {
        // The status starts as ViewFailed, so a Create that leaves it unset fails the expectation.
        // The view is returned even then, and the caller's ASSERT_TRUE(view) stops the test on a
        // null view.
        WebViewStatus status = WebViewStatus::ViewFailed;
        auto view = EmbeddedWebView::Create(m_main, bounds, m_options, &status);
        EXPECT_EQ(status, WebViewStatus::Created);
        return view;
    }

    WebViewOptions m_options;
};

TEST_F(EmbeddedWebViewTest, APageShowsAtItsRectangleOnceShown)
{
    auto view = MakeView(Rect{100, 60, 400, 260});
    ASSERT_TRUE(view);
    bool embedded = false;
    // The handler stores the embedding's result. The view is made visible only after this has
    // reported success.
    view->SetEmbeddedHandler([&](bool ok) { embedded = ok; });
    // Before any navigation the view's source is about:blank.
    EXPECT_EQ(view->GetSource(), "about:blank");
    ASSERT_TRUE(view->Navigate(Solid(kRed)));
    EXPECT_TRUE(PumpUntil([&] { return embedded; }, 10000));
    view->SetVisible(true);
    // (250, 160) is the centre of the rectangle 100..400 by 60..260.
    ASSERT_TRUE(WaitForColour(250, 160, kRed));
    // Every corner of the rectangle and nothing outside it.
    EXPECT_EQ(Colour(100, 60), kRed);
    // (399, 259) is inside the rectangle while (400, 160) and (250, 260) are outside it, so its
    // right and bottom edges are exclusive.
    EXPECT_EQ(Colour(399, 60), kRed);
    EXPECT_EQ(Colour(100, 259), kRed);
    EXPECT_EQ(Colour(399, 259), kRed);
    EXPECT_NE(Colour(99, 160), kRed);
    EXPECT_NE(Colour(400, 160), kRed);
    EXPECT_NE(Colour(250, 59), kRed);
    EXPECT_NE(Colour(250, 260), kRed);
    EXPECT_EQ(view->GetSource(), Solid(kRed));
}

std::vector<std::string> TestHeaderNames(const std::string& line)
{
    // Keeps only the header names starting with "x-test-", in the order they appear in the request
    // line.
    return HeaderNames(line, "x-test-");
}

TEST_F(EmbeddedWebViewTest, HeadersGoWithTheNavigationInTheirOrderAndOnlyWhenGiven)
{
    auto view = MakeView(Rect{0, 0, 200, 100});
    ASSERT_TRUE(view);
    // Only b, a, tab and c are expected to arrive. Values holding CR, LF or NUL and the name
    // containing a space are dropped, a tab in a value is kept, and the given order is kept rather
    // than sorted, so b still comes before a.
    WebHeaders headers{{"x-test-b", "2"},
                       {"x-test-a", "1"},
                       {"x-test-cr", "a\rb"},
                       {"x-test-lf", "a\nSet-Cookie: x=1"},
                       {"x-test-nul", std::string("a\0b", 3)},
                       {"x-test-tab", "a\tb"},
                       {"x test", "bad name"},
                       {"x-test-c", "3"}};
    ASSERT_TRUE(view->Navigate(Solid(kRed), headers));
    ASSERT_TRUE(PumpUntil([&] { return !RequestsFor("/solid/ff0000").empty(); }, 30000));
    std::string request = RequestsFor("/solid/ff0000").front();
    EXPECT_EQ(TestHeaderNames(request), (std::vector<std::string>{"x-test-b", "x-test-a", "x-test-tab", "x-test-c"}))
        << request;
    // The LF value would have smuggled a Set-Cookie line into the request; it must not appear
    // anywhere.
    EXPECT_EQ(request.find("Set-Cookie"), std::string::npos);

    // A navigation without headers sends none of the earlier ones: headers go only with the
    // navigation they were given to.
    ASSERT_TRUE(view->Navigate(Solid(kBlue)));
    ASSERT_TRUE(PumpUntil([&] { return !RequestsFor("/solid/0000ff").empty(); }, 30000));
    EXPECT_TRUE(TestHeaderNames(RequestsFor("/solid/0000ff").front()).empty());
}

TEST(EmbeddedWebViewHeaders, OnlyTokensAsNamesAndNoControlCharactersInValues)
{
    // Empty values and values with a tab or UTF-8 bytes (the \xC3\xA9 pair) are sendable. Names
    // must be non-empty with no space or colon, and ESC and DEL count as control characters in
    // values.
    EXPECT_TRUE(IsSendableHeader("x-mox-client", "MOX Display Client"));
    EXPECT_TRUE(IsSendableHeader("x-mox-platform", "Debian GNU/Linux - x86_64 (12.0.0.0)\t\xC3\xA9"));
    EXPECT_TRUE(IsSendableHeader("x-mox-serial-number", ""));
    EXPECT_FALSE(IsSendableHeader("", "value"));
    EXPECT_FALSE(IsSendableHeader("x mox", "value"));
    EXPECT_FALSE(IsSendableHeader("x-mox:", "value"));
    const std::vector<std::string> bad{"a\rb", "a\nb", "a\r\nb", std::string("a\0b", 3), "a\x1b", "a\x7f"};
    for (const std::string& value : bad)
        EXPECT_FALSE(IsSendableHeader("x-mox-serial-number", value)) << value;
}

TEST_F(EmbeddedWebViewTest, HidingShowingMovingAndNavigatingChangeWhatTheScreenShows)
{
    auto view = MakeView(Rect{100, 100, 300, 300});
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->Navigate(Solid(kRed)));
    view->SetVisible(true);
    ASSERT_TRUE(WaitForColour(200, 200, kRed));

    view->SetVisible(false);
    EXPECT_FALSE(view->IsVisible());
    // Waits until the point no longer shows red, that is until the hidden view is gone from the
    // screen.
    EXPECT_TRUE(WaitWhileColour(200, 200, kRed));
    view->SetVisible(true);
    EXPECT_TRUE(WaitForColour(200, 200, kRed));

    view->SetBounds(Rect{400, 300, 600, 500});
    EXPECT_EQ(view->GetBounds(), (Rect{400, 300, 600, 500}));
    // The moved rectangle is 400..600 by 300..500, so (599, 499) is its last pixel, and the old
    // centre must lose its red.
    EXPECT_TRUE(WaitForColour(599, 499, kRed));
    EXPECT_TRUE(WaitWhileColour(200, 200, kRed));
    EXPECT_EQ(Colour(400, 300), kRed);

    ASSERT_TRUE(view->Navigate(Solid(kBlue)));
    EXPECT_TRUE(WaitForColour(500, 400, kBlue));
    EXPECT_EQ(view->GetSource(), Solid(kBlue));

    // An empty rectangle keeps the window unmapped, also while the view counts as visible.
    view->SetBounds(Rect{500, 400, 500, 450});
    EXPECT_TRUE(WaitWhileColour(500, 400, kBlue));
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(m_screen, view->GetNativeWindow(), &attributes));
    EXPECT_EQ(attributes.map_state, IsUnmapped);
    view->SetBounds(Rect{500, 400, 520, 420});
    EXPECT_TRUE(WaitForColour(510, 410, kBlue));
    // A text that is not a URI is refused with false rather than navigated to.
    EXPECT_FALSE(view->Navigate("not a uri"));
}

TEST_F(EmbeddedWebViewTest, HugeAndInvertedRectanglesAreClamped)
{
    // The left edge of -100000 is clamped to -32768. The widths 200000 and 70005 are both clamped
    // to 32767, while a top of -5 is kept as it is.
    auto view = MakeView(Rect{-100000, -5, 100000, 70000});
    ASSERT_TRUE(view);
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(m_screen, view->GetNativeWindow(), &attributes));
    EXPECT_EQ(attributes.x, -32768);
    EXPECT_EQ(attributes.y, -5);
    EXPECT_EQ(attributes.width, 32767);
    EXPECT_EQ(attributes.height, 32767);
    // An inverted rectangle (right and bottom below left and top) yields a width of 1, and the
    // window stays unmapped even after SetVisible(true).
    view->SetBounds(Rect{50, 50, 10, 10});
    view->SetVisible(true);
    Settle();
    ASSERT_TRUE(XGetWindowAttributes(m_screen, view->GetNativeWindow(), &attributes));
    EXPECT_EQ(attributes.width, 1);
    EXPECT_EQ(attributes.map_state, IsUnmapped);
}

TEST_F(EmbeddedWebViewTest, AViewDeletedWhileLoadingCallsNothingBack)
{
    int loads = 0;
    {
        auto view = MakeView(Rect{0, 0, 300, 200});
        ASSERT_TRUE(view);
        // Both handlers count into loads, so any callback reaching the deleted view makes loads
        // non-zero.
        view->SetLoadHandler([&](const std::string&, bool) { ++loads; });
        view->SetTerminatedHandler([&] { ++loads; });
        view->SetVisible(true);
        ASSERT_TRUE(view->Navigate(m_peer->Url("/slow/1500/ff0000")));
        // Waiting for the server to receive the request ensures the view is deleted mid-load, not
        // before the load began.
        ASSERT_TRUE(PumpUntil([&] { return !RequestsFor("/slow/1500/ff0000").empty(); }, 30000));
    }
    // A second view loads its page past the moment the first one's answer arrives.
    auto next = MakeView(Rect{0, 0, 300, 200});
    ASSERT_TRUE(next);
    bool loaded = false;
    next->SetLoadHandler([&](const std::string&, bool ok) { loaded = ok; });
    next->SetVisible(true);
    // The second view's slow page is answered after the first one's, so pumping until it loads
    // also covers the moment the first view's answer comes back.
    ASSERT_TRUE(next->Navigate(m_peer->Url("/slow/2000/00ff00")));
    ASSERT_TRUE(PumpUntil([&] { return loaded; }, 30000));
    EXPECT_TRUE(WaitForColour(150, 100, kGreen));
    EXPECT_EQ(loads, 0);
}

TEST_F(EmbeddedWebViewTest, AViewDeletedFromItsOwnLoadHandlerIsGoneCleanly)
{
    auto view = MakeView(Rect{0, 0, 300, 200});
    ASSERT_TRUE(view);
    bool loaded = false;
    view->SetLoadHandler([&](const std::string& uri, bool ok) {
        EXPECT_EQ(uri, Solid(kRed));
        loaded = ok;
        // Resetting the view from inside its own load handler must not crash once the handler
        // returns.
        view.reset();
    });
    ASSERT_TRUE(view->Navigate(Solid(kRed)));
    ASSERT_TRUE(PumpUntil([&] { return loaded; }, 30000));
    EXPECT_EQ(view, nullptr);
}

TEST_F(EmbeddedWebViewTest, ClicksAndKeysInAPageReachTheParentAtItsCoordinates)
{
    auto view = MakeView(Rect{120, 80, 420, 280});
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->Navigate(Solid(kRed)));
    view->SetVisible(true);
    ASSERT_TRUE(WaitForColour(270, 180, kRed));
    // Drops the messages recorded while the page loaded, so only the clicks and keys below are
    // checked.
    m_recorder.Clear();

    // The main window sits at the screen's origin: its client coordinates are the screen's.
    XTestFakeMotionEvent(m_screen, -1, 150, 100, CurrentTime);
    XTestFakeButtonEvent(m_screen, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_screen, 1, False, CurrentTime);
    XTestFakeButtonEvent(m_screen, 3, True, CurrentTime);
    XTestFakeButtonEvent(m_screen, 3, False, CurrentTime);
    XFlush(m_screen);
    ASSERT_TRUE(PumpUntil([&] { return !m_recorder.Of(WM_RBUTTONUP).empty(); }, 10000));
    std::vector<std::uint32_t> order;
    for (const Message& m : m_recorder.messages)
        if (m.message >= WM_LBUTTONDOWN && m.message <= WM_MBUTTONUP)
        {
            order.push_back(m.message);
            EXPECT_EQ(m.window, m_main);
            EXPECT_EQ(m.lParam, MakeLParam(150, 100));
            // Both the down and the up message of a button carry that button's own flag.
            EXPECT_EQ(m.wParam, m.message <= WM_LBUTTONUP ? WParam(MK_LBUTTON) : WParam(MK_RBUTTON));
        }
    EXPECT_EQ(order, (std::vector<std::uint32_t>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP}));

    // The click gave the page the keyboard focus; its keys are passed on as well.
    KeyCode a = XKeysymToKeycode(m_screen, XK_a);
    XTestFakeKeyEvent(m_screen, a, True, CurrentTime);
    XTestFakeKeyEvent(m_screen, a, False, CurrentTime);
    XFlush(m_screen);
    ASSERT_TRUE(PumpUntil([&] { return !m_recorder.Of(WM_KEYUP).empty(); }, 10000));
    auto downs = m_recorder.Of(WM_KEYDOWN), ups = m_recorder.Of(WM_KEYUP);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].wParam, WParam('A'));
    // The key's lParam has a repeat count of 1 and the scan code as the X keycode minus 8 in bits
    // 16 and up. The key-up message also sets bits 30 and 31.
    EXPECT_EQ(downs[0].lParam, LParam(1 | ((a - 8) << 16)));
    EXPECT_EQ(std::uint32_t(ups[0].lParam), 1u | ((a - 8u) << 16) | (1u << 30) | (1u << 31));
}

TEST_F(EmbeddedWebViewTest, APageWhoseWebProcessIsKilledIsLoadedAgain)
{
    auto view = MakeView(Rect{0, 0, 300, 200});
    ASSERT_TRUE(view);
    int terminated = 0, loads = 0;
    view->SetTerminatedHandler([&] { ++terminated; });
    view->SetLoadHandler([&](const std::string&, bool ok) { loads += ok; });
    ASSERT_TRUE(view->Navigate(Solid(kRed)));
    view->SetVisible(true);
    ASSERT_TRUE(WaitForColour(150, 100, kRed));
    ASSERT_TRUE(PumpUntil([&] { return loads == 1; }, 10000));
    ASSERT_EQ(RequestsFor("/solid/ff0000").size(), 1u);

    // Only processes whose name starts with "WebKitWebProces" are killed. Linux shortens the comm
    // name to 15 characters, which is why the last letter is missing.
    std::vector<pid_t> processes = WebEngineProcesses();
    ASSERT_FALSE(processes.empty());
    for (pid_t pid : processes)
    {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("WebKitWebProces", 0) == 0)
            kill(pid, SIGKILL);
    }
    // Recovery shows as one termination callback, a second successful load and a second request
    // for the page.
    ASSERT_TRUE(PumpUntil([&] { return terminated == 1 && loads == 2; }, 30000));
    EXPECT_EQ(RequestsFor("/solid/ff0000").size(), 2u);
    EXPECT_TRUE(WaitForColour(150, 100, kRed));
}

TEST_F(EmbeddedWebViewTest, AViewOutlivingItsParentWindowIsDeletedSafely)
{
    auto view = MakeView(Rect{0, 0, 300, 200});
    ASSERT_TRUE(view);
    bool embedded = false;
    view->SetEmbeddedHandler([&](bool ok) { embedded = ok; });
    ASSERT_TRUE(view->Navigate(Solid(kRed)));
    view->SetVisible(true);
    ASSERT_TRUE(WaitForColour(150, 100, kRed));
    EXPECT_TRUE(embedded);
    DestroyWindow(m_main);
    // m_main is cleared so it no longer names the destroyed window.
    m_main = {};
    // Once its parent is gone, the view reports no native window.
    ASSERT_TRUE(PumpUntil([&] { return view->GetNativeWindow() == 0; }, 10000));
    // Moving, hiding and showing after the parent's loss must not touch the destroyed window, and
    // neither must the deletion that follows.
    view->SetBounds(Rect{10, 10, 100, 100});
    view->SetVisible(false);
    view->SetVisible(true);
    view.reset();
    // Lets pending events run after the deletion, so a late callback into the deleted view would
    // surface within the test.
    Settle();
}

} // namespace
} // namespace Platform
