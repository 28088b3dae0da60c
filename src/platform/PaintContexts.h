#pragma once
// Inside the window layer: one thread's painting. The device contexts handed out for its windows
// (BeginPaint, GetDC), each drawing into its window's surface until given back, and the windows'
// surfaces, made at the first paint and released with the window.
//
// Threads: the owning thread only (the surfaces are shown through its X connection), which every
// call asserts (SequenceChecker.h).

#include "platform/DeviceContext.h"
#include "platform/SequenceChecker.h"
#include "platform/Window.h"
#include "platform/WindowSurface.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Platform::Detail
{

class WindowTree;
class XConnection;

// A device context handed out for a window (BeginPaint, GetDC), kept until it is given back.
struct WindowContext
{
    std::unique_ptr<DeviceContext> context;
    WindowHandle window;
};

class PaintContexts
{
public:
    PaintContexts(XConnection& connection, WindowTree& windows);
    PaintContexts(const PaintContexts&) = delete;
    PaintContexts& operator=(const PaintContexts&) = delete;

    // The window's device context, drawing into its surface; with a clip for painting.
    DeviceContext* OpenContext(WindowHandle window, const std::optional<Rect>& clip);
    // Takes the context back and shows the area of the surface (when there is one).
    bool CloseContext(DeviceContext* context, const std::optional<Rect>& shown);
    bool IsOpenContext(const DeviceContext* context) const;

    // An event read from the connection: true when it is a presentation's completion (noted by the
    // window's surface), which is no window message.
    bool NoteCompletion(WindowHandle window, const XEvent& event);
    // Gives back what the server holds for the window's surface.
    void ReleaseSurface(WindowHandle window);
    // As the thread ends: every surface released, every context dropped.
    void Clear();
    // The thread has ended: whichever thread lets go of the contexts last may clear them (again).
    void DetachThread() { m_ownerThread.Detach(); }

private:
    void release(WindowSurface& surface);

    XConnection& m_connection;
    WindowTree& m_windows;
    CSequenceChecker m_ownerThread;
    std::unordered_map<std::uint64_t, std::unique_ptr<WindowSurface>>
        m_surfaces GUARDED_BY(m_ownerThread); // by window id
    std::vector<WindowContext> m_contexts GUARDED_BY(m_ownerThread);
};

} // namespace Platform::Detail
