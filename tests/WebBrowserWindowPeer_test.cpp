// MoxWixo::CWebBrowserWindow with its engine on a private Xvfb, against pages from Python's
// http.server (tests/peers/web_page_peer.py): the two engines' ways of becoming ready, showing,
// scaling and navigating, and the station's headers as the page server receives them.

// Xlib's macros (None, Bool) would rename what these declare: they come before the fixture.
#include <gtest/gtest.h>

#include "MoxLogManager/LogTestSupport.h"
#include "MoxWIXO/Display/Window/WebBrowserWindow.h"
#include "platform/EmbeddedWebView.h"

#include "WebPageFixture.h"

namespace MoxWixo
{
namespace
{
using namespace Platform::Test;
using namespace Platform::WebPageTesting;

// Adds to the shared web page fixture a data folder for the browsers under the test's folder and a
// recorder of the log messages.
class WebBrowserWindowTest : public WebPageTest
{
protected:
    void SetUp() override
    {
        WebPageTest::SetUp();
        // The data folder is set statically, before any browser of the test is made.
        CWebBrowserWindow::SetDataFolder((m_folder.Path() / "web").wstring());
    }
    std::unique_ptr<CWebBrowserWindow> Make(const CRectangle& rectangle, float scale, const std::string& address,
                                            bool navigateOnShow, bool legacy)
    {
        // Id 5, one scale for both axes, and the fixture's main window as the parent.
        return std::make_unique<CWebBrowserWindow>(5, rectangle, scale, scale, address, navigateOnShow, m_main, legacy);
    }
    // What the create handler does after making a browser.
    void OpenAtCreation(CWebBrowserWindow& browser)
    {
        // A browser that navigates on showing loads nothing here; the others open their address
        // with a scheme added.
        if (!browser.IsNavigateOnShow())
            browser.OpenUrl(CWebBrowserWindow::AddScheme(browser.GetAddress()));
    }
    XWindowAttributes Geometry(const CWebBrowserWindow& browser)
    {
        XWindowAttributes attributes{};
        // The engine's native window gives the position relative to its parent, the size and the
        // map state that the tests compare.
        XGetWindowAttributes(m_screen, browser.GetEngine()->GetNativeWindow(), &attributes);
        return attributes;
    }
    bool WaitUntilReady(const CWebBrowserWindow& browser)
    {
        // Pumps the message loop for up to 10 seconds until the engine exists.
        return PumpUntil([&] { return browser.HasEngine(); }, 10000);
    }

    CLogRecorder m_log;
};

TEST_F(WebBrowserWindowTest, TheLegacyEngineIsReadyAtOnceAndSendsTheStationsHeadersInNameOrder)
{
    // The machine facts are static and are set before the browser is made, so its headers carry
    // them; they are cleared at the end so later tests see none.
    CWebBrowserWindow::SetMachineFacts(CWebBrowserWindow::CMachineFacts{"PC", false, "PC (x86_64)", "SN-77"});
    auto browser = Make(CRectangle(100, 50, 200, 100), 1.0f, Solid(kRed), false, true);
    ASSERT_TRUE(browser->HasEngine());
    OpenAtCreation(*browser);
    ASSERT_TRUE(PumpUntil([&] { return !RequestsFor("/solid/ff0000").empty(); }, 30000));
    std::string request = RequestsFor("/solid/ff0000").front();
    // The x-mox- header names in the order the page server received them, which is alphabetical.
    EXPECT_EQ(HeaderNames(request, "x-mox-"),
              (std::vector<std::string>{"x-mox-client", "x-mox-client-version", "x-mox-device-type",
                                        "x-mox-is-mox-device", "x-mox-pixel-density", "x-mox-platform",
                                        "x-mox-serial-number", "x-mox-viewport-size"}));
    // Each header the browser reports must appear in the log as a JSON pair with exactly that
    // value.
    for (const auto& [name, value] : browser->GetRequestHeaders())
        EXPECT_NE(request.find("[\"" + name + "\", \"" + value + "\"]"), std::string::npos) << name << ": " << value;
    EXPECT_NE(request.find("[\"x-mox-viewport-size\", \"200x100\"]"), std::string::npos);

    // (200, 100) lies inside the window (100, 50)-(300, 150): the page has loaded, but until Show
    // the main window's white is seen there.
    EXPECT_NE(Colour(200, 100), kRed); // loaded, not shown
    EXPECT_TRUE(browser->Show());
    EXPECT_TRUE(WaitForColour(200, 100, kRed));
    browser->Hide();
    EXPECT_TRUE(WaitWhileColour(200, 100, kRed));
    CWebBrowserWindow::SetMachineFacts(std::nullopt);
}

TEST_F(WebBrowserWindowTest, TheNewerEngineLoadsThePageAtTheFirstShowingAfterItIsReady)
{
    auto browser = Make(CRectangle(100, 50, 200, 100), 2.0f, Solid(kBlue), false, false);
    EXPECT_FALSE(browser->HasEngine());
    OpenAtCreation(*browser);
    // Opening before the newer engine is ready only logs, and no request reaches the server.
    EXPECT_TRUE(m_log.WaitFor(L"_webView2 is not initialized and cannot navigate."));
    ASSERT_TRUE(WaitUntilReady(*browser));
    EXPECT_TRUE(RequestsFor("/solid/0000ff").empty());
    EXPECT_EQ(browser->GetEngine()->GetSource(), "about:blank");

    EXPECT_TRUE(browser->Show());
    // (300, 150) is the middle of the window scaled by 2, (200, 100)-(600, 300).
    ASSERT_TRUE(WaitForColour(300, 150, kBlue));
    // At twice the size: (200, 100)-(600, 300).
    EXPECT_EQ(Colour(200, 100), kBlue);
    EXPECT_EQ(Colour(599, 299), kBlue);
    // The right and bottom edges are exclusive, so (600, 300) lies just outside.
    EXPECT_NE(Colour(600, 300), kBlue);
    ASSERT_EQ(RequestsFor("/solid/0000ff").size(), 1u);
    // The newer engine sends none of the station's x-mox- headers.
    EXPECT_TRUE(HeaderNames(RequestsFor("/solid/0000ff").front(), "x-mox-").empty());

    // Shown again, the page is not loaded again; resized, it follows the window's scale.
    browser->Hide();
    EXPECT_TRUE(browser->Show());
    // At 0.5 the window becomes (50, 25)-(150, 75), so (300, 150) loses the blue and (100, 50)
    // keeps it.
    browser->SetScale(0.5f, 0.5f);
    EXPECT_TRUE(WaitForColour(100, 50, kBlue));
    EXPECT_TRUE(WaitWhileColour(300, 150, kBlue));
    EXPECT_EQ(Colour(50, 25), kBlue);
    EXPECT_EQ(RequestsFor("/solid/0000ff").size(), 1u);
}

TEST_F(WebBrowserWindowTest, ANewerEngineShownBeforeItIsReadyStaysHiddenUntilShownAgain)
{
    auto browser = Make(CRectangle(0, 0, 200, 100), 1.0f, Solid(kRed), false, false);
    // Show before the engine is ready returns false, and the engine stays hidden and unmapped
    // after it becomes ready.
    EXPECT_FALSE(browser->Show());
    ASSERT_TRUE(WaitUntilReady(*browser));
    EXPECT_FALSE(browser->GetEngine()->IsVisible());
    EXPECT_EQ(Geometry(*browser).map_state, IsUnmapped);
    EXPECT_TRUE(browser->Show());
    EXPECT_TRUE(WaitForColour(100, 50, kRed));
}

TEST_F(WebBrowserWindowTest, EachEnginePlacesTheScaledRectangleItsOwnWay)
{
    // (3, 3)-(104, 104) at 1.5: the newer engine rounds each edge, (5, 5)-(156, 156); the legacy
    // control truncates position and size, (4, 4) and 151 by 151.
    auto modern = Make(CRectangle(3, 3, 101, 101), 1.5f, Solid(kRed), false, false);
    auto legacy = Make(CRectangle(3, 3, 101, 101), 1.5f, Solid(kRed), false, true);
    ASSERT_TRUE(WaitUntilReady(*modern));
    ASSERT_TRUE(modern->Show());
    ASSERT_TRUE(legacy->Show());
    Settle();
    XWindowAttributes m = Geometry(*modern), l = Geometry(*legacy);
    EXPECT_EQ((std::vector<int>{m.x, m.y, m.width, m.height}), (std::vector<int>{5, 5, 151, 151}));
    EXPECT_EQ((std::vector<int>{l.x, l.y, l.width, l.height}), (std::vector<int>{4, 4, 151, 151}));
    legacy->SetScale(2.5f, 0.5f);
    modern->SetScale(2.5f, 0.5f);
    Settle();
    m = Geometry(*modern), l = Geometry(*legacy);
    // Newer: (7.5, 1.5)-(260, 52) rounded; legacy: 7, 1 and 252 by 50 truncated.
    EXPECT_EQ((std::vector<int>{m.x, m.y, m.width, m.height}), (std::vector<int>{8, 2, 252, 50}));
    EXPECT_EQ((std::vector<int>{l.x, l.y, l.width, l.height}), (std::vector<int>{7, 1, 252, 50}));
    // GetScale returns the scale last set, not one derived from the rounded geometry.
    EXPECT_EQ(legacy->GetScale(), CScale(2.5f, 0.5f));
}

TEST_F(WebBrowserWindowTest, NavigateOnShowLoadsThePageEachTimeItIsShownAndNeverBefore)
{
    auto browser = Make(CRectangle(0, 0, 200, 100), 1.0f, Solid(kGreen), true, true);
    OpenAtCreation(*browser);
    Settle();
    // A navigate-on-show browser makes no request at creation, even after the loop has run.
    EXPECT_TRUE(RequestsFor("/solid/00ff00").empty());
    ASSERT_TRUE(browser->Show());
    ASSERT_TRUE(PumpUntil([&] { return !RequestsFor("/solid/00ff00").empty(); }, 30000));
    browser->Hide();
    ASSERT_TRUE(browser->Show());
    // Hiding and showing again requests the page a second time.
    ASSERT_TRUE(PumpUntil([&] { return RequestsFor("/solid/00ff00").size() == 2; }, 30000));
}

TEST_F(WebBrowserWindowTest, BrowsersDeletedBeforeTheyAreReadyOrWhileLoadingCallNothingBack)
{
    {
        // A newer engine deleted before it becomes ready; its later completion must reach nothing.
        auto early = Make(CRectangle(0, 0, 200, 100), 1.0f, Solid(kRed), false, false);
        EXPECT_FALSE(early->HasEngine()); // deleted before its engine is ready
    }
    {
        auto loading = Make(CRectangle(0, 0, 200, 100), 1.0f, m_peer->Url("/slow/1500/ff0000"), false, true);
        OpenAtCreation(*loading);
        loading->Show();
        // Leaving the scope after the server has received the request deletes the browser while
        // its page is still loading.
        ASSERT_TRUE(PumpUntil([&] { return !RequestsFor("/slow/1500/ff0000").empty(); }, 30000));
    }
    // A later browser works on past the moment the first ones' completions would have come.
    auto later = Make(CRectangle(0, 0, 200, 100), 1.0f, m_peer->Url("/slow/2000/00ff00"), false, true);
    OpenAtCreation(*later);
    later->Show();
    // The wait keeps pumping the loop past the time the deleted browsers' completions would
    // arrive.
    EXPECT_TRUE(WaitForColour(100, 50, kGreen));
}

TEST_F(WebBrowserWindowTest, ABrowserMadeOnAnotherThreadThanTheEnginesFallsBackAndLogsWhy)
{
    // The legacy engine made on the main thread fixes the thread the engines run on.
    auto first = Make(CRectangle(0, 0, 20, 10), 1.0f, "a", false, true); // the engine runs on this thread
    ASSERT_TRUE(first->HasEngine());
    RunOnOwnThread([] {
        Recorder recorder;
        Platform::WindowHandle window = MakeWindow(recorder, 0, 0, 100, 100);
        // Asked for the newer engine on another thread, the browser falls back to the legacy one
        // and has no engine there.
        CWebBrowserWindow browser(1, CRectangle(0, 0, 10, 10), 1.0f, 1.0f, "a", false, window, false);
        EXPECT_TRUE(browser.IsLegacy());
        EXPECT_FALSE(browser.HasEngine());
        Platform::DestroyWindow(window);
    });
    // Both errors on the way to the fallback are logged, the first waited for and the second then
    // checked.
    EXPECT_TRUE(m_log.WaitFor(L"Error in WebView embedWebBrowser: Unable to create class factory"));
    EXPECT_TRUE(m_log.Has(L"FALLING BACK TO USING IE. Error in WebView2 embedBrowser: failure result creating "
                          L"environment. Is WebView2 runtime installed? (See "));
}

} // namespace
} // namespace MoxWixo
