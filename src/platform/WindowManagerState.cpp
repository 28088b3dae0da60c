// What the thread's windows ask of the window manager and of X's focus: full screen and top-most
// through EWMH (or done by ourselves without such a window manager), raising, and the keyboard focus.
#include "platform/ThreadQueue.h"

#include <X11/Xatom.h>

#include <utility>
#include <vector>

namespace Platform::Detail
{

bool ThreadQueue::HasEwmhWindowManager()
{
    if (m_ewmh >= 0)
        return m_ewmh == 1;
    ::Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    m_ewmh = 0;
    if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), Intern("_NET_SUPPORTING_WM_CHECK"), 0, 1,
                           False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data)
    {
        m_ewmh = count == 1 ? 1 : 0;
        XFree(data);
    }
    return m_ewmh == 1;
}

// EWMH §_NET_WM_STATE: before mapping the client sets the property itself; a mapped window asks
// the window manager with a client message to the root window. With no such window manager we
// keep the property current ourselves and do its work: cover the screen, stay raised.
void ThreadQueue::ApplyWindowState(WindowRecord& record)
{
    if (record.style & kStyleChild)
        return;
    ::Atom fullScreen = Intern("_NET_WM_STATE_FULLSCREEN");
    ::Atom above = Intern("_NET_WM_STATE_ABOVE");
    ::Atom state = Intern("_NET_WM_STATE");
    bool managed = HasEwmhWindowManager();
    if (record.mapped && managed)
    {
        for (auto [atom, on] : {std::pair{fullScreen, record.fullScreen}, std::pair{above, record.topMost}})
        {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = record.xwindow;
            event.xclient.message_type = state;
            event.xclient.format = 32;
            event.xclient.data.l[0] = on ? 1 : 0;   // _NET_WM_STATE_ADD or _NET_WM_STATE_REMOVE
            event.xclient.data.l[1] = long(atom);
            event.xclient.data.l[3] = 1;            // source: an application
            XSendEvent(m_display, DefaultRootWindow(m_display), False,
                       SubstructureRedirectMask | SubstructureNotifyMask, &event);
        }
        return;
    }
    std::vector<::Atom> atoms;
    if (record.fullScreen)
        atoms.push_back(fullScreen);
    if (record.topMost)
        atoms.push_back(above);
    XChangeProperty(m_display, record.xwindow, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms.data()), int(atoms.size()));
    if (!managed)
    {
        if (record.fullScreen)
        {
            Screen* screen = DefaultScreenOfDisplay(m_display);
            MoveResize(record, 0, 0, WidthOfScreen(screen), HeightOfScreen(screen), true, true);
        }
        if (record.topMost && record.visible)
            XRaiseWindow(m_display, record.xwindow);
    }
}

void ThreadQueue::RaiseTopMost()
{
    for (WindowHandle handle : m_order)
        if (WindowRecord* record = m_windows[handle.Id()].get(); record->topMost && record->visible)
            XRaiseWindow(m_display, record->xwindow);
}

WindowHandle ThreadQueue::SetFocus(WindowHandle window)
{
    WindowHandle previous = m_focus;
    if (!window)
    {
        if (m_display && previous)
            XSetInputFocus(m_display, PointerRoot, RevertToPointerRoot, CurrentTime);
        m_focus = {};
        if (previous)
            sendToWindow(previous, WM_KILLFOCUS, 0, 0);
        return previous;
    }
    WindowRecord* record = Find(window);
    if (!record)
        return {};
    record->focusPending = true;
    tryPendingFocus();
    if (previous != window)
    {
        m_focus = window;
        if (previous)
            sendToWindow(previous, WM_KILLFOCUS, WParam(window.Id()), 0);
        sendToWindow(window, WM_SETFOCUS, WParam(previous.Id()), 0);
    }
    return previous;
}

// X refuses the focus for a window that is not viewable, so a focus asked for early is given when
// the window and its ancestors are mapped.
void ThreadQueue::tryPendingFocus()
{
    for (WindowHandle handle : m_order)
    {
        WindowRecord& record = *m_windows[handle.Id()];
        if (!record.focusPending || !record.visible)
            continue;
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(m_display, record.xwindow, &attributes) && attributes.map_state == IsViewable)
        {
            record.focusPending = false;
            XSetInputFocus(m_display, record.xwindow, RevertToParent, CurrentTime);
            XFlush(m_display);
        }
    }
}

} // namespace Platform::Detail
