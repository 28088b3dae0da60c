#pragma once
// Inside the embedded web views: GTK and WebKit started once, on the first thread that makes a
// view, and what the views of that thread share: GLib's main context run from the thread's
// message loop, the X connection of our XEmbed side with its event source, the X error handlers
// that keep GDK's rules for GDK's own connection, and one WebKit context per data folder.
// Only the files of this folder include it.

#include "platform/EmbeddedWebView.h"
#include "platform/GLibPollSource.h"
#include "platform/XAtomCache.h"

#include <X11/Xlib.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

namespace Platform::Detail
{

// Receives the X events of the windows it registered.
class IXEventTarget
{
public:
    virtual ~IXEventTarget() = default;
    virtual void HandleXEvent(const XEvent& event) = 0;
};

class WebEngineRuntime
{
public:
    // The runtime of the calling thread: started now when it is the first, null (with the status
    // EngineUnavailable) when GTK cannot start or another thread runs it. A failed start is tried
    // again at the next call.
    static WebEngineRuntime* Start(WebViewStatus* status);
    // The runtime when it is running on the calling thread, else null.
    static WebEngineRuntime* Current();

    Display* EmbedderDisplay() const { return m_display; }
    bool IsBroken() const { return m_broken; }
    GdkDisplay* GtkDisplay() const { return m_gdkDisplay; }
    ::Atom Intern(const char* name);

    void Register(::Window window, IXEventTarget* target);
    void Unregister(::Window window);

    // Counts the X errors of our connection caused by the requests made while it lives (it waits
    // for the server's answer at the end), instead of logging them: for requests on windows of
    // other clients that may be gone by the time they arrive.
    class ErrorTrap
    {
    public:
        explicit ErrorTrap(WebEngineRuntime& runtime);
        ~ErrorTrap();
        ErrorTrap(const ErrorTrap&) = delete;
        ErrorTrap& operator=(const ErrorTrap&) = delete;
        // Waits for the answers and tells whether any request failed.
        bool Failed();

    private:
        WebEngineRuntime& m_runtime;
        int m_before = 0;
        bool m_done = false;
    };

    // One context per data folder: views with the same folder share cookies, storage and the
    // network process.
    WebKitWebContext* ContextFor(const std::string& dataDirectory);

    // The X windows of the plugs (GDK's), while their views live. GDK ends the process on an
    // X error it did not trap; a request GTK makes for a plug whose window went with our parent,
    // before GTK has read of it, fails with nothing wrong in the program: those are ignored.
    void AddPlugWindow(::Window window) { m_plugWindows.insert(window); }
    void RemovePlugWindow(::Window window) { m_plugWindows.erase(window); }
    bool IsPlugWindow(::Window window) const { return m_plugWindows.count(window) != 0; }

    // Keys held down inside pages, by X keycode: a key-down of a held key is a repeat.
    bool NoteKey(unsigned keycode, bool down);

    void MarkBroken() { m_broken = true; }
    void DispatchXEvents();

private:
    WebEngineRuntime() = default;
    ~WebEngineRuntime() = delete; // lives as long as the process: GTK cannot be stopped
    bool start();

    std::thread::id m_owner;
    GdkDisplay* m_gdkDisplay = nullptr;
    Display* m_display = nullptr;
    bool m_broken = false;
    std::unique_ptr<GLibPollSource> m_poll;
    GSource* m_xSource = nullptr;
    std::unordered_map<::Window, IXEventTarget*> m_targets;
    XAtomCache m_atoms;
    std::map<std::string, WebKitWebContext*> m_contexts;
    std::set<::Window> m_plugWindows;
    unsigned char m_keysDown[256] = {};
    int m_trapDepth = 0;
    int m_trapped = 0;

    friend int chainedXError(Display*, XErrorEvent*);
};

} // namespace Platform::Detail
