// The main window's web browsers on an Xvfb of its own, against pages from Python's http.server
// (tests/peers/web_page_peer.py): a browser is shown while its tab is active and hidden with it, is
// placed again at the window's new scale on WM_SIZE, and loads its page at once unless it is to wait
// for its first showing.

// gtest first: Xlib's macros (None, Bool) would otherwise rename what it declares.
#include <gtest/gtest.h>

#include "WixoWindowFixture.h"

#include "MoxWIXO/Display/Window/Tab.h"
#include "MoxWIXO/Display/Window/WebBrowserWindow.h"
#include "platform/EmbeddedWebView.h"
#include "platform/Sanitizers.h"
#include "platform/TestFolder.h"
#include "platform/WebViewTestSupport.h"

#include <algorithm>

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

class WixoWindowBrowsers : public WixoWindowTest
{
protected:
    Protobuf::CreateWebBrowserCommand* AddBrowser(Protobuf::Command& batch, std::int32_t tab, std::int32_t id,
                                                  const CRectangle& rectangle, const std::string& url,
                                                  bool navigateOnShow)
    {
        auto* browser = AddCommand<Protobuf::CreateWebBrowserCommand>(*batch.mutable_batch());
        browser->set_tab_id(tab);
        browser->set_web_browser_id(id);
        browser->set_x(rectangle.left);
        browser->set_y(rectangle.top);
        browser->set_width(rectangle.GetWidth());
        browser->set_height(rectangle.GetHeight());
        browser->set_url(url);
        browser->set_navigate_on_show(navigateOnShow);
        browser->set_use_legacy_browser(true); // ready at once: what the window does is seen at once
        return browser;
    }
    std::size_t RequestsFor(const Platform::Test::WebPagePeer& pages, const std::string& path)
    {
        const std::vector<std::string> lines = pages.Requests();
        return std::size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find("\"" + path + "\"") != std::string::npos;
        }));
    }
    // Where the legacy engine places a browser: position and size each multiplied and truncated.
    static Platform::Rect Scaled(const CRectangle& design, const CScale& scale)
    {
        auto times = [](std::int32_t value, float factor) { return std::int32_t(float(value) * factor); };
        return CRectangle(times(design.left, scale.x), times(design.top, scale.y), times(design.GetWidth(), scale.x),
                          times(design.GetHeight(), scale.y))
            .ToRect();
    }

    MoxPlatform::Testing::TestFolder m_folder;
};

TEST_F(WixoWindowBrowsers, BrowsersGoWithTheirTabsFollowTheScaleAndLoadWhenDue)
{
    CWebBrowserWindow::SetHardwareAcceleration(false);
    OpenWindow();
    Platform::Test::WebPagePeer pages(std::string(MOX_SOURCE_DIR) + "/tests/peers/web_page_peer.py",
                                      (m_folder.Path() / "requests.log").string());
    ASSERT_NE(pages.Port(), 0) << "the page server did not start";
    const CRectangle first(100, 80, 300, 200), second(500, 300, 240, 160);
    auto batch = Batch();
    AddCreateWindow(*batch, kDesignWidth, kDesignHeight, {1, 2});
    // In the active tab, waiting for its first showing; in the hidden tab, loading at once.
    AddBrowser(*batch, 1, 8, first, pages.Url("/solid/ff0000"), true);
    AddBrowser(*batch, 2, 9, second, pages.Url("/solid/00ff00"), false);
    PostFromAnotherThread(std::move(batch));
    Drain();
    CWebBrowserWindow* shown = m_window->GetTabControl()->GetTab(1)->GetWebBrowser(8);
    CWebBrowserWindow* hidden = m_window->GetTabControl()->GetTab(2)->GetWebBrowser(9);
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(hidden, nullptr);
    if (!shown->HasEngine() || !hidden->HasEngine())
        GTEST_SKIP() << "no web engine here";

    // The hidden tab's page is asked for without being shown.
    ASSERT_TRUE(PumpUntil([&] { return RequestsFor(pages, "/solid/00ff00") == 1; }, 30000))
        << "the page of a browser that does not wait to be shown was not loaded at once";
    EXPECT_FALSE(hidden->GetEngine()->IsVisible());
    EXPECT_TRUE(shown->GetEngine()->IsVisible());
    EXPECT_EQ(shown->GetEngine()->GetBounds(), Scaled(first, m_window->GetScale()));
    ASSERT_TRUE(PumpUntil([&] { return RequestsFor(pages, "/solid/ff0000") == 1; }, 30000));

    // A tab switch hides the old tab's browsers and shows the new one's.
    auto activate = std::make_unique<Protobuf::Command>();
    SetCommand<Protobuf::ActivateTabCommand>(*activate)->set_mode(Protobuf::ActivateTabCommand::NEXT);
    PostFromAnotherThread(std::move(activate));
    Drain();
    ASSERT_EQ(m_window->GetActiveTabId(), 2);
    EXPECT_FALSE(shown->GetEngine()->IsVisible());
    EXPECT_TRUE(hidden->GetEngine()->IsVisible());
    EXPECT_EQ(hidden->GetEngine()->GetBounds(), Scaled(second, m_window->GetScale()));
    EXPECT_EQ(RequestsFor(pages, "/solid/00ff00"), 1u); // shown, not loaded again

    // WM_SIZE: every browser of every tab is placed at the new scale, shown or not.
    Platform::SendMessage(m_window->GetHandle(), WM_SIZE, 0, Platform::MakeLParam(1536, 768));
    ASSERT_EQ(m_window->GetScale(), CScale(1.5f, 1.0f));
    EXPECT_EQ(hidden->GetEngine()->GetBounds(), (Platform::Rect{750, 300, 1110, 460}));
    EXPECT_EQ(shown->GetScale(), CScale(1.5f, 1.0f));
    EXPECT_EQ(hidden->GetScale(), CScale(1.5f, 1.0f));
    EXPECT_TRUE(hidden->GetEngine()->IsVisible());
    EXPECT_FALSE(shown->GetEngine()->IsVisible());
}

} // namespace
} // namespace MoxWixo::WindowTesting
