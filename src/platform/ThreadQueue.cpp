#include "platform/ThreadQueue.h"

#include "platform/PlatformErrors.h"
#include "platform/VirtualKeys.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace Platform::Detail
{
namespace
{

struct Registry
{
    std::mutex lock;
    std::unordered_map<std::uint64_t, std::weak_ptr<ThreadQueue>> owners;
    std::uint64_t lastId = 0;
};

Registry& registry()
{
    // Never destroyed: threads may still post while static objects are torn down.
    static Registry* instance = new Registry;
    return *instance;
}

// Holds the thread's queue and shuts it down on the thread itself as the thread exits, so that
// its X connection is closed by the thread that used it.
struct QueueHolder
{
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder()
    {
        if (queue)
            queue->Shutdown();
    }
};
thread_local QueueHolder t_holder;

std::wstring widen(const char* text)
{
    std::wstring result;
    for (; *text; ++text)
        result.push_back(wchar_t(static_cast<unsigned char>(*text)));
    return result;
}

int onXError(Display* display, XErrorEvent* error)
{
    char text[160] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    wchar_t details[128];
    std::swprintf(details, 128, L" (error %u, request %u.%u, resource 0x%lx)", unsigned(error->error_code),
                  unsigned(error->request_code), unsigned(error->minor_code), error->resourceid);
    ReportPlatformError(L"X error: " + widen(text) + details);
    return 0;   // go on: Xlib's own handler would end the process
}

int onXIOError(Display*)
{
    ReportPlatformError(L"X error: the connection to the X server is lost");
    return 0;
}

void onXIOExit(Display*, void* queue)
{
    // Returning (instead of exiting, as Xlib would) leaves the connection marked failed; the queue
    // then answers GetMessage with -1 so the message loop can end.
    static_cast<ThreadQueue*>(queue)->MarkDisplayBroken();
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

constexpr long kEventMask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask |
                            ButtonPressMask | ButtonReleaseMask | PointerMotionMask | FocusChangeMask;

int xSize(std::int32_t size) { return std::max<std::int32_t>(size, 1); }

Rect clientRect(const WindowRecord& record) { return Rect{0, 0, record.width, record.height}; }

bool isEmpty(const Rect& rect) { return rect.right <= rect.left || rect.bottom <= rect.top; }

} // namespace

std::int64_t MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::string ToUtf8(const std::wstring& text)
{
    std::string out;
    for (wchar_t wc : text)
    {
        auto c = std::uint32_t(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80)
            out.push_back(char(c));
        else if (c < 0x800)
        {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
        else if (c < 0x10000)
        {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
        else
        {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

ThreadQueue::ThreadQueue() { m_eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

ThreadQueue::~ThreadQueue()
{
    Shutdown();
    if (m_eventFd >= 0)
        close(m_eventFd);
}

ThreadQueue& ThreadQueue::Current()
{
    if (!t_holder.queue)
        t_holder.queue = std::make_shared<ThreadQueue>();
    return *t_holder.queue;
}

std::shared_ptr<ThreadQueue> ThreadQueue::OwnerOf(WindowHandle window)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.owners.find(window.Id());
    return it == r.owners.end() ? nullptr : it->second.lock();
}

void ThreadQueue::Shutdown()
{
    // Windows still open when their thread ends go without messages: their objects may be gone.
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        for (const auto& entry : m_windows)
            r.owners.erase(entry.first);
    }
    if (m_display && !m_displayBroken)
        for (const auto& entry : m_windows)
            if (!entry.second->parent || !(entry.second->style & kStyleChild))
                XDestroyWindow(m_display, entry.second->xwindow);
    m_windows.clear();
    m_order.clear();
    m_byX.clear();
    m_timers.clear();
    m_timerOrder.clear();
    closeDisplay();
}

void ThreadQueue::closeDisplay()
{
    if (!m_display)
        return;
    // Xlib knows a failed connection and then frees it without talking to the server.
    XCloseDisplay(m_display);
    m_display = nullptr;
    m_atoms.clear();
    m_ewmh = -1;
}

bool ThreadQueue::Post(const Message& message)
{
    bool wake;
    {
        std::lock_guard guard(m_postLock);
        wake = m_posted.empty();
        m_posted.push_back(message);
        m_posted.back().time = std::uint32_t(MonotonicNs() / 1000000);
    }
    if (wake)
    {
        std::uint64_t one = 1;
        while (write(m_eventFd, &one, sizeof one) < 0 && errno == EINTR)
        {
        }
    }
    return true;
}

Display* ThreadQueue::OpenDisplay()
{
    if (m_display)
        return m_display;
    installHandlers();
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
    {
        SetLastError(ERROR_NOT_CONNECTED_TO_DISPLAY);
        return nullptr;
    }
    m_displayBroken = false;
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
void ThreadQueue::fixScrollLockModifier()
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

::Atom ThreadQueue::Intern(const char* name)
{
    auto it = m_atoms.find(name);
    if (it != m_atoms.end())
        return it->second;
    ::Atom atom = XInternAtom(m_display, name, False);
    m_atoms.emplace(name, atom);
    return atom;
}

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
        Registry& r = registry();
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
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        r.owners.erase(window.Id());
    }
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

void ThreadQueue::PostQuit(int exitCode)
{
    m_quit = true;
    m_quitCode = exitCode;
}

int ThreadQueue::Fetch(Message* message, bool remove, bool block)
{
    for (int pass = 0;; ++pass)
    {
        pumpX();
        {
            std::lock_guard guard(m_postLock);
            if (!m_posted.empty())
            {
                *message = m_posted.front();
                if (remove)
                    m_posted.pop_front();
                return 1;
            }
        }
        if (!m_input.empty())
        {
            *message = m_input.front();
            if (remove)
            {
                m_input.pop_front();
                noteKeyState(*message);
            }
            return 1;
        }
        if (m_quit)
        {
            *message = Message{WindowHandle(), WM_QUIT, WParam(m_quitCode), 0,
                               std::uint32_t(MonotonicNs() / 1000000), 0};
            if (remove)
                m_quit = false;
            return 1;
        }
        for (WindowHandle handle : m_order)
        {
            const WindowRecord& record = *m_windows[handle.Id()];
            if (record.invalid && IsShown(record))
            {
                *message = Message{handle, WM_PAINT, 0, 0, std::uint32_t(MonotonicNs() / 1000000), 0};
                return 1;
            }
        }
        if (takeTimer(message, remove, MonotonicNs()))
            return 1;
        if (m_displayBroken)
        {
            closeDisplay();
            return -1;
        }
        if (!block && pass > 0)
            return 0;
        wait(block);
    }
}

bool ThreadQueue::takeTimer(Message* message, bool remove, std::int64_t now)
{
    if (m_timerOrder.empty())
        return false;
    auto [due, sequence, key] = *m_timerOrder.begin();
    if (due > now)
        return false;
    *message = Message{WindowHandle(key.window), WM_TIMER, WParam(key.id), 0, std::uint32_t(now / 1000000), 0};
    if (remove)
    {
        // A repeating timer starts its next interval when its WM_TIMER is taken, so a slow
        // handler never finds several waiting.
        TimerEntry& entry = m_timers[key];
        m_timerOrder.erase(m_timerOrder.begin());
        entry.due = now + entry.intervalNs;
        entry.sequence = ++m_timerSequence;
        m_timerOrder.emplace(entry.due, entry.sequence, key);
    }
    return true;
}

void ThreadQueue::wait(bool block)
{
    std::vector<pollfd> descriptors;
    descriptors.push_back(pollfd{m_eventFd, POLLIN, 0});
    if (m_display && !m_displayBroken)
    {
        XFlush(m_display);
        m_xFd = ConnectionNumber(m_display);
        descriptors.push_back(pollfd{m_xFd, POLLIN, 0});
    }
    std::int64_t timeoutNs = -1;
    if (!block)
        timeoutNs = 0;
    else if (!m_timerOrder.empty())
        timeoutNs = std::max<std::int64_t>(0, std::get<0>(*m_timerOrder.begin()) - MonotonicNs());

    struct Span
    {
        IPollSource* source;
        std::size_t begin, end;
    };
    std::vector<Span> spans;
    std::vector<IPollSource*> sources = m_sources;
    for (IPollSource* source : sources)
    {
        std::size_t begin = descriptors.size();
        int sourceTimeout = -1;
        source->Prepare(descriptors, sourceTimeout);
        spans.push_back(Span{source, begin, descriptors.size()});
        if (sourceTimeout >= 0)
        {
            std::int64_t ns = std::int64_t(sourceTimeout) * 1000000;
            timeoutNs = timeoutNs < 0 ? ns : std::min(timeoutNs, ns);
        }
    }

    timespec timeout{};
    if (timeoutNs >= 0)
    {
        timeout.tv_sec = timeoutNs / 1000000000;
        timeout.tv_nsec = timeoutNs % 1000000000;
    }
    int ready = ppoll(descriptors.data(), descriptors.size(), timeoutNs < 0 ? nullptr : &timeout, nullptr);
    if (ready < 0)
    {
        for (pollfd& descriptor : descriptors)
            descriptor.revents = 0;
    }
    if (descriptors.size() > 1 && descriptors[1].fd == m_xFd && descriptors[1].revents)
        m_xReadable = true;
    if (descriptors[0].revents & POLLIN)
    {
        std::uint64_t count;
        [[maybe_unused]] ssize_t ignored = read(m_eventFd, &count, sizeof count);
    }
    for (const Span& span : spans)
        if (std::find(m_sources.begin(), m_sources.end(), span.source) != m_sources.end())
            span.source->Dispatch(descriptors.data() + span.begin, span.end - span.begin);
}

void ThreadQueue::AddSource(IPollSource* source)
{
    if (source && std::find(m_sources.begin(), m_sources.end(), source) == m_sources.end())
        m_sources.push_back(source);
}

void ThreadQueue::RemoveSource(IPollSource* source) { std::erase(m_sources, source); }

std::uintptr_t ThreadQueue::SetTimer(WindowHandle window, std::uintptr_t id, std::uint32_t intervalMs)
{
    if (!Find(window))
        return 0;
    if (id == 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    intervalMs = std::clamp<std::uint32_t>(intervalMs, 10, 0x7FFFFFFF);
    TimerKey key{window.Id(), id};
    TimerEntry& entry = m_timers[key];
    if (entry.sequence)
        m_timerOrder.erase(TimerOrder{entry.due, entry.sequence, key});
    entry.intervalNs = std::int64_t(intervalMs) * 1000000;
    entry.due = MonotonicNs() + entry.intervalNs;
    entry.sequence = ++m_timerSequence;
    m_timerOrder.emplace(entry.due, entry.sequence, key);
    return id;
}

bool ThreadQueue::KillTimer(WindowHandle window, std::uintptr_t id)
{
    if (!Find(window))
        return false;
    auto it = m_timers.find(TimerKey{window.Id(), id});
    if (it == m_timers.end())
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    m_timerOrder.erase(TimerOrder{it->second.due, it->second.sequence, it->first});
    m_timers.erase(it);
    return true;
}

void ThreadQueue::removeTimersOf(std::uint64_t window)
{
    auto it = m_timers.lower_bound(TimerKey{window, 0});
    while (it != m_timers.end() && it->first.window == window)
    {
        m_timerOrder.erase(TimerOrder{it->second.due, it->second.sequence, it->first});
        it = m_timers.erase(it);
    }
}

void ThreadQueue::pumpX()
{
    if (!m_display)
        return;
    // Reading the socket costs a system call, so it is read when the wait found it readable, or at
    // most once a millisecond while the queue is never empty; otherwise only what Xlib has already
    // read (during a round trip) is taken.
    std::int64_t now = MonotonicNs();
    bool read = m_xReadable || now - m_lastXRead >= 1000000;
    if (read)
    {
        m_xReadable = false;
        m_lastXRead = now;
    }
    while (!m_displayBroken && XEventsQueued(m_display, read ? QueuedAfterReading : QueuedAlready) > 0)
    {
        XEvent event;
        XNextEvent(m_display, &event);
        translate(event);
    }
}

std::uint32_t ThreadQueue::mouseKeyFlags(unsigned int state) const
{
    std::uint32_t flags = 0;
    if (state & Button1Mask)
        flags |= MK_LBUTTON;
    if (state & Button3Mask)
        flags |= MK_RBUTTON;
    if (state & Button2Mask)
        flags |= MK_MBUTTON;
    if (state & ShiftMask)
        flags |= MK_SHIFT;
    if (state & ControlMask)
        flags |= MK_CONTROL;
    return flags;
}

void ThreadQueue::translate(XEvent& event)
{
    if (event.type == MappingNotify)
    {
        XRefreshKeyboardMapping(&event.xmapping);
        return;
    }
    WindowRecord* record = FindX(event.xany.window);
    if (!record || record->destroying)
        return;
    WindowHandle handle = record->handle;
    std::uint32_t now = std::uint32_t(MonotonicNs() / 1000000);
    switch (event.type)
    {
    case Expose:
    {
        const XExposeEvent& expose = event.xexpose;
        Rect area{expose.x, expose.y, expose.x + expose.width, expose.y + expose.height};
        Invalidate(*record, &area, true);
        break;
    }
    case ConfigureNotify:
    {
        const XConfigureEvent& configure = event.xconfigure;
        bool moved = false;
        if ((configure.send_event || !record->reparented) && (configure.x != record->x || configure.y != record->y))
        {
            record->x = configure.x;
            record->y = configure.y;
            moved = true;
        }
        bool sized = configure.width != xSize(record->width) || configure.height != xSize(record->height);
        if (sized)
        {
            record->width = configure.width;
            record->height = configure.height;
            if (record->classStyle & (kClassStyleHRedraw | kClassStyleVRedraw))
                Invalidate(*record, nullptr, true);
        }
        std::int32_t width = record->width, height = record->height, x = record->x, y = record->y;
        if (moved)
            sendToWindow(handle, WM_MOVE, 0, MakeLParam(x, y));
        if (sized)
            sendToWindow(handle, WM_SIZE, SIZE_RESTORED, MakeLParam(width, height));
        break;
    }
    case ReparentNotify:
        record->reparented = !(record->style & kStyleChild) &&
                             event.xreparent.parent != DefaultRootWindow(m_display);
        break;
    case MapNotify:
        record->mapped = true;
        tryPendingFocus();
        break;
    case UnmapNotify:
        record->mapped = false;
        break;
    case FocusIn:
    case FocusOut:
    {
        // Only the focus window itself: the virtual details go to its ancestors, the pointer
        // detail to windows under the pointer while the focus is the pointer root.
        int detail = event.xfocus.detail;
        if (detail != NotifyAncestor && detail != NotifyInferior && detail != NotifyNonlinear)
            break;
        if (event.type == FocusIn && m_focus != handle)
        {
            WindowHandle previous = m_focus;
            m_focus = handle;
            if (previous)
                sendToWindow(previous, WM_KILLFOCUS, WParam(handle.Id()), 0);
            sendToWindow(handle, WM_SETFOCUS, WParam(previous.Id()), 0);
        }
        else if (event.type == FocusOut && m_focus == handle)
        {
            m_focus = {};
            sendToWindow(handle, WM_KILLFOCUS, 0, 0);
        }
        break;
    }
    case KeyPress:
    case KeyRelease:
        translateKey(event.xkey, *record);
        break;
    case ButtonPress:
    case ButtonRelease:
        translateButton(event.xbutton, *record);
        break;
    case MotionNotify:
    {
        const XMotionEvent& motion = event.xmotion;
        Message move{handle, WM_MOUSEMOVE, mouseKeyFlags(motion.state), MakeLParam(motion.x, motion.y), now, 0};
        // Moves are coalesced: only the latest position of a run of moves matters.
        if (!m_input.empty() && m_input.back().message == WM_MOUSEMOVE && m_input.back().window == handle)
            m_input.back() = move;
        else
            m_input.push_back(move);
        break;
    }
    case ClientMessage:
        if (event.xclient.message_type == Intern("WM_PROTOCOLS") &&
            ::Atom(event.xclient.data.l[0]) == Intern("WM_DELETE_WINDOW"))
            m_input.push_back(Message{handle, WM_CLOSE, 0, 0, now, 0});
        break;
    default:
        break;
    }
}

void ThreadQueue::translateKey(XKeyEvent& event, WindowRecord& record)
{
    char text[16] = {};
    KeySym resolved = NoSymbol;
    int length = XLookupString(&event, text, sizeof text, &resolved, nullptr);
    // The virtual key names the key, not what it types: the unshifted keysym, except on the
    // keypad, whose keys change meaning with Num Lock.
    KeySym base = XkbKeycodeToKeysym(m_display, KeyCode(event.keycode), 0, 0);
    KeySym chosen = (IsKeypadKey(base) || IsKeypadKey(resolved)) && resolved != NoSymbol ? resolved : base;
    std::uint8_t virtualKey = VirtualKeyFromKeysym(chosen);
    if (!virtualKey)
        virtualKey = VirtualKeyFromKeysym(resolved);
    if (!virtualKey)
        return;

    bool down = event.type == KeyPress;
    unsigned keycode = event.keycode & 0xFF;
    bool previous = m_downAtTranslate[keycode];
    m_downAtTranslate[keycode] = down;
    bool alt = (event.state & Mod1Mask) || (down && virtualKey == VK_MENU);
    bool system = alt || virtualKey == VK_F10;

    std::uint32_t flags = 1;                                    // repeat count
    flags |= std::uint32_t((keycode - 8) & 0xFF) << 16;          // scan code
    if (IsExtendedKeysym(chosen))
        flags |= 1u << 24;
    if (alt)
        flags |= 1u << 29;                                       // context: Alt is held
    if (!down || previous)
        flags |= 1u << 30;                                       // previous state: was down
    if (!down)
        flags |= 1u << 31;                                       // transition: released

    char32_t character = 0;
    if (down)
    {
        if (length > 0)
            character = static_cast<unsigned char>(text[0]);   // Latin-1, control characters included
        else if (resolved >= 0x01000100 && resolved <= 0x0110FFFF)
            character = char32_t(resolved - 0x01000000);       // keysyms that carry a code point
    }
    std::uint32_t message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    m_input.push_back(Message{record.handle, message, virtualKey, LParam(flags),
                              std::uint32_t(MonotonicNs() / 1000000), character});
}

void ThreadQueue::translateButton(XButtonEvent& event, WindowRecord& record)
{
    std::uint32_t down, up, flag;
    switch (event.button)
    {
    case Button1: down = WM_LBUTTONDOWN, up = WM_LBUTTONUP, flag = MK_LBUTTON; break;
    case Button2: down = WM_MBUTTONDOWN, up = WM_MBUTTONUP, flag = MK_MBUTTON; break;
    case Button3: down = WM_RBUTTONDOWN, up = WM_RBUTTONUP, flag = MK_RBUTTON; break;
    default: return;   // wheel and extra buttons: nothing here uses them
    }
    // The X state is the one before the event; the message carries the one after it.
    std::uint32_t keys = mouseKeyFlags(event.state);
    bool pressed = event.type == ButtonPress;
    keys = pressed ? (keys | flag) : (keys & ~flag);
    m_input.push_back(Message{record.handle, pressed ? down : up, keys, MakeLParam(event.x, event.y),
                              std::uint32_t(MonotonicNs() / 1000000), 0});
}

bool ThreadQueue::QueueTranslatedCharacter(const Message& keyDown)
{
    if ((keyDown.message != WM_KEYDOWN && keyDown.message != WM_SYSKEYDOWN) || keyDown.character == 0)
        return false;
    m_input.push_front(Message{keyDown.window, keyDown.message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR,
                               WParam(keyDown.character), keyDown.lParam, keyDown.time, 0});
    return true;
}

void ThreadQueue::noteKeyState(const Message& message)
{
    bool down = message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN;
    if (!down && message.message != WM_KEYUP && message.message != WM_SYSKEYUP)
        return;
    unsigned keycode = ((std::uint32_t(message.lParam) >> 16) & 0xFF) + 8;
    if (keycode > 255)
        return;
    auto virtualKey = std::uint8_t(message.wParam);
    if (down)
    {
        if (!m_keyDown[keycode])
            m_toggled[virtualKey] ^= 1;
        m_keyDown[keycode] = virtualKey;
    }
    else
    {
        m_keyDown[keycode] = 0;
    }
}

std::int16_t ThreadQueue::KeyState(int virtualKey)
{
    if (virtualKey <= 0 || virtualKey > 255)
        return 0;
    // Down reads as 0xFF80, as Windows answers: callers test the sign or any of the high bits.
    std::uint16_t state = 0;
    for (std::uint8_t held : m_keyDown)
        if (held == virtualKey)
            state = 0xFF80;
    const char* indicator = virtualKey == VK_SCROLL    ? "Scroll Lock"
                            : virtualKey == VK_NUMLOCK ? "Num Lock"
                            : virtualKey == VK_CAPITAL ? "Caps Lock"
                                                       : nullptr;
    if (indicator)
    {
        Display* display = OpenDisplay();
        Bool on = False;
        if (display && !m_displayBroken)
        {
            XkbGetNamedIndicator(display, Intern(indicator), nullptr, &on, nullptr, nullptr);
            if (on)
                state |= 1;
        }
    }
    else if (m_toggled[std::size_t(virtualKey)])
    {
        state |= 1;
    }
    return std::int16_t(state);
}

} // namespace Platform::Detail
