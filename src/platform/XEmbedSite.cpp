#include "platform/XEmbedSite.h"

#include <X11/Xatom.h>

namespace Platform::Detail
{
namespace
{

// XEmbed protocol 0: messages (ClientMessage _XEMBED, data.l[1]) and details.
constexpr long kXEmbedEmbeddedNotify = 0;
constexpr long kXEmbedWindowActivate = 1;
constexpr long kXEmbedRequestFocus = 3;
constexpr long kXEmbedFocusIn = 4;
constexpr long kXEmbedFocusNext = 6;
constexpr long kXEmbedFocusPrev = 7;
constexpr long kXEmbedFocusCurrent = 0;
constexpr long kXEmbedFocusFirst = 1;
constexpr long kXEmbedFocusLast = 2;
constexpr long kXEmbedVersion = 0;
// _XEMBED_INFO: two CARD32, the protocol version and the flags.
constexpr unsigned long kXEmbedMapped = 1;

} // namespace

std::unique_ptr<XEmbedSite> XEmbedSite::Create(WebEngineRuntime& runtime, ::Window parentWindow, int x, int y,
                                               unsigned width, unsigned height)
{
    if (runtime.IsBroken() || !parentWindow)
        return nullptr;
    Display* display = runtime.EmbedderDisplay();
    XSetWindowAttributes attributes{};
    // Substructure redirection makes the plug's own map and configure requests ours to decide.
    attributes.event_mask = StructureNotifyMask | SubstructureNotifyMask | SubstructureRedirectMask;
    ::Window window = 0;
    {
        WebEngineRuntime::ErrorTrap trap(runtime);
        window = XCreateWindow(display, parentWindow, x, y, width, height, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWEventMask, &attributes);
        // The wait in Failed() also makes the window known to the server before GTK, on its own
        // connection, looks it up.
        if (trap.Failed())
            return nullptr;
    }
    std::unique_ptr<XEmbedSite> site(new XEmbedSite(runtime, window, width, height));
    runtime.Register(window, site.get());
    return site;
}

XEmbedSite::XEmbedSite(WebEngineRuntime& runtime, ::Window window, unsigned width, unsigned height)
    : m_runtime(runtime), m_window(window), m_width(width), m_height(height)
{}

XEmbedSite::~XEmbedSite()
{
    if (m_plug)
        m_runtime.Unregister(m_plug);
    if (m_window)
    {
        m_runtime.Unregister(m_window);
        if (!m_runtime.IsBroken())
        {
            // The parent may have taken our window with it already.
            WebEngineRuntime::ErrorTrap trap(m_runtime);
            XDestroyWindow(m_runtime.EmbedderDisplay(), m_window);
        }
    }
}

void XEmbedSite::MoveResize(int x, int y, unsigned width, unsigned height)
{
    m_width = width;
    m_height = height;
    if (!m_window || m_runtime.IsBroken())
        return;
    Display* display = m_runtime.EmbedderDisplay();
    XMoveResizeWindow(display, m_window, x, y, width, height);
    if (m_plug)
        XResizeWindow(display, m_plug, width, height);
    XFlush(display);
}

void XEmbedSite::SetMapped(bool mapped)
{
    if (mapped == m_mapped || !m_window || m_runtime.IsBroken())
        return;
    m_mapped = mapped;
    Display* display = m_runtime.EmbedderDisplay();
    if (mapped)
        XMapWindow(display, m_window);
    else
        XUnmapWindow(display, m_window);
    XFlush(display);
}

void XEmbedSite::HandleXEvent(const XEvent& event)
{
    switch (event.type)
    {
    case CreateNotify:
        if (event.xcreatewindow.parent == m_window && !m_plug)
            adoptPlug(event.xcreatewindow.window);
        break;
    case MapRequest:
        if (event.xmaprequest.window == m_plug)
            applyPlugInfo();
        break;
    case ConfigureRequest:
        if (event.xconfigurerequest.window == m_plug)
            confirmPlugGeometry();
        break;
    case PropertyNotify:
        if (event.xproperty.window == m_plug && event.xproperty.atom == m_runtime.Intern("_XEMBED_INFO"))
            applyPlugInfo();
        break;
    case ReparentNotify:
        if (event.xreparent.window == m_plug && event.xreparent.parent != m_window)
            dropPlug();
        break;
    case DestroyNotify:
        if (m_plug && event.xdestroywindow.window == m_plug)
        {
            dropPlug();
        }
        else if (m_window && event.xdestroywindow.window == m_window)
        {
            // Our parent went first and took our window with it.
            m_runtime.Unregister(m_window);
            m_window = 0;
            m_mapped = false;
            if (m_plug)
                dropPlug();
            if (m_onDestroyed)
                m_onDestroyed();
            finishEmbedding(false); // last: the handler may delete us
        }
        break;
    case ClientMessage:
        if (event.xclient.window == m_window && event.xclient.message_type == m_runtime.Intern("_XEMBED") &&
            event.xclient.format == 32)
        {
            long message = event.xclient.data.l[1];
            if (message == kXEmbedRequestFocus)
                focusPlug();
            else if (message == kXEmbedFocusNext || message == kXEmbedFocusPrev)
                // Nothing of ours takes the focus between pages: it wraps around inside the page.
                sendXEmbed(kXEmbedFocusIn, message == kXEmbedFocusNext ? kXEmbedFocusFirst : kXEmbedFocusLast, 0, 0);
        }
        break;
    default:
        break;
    }
}

void XEmbedSite::adoptPlug(::Window plug)
{
    Display* display = m_runtime.EmbedderDisplay();
    m_plug = plug;
    m_runtime.Register(plug, this);
    {
        WebEngineRuntime::ErrorTrap trap(m_runtime);
        XSelectInput(display, plug, PropertyChangeMask | StructureNotifyMask);
        XMoveResizeWindow(display, plug, 0, 0, m_width, m_height);
        if (trap.Failed())
        {
            dropPlug(); // gone again before we could take it
            return;
        }
    }
    sendXEmbed(kXEmbedEmbeddedNotify, 0, long(m_window), kXEmbedVersion);
    sendXEmbed(kXEmbedWindowActivate, 0, 0, 0);
    sendXEmbed(kXEmbedFocusIn, kXEmbedFocusCurrent, 0, 0);
    // It may have asked to be mapped before we listened to its property.
    applyPlugInfo();
    if (m_plug)
        finishEmbedding(true); // last: the handler may delete us
}

void XEmbedSite::dropPlug()
{
    m_runtime.Unregister(m_plug);
    m_plug = 0;
    m_plugMapped = false;
}

void XEmbedSite::applyPlugInfo()
{
    if (!m_plug || m_runtime.IsBroken())
        return;
    Display* display = m_runtime.EmbedderDisplay();
    ::Atom info = m_runtime.Intern("_XEMBED_INFO");
    ::Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    bool known = false;
    bool mapped = false;
    {
        WebEngineRuntime::ErrorTrap trap(m_runtime);
        if (XGetWindowProperty(display, m_plug, info, 0, 2, False, info, &type, &format, &count, &remaining, &data) ==
                Success &&
            type == info && format == 32 && count >= 2)
        {
            // Format 32 properties come back as longs, whatever the size of a long.
            mapped = (reinterpret_cast<unsigned long*>(data)[1] & kXEmbedMapped) != 0;
            known = true;
        }
        if (data)
            XFree(data);
        if (trap.Failed())
            return;
    }
    if (!known || mapped == m_plugMapped)
        return;
    m_plugMapped = mapped;
    if (mapped)
        XMapWindow(display, m_plug);
    else
        XUnmapWindow(display, m_plug);
    XFlush(display);
}

void XEmbedSite::sendXEmbed(long message, long detail, long data1, long data2)
{
    if (!m_plug || m_runtime.IsBroken())
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = m_plug;
    event.xclient.message_type = m_runtime.Intern("_XEMBED");
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = message;
    event.xclient.data.l[2] = detail;
    event.xclient.data.l[3] = data1;
    event.xclient.data.l[4] = data2;
    WebEngineRuntime::ErrorTrap trap(m_runtime);
    XSendEvent(m_runtime.EmbedderDisplay(), m_plug, False, NoEventMask, &event);
}

void XEmbedSite::confirmPlugGeometry()
{
    // A refused request is answered as a window manager answers one: a synthetic ConfigureNotify
    // with the geometry the window keeps, its position in root coordinates. GTK waits for an
    // answer to each of its requests before it draws again.
    Display* display = m_runtime.EmbedderDisplay();
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    WebEngineRuntime::ErrorTrap trap(m_runtime);
    XTranslateCoordinates(display, m_plug, DefaultRootWindow(display), 0, 0, &rootX, &rootY, &child);
    XEvent event{};
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.event = m_plug;
    event.xconfigure.window = m_plug;
    event.xconfigure.x = rootX;
    event.xconfigure.y = rootY;
    event.xconfigure.width = int(m_width);
    event.xconfigure.height = int(m_height);
    event.xconfigure.border_width = 0;
    event.xconfigure.above = None;
    event.xconfigure.override_redirect = False;
    XSendEvent(display, m_plug, False, StructureNotifyMask, &event);
}

void XEmbedSite::focusPlug()
{
    if (!m_plug || !m_plugMapped || !m_mapped)
        return;
    {
        // The window may be unviewable (a hidden parent): then the focus stays where it is.
        WebEngineRuntime::ErrorTrap trap(m_runtime);
        XSetInputFocus(m_runtime.EmbedderDisplay(), m_plug, RevertToParent, CurrentTime);
        if (trap.Failed())
            return;
    }
    sendXEmbed(kXEmbedFocusIn, kXEmbedFocusCurrent, 0, 0);
}

void XEmbedSite::finishEmbedding(bool embedded)
{
    if (m_notified)
        return;
    m_notified = true;
    if (auto handler = std::move(m_onEmbedded))
        handler(embedded);
}

} // namespace Platform::Detail
