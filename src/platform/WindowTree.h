#pragma once
// Inside the window layer: one thread's windows. Their records and X windows, found by handle or X
// window; creating, destroying, showing, moving and sizing them; their invalid areas; what they ask
// of the window manager (full screen, top-most, raising); and the keyboard focus among them.
//
// Threads: the owning thread only (Xlib on the UI thread), which every call asserts
// (SequenceChecker.h). The process-wide owner registry (ThreadQueue.h) is the one thing shared,
// under its own lock.

#include "platform/ColorRef.h"
#include "platform/SequenceChecker.h"
#include "platform/Window.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Platform::Detail
{

class MessageQueue;
class PaintContexts;
class ThreadQueue;
class XConnection;

struct WindowRecord
{
    WindowHandle handle;
    ::Window xwindow = 0;
    WindowProc procedure = nullptr;
    std::uint32_t classStyle = 0;
    std::wstring className;
    std::wstring title;
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    WindowHandle parent;
    std::vector<WindowHandle> children;
    void* userData = nullptr;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool visible = false;
    bool mapped = false;
    bool disabled = false;   // EnableWindow(false): keyboard and mouse input is dropped
    bool reparented = false; // a window manager framed it: its ConfigureNotify x, y are frame-relative
    bool destroying = false;
    bool focusPending = false; // SetFocus before the window was mapped
    bool fullScreen = false;
    bool topMost = false;
    bool invalid = false;
    bool erase = false;
    Rect update;
    std::optional<ColorRef> background; // the class's background brush
    const Icon* icons[2] = {};          // small and big (Window.h)
};

class WindowTree
{
public:
    // A window erased takes its timers and posted messages (queue) and its surface (contexts) along.
    WindowTree(XConnection& connection, MessageQueue& queue, PaintContexts& contexts);
    WindowTree(const WindowTree&) = delete;
    WindowTree& operator=(const WindowTree&) = delete;

    // Null when the window is not this thread's: ERROR_ACCESS_DENIED when it is another thread's,
    // ERROR_INVALID_WINDOW_HANDLE when it does not exist.
    WindowRecord* Find(WindowHandle window);
    // As Find, but leaves the last error alone.
    WindowRecord* Lookup(WindowHandle window);
    WindowRecord* FindX(::Window xwindow);

    // The new window is registered as the owner's.
    WindowHandle Create(const WindowCreation& creation, const std::weak_ptr<ThreadQueue>& owner);
    bool Destroy(WindowHandle window);
    // Windows still open when their thread ends go without messages: their objects may be gone.
    void Abandon();
    // The thread has ended: whichever thread lets go of the tree last may abandon it (again).
    void DetachThread() { m_ownerThread.Detach(); }

    // Calls the window procedure, unless the window is gone or going.
    void Send(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);

    void Invalidate(WindowRecord& record, const Rect* rect, bool erase);
    // The first window, in creation order (parents before children), with an invalid area and shown.
    WindowHandle NextToPaint();
    bool IsShown(const WindowRecord& record); // visible, with every ancestor visible
    void Show(WindowRecord& record, bool show);
    void MoveResize(WindowRecord& record, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                    bool move, bool size);
    void ApplyWindowState(WindowRecord& record);
    void RaiseTopMost();

    WindowHandle SetFocus(WindowHandle window);
    WindowHandle Focus() const
    {
        MOX_CHECK_SEQUENCE(m_ownerThread);
        return m_focus;
    }
    // X's focus moved to or away from one of the windows.
    void NoteFocusIn(WindowHandle window);
    void NoteFocusOut(WindowHandle window);
    // Gives the focus asked for early once the window is viewable.
    void TryPendingFocus();

private:
    void notifyDestroy(WindowHandle window) REQUIRES(m_ownerThread);
    void eraseTree(WindowHandle window) REQUIRES(m_ownerThread);

    XConnection& m_connection;
    MessageQueue& m_queue;
    PaintContexts& m_contexts;

    CSequenceChecker m_ownerThread;
    std::unordered_map<std::uint64_t, std::unique_ptr<WindowRecord>> m_windows GUARDED_BY(m_ownerThread);
    // Creation order: parents before children for painting.
    std::vector<WindowHandle> m_order GUARDED_BY(m_ownerThread);
    std::unordered_map<::Window, WindowHandle> m_byX GUARDED_BY(m_ownerThread);
    WindowHandle m_focus GUARDED_BY(m_ownerThread);
};

} // namespace Platform::Detail
