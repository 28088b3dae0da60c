#include "platform/WebEngineRuntime.h"

#include "platform/PlatformErrors.h"
#include "platform/Window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <filesystem>

namespace Platform::Detail
{
namespace
{

WebEngineRuntime* g_runtime = nullptr; // set once GTK runs; never freed

// X error handlers are process-wide. GDK installs its own when it starts: it is needed for GDK's
// connection (its error traps and its rule that an untrapped error there is fatal), but it
// silently drops the errors of every other connection, which the window layer logs. So after GTK
// starts, each connection's errors go back to the handler that owns them.
XErrorHandler g_windowLayerError = nullptr;
XIOErrorHandler g_windowLayerIOError = nullptr;
XErrorHandler g_gdkError = nullptr;
XIOErrorHandler g_gdkIOError = nullptr;
Display* g_gdkXDisplay = nullptr;

int chainedXIOError(Display* display)
{
    if (display == g_gdkXDisplay && g_gdkIOError)
        return g_gdkIOError(display); // GDK ends the process: it cannot go on without its server
    if (g_runtime && display == g_runtime->EmbedderDisplay())
    {
        ReportPlatformError(L"X error: the web views' connection to the X server is lost");
        return 0;
    }
    return g_windowLayerIOError ? g_windowLayerIOError(display) : 0;
}

void onEmbedderIOExit(Display*, void* runtime)
{
    // Returning instead of exiting leaves the connection marked failed; it is not used again.
    static_cast<WebEngineRuntime*>(runtime)->MarkBroken();
}

// Our XEmbed connection's events, read by GLib's main loop like GDK reads its own.
struct XEventSource
{
    GSource base;
    GPollFD descriptor;
    WebEngineRuntime* runtime;
};

gboolean xSourcePrepare(GSource* source, gint* timeout)
{
    auto* self = reinterpret_cast<XEventSource*>(source);
    *timeout = -1;
    if (self->runtime->IsBroken())
        return FALSE;
    Display* display = self->runtime->EmbedderDisplay();
    XFlush(display);
    return XEventsQueued(display, QueuedAlready) > 0;
}

gboolean xSourceCheck(GSource* source)
{
    auto* self = reinterpret_cast<XEventSource*>(source);
    if (self->runtime->IsBroken())
        return FALSE;
    return (self->descriptor.revents & (G_IO_IN | G_IO_HUP | G_IO_ERR)) ||
           XEventsQueued(self->runtime->EmbedderDisplay(), QueuedAlready) > 0;
}

gboolean xSourceDispatch(GSource* source, GSourceFunc, gpointer)
{
    auto* self = reinterpret_cast<XEventSource*>(source);
    self->runtime->DispatchXEvents();
    return self->runtime->IsBroken() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

GSourceFuncs g_xSourceFuncs = {xSourcePrepare, xSourceCheck, xSourceDispatch, nullptr, nullptr, nullptr};

} // namespace

int chainedXError(Display* display, XErrorEvent* error)
{
    if (display == g_gdkXDisplay && g_runtime && (error->error_code == BadWindow || error->error_code == BadDrawable) &&
        g_runtime->IsPlugWindow(error->resourceid))
    {
        ReportPlatformError(L"web view: a page's window was already gone with its parent (X error ignored)");
        return 0;
    }
    if (display == g_gdkXDisplay && g_gdkError)
        return g_gdkError(display, error);
    if (g_runtime && display == g_runtime->m_display && g_runtime->m_trapDepth > 0)
    {
        ++g_runtime->m_trapped;
        return 0;
    }
    return g_windowLayerError ? g_windowLayerError(display, error) : 0;
}

WebEngineRuntime* WebEngineRuntime::Current()
{
    return g_runtime && g_runtime->m_owner == std::this_thread::get_id() ? g_runtime : nullptr;
}

WebEngineRuntime* WebEngineRuntime::Start(WebViewStatus* status)
{
    static WebEngineRuntime* starting = nullptr;
    if (g_runtime)
    {
        if (g_runtime->m_owner == std::this_thread::get_id() && !g_runtime->m_broken)
            return g_runtime;
        if (status)
            *status = WebViewStatus::EngineUnavailable;
        return nullptr;
    }
    if (!starting)
        starting = new WebEngineRuntime;
    if (!starting->start())
    {
        if (status)
            *status = WebViewStatus::EngineUnavailable;
        return nullptr;
    }
    g_runtime = starting;
    starting = nullptr;
    return g_runtime;
}

bool WebEngineRuntime::start()
{
    // GTK belongs to the thread that started it, also after a start that failed later on.
    if (m_gdkDisplay && m_owner != std::this_thread::get_id())
        return false;
    // The window layer's connection: it has installed its handlers and made Xlib thread-safe
    // before any other connection is opened.
    Display* windowLayer = GetNativeDisplay();
    if (!windowLayer)
        return false;
    if (!g_windowLayerError)
    {
        g_windowLayerError = XSetErrorHandler(nullptr);
        XSetErrorHandler(g_windowLayerError);
        g_windowLayerIOError = XSetIOErrorHandler(nullptr);
        XSetIOErrorHandler(g_windowLayerIOError);
    }

    if (!m_gdkDisplay)
    {
        // GTK would otherwise set the process's locale from the environment, changing how every
        // other part of the program formats and parses numbers.
        gtk_disable_setlocale();
        // X11 only: the views are X windows inside ours, whatever session the machine runs.
        gdk_set_allowed_backends("x11");
        bool started = gtk_init_check(nullptr, nullptr);
        GdkDisplay* display = started ? gdk_display_get_default() : nullptr;
        if (!display || !GDK_IS_X11_DISPLAY(display))
        {
            XSetErrorHandler(g_windowLayerError);
            XSetIOErrorHandler(g_windowLayerIOError);
            ReportPlatformError(L"web view: GTK cannot start on the X display");
            return false;
        }
        m_gdkDisplay = display;
        m_owner = std::this_thread::get_id();
        g_gdkXDisplay = gdk_x11_display_get_xdisplay(display);
        g_gdkError = XSetErrorHandler(chainedXError);
        g_gdkIOError = XSetIOErrorHandler(chainedXIOError);
    }

    if (!m_poll)
    {
        auto poll = std::make_unique<GLibPollSource>();
        if (!poll->IsAcquired())
        {
            ReportPlatformError(L"web view: another thread runs GLib's main context");
            return false;
        }
        m_poll = std::move(poll);
    }

    m_display = XOpenDisplay(DisplayString(windowLayer));
    if (!m_display)
    {
        ReportPlatformError(L"web view: cannot open a connection to the X display");
        return false;
    }
    XSetIOErrorExitHandler(m_display, onEmbedderIOExit, this);
    m_broken = false;

    auto* source = reinterpret_cast<XEventSource*>(g_source_new(&g_xSourceFuncs, sizeof(XEventSource)));
    source->runtime = this;
    source->descriptor.fd = ConnectionNumber(m_display);
    source->descriptor.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
    g_source_add_poll(&source->base, &source->descriptor);
    // Ahead of GDK's own event source, so our side of XEmbed answers the plug before GTK goes on.
    g_source_set_priority(&source->base, G_PRIORITY_DEFAULT - 1);
    g_source_set_can_recurse(&source->base, FALSE);
    g_source_attach(&source->base, nullptr);
    m_xSource = &source->base;
    return true;
}

::Atom WebEngineRuntime::Intern(const char* name)
{
    return m_atoms.Intern(m_display, name);
}

void WebEngineRuntime::Register(::Window window, IXEventTarget* target)
{
    if (window)
        m_targets[window] = target;
}

void WebEngineRuntime::Unregister(::Window window)
{
    m_targets.erase(window);
}

void WebEngineRuntime::DispatchXEvents()
{
    while (!m_broken && XPending(m_display) > 0)
    {
        XEvent event;
        XNextEvent(m_display, &event);
        // xany.window is the window the event was selected on (the parent for substructure
        // events). The target is looked up for each event: handling one may delete a target.
        ::Window window = event.xany.window;
        auto it = m_targets.find(window);
        if (it != m_targets.end())
            it->second->HandleXEvent(event);
    }
}

WebEngineRuntime::ErrorTrap::ErrorTrap(WebEngineRuntime& runtime) : m_runtime(runtime)
{
    if (!m_runtime.m_broken)
        XSync(m_runtime.m_display, False); // errors of earlier requests are not ours
    ++m_runtime.m_trapDepth;
    m_before = m_runtime.m_trapped;
}

bool WebEngineRuntime::ErrorTrap::Failed()
{
    if (!m_done && !m_runtime.m_broken)
        XSync(m_runtime.m_display, False);
    m_done = true;
    return m_runtime.m_trapped != m_before;
}

WebEngineRuntime::ErrorTrap::~ErrorTrap()
{
    Failed();
    --m_runtime.m_trapDepth;
}

WebKitWebContext* WebEngineRuntime::ContextFor(const std::string& dataDirectory)
{
    auto it = m_contexts.find(dataDirectory);
    if (it != m_contexts.end())
        return it->second;
    WebKitWebContext* context = nullptr;
    if (dataDirectory.empty())
    {
        context = webkit_web_context_new_ephemeral();
    }
    else
    {
        std::filesystem::path root(dataDirectory);
        std::string data = (root / "data").string();
        std::string cache = (root / "cache").string();
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
    }
    m_contexts.emplace(dataDirectory, context);
    return context;
}

bool WebEngineRuntime::NoteKey(unsigned keycode, bool down)
{
    bool wasDown = m_keysDown[keycode & 0xFF] != 0;
    m_keysDown[keycode & 0xFF] = down ? 1 : 0;
    return wasDown;
}

} // namespace Platform::Detail
