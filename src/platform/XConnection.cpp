// The thread's connection to the X server: opening and closing it, the handlers that keep an X
// error from ending the process, and the connection's small caches (atoms, the Scroll Lock binding,
// the window manager, the screen's format).
#include "platform/XConnection.h"

#include "platform/PlatformErrors.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace Platform::Detail
{
namespace
{

std::wstring widen(const char* text)
{
    std::wstring result;
    for (; *text; ++text)
        result.push_back(wchar_t(static_cast<unsigned char>(*text)));
    return result;
}

thread_local XErrorTrap* t_trap = nullptr;

// Why XOpenDisplay gave no display, as far as it can be told: Xlib says nothing, but the error
// number of the connection's last socket call is left. Connecting to no server fails with its
// own error; a server that ends the connection while setting it up (one that is full, that does
// not know our authorisation, or that is resetting because its last client left) leaves a reset
// connection or the "try again" of the read that found it closed. A server that gives a reason
// for refusing has it written to the standard error by Xlib's transport.
std::wstring openFailure(const char* name, int error)
{
    if (!name || !*name)
        return L"DISPLAY is not set";
    std::wstring why = L"cannot open the display \"" + widen(name) + L"\": ";
    if (error == 0 || error == EAGAIN || error == ECONNRESET || error == EPIPE)
        why += L"the X server refused or closed the connection while setting it up";
    else
        why += widen(std::strerror(error));
    if (error != 0)
        why += L" (errno " + std::to_wstring(error) + L")";
    return why;
}

int onXError(Display* display, XErrorEvent* error)
{
    // Each thread has a connection of its own, so the error belongs to the thread's trap.
    if (t_trap)
    {
        t_trap->Note(error->error_code);
        return 0;
    }
    char text[160] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    wchar_t details[128];
    std::swprintf(details, 128, L" (error %u, request %u.%u, resource 0x%lx)", unsigned(error->error_code),
                  unsigned(error->request_code), unsigned(error->minor_code), error->resourceid);
    ReportPlatformError(L"X error: " + widen(text) + details);
    return 0; // go on: Xlib's own handler would end the process
}

int onXIOError(Display*)
{
    ReportPlatformError(L"X error: the connection to the X server is lost");
    return 0;
}

void onXIOExit(Display*, void* connection)
{
    // Returning (instead of exiting, as Xlib would) leaves the connection marked failed; the queue
    // then answers GetMessage with -1 so the message loop can end.
    static_cast<XConnection*>(connection)->MarkBroken();
}

void installHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(onXError);
        XSetIOErrorHandler(onXIOError);
    });
}

} // namespace

XErrorTrap::XErrorTrap() : m_outer(t_trap)
{
    t_trap = this;
}

XErrorTrap::~XErrorTrap()
{
    t_trap = m_outer;
}

void XConnection::Close()
{
    if (!m_display)
        return;
    // Xlib knows a failed connection and then frees it without talking to the server.
    XCloseDisplay(m_display);
    m_display = nullptr;
    m_atoms.Clear();
    m_format.reset();
    m_ewmh = -1;
}

Display* XConnection::Open()
{
    if (m_display)
        return m_display;
    installHandlers();
    errno = 0;
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
    {
        const int error = errno;
        SetLastError(ERROR_NOT_CONNECTED_TO_DISPLAY);
        // Once until the connection opens: every call that needs the display tries again.
        if (!m_openFailureReported)
            ReportPlatformError(L"X error: " + openFailure(XDisplayName(nullptr), error));
        m_openFailureReported = true;
        return nullptr;
    }
    m_broken = false;
    m_openFailureReported = false;
    XSetIOErrorExitHandler(m_display, onXIOExit, this);
    // Without this, a held key arrives as release and press pairs and cannot be told from typing.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(m_display, True, &supported);
    fixScrollLockModifier();
    return m_display;
}

// The Scroll Lock indicator follows a locked modifier; common keymaps give the Scroll_Lock key no
// modifier, so the key never lights it. Bind it to Mod3 when that modifier is unused, as the
// keypad's beeper and the key-state query rely on the indicator.
void XConnection::fixScrollLockModifier()
{
    KeyCode keycode = XKeysymToKeycode(m_display, XK_Scroll_Lock);
    if (!keycode)
        return;
    XModifierKeymap* map = XGetModifierMapping(m_display);
    if (!map)
        return;
    bool bound = false;
    bool mod3Free = true;
    for (int i = 0; i < 8 * map->max_keypermod; ++i)
    {
        if (map->modifiermap[i] == keycode)
            bound = true;
        if (i / map->max_keypermod == Mod3MapIndex && map->modifiermap[i] != 0)
            mod3Free = false;
    }
    if (!bound && mod3Free)
    {
        map = XInsertModifiermapEntry(map, keycode, Mod3MapIndex);
        XSetModifierMapping(m_display, map);
    }
    XFreeModifiermap(map);
}

::Atom XConnection::Intern(const char* name)
{
    return m_atoms.Intern(m_display, name);
}

bool XConnection::HasEwmhWindowManager()
{
    if (m_ewmh >= 0)
        return m_ewmh == 1;
    ::Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    m_ewmh = 0;
    if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), Intern("_NET_SUPPORTING_WM_CHECK"), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data)
    {
        m_ewmh = count == 1 ? 1 : 0;
        XFree(data);
    }
    return m_ewmh == 1;
}

PresentationFormat* XConnection::Presentation()
{
    if (!m_display || m_broken)
        return nullptr;
    if (!m_format)
        m_format = DescribeScreen(m_display);
    return &*m_format;
}

bool XConnection::TakeReadTurn(std::int64_t now)
{
    // Reading the socket costs a system call, so it is read when the wait found it readable, or at
    // most once a millisecond while the queue is never empty.
    bool read = m_readable || now - m_lastRead >= 1000000;
    if (read)
    {
        m_readable = false;
        m_lastRead = now;
    }
    return read;
}

bool XConnection::NextEvent(XEvent* event, bool read)
{
    if (m_broken || XEventsQueued(m_display, read ? QueuedAfterReading : QueuedAlready) <= 0)
        return false;
    XNextEvent(m_display, event);
    return true;
}

int XConnection::PrepareWait()
{
    if (!m_display || m_broken)
        return -1;
    XFlush(m_display);
    m_fd = ConnectionNumber(m_display);
    return m_fd;
}

} // namespace Platform::Detail
