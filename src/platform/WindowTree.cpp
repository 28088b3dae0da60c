// The thread's window tree: creating and destroying windows with their X windows, finding them by
// handle or X window, showing, moving and sizing them, collecting their invalid areas, what they ask
// of the window manager (full screen and top-most through EWMH, or done by ourselves without such a
// window manager; raising), and the keyboard focus.
#include "platform/WindowTree.h"

#include "platform/MessageQueue.h"
#include "platform/PaintContexts.h"
#include "platform/PlatformErrors.h"
#include "platform/ThreadQueue.h"
#include "platform/Utf8.h"
#include "platform/XConnection.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace Platform::Detail
{
namespace
{

// Events wanted from every X window: exposures, map and configure notifications, keys, buttons,
// motion and focus changes.
constexpr long kEventMask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                            ButtonReleaseMask | PointerMotionMask | FocusChangeMask;

// X refuses windows of zero width or height, so sizes below 1 go to the server as 1 while the
// record keeps its own value. For example, xSize(0) is 1 and xSize(5) is 5.
int xSize(std::int32_t size)
{
    return std::max<std::int32_t>(size, 1);
}

// The client area in client coordinates, taken from the record's size; Invalidate clips to it.
Rect clientRect(const WindowRecord& record)
{
    return Rect{0, 0, record.width, record.height};
}

// True for zero or negative width or height; {5, 5, 5, 9} is empty.
bool isEmpty(const Rect& rect)
{
    return rect.right <= rect.left || rect.bottom <= rect.top;
}

} // namespace

// Holds references only, so the connection, queue and paint contexts must outlive the tree.
WindowTree::WindowTree(XConnection& connection, MessageQueue& queue, PaintContexts& contexts)
    : m_connection(connection), m_queue(queue), m_contexts(contexts)
{}

// On a miss, sets the last error. It is ERROR_ACCESS_DENIED when the handle is non-null and
// ThreadQueue::OwnerOf reports an owner for it; otherwise it is ERROR_INVALID_WINDOW_HANDLE.
WindowRecord* WindowTree::Find(WindowHandle window)
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    auto it = m_windows.find(window.Id());
    if (it != m_windows.end())
        return it->second.get();
    SetLastError(window && ThreadQueue::OwnerOf(window) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

// The same search as Find, but a miss leaves the last error as it was.
WindowRecord* WindowTree::Lookup(WindowHandle window)
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    auto it = m_windows.find(window.Id());
    return it == m_windows.end() ? nullptr : it->second.get();
}

// Two steps: X window to handle through m_byX, then handle to record. A handle whose record is
// gone gives null.
WindowRecord* WindowTree::FindX(::Window xwindow)
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    auto it = m_byX.find(xwindow);
    if (it == m_byX.end())
        return nullptr;
    auto record = m_windows.find(it->second.Id());
    return record == m_windows.end() ? nullptr : record->second.get();
}

// All checks run before any X request. The class must exist, a given parent must be found (Find's
// error stands), a child needs a parent, and negative sizes are refused, though 0 is allowed. If
// the display then fails to open, the call returns null without setting an error here.
WindowHandle WindowTree::Create(const WindowCreation& creation, const std::weak_ptr<ThreadQueue>& owner)
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    WindowClass windowClass;
    if (!GetWindowClassInfo(creation.className, &windowClass))
    {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return {};
    }
    bool child = creation.style & kStyleChild;
    WindowRecord* parent = nullptr;
    if (creation.parent && !(parent = Find(creation.parent)))
        return {};
    if (child && !parent)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    if (creation.width < 0 || creation.height < 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    Display* display = m_connection.Open();
    if (!display)
        return {};

    XSetWindowAttributes attributes{};
    attributes.event_mask = kEventMask;
    attributes.background_pixmap = None; // the window paints itself; no flash of a background
    // ForgetGravity means that on resize the server keeps none of the old contents and exposes the
    // window instead.
    attributes.bit_gravity = ForgetGravity;
    ::Window xparent = child ? parent->xwindow : DefaultRootWindow(display);
    ::Window xwindow = XCreateWindow(display, xparent, creation.x, creation.y, xSize(creation.width),
                                     xSize(creation.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWEventMask | CWBackPixmap | CWBitGravity, &attributes);
    // A zero X window id means the request failed; it is reported as lack of memory.
    if (!xwindow)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return {};
    }

    // The id comes from the process-wide registry under its lock, so ids are unique across
    // threads. The owner is stored with it so other threads can tell which queue holds the window.
    std::uint64_t id;
    {
        OwnerRegistry& r = Owners();
        CMutexLock guard(r.lock);
        id = ++r.lastId;
        r.owners[id] = owner;
    }
    WindowHandle handle(id);
    auto record = std::make_unique<WindowRecord>();
    record->handle = handle;
    record->xwindow = xwindow;
    record->procedure = windowClass.procedure;
    record->classStyle = windowClass.style;
    record->background = windowClass.background;
    record->className = creation.className;
    record->style = creation.style;
    record->exStyle = creation.exStyle;
    record->parent = parent ? parent->handle : WindowHandle();
    record->x = creation.x;
    record->y = creation.y;
    record->width = creation.width;
    record->height = creation.height;
    record->topMost = creation.exStyle & kExStyleTopMost;
    // The reference stays valid after the move because the record lives on the heap.
    WindowRecord& r = *record;
    // Three indexes must stay in step. m_windows is keyed by id, m_order keeps creation order for
    // NextToPaint, RaiseTopMost and TryPendingFocus, and m_byX serves FindX. eraseTree and Abandon
    // remove from all three.
    m_windows.emplace(id, std::move(record));
    m_order.push_back(handle);
    m_byX.emplace(xwindow, handle);
    // Only child-style windows join the parent's list. A top-level given a parent is just
    // transient for it, so destroying the parent leaves it alone.
    if (child)
        parent->children.push_back(handle);

    // Only top-level windows talk to the window manager. They get close requests through
    // WM_DELETE_WINDOW, transient-for the parent when one was given, a class hint, and position
    // and size hints.
    if (!child)
    {
        ::Atom deleteWindow = m_connection.Intern("WM_DELETE_WINDOW");
        XSetWMProtocols(display, xwindow, &deleteWindow, 1);
        if (parent)
            XSetTransientForHint(display, xwindow, parent->xwindow);
        std::string className = ToUtf8(creation.className);
        // Instance and class name are both the class name in UTF-8, and className must stay alive
        // through the call.
        XClassHint classHint{className.data(), className.data()};
        XSetClassHint(display, xwindow, &classHint);
        // Place the window where asked; window managers otherwise choose a place themselves.
        XSizeHints sizeHints{};
        sizeHints.flags = USPosition | USSize;
        sizeHints.x = creation.x;
        sizeHints.y = creation.y;
        sizeHints.width = xSize(creation.width);
        // Zero sizes are hinted as 1, matching the size the server got.
        sizeHints.height = xSize(creation.height);
        XSetWMNormalHints(display, xwindow, &sizeHints);
        // The caption test compares all of kStyleCaption's bits, so a style holding only some of
        // them counts as having no caption.
        if ((creation.style & kStylePopup) && (creation.style & kStyleCaption) != kStyleCaption)
        {
            // A pop-up without a caption has no frame: the Motif hints' decorations field set to 0.
            long hints[5] = {2, 0, 0, 0, 0};
            ::Atom motif = m_connection.Intern("_MOTIF_WM_HINTS");
            // Field 0, the flags, is 2, so only the decorations field counts, and it is 0. The
            // property is five 32-bit items typed with the hints' own atom.
            XChangeProperty(display, xwindow, motif, motif, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(hints), 5);
        }
        // Sets the requested full-screen and top-most states before the window is first shown.
        ApplyWindowState(r);
    }
    if (!creation.title.empty())
        SetWindowText(handle, creation.title);

    CreateStruct createStruct{creation.createParam, r.parent,        creation.x,     creation.y,
                              creation.width,       creation.height, creation.style, creation.exStyle};
    // A result of -1 from WM_CREATE destroys the window, WM_DESTROY included, and creation fails.
    if (r.procedure(handle, WM_CREATE, 0, reinterpret_cast<LParam>(&createStruct)) == -1)
    {
        Destroy(handle);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return {};
    }
    // The procedure may have destroyed the window while handling WM_CREATE. count() comes first so
    // operator[] never inserts an empty record.
    WindowRecord* created = m_windows.count(id) ? m_windows[id].get() : nullptr;
    if (!created)
        return {};
    // WM_SIZE then WM_MOVE, with the record's values, before showing. A zero size is reported as
    // 0, not the 1 the server got.
    Send(handle, WM_SIZE, SIZE_RESTORED, MakeLParam(created->width, created->height));
    Send(handle, WM_MOVE, 0, MakeLParam(created->x, created->y));
    // Looked up again because the WM_SIZE or WM_MOVE handlers may have destroyed the window. Show
    // maps it and invalidates it with erase.
    if ((creation.style & kStyleVisible) && (created = Find(handle)))
        Show(*created, true);
    // Null if a handler destroyed the window while it was being shown.
    return m_windows.count(id) ? handle : WindowHandle();
}

// First WM_DESTROY goes to the window and then its descendants while every record still exists.
// Then one XDestroyWindow removes the subtree, records are erased from the leaves up, and the
// window leaves its parent's list.
bool WindowTree::Destroy(WindowHandle window)
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    WindowRecord* record = Find(window);
    if (!record)
        return false;
    // A window already being destroyed, such as one destroyed again from its own WM_DESTROY, needs
    // nothing more, and the call reports success.
    if (record->destroying)
        return true;
    ::Window xwindow = record->xwindow;
    WindowHandle parent = record->parent;
    notifyDestroy(window);
    // The X request is skipped when the connection is no longer usable, but the records are still
    // erased.
    if (m_connection.Usable())
        XDestroyWindow(m_connection.Existing(), xwindow); // and its X children with it
    eraseTree(window);
    if (parent)
        if (auto it = m_windows.find(parent.Id()); it != m_windows.end())
            std::erase(it->second->children, window);
    return true;
}

// Parents hear WM_DESTROY before their children. The flag is set first so Send stops delivering
// and a nested Destroy returns at once. The record is looked up again and the child list copied
// because the procedure may have changed the tree.
void WindowTree::notifyDestroy(WindowHandle window)
{
    auto it = m_windows.find(window.Id());
    if (it == m_windows.end() || it->second->destroying)
        return;
    it->second->destroying = true;
    it->second->procedure(window, WM_DESTROY, 0, 0);
    it = m_windows.find(window.Id());
    if (it == m_windows.end())
        return;
    std::vector<WindowHandle> children = it->second->children;
    for (WindowHandle child : children)
        notifyDestroy(child);
}

// Children are erased before their parent. Each record is detached from timers, m_byX, m_order,
// the focus, the owner registry, its paint surface and its queued messages, and only then erased.
void WindowTree::eraseTree(WindowHandle window)
{
    auto it = m_windows.find(window.Id());
    if (it == m_windows.end())
        return;
    std::vector<WindowHandle> children = it->second->children;
    for (WindowHandle child : children)
        eraseTree(child);
    it = m_windows.find(window.Id());
    if (it == m_windows.end())
        return;
    m_queue.RemoveTimersOf(window.Id());
    m_byX.erase(it->second->xwindow);
    std::erase(m_order, window);
    if (m_focus == window)
        m_focus = {};
    {
        OwnerRegistry& r = Owners();
        CMutexLock guard(r.lock);
        r.owners.erase(window.Id());
    }
    m_contexts.ReleaseSurface(window);
    m_queue.DiscardMessages(window);
    m_windows.erase(it);
}

// Synchronous: calls the procedure directly. Unknown windows and windows being destroyed get
// nothing.
void WindowTree::Send(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    auto it = m_windows.find(window.Id());
    if (it != m_windows.end() && !it->second->destroying)
        it->second->procedure(window, message, wParam, lParam);
}

// Walks up through child windows; any hidden window on the way means not shown, and a top-level or
// parentless window ends the walk. A visible child whose parent is hidden, or whose parent record
// is gone, is not shown.
bool WindowTree::IsShown(const WindowRecord& record)
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    const WindowRecord* current = &record;
    while (current)
    {
        if (!current->visible)
            return false;
        if (!(current->style & kStyleChild) || !current->parent)
            return true;
        auto it = m_windows.find(current->parent.Id());
        current = it == m_windows.end() ? nullptr : it->second.get();
    }
    return false;
}

// Does nothing when the state does not change. Showing reapplies top-level state before
// XMapWindow, raises top-most windows and invalidates the whole client area with erase. Hiding
// only unmaps, and any pending update is kept.
void WindowTree::Show(WindowRecord& record, bool show)
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    if (record.visible == show)
        return;
    record.visible = show;
    if (show)
    {
        if (!(record.style & kStyleChild))
            ApplyWindowState(record);
        Display* display = m_connection.Existing();
        XMapWindow(display, record.xwindow);
        if (record.topMost)
            XRaiseWindow(display, record.xwindow);
        Invalidate(record, nullptr, true);
    }
    else
    {
        XUnmapWindow(m_connection.Existing(), record.xwindow);
    }
}

void WindowTree::MoveResize(WindowRecord& record, std::int32_t x, std::int32_t y, std::int32_t width,
                            std::int32_t height, bool move, bool size)
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    // Only values that differ from the record count. Sizes below 0 are stored as 0 and sent as at
    // least 1, so width -5 becomes 0 in the record and 1 on the server.
    bool moved = move && (x != record.x || y != record.y);
    bool sized = size && (width != record.width || height != record.height);
    if (moved)
    {
        record.x = x;
        record.y = y;
    }
    if (sized)
    {
        record.width = std::max(width, 0);
        record.height = std::max(height, 0);
    }
    Display* display = m_connection.Existing();
    // Sends one X request matching what changed, and nothing when neither changed.
    if (moved && sized)
        XMoveResizeWindow(display, record.xwindow, x, y, xSize(record.width), xSize(record.height));
    else if (moved)
        XMoveWindow(display, record.xwindow, x, y);
    else if (sized)
        XResizeWindow(display, record.xwindow, xSize(record.width), xSize(record.height));
    // The handle is kept because the WM_MOVE handler may destroy the window and free record.
    // WM_SIZE goes only if the window still exists, with its stored size.
    WindowHandle handle = record.handle;
    // A class with HRedraw or VRedraw repaints the whole client area after any change of size.
    if (sized && (record.classStyle & (kClassStyleHRedraw | kClassStyleVRedraw)))
        Invalidate(record, nullptr, true);
    if (moved)
        Send(handle, WM_MOVE, 0, MakeLParam(x, y));
    if (sized)
        if (WindowRecord* still = Find(handle))
            Send(handle, WM_SIZE, SIZE_RESTORED, MakeLParam(still->width, still->height));
}

// Clips the rectangle to the client area and ignores it if empty; otherwise it grows the pending
// update to the bounding box of both. Pending {0, 0, 10, 10} plus {20, 20, 30, 30} gives {0, 0,
// 30, 30}. On a 40 × 30 window, {-5, -5, 50, 50} becomes {0, 0, 40, 30}. Once erase is requested
// it stays set for the update.
void WindowTree::Invalidate(WindowRecord& record, const Rect* rect, bool erase)
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    Rect area = clientRect(record);
    if (rect)
    {
        area.left = std::max(area.left, rect->left);
        area.top = std::max(area.top, rect->top);
        area.right = std::min(area.right, rect->right);
        area.bottom = std::min(area.bottom, rect->bottom);
    }
    if (isEmpty(area))
        return;
    if (record.invalid)
    {
        record.update.left = std::min(record.update.left, area.left);
        record.update.top = std::min(record.update.top, area.top);
        record.update.right = std::max(record.update.right, area.right);
        record.update.bottom = std::max(record.update.bottom, area.bottom);
    }
    else
    {
        record.update = area;
    }
    record.invalid = true;
    record.erase = record.erase || erase;
}

// Returns the first window in creation order that has a pending update and is shown, or null when
// none does. Every handle in m_order has a record, since both are removed together.
WindowHandle WindowTree::NextToPaint()
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    for (WindowHandle handle : m_order)
    {
        const WindowRecord& record = *m_windows[handle.Id()];
        if (record.invalid && IsShown(record))
            return handle;
    }
    return {};
}

// Forgets every window without sending WM_DESTROY. Owner entries are dropped, top-level and
// parentless X windows are destroyed, taking their X children with them, and then all three
// indexes are emptied.
void WindowTree::Abandon()
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    {
        OwnerRegistry& r = Owners();
        CMutexLock guard(r.lock);
        for (const auto& entry : m_windows)
            r.owners.erase(entry.first);
    }
    if (m_connection.Usable())
        for (const auto& entry : m_windows)
            if (!entry.second->parent || !(entry.second->style & kStyleChild))
                XDestroyWindow(m_connection.Existing(), entry.second->xwindow);
    m_windows.clear();
    m_order.clear();
    m_byX.clear();
}

// EWMH §_NET_WM_STATE: before mapping the client sets the property itself; a mapped window asks
// the window manager with a client message to the root window. With no such window manager we
// keep the property current ourselves and do its work: cover the screen, stay raised.
void WindowTree::ApplyWindowState(WindowRecord& record)
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    // Child windows carry no window-manager state.
    if (record.style & kStyleChild)
        return;
    Display* display = m_connection.Existing();
    ::Atom fullScreen = m_connection.Intern("_NET_WM_STATE_FULLSCREEN");
    ::Atom above = m_connection.Intern("_NET_WM_STATE_ABOVE");
    ::Atom state = m_connection.Intern("_NET_WM_STATE");
    // A mapped window under an EWMH window manager gets one add-or-remove request per state, so
    // each follows the record. Otherwise the property is written directly.
    bool managed = m_connection.HasEwmhWindowManager();
    if (record.mapped && managed)
    {
        for (auto [atom, on] : {std::pair{fullScreen, record.fullScreen}, std::pair{above, record.topMost}})
        {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = record.xwindow;
            event.xclient.message_type = state;
            event.xclient.format = 32;
            event.xclient.data.l[0] = on ? 1 : 0; // _NET_WM_STATE_ADD or _NET_WM_STATE_REMOVE
            event.xclient.data.l[1] = long(atom);
            event.xclient.data.l[3] = 1; // source: an application
            // Sent to the root window with the substructure masks.
            XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                       &event);
        }
        return;
    }
    // Lists only the states that are on; an empty list writes an empty property, clearing both.
    std::vector<::Atom> atoms;
    if (record.fullScreen)
        atoms.push_back(fullScreen);
    if (record.topMost)
        atoms.push_back(above);
    XChangeProperty(display, record.xwindow, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms.data()), int(atoms.size()));
    // Without an EWMH window manager, full screen becomes a move and resize to the screen's size,
    // which sends WM_MOVE and WM_SIZE, and top-most becomes a raise.
    if (!managed)
    {
        if (record.fullScreen)
        {
            Screen* screen = DefaultScreenOfDisplay(display);
            MoveResize(record, 0, 0, WidthOfScreen(screen), HeightOfScreen(screen), true, true);
        }
        if (record.topMost && record.visible)
            XRaiseWindow(m_connection.Existing(), record.xwindow);
    }
}

// Raises in creation order, so among visible top-most windows the one created last ends highest.
void WindowTree::RaiseTopMost()
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    Display* display = m_connection.Existing();
    for (WindowHandle handle : m_order)
        if (WindowRecord* record = m_windows[handle.Id()].get(); record->topMost && record->visible)
            XRaiseWindow(display, record->xwindow);
}

// Returns the previous focus. A null window hands X focus back to the pointer root if a window
// here held it, and sends WM_KILLFOCUS with wParam 0. Otherwise X focus is asked for now or once
// viewable, and messages go only on a change: WM_KILLFOCUS naming the new window, then WM_SETFOCUS
// naming the old. An unknown window gives null with Find's error.
WindowHandle WindowTree::SetFocus(WindowHandle window)
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    Display* display = m_connection.Existing();
    WindowHandle previous = m_focus;
    if (!window)
    {
        if (display && previous)
            XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
        m_focus = {};
        if (previous)
            Send(previous, WM_KILLFOCUS, 0, 0);
        return previous;
    }
    WindowRecord* record = Find(window);
    if (!record)
        return {};
    record->focusPending = true;
    TryPendingFocus();
    if (previous != window)
    {
        m_focus = window;
        if (previous)
            Send(previous, WM_KILLFOCUS, WParam(window.Id()), 0);
        Send(window, WM_SETFOCUS, WParam(previous.Id()), 0);
    }
    return previous;
}

// Keeps m_focus in step with focus the server reports. It sends the same messages as SetFocus, and
// none when the window already has the focus.
void WindowTree::NoteFocusIn(WindowHandle window)
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    if (m_focus == window)
        return;
    WindowHandle previous = m_focus;
    m_focus = window;
    if (previous)
        Send(previous, WM_KILLFOCUS, WParam(window.Id()), 0);
    Send(window, WM_SETFOCUS, WParam(previous.Id()), 0);
}

// Only the window that holds the focus loses it, and wParam is 0 because no new window is known.
void WindowTree::NoteFocusOut(WindowHandle window)
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    if (m_focus != window)
        return;
    m_focus = {};
    Send(window, WM_KILLFOCUS, 0, 0);
}

// X refuses the focus for a window that is not viewable, so a focus asked for early is given when
// the window and its ancestors are mapped.
void WindowTree::TryPendingFocus()
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    Display* display = m_connection.Existing();
    for (WindowHandle handle : m_order)
    {
        WindowRecord& record = *m_windows[handle.Id()];
        // The visible flag is checked first; each remaining candidate costs a round trip to the
        // server. Windows not yet viewable stay pending for a later call.
        if (!record.focusPending || !record.visible)
            continue;
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, record.xwindow, &attributes) && attributes.map_state == IsViewable)
        {
            record.focusPending = false;
            XSetInputFocus(display, record.xwindow, RevertToParent, CurrentTime);
            // Flushed so the focus request leaves at once instead of waiting in the output buffer.
            XFlush(display);
        }
    }
}

} // namespace Platform::Detail
