// The browser window's own rules, without an engine: the scheme rule, the station's request
// headers and the failure lines of a browser that has no window to live in. With an engine on an
// X server: tests/WebBrowserWindowPeer_test.cpp.

#include "MoxWIXO/Display/Window/WebBrowserWindow.h"

#include "MoxLogManager/LogTestSupport.h"
#include "common/FileVersionInfo.h"
#include "common/StringUtils.h"

#include <gtest/gtest.h>

namespace MoxWixo
{
namespace
{

TEST(WebBrowserWindow, AddSchemePutsHttpsBeforeAnAddressWithoutOne)
{
    struct Case
    {
        std::string address, expected;
    };
    for (const Case& c : std::vector<Case>{
             {"kitchen.example/orders", "https://kitchen.example/orders"},
             {"https://kitchen.example/", "https://kitchen.example/"},
             {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/a"},
             {"", "https://"},
             {"HTTP://upper.example/", "https://HTTP://upper.example/"}, // the prefixes are compared exactly
             {"ftp://files.example/", "https://ftp://files.example/"},
             {"http:/one-slash", "https://http:/one-slash"},
         })
        EXPECT_EQ(CWebBrowserWindow::AddScheme(c.address), c.expected) << c.address;
}

// A browser with no parent window gets no engine; its rules still apply.
CWebBrowserWindow orphan(bool legacy, float scaleX = 1.0f, float scaleY = 1.0f)
{
    // A default WindowHandle gives the engine no parent, so creation fails in both modes;
    // navigateOnShow is false.
    return CWebBrowserWindow(7, CRectangle(10, 20, 300, 200), scaleX, scaleY, "kitchen.example", false,
                             Platform::WindowHandle(), legacy);
}

// This test expects no machine facts to be set. The next test sets them and puts nullopt back at
// its end.
TEST(WebBrowserWindow, TheHeadersDescribeTheProgramTheScreenAndTheViewport)
{
    // It is built directly rather than with orphan, to use a height of 201 and scales of 1.5 and
    // 0.5. That makes the rounding of each edge visible in the viewport header.
    CWebBrowserWindow browser(7, CRectangle(10, 20, 300, 201), 1.5f, 0.5f, "a", false, Platform::WindowHandle(), true);
    auto headers = browser.GetRequestHeaders();
    CFileVersionInfo version;
    std::wstring product, productVersion;
    // The expected client headers come from the same version source the browser reads, so this
    // test fails only if that source is missing.
    ASSERT_TRUE(version.GetStringValue(product, L"ProductName"));
    ASSERT_TRUE(version.GetProductVersionText(productVersion));
    EXPECT_EQ(headers["x-mox-client"], WideToUtf8(product));
    EXPECT_EQ(headers["x-mox-client-version"], WideToUtf8(productVersion));
    // The header is kLogPixels written twice; the test expects it to be 96.
    EXPECT_EQ(headers["x-mox-pixel-density"], "96x96");
    // (10, 20)-(310, 221) scaled by 1.5 and 0.5, each edge rounded half away from zero: (15, 10)-(465, 111).
    EXPECT_EQ(headers["x-mox-viewport-size"], "450x101");
    // Without the machine's facts, no machine headers.
    EXPECT_EQ(headers.size(), 4u);
}

TEST(WebBrowserWindow, TheMachineHeadersComeFromTheMachineFactsAndUnsendableValuesAreLeftOut)
{
    CWebBrowserWindow browser = orphan(true);

    struct Case
    {
        std::string serial;
        bool maker;
        const char* expectedSerial; // null: no header
    };
    // Each case sets the facts again on the same browser, because GetRequestHeaders reads the
    // static settings on every call. An empty serial number sends no header. A line break or an
    // ESC character makes the value unsendable, and addHeader drops it. Bytes above 0x7F in the
    // last case are kept.
    for (const Case& c : std::vector<Case>{{"SN-0042", true, "SN-0042"},
                                           {"", false, nullptr},
                                           {"SN\r\nSet-Cookie: a=1", true, nullptr},
                                           {"SN\x1b", false, nullptr},
                                           {"S\xC3\xA9rie 7", true, "S\xC3\xA9rie 7"}})
    {
        CWebBrowserWindow::SetMachineFacts(
            CWebBrowserWindow::CMachineFacts{"Orlo 7", c.maker, "Orlo 7 (x86)", c.serial});
        auto headers = browser.GetRequestHeaders();
        EXPECT_EQ(headers["x-mox-device-type"], "Orlo 7");
        EXPECT_EQ(headers["x-mox-is-mox-device"], c.maker ? "true" : "false");
        EXPECT_EQ(headers["x-mox-platform"], "Orlo 7 (x86)");
        // count is used in the absent case because operator[] would insert an empty entry.
        if (c.expectedSerial)
            EXPECT_EQ(headers["x-mox-serial-number"], c.expectedSerial);
        else
            EXPECT_EQ(headers.count("x-mox-serial-number"), 0u) << c.serial;
    }
    // Clearing the facts removes all the machine headers and restores the state that the other
    // tests expect.
    CWebBrowserWindow::SetMachineFacts(std::nullopt);
    EXPECT_EQ(browser.GetRequestHeaders().count("x-mox-device-type"), 0u);
}

// The inner scopes destroy each browser before its log lines are checked.
TEST(WebBrowserWindow, WithoutAWindowToLiveInTheBrowserLogsAndRefusesEverything)
{
    CLogRecorder log;
    {
        CWebBrowserWindow modern = orphan(false);
        EXPECT_FALSE(modern.IsLegacy());
        EXPECT_FALSE(modern.HasEngine());
        // Show, Hide and OpenUrl all stop at HasEngine, because a failed creation leaves m_engine
        // null.
        EXPECT_FALSE(modern.Show());
        modern.Hide();
        EXPECT_FALSE(modern.OpenUrl("https://kitchen.example/"));
        // The scale is kept for when an engine is there.
        modern.SetScale(2.0f, 3.0f);
        EXPECT_EQ(modern.GetScale(), CScale(2.0f, 3.0f));
    }
    // The navigation line is written after the constructor's line, so it is the one waited for.
    // Has then checks the earlier line, whose text ends in kEngineHelp.
    EXPECT_TRUE(log.WaitFor(L"_webView2 is not initialized and cannot navigate."));
    EXPECT_TRUE(log.Has(L"Error in WebView2 embedBrowser: failure result creating core controller. Is WebView2 "
                        L"runtime installed? (See "));
    {
        CWebBrowserWindow legacy = orphan(true);
        EXPECT_FALSE(legacy.Show());
        // In the legacy mode, OpenUrl returns false with no log line when there is no engine. Only
        // the constructor's line is expected.
        EXPECT_FALSE(legacy.OpenUrl("https://kitchen.example/"));
    }
    EXPECT_TRUE(log.WaitFor(L"Error in WebView embedWebBrowser: Unable to create browser object"));
    std::wstring file = log.FileText();
    // The log file stores the source file name and the qualified function name as comma-separated
    // fields before the message.
    EXPECT_NE(file.find(L",WebBrowserWindow.cpp,"), std::wstring::npos);
    EXPECT_NE(file.find(L",MoxWixo::CWebBrowserWindow::embedWebBrowser,"), std::wstring::npos);
    EXPECT_NE(file.find(L",MoxWixo::CWebBrowserWindow::OpenUrl,_webView2 is not initialized"), std::wstring::npos);
}

} // namespace
} // namespace MoxWixo
