#pragma once
// A web page inside one of our windows: a WebKitGTK web view in a GTK plug, embedded (XEmbed)
// into a child X window of ours laid over the parent at a rectangle. The engine (the module
// libMoxWebView.so, beside the program) is loaded and GTK started on the calling thread with the
// first view; GLib's main context then runs inside that thread's message loop, so the views work
// while the thread takes its messages with GetMessage. Everything here is for that one thread.
// Buttons and keys inside a page are posted to the parent window as its own messages (positions
// in its client coordinates), as if they had happened on it. Views go before their parent window.

#include "platform/Window.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Platform
{
namespace Detail
{
class IWebViewEngine;
}

struct WebViewOptions
{
    // Cookies, storage and caches go under this folder; views with the same folder share them
    // (and one network process).
    std::string dataDirectory;
    // False: the page is drawn without the GPU (WebKit's hardware acceleration policy NEVER).
    bool hardwareAcceleration = true;
    // True: alert, confirm and prompt show WebKit's own dialogs; false: they are answered at once
    // (dismissed) without showing anything.
    bool scriptDialogs = true;
};

enum class WebViewStatus
{
    Created,
    EngineUnavailable, // no engine module, or GTK cannot start here (no display, another thread runs it)
    ViewFailed,        // GTK runs, but the window or the view could not be made
};

using WebHeaders = std::vector<std::pair<std::string, std::string>>;

// Whether a header can be sent as it is: a name of token characters, a value without CR, LF or
// other control characters (a tab is allowed) that could end the header or start another.
bool IsSendableHeader(std::string_view name, std::string_view value);

class EmbeddedWebView
{
public:
    // Null with the reason in status when the view cannot be made. The view starts hidden, with
    // "about:blank"; the parent must be a window of the calling thread.
    static std::unique_ptr<EmbeddedWebView> Create(WindowHandle parent, const Rect& bounds,
                                                   const WebViewOptions& options, WebViewStatus* status = nullptr);
    ~EmbeddedWebView();
    EmbeddedWebView(const EmbeddedWebView&) = delete;
    EmbeddedWebView& operator=(const EmbeddedWebView&) = delete;

    // Called once, from the message loop, when the page's window has been embedded (true) or can
    // never be (false: our window went away first). Never called after the view is deleted.
    void SetEmbeddedHandler(std::function<void(bool embedded)> handler);
    bool IsEmbedded() const;

    // Shows or hides the page; a hidden page is told so (it may stop animations and timers).
    void SetVisible(bool visible);
    bool IsVisible() const;

    // The rectangle in the parent's client coordinates. Width and height are clamped to 1..32767
    // and positions to what X can carry; an empty rectangle keeps the window unmapped.
    void SetBounds(const Rect& bounds);
    Rect GetBounds() const;

    // Starts loading the address; with headers, the page's request carries them in this order
    // (those that IsSendableHeader refuses are left out). False when the address is not a URI.
    bool Navigate(const std::string& uri, const WebHeaders& headers = {});
    // The address of the page shown or being loaded; "about:blank" before any.
    std::string GetSource() const;

    // Called from the message loop when a load ends: the address and whether it succeeded.
    void SetLoadHandler(std::function<void(const std::string& uri, bool succeeded)> handler);
    // Called when the page's web process has ended unexpectedly (before the page is reloaded).
    void SetTerminatedHandler(std::function<void()> handler);

    // Our child X window (0 once gone), for tests and measurements.
    unsigned long GetNativeWindow() const;

private:
    explicit EmbeddedWebView(std::unique_ptr<Detail::IWebViewEngine> engine);
    std::unique_ptr<Detail::IWebViewEngine> m_engine;
};

// The WebKit processes this process has started (web, network, GPU), for memory measurements.
std::vector<pid_t> WebEngineProcesses();

} // namespace Platform
