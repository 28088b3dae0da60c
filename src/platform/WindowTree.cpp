// The thread's window tree: creating and destroying windows with their X windows, finding them by
// handle or X window, showing, moving and sizing them, and collecting their invalid areas.
#include "platform/ThreadQueue.h"

#include "platform/PlatformErrors.h"
#include "platform/Utf8.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <mutex>

namespace Platform::Detail
{
namespace
{

constexpr long kEventMask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask |
                            ButtonPressMask | ButtonReleaseMask | PointerMotionMask | FocusChangeMask;

int xSize(std::int32_t size) { return std::max<std::int32_t>(size, 1); }

Rect clientRect(const WindowRecord& record) { return Rect{0, 0, record.width, record.height}; }

bool isEmpty(const Rect& rect) { return rect.right <= rect.left || rect.bottom <= rect.top; }

} // namespace

WindowRecord* ThreadQueue::Find(WindowHandle window)
{
    auto it = m_windows.find(window.Id());
    if (it != m_windows.end())
        return it->second.get();
    SetLastError(window && OwnerOf(window) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

WindowRecord* ThreadQueue::FindX(::Window xwindow)
{
    auto it = m_byX.find(xwindow);
    if (it == m_byX.end())
        return nullptr;
    auto record = m_windows.find(it->second.Id());
    return record == m_windows.end() ? nullptr : record->second.get();
}

WindowHandle ThreadQueue::Create(const WindowCreation& creation)
{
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
    Display* display = OpenDisplay();
    if (!display)
        return {};

    XSetWindowAttributes attributes{};
    attributes.event_mask = kEventMask;
    attributes.background_pixmap = None;   // the window paints itself; no flash of a background
    attributes.bit_gravity = ForgetGravity;
    ::Window xparent = child ? parent->xwindow : DefaultRootWindow(display);
    ::Window xwindow = XCreateWindow(display, xparent, creation.x, creation.y, xSize(creation.width),
                                     xSize(creation.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWEventMask | CWBackPixmap | CWBitGravity, &attributes);
    if (!xwindow)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return {};
    }

    std::uint64_t id;
    {
        OwnerRegistry& r = Owners();
        std::lock_guard guard(r.lock);
        id = ++r.lastId;
        r.owners[id] = weak_from_this();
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
    WindowRecord& r = *record;
    m_windows.emplace(id, std::move(record));
    m_order.push_back(handle);
    m_byX.emplace(xwindow, handle);
    if (child)
        parent->children.push_back(handle);

    if (!child)
    {
        ::Atom deleteWindow = Intern("WM_DELETE_WINDOW");
        XSetWMProtocols(display, xwindow, &deleteWindow, 1);
        if (parent)
            XSetTransientForHint(display, xwindow, parent->xwindow);
        std::string className = ToUtf8(creation.className);
        XClassHint classHint{className.data(), className.data()};
        XSetClassHint(display, xwindow, &classHint);
        // Place the window where asked; window managers otherwise choose a place themselves.
        XSizeHints sizeHints{};
        sizeHints.flags = USPosition | USSize;
        sizeHints.x = creation.x;
        sizeHints.y = creation.y;
        sizeHints.width = xSize(creation.width);
        sizeHints.height = xSize(creation.height);
        XSetWMNormalHints(display, xwindow, &sizeHints);
        if ((creation.style & kStylePopup) && (creation.style & kStyleCaption) != kStyleCaption)
        {
            // A pop-up without a caption has no frame: the Motif hints' decorations field set to 0.
            long hints[5] = {2, 0, 0, 0, 0};
            ::Atom motif = Intern("_MOTIF_WM_HINTS");
            XChangeProperty(display, xwindow, motif, motif, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(hints), 5);
        }
        ApplyWindowState(r);
    }
    if (!creation.title.empty())
        SetWindowText(handle, creation.title);

    CreateStruct createStruct{creation.createParam, r.parent, creation.x, creation.y, creation.width,
                              creation.height, creation.style, creation.exStyle};
    if (r.procedure(handle, WM_CREATE, 0, reinterpret_cast<LParam>(&createStruct)) == -1)
    {
        Destroy(handle);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return {};
    }
    WindowRecord* created = m_windows.count(id) ? m_windows[id].get() : nullptr;
    if (!created)
        return {};
    sendToWindow(handle, WM_SIZE, SIZE_RESTORED, MakeLParam(created->width, created->height));
    sendToWindow(handle, WM_MOVE, 0, MakeLParam(created->x, created->y));
    if ((creation.style & kStyleVisible) && (created = Find(handle)))
        Show(*created, true);
    return m_windows.count(id) ? handle : WindowHandle();
}

bool ThreadQueue::Destroy(WindowHandle window)
{
    WindowRecord* record = Find(window);
    if (!record)
        return false;
    if (record->destroying)
        return true;
    ::Window xwindow = record->xwindow;
    WindowHandle parent = record->parent;
    notifyDestroy(window);
    if (m_display && !m_displayBroken)
        XDestroyWindow(m_display, xwindow);   // and its X children with it
    eraseTree(window);
    if (parent)
        if (auto it = m_windows.find(parent.Id()); it != m_windows.end())
            std::erase(it->second->children, window);
    return true;
}

void ThreadQueue::notifyDestroy(WindowHandle window)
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

void ThreadQueue::eraseTree(WindowHandle window)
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
    removeTimersOf(window.Id());
    m_byX.erase(it->second->xwindow);
    std::erase(m_order, window);
    if (m_focus == window)
        m_focus = {};
    {
        OwnerRegistry& r = Owners();
        std::lock_guard guard(r.lock);
        r.owners.erase(window.Id());
    }
    releaseSurface(*it->second);
    DiscardMessages(window);
    m_windows.erase(it);
}

void ThreadQueue::sendToWindow(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)
{
    auto it = m_windows.find(window.Id());
    if (it != m_windows.end() && !it->second->destroying)
        it->second->procedure(window, message, wParam, lParam);
}

bool ThreadQueue::IsShown(const WindowRecord& record)
{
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

void ThreadQueue::Show(WindowRecord& record, bool show)
{
    if (record.visible == show)
        return;
    record.visible = show;
    if (show)
    {
        if (!(record.style & kStyleChild))
            ApplyWindowState(record);
        XMapWindow(m_display, record.xwindow);
        if (record.topMost)
            XRaiseWindow(m_display, record.xwindow);
        Invalidate(record, nullptr, true);
    }
    else
    {
        XUnmapWindow(m_display, record.xwindow);
    }
}

void ThreadQueue::MoveResize(WindowRecord& record, std::int32_t x, std::int32_t y, std::int32_t width,
                             std::int32_t height, bool move, bool size)
{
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
    if (moved && sized)
        XMoveResizeWindow(m_display, record.xwindow, x, y, xSize(record.width), xSize(record.height));
    else if (moved)
        XMoveWindow(m_display, record.xwindow, x, y);
    else if (sized)
        XResizeWindow(m_display, record.xwindow, xSize(record.width), xSize(record.height));
    WindowHandle handle = record.handle;
    if (sized && (record.classStyle & (kClassStyleHRedraw | kClassStyleVRedraw)))
        Invalidate(record, nullptr, true);
    if (moved)
        sendToWindow(handle, WM_MOVE, 0, MakeLParam(x, y));
    if (sized)
        if (WindowRecord* still = Find(handle))
            sendToWindow(handle, WM_SIZE, SIZE_RESTORED, MakeLParam(still->width, still->height));
}

void ThreadQueue::Invalidate(WindowRecord& record, const Rect* rect, bool erase)
{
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

} // namespace Platform::Detail
