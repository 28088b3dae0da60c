#pragma once
// Inside the window layer: one thread's connection to the X server and what is known of it for as
// long as it is open (atoms, the screen's presentation format, whether an EWMH window manager runs),
// and the bookkeeping of reading its socket.
//
// Threads: the owning thread only. Each thread that uses windows opens a connection of its own, so
// nothing here is locked; Xlib's I/O error handler marks it broken on that same thread.

#include "platform/WindowSurface.h"
#include "platform/XAtomCache.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

namespace Platform::Detail
{

class XConnection
{
public:
    XConnection() = default;
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    // Null (and ERROR_NOT_CONNECTED_TO_DISPLAY) without a server, reported with the reason.
    Display* Open();
    Display* Existing() const { return m_display; }
    // Open and not failed: Xlib may be asked.
    bool Usable() const { return m_display && !m_broken; }
    bool Broken() const { return m_broken; }
    void MarkBroken() { m_broken = true; }
    // Closes the connection and forgets what was known of it.
    void Close();

    ::Atom Intern(const char* name);
    bool HasEwmhWindowManager();
    // The screen's format, found at the first use; null when the connection is not usable.
    PresentationFormat* Presentation();
    // The format when it has been found already (events read before any painting have no use for it).
    const PresentationFormat* KnownPresentation() const { return m_format ? &*m_format : nullptr; }

    // Reading: true when this pump reads the socket (it was found readable, or a millisecond has
    // passed since it was last read); otherwise only what Xlib has already read is taken.
    bool TakeReadTurn(std::int64_t now);
    // The next event, while the connection holds one and has not failed.
    bool NextEvent(XEvent* event, bool read);
    // Before a wait: sends what is buffered and gives the socket to poll, or -1 when not usable.
    int PrepareWait();
    // The socket last given to poll.
    int PolledDescriptor() const { return m_fd; }
    void NoteReadable() { m_readable = true; }

private:
    void fixScrollLockModifier();

    Display* m_display = nullptr;
    bool m_broken = false; // the connection failed; Xlib must not be asked again
    bool m_openFailureReported = false;
    int m_fd = -1;
    bool m_readable = false;
    std::int64_t m_lastRead = 0;
    int m_ewmh = -1; // unknown, 0, 1
    XAtomCache m_atoms;
    std::optional<PresentationFormat> m_format;
};

// Catches the X errors of the calling thread's requests while it lives (a request that may fail
// by design, such as attaching shared memory): they are noted instead of reported. Synchronise
// (XSync) before asking.
class XErrorTrap
{
public:
    XErrorTrap();
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;
    bool Caught() const { return m_code != 0; }
    void Note(unsigned char code) { m_code = code; }

private:
    XErrorTrap* m_outer;
    unsigned char m_code = 0;
};

} // namespace Platform::Detail
