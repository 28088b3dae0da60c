// The engine of the embedded web views: WebKitGTK in a GTK plug inside our XEmbed site. Built into
// the module libMoxWebView.so (WebViewEngine.h).

#include "platform/WebViewEngine.h"

#include "platform/MessageLoop.h"
#include "platform/PlatformErrors.h"
#include "platform/VirtualKeys.h"
#include "platform/WebEngineRuntime.h"
#include "platform/XEmbedSite.h"

#include <gdk/gdkx.h>
#include <gtk/gtkx.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace Platform
{
using Detail::WebEngineRuntime;
using Detail::XEmbedSite;

namespace
{

// X carries positions as 16-bit signed numbers and sizes as 16-bit unsigned ones; a window
// larger than 32767 in either direction breaks drawing in many servers and toolkits.
constexpr std::int32_t kMaxSize = 32767;

struct Geometry
{
    int x = 0, y = 0;
    unsigned width = 1, height = 1;
    bool empty = true;
};

Geometry clampBounds(const Rect& bounds)
{
    Geometry g;
    std::int64_t width = std::int64_t(bounds.right) - bounds.left;
    std::int64_t height = std::int64_t(bounds.bottom) - bounds.top;
    g.empty = width <= 0 || height <= 0;
    g.x = int(std::clamp<std::int32_t>(bounds.left, -32768, 32767));
    g.y = int(std::clamp<std::int32_t>(bounds.top, -32768, 32767));
    g.width = unsigned(std::clamp<std::int64_t>(width, 1, kMaxSize));
    g.height = unsigned(std::clamp<std::int64_t>(height, 1, kMaxSize));
    return g;
}

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

namespace Detail
{
struct WebViewState
{
    WindowHandle parent;
    WebEngineRuntime* runtime = nullptr;
    std::unique_ptr<XEmbedSite> site;
    GtkWidget* plug = nullptr;     // our reference; GTK holds its own while it lives
    ::Window plugWindow = 0;       // its X window on GTK's connection
    WebKitWebView* view = nullptr; // our reference
    bool plugDestroyed = false;    // with the page in it: nothing is asked of either again
    std::string lastSource;        // the page's address when that happened
    bool visible = false;
    bool loadFailed = false;
    Rect bounds;
    Geometry geometry;
    guint reloadSource = 0;
    std::int64_t lastTermination = 0;
    unsigned reloadDelayMs = 0;
    std::function<void(bool)> onEmbedded;
    std::function<void(const std::string&, bool)> onLoad;
    std::function<void()> onTerminated;

    ~WebViewState();
    void rememberSource()
    {
        const char* uri = webkit_web_view_get_uri(view);
        lastSource = uri && *uri ? uri : "about:blank";
    }
    void dropPlug();
    void applyMapping();
    void postButton(const GdkEventButton* event);
    void postKey(const GdkEventKey* event);
};
} // namespace Detail

namespace
{

using State = Detail::WebViewState;

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    return TRUE; // handled: no menu
}

gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer)
{
    // Answered without showing anything; a page that asks before it is left is let go.
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data)
{
    static_cast<State*>(data)->loadFailed = true;
    return FALSE; // WebKit shows its error page
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* state = static_cast<State*>(data);
    if (event == WEBKIT_LOAD_STARTED)
        state->loadFailed = false;
    if (event != WEBKIT_LOAD_FINISHED || !state->onLoad)
        return;
    const char* uri = webkit_web_view_get_uri(view);
    auto handler = state->onLoad; // the handler may delete the view and with it the state
    handler(uri ? uri : "", !state->loadFailed);
}

gboolean reloadPage(gpointer data)
{
    auto* state = static_cast<State*>(data);
    state->reloadSource = 0;
    if (state->view && !state->plugDestroyed)
        webkit_web_view_reload(state->view);
    return G_SOURCE_REMOVE;
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
{
    auto* state = static_cast<State*>(data);
    // A page that keeps ending its process is reloaded less and less often (up to every 30 s),
    // instead of in a loop that takes the machine.
    std::int64_t now = nowMs();
    if (state->lastTermination && now - state->lastTermination < 10000)
        state->reloadDelayMs = std::clamp(state->reloadDelayMs * 2, 1000u, 30000u);
    else
        state->reloadDelayMs = 0;
    state->lastTermination = now;
    ReportPlatformError(L"web view: the page's web process ended; reloading the page");
    if (state->reloadSource)
        g_source_remove(state->reloadSource);
    state->reloadSource = g_timeout_add(state->reloadDelayMs, reloadPage, state);
    if (state->onTerminated)
    {
        auto handler = state->onTerminated; // may delete the view
        handler();
    }
}

gboolean onButton(GtkWidget*, GdkEventButton* event, gpointer data)
{
    static_cast<State*>(data)->postButton(event);
    return FALSE; // the page gets the click as well
}

gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer data)
{
    static_cast<State*>(data)->postKey(event);
    return FALSE;
}

void onPlugDestroyed(GtkWidget*, gpointer data)
{
    // GTK destroys a plug whose window was destroyed from outside (our parent went first).
    auto* state = static_cast<State*>(data);
    if (!state->plugDestroyed)
        state->rememberSource();
    state->plugDestroyed = true;
}

} // namespace

Detail::WebViewState::~WebViewState()
{
    // Nothing of GTK or WebKit may call back into this state once it is gone.
    if (reloadSource)
        g_source_remove(reloadSource);
    if (view)
        g_signal_handlers_disconnect_by_data(view, this);
    if (plug)
        g_signal_handlers_disconnect_by_data(plug, this);
    if (site)
        site->SetEmbeddedHandler(nullptr);
    if (plug)
    {
        GdkDisplay* display = runtime->GtkDisplay();
        if (!plugDestroyed)
        {
            gdk_x11_display_error_trap_push(display);
            gtk_widget_destroy(plug);
            gdk_x11_display_error_trap_pop_ignored(display);
        }
        // The plug's window must be gone from the server before ours, its parent, is destroyed
        // on the other connection (else GDK would destroy a window that no longer exists), and
        // every answer to GTK's requests for it in, before its errors count again.
        gdk_display_sync(display);
        if (plugWindow)
            runtime->RemovePlugWindow(plugWindow);
        g_object_unref(plug);
    }
    if (view)
        g_object_unref(view);
    site.reset();
}

void Detail::WebViewState::dropPlug()
{
    // Our window went with its parent and took the plug's with it. GTK learns of it only when it
    // reads the DestroyNotify on its own connection; until then anything it sends for the plug
    // would fail, and an error GDK has not trapped ends the process. So the plug goes now, with
    // its errors trapped, and nothing is asked of it again.
    if (plugDestroyed)
        return;
    plugDestroyed = true;
    rememberSource();
    GdkDisplay* display = runtime->GtkDisplay();
    gdk_x11_display_error_trap_push(display);
    gtk_widget_destroy(plug);
    gdk_x11_display_error_trap_pop_ignored(display);
}

void Detail::WebViewState::applyMapping()
{
    if (!site)
        return;
    site->SetMapped(visible && !geometry.empty);
}

void Detail::WebViewState::postButton(const GdkEventButton* event)
{
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE)
        return; // the extra double- and triple-click events repeat a press already posted
    bool down = event->type == GDK_BUTTON_PRESS;
    std::uint32_t message, flag;
    switch (event->button)
    {
    case 1:
        message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP, flag = MK_LBUTTON;
        break;
    case 2:
        message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP, flag = MK_MBUTTON;
        break;
    case 3:
        message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP, flag = MK_RBUTTON;
        break;
    default:
        return;
    }
    // The page fills our window, so its coordinates are our window's; the parent's are offset by
    // our window's position.
    std::int32_t x = geometry.x + std::int32_t(event->x);
    std::int32_t y = geometry.y + std::int32_t(event->y);
    PostMessage(parent, message, flag, MakeLParam(x, y));
}

void Detail::WebViewState::postKey(const GdkEventKey* event)
{
    bool down = event->type == GDK_KEY_PRESS;
    unsigned keycode = event->hardware_keycode & 0xFF;
    bool wasDown = runtime->NoteKey(keycode, down);
    guint base = 0;
    gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(runtime->GtkDisplay()), event->hardware_keycode,
                                        GdkModifierType(0), 0, &base, nullptr, nullptr, nullptr);
    KeyMessage key;
    if (!TranslateKeyEvent(base, event->keyval, keycode, down, wasDown, (event->state & GDK_MOD1_MASK) != 0, &key))
        return;
    if (key.message == WM_SYSKEYDOWN || key.message == WM_SYSKEYUP)
        return; // system keys: only plain key-downs and key-ups are passed on
    PostMessage(parent, key.message, key.virtualKey, LParam(key.flags));
}

namespace
{

class WebKitViewEngine final : public Detail::IWebViewEngine
{
public:
    explicit WebKitViewEngine(std::unique_ptr<Detail::WebViewState> state) : m_state(std::move(state)) {}

    void SetEmbeddedHandler(std::function<void(bool)> handler) override;
    bool IsEmbedded() const override;
    void SetVisible(bool visible) override;
    bool IsVisible() const override;
    void SetBounds(const Rect& bounds) override;
    Rect GetBounds() const override;
    bool Navigate(const std::string& uri, const WebHeaders& headers) override;
    std::string GetSource() const override;
    void SetLoadHandler(std::function<void(const std::string&, bool)> handler) override;
    void SetTerminatedHandler(std::function<void()> handler) override;
    unsigned long GetNativeWindow() const override;

private:
    std::unique_ptr<Detail::WebViewState> m_state;
};

} // namespace

std::unique_ptr<Detail::IWebViewEngine> CreateWebKitView(WindowHandle parent, const Rect& bounds,
                                                         const WebViewOptions& options, WebViewStatus* status)
{
    if (status)
        *status = WebViewStatus::ViewFailed;
    // A parent of this thread first: GTK is not started for nothing.
    unsigned long parentWindow = Platform::GetNativeWindow(parent);
    if (!parentWindow)
        return nullptr;
    WebEngineRuntime* runtime = WebEngineRuntime::Start(status);
    if (!runtime)
        return nullptr;
    // The parent may still wait in the window layer's output buffer; our connection is another.
    SynchronizeDisplay();

    auto state = std::make_unique<Detail::WebViewState>();
    state->parent = parent;
    state->runtime = runtime;
    state->bounds = bounds;
    state->geometry = clampBounds(bounds);
    const Geometry& g = state->geometry;
    state->site = XEmbedSite::Create(*runtime, parentWindow, g.x, g.y, g.width, g.height);
    if (!state->site)
        return nullptr;

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (!options.hardwareAcceleration)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* viewWidget =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", runtime->ContextFor(options.dataDirectory),
                                "settings", settings, nullptr));
    g_object_unref(settings);
    state->view = WEBKIT_WEB_VIEW(g_object_ref_sink(viewWidget));

    GdkDisplay* display = runtime->GtkDisplay();
    GtkWidget* plug = gtk_plug_new_for_display(display, Window(state->site->Window()));
    state->plug = GTK_WIDGET(g_object_ref(plug));
    if (!gtk_plug_get_embedded(GTK_PLUG(plug)))
    {
        ReportPlatformError(L"web view: GTK cannot find the window to embed into");
        return nullptr;
    }
    gtk_window_set_default_size(GTK_WINDOW(plug), int(g.width), int(g.height));
    gtk_container_add(GTK_CONTAINER(plug), viewWidget);
    gtk_widget_show(viewWidget);

    Detail::WebViewState* raw = state.get();
    g_signal_connect(plug, "destroy", G_CALLBACK(onPlugDestroyed), raw);
    g_signal_connect(plug, "key-press-event", G_CALLBACK(onKey), raw);
    g_signal_connect(plug, "key-release-event", G_CALLBACK(onKey), raw);
    g_signal_connect(viewWidget, "button-press-event", G_CALLBACK(onButton), raw);
    g_signal_connect(viewWidget, "button-release-event", G_CALLBACK(onButton), raw);
    g_signal_connect(viewWidget, "context-menu", G_CALLBACK(onContextMenu), raw);
    if (!options.scriptDialogs)
        g_signal_connect(viewWidget, "script-dialog", G_CALLBACK(onScriptDialog), raw);
    g_signal_connect(viewWidget, "load-changed", G_CALLBACK(onLoadChanged), raw);
    g_signal_connect(viewWidget, "load-failed", G_CALLBACK(onLoadFailed), raw);
    g_signal_connect(viewWidget, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), raw);

    state->site->SetDestroyedHandler([raw] { raw->dropPlug(); });
    state->site->SetEmbeddedHandler([raw](bool embedded) {
        auto handler = std::move(raw->onEmbedded);
        if (handler)
            handler(embedded); // may delete the view
    });

    gdk_x11_display_error_trap_push(display);
    gtk_widget_realize(plug);
    bool failed = gdk_x11_display_error_trap_pop(display) != 0 || !gtk_widget_get_realized(plug);
    if (failed)
    {
        ReportPlatformError(L"web view: GTK cannot make the page's window");
        return nullptr;
    }
    state->plugWindow = gdk_x11_window_get_xid(gtk_widget_get_window(plug));
    runtime->AddPlugWindow(state->plugWindow);
    if (status)
        *status = WebViewStatus::Created;
    return std::make_unique<WebKitViewEngine>(std::move(state));
}

void WebKitViewEngine::SetEmbeddedHandler(std::function<void(bool)> handler)
{
    m_state->onEmbedded = std::move(handler);
}

bool WebKitViewEngine::IsEmbedded() const
{
    return m_state->site && m_state->site->IsEmbedded();
}

void WebKitViewEngine::SetVisible(bool visible)
{
    State& s = *m_state;
    s.visible = visible;
    if (s.plugDestroyed)
        return;
    // Showing and hiding the plug tells the page (its visibility state, its timers); it asks us
    // through _XEMBED_INFO to map or unmap its window. Our window goes with it at once.
    if (visible)
    {
        s.applyMapping();
        gtk_widget_show(s.plug);
        gdk_window_show(gtk_widget_get_window(s.plug));
    }
    else
    {
        gtk_widget_hide(s.plug);
        s.applyMapping();
    }
}

bool WebKitViewEngine::IsVisible() const
{
    return m_state->visible;
}

void WebKitViewEngine::SetBounds(const Rect& bounds)
{
    State& s = *m_state;
    s.bounds = bounds;
    s.geometry = clampBounds(bounds);
    if (!s.site)
        return;
    // Our window first, then the plug inside it: the page is never larger than what shows it.
    s.site->MoveResize(s.geometry.x, s.geometry.y, s.geometry.width, s.geometry.height);
    s.applyMapping();
}

Rect WebKitViewEngine::GetBounds() const
{
    return m_state->bounds;
}

bool WebKitViewEngine::Navigate(const std::string& uri, const WebHeaders& headers)
{
    State& s = *m_state;
    if (s.plugDestroyed || !g_uri_is_valid(uri.c_str(), G_URI_FLAGS_NONE, nullptr))
        return false;
    if (headers.empty())
    {
        webkit_web_view_load_uri(s.view, uri.c_str());
        return true;
    }
    WebKitURIRequest* request = webkit_uri_request_new(uri.c_str());
    if (SoupMessageHeaders* fields = webkit_uri_request_get_http_headers(request))
    {
        for (const auto& [name, value] : headers)
            if (IsSendableHeader(name, value))
                soup_message_headers_append(fields, name.c_str(), value.c_str());
    }
    webkit_web_view_load_request(s.view, request);
    g_object_unref(request);
    return true;
}

std::string WebKitViewEngine::GetSource() const
{
    if (m_state->plugDestroyed)
        return m_state->lastSource;
    const char* uri = webkit_web_view_get_uri(m_state->view);
    return uri && *uri ? uri : "about:blank";
}

void WebKitViewEngine::SetLoadHandler(std::function<void(const std::string&, bool)> handler)
{
    m_state->onLoad = std::move(handler);
}

void WebKitViewEngine::SetTerminatedHandler(std::function<void()> handler)
{
    m_state->onTerminated = std::move(handler);
}

unsigned long WebKitViewEngine::GetNativeWindow() const
{
    return m_state->site ? m_state->site->Window() : 0;
}

} // namespace Platform
