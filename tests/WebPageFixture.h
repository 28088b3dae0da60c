#pragma once
// What the web page tests share: an X server of their own (a private Xvfb) for the whole test
// program, a main window at the screen's origin whose exposed parts the server fills white, the
// page server of tests/peers/web_page_peer.py (Python's http.server) with the log of what it
// received, and the colours the X server shows. GTK runs on the test's main thread, as in the
// program. Include it once per test program.

// gtest first: Xlib's macros (None, Bool) would otherwise rename what it declares.
#include <gtest/gtest.h>

#include "platform/MessageLoop.h"
#include "platform/PlatformErrors.h"
#include "platform/Sanitizers.h"
#include "platform/TestFolder.h"
#include "platform/WebViewTestSupport.h"
#include "platform/WindowTestSupport.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if MOX_ADDRESS_SANITIZER
// GTK, WebKit and the libraries under them are built without frame pointers: with the fast
// unwinder a leak's stack ends in the first of them, too short to tell a library's own lasting
// allocations (scripts/lsan.supp) from anything else. Settings in ASAN_OPTIONS still win.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
#endif

namespace Platform::WebPageTesting
{
using namespace Platform::Test;

constexpr std::uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00;

class WebViewServer : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // What the platform layer reports goes into the test's output.
        SetLogCallback([](const std::wstring& text) { std::fprintf(stderr, "platform: %ls\n", text.c_str()); });
        server = std::make_unique<OwnXServer>();
        if (!server->Name().empty())
            display = std::make_unique<ScopedDisplay>(server->Name());
    }
    void TearDown() override
    {
        display.reset();
        server.reset();
    }
    static bool Running() { return instance->server && !instance->server->Name().empty(); }

    static WebViewServer* instance;
    std::unique_ptr<OwnXServer> server;
    std::unique_ptr<ScopedDisplay> display;
};
inline WebViewServer* WebViewServer::instance =
    static_cast<WebViewServer*>(::testing::AddGlobalTestEnvironment(new WebViewServer));

class WebPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!WebViewServer::Running())
            GTEST_SKIP() << "no X server could be started (Xvfb -displayfd failed): the web view tests need one";
        m_screen = XOpenDisplay(nullptr);
        ASSERT_NE(m_screen, nullptr);
        m_main = MakeWindow(m_recorder, 0, 0, 800, 600, kStylePopup | kStyleVisible);
        ASSERT_TRUE(m_main);
        // The recording window draws nothing: the server fills what a hidden page uncovers.
        SynchronizeDisplay();
        XSetWindowBackground(m_screen, GetNativeWindow(m_main), 0xFFFFFF);
        XClearWindow(m_screen, GetNativeWindow(m_main));
        XSync(m_screen, False);
        m_peer = std::make_unique<WebPagePeer>(std::string(MOX_SOURCE_DIR) + "/tests/peers/web_page_peer.py",
                                               (m_folder.Path() / "requests.log").string());
        ASSERT_NE(m_peer->Port(), 0) << "the page server did not start";
    }
    void TearDown() override
    {
        if (m_main)
            DestroyWindow(m_main);
        m_peer.reset();
        if (m_screen)
            XCloseDisplay(m_screen);
    }

    std::optional<std::uint32_t> Colour(int x, int y) { return ScreenColour(m_screen, x, y); }
    bool WaitForColour(int x, int y, std::uint32_t colour, int limitMs = 30000)
    {
        return PumpUntil([&] { return Colour(x, y) == colour; }, limitMs);
    }
    bool WaitWhileColour(int x, int y, std::uint32_t colour, int limitMs = 10000)
    {
        return PumpUntil([&] { return Colour(x, y) != colour; }, limitMs);
    }
    std::string Solid(std::uint32_t colour)
    {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%06x", unsigned(colour));
        return m_peer->Url(std::string("/solid/") + hex);
    }
    // The logged requests whose path is the given one.
    std::vector<std::string> RequestsFor(const std::string& path)
    {
        std::vector<std::string> found;
        for (const std::string& line : m_peer->Requests())
            if (line.find("\"path\": \"" + path + "\"") != std::string::npos)
                found.push_back(line);
        return found;
    }

    MoxPlatform::Testing::TestFolder m_folder;
    Recorder m_recorder;
    WindowHandle m_main;
    Display* m_screen = nullptr;
    std::unique_ptr<WebPagePeer> m_peer;
};

// The names of the headers of a logged request that begin with the prefix, in the order the
// page server received them.
inline std::vector<std::string> HeaderNames(const std::string& line, const std::string& prefix)
{
    std::vector<std::string> names;
    const std::string mark = "[\"" + prefix;
    for (std::size_t at = line.find(mark); at != std::string::npos; at = line.find(mark, at + 1))
        names.push_back(line.substr(at + 2, line.find('"', at + 2) - at - 2));
    return names;
}

} // namespace Platform::WebPageTesting
