/*
 * Implements the public window functions on top of the calling thread's ThreadQueue. Most of them
 * look up the window's record in that thread's window list, change fields of the record and then
 * pass the change to the X server through the thread's connection. Two process-wide tables, each
 * behind its own mutex, hold the registered window classes by name and the icons made by
 * CreateIcon. Paint state lives in the record as an invalid flag, an erase flag and one update
 * rectangle, which BeginPaint and ValidateRect clear. Device contexts come from the queue's Paint
 * object, which is asked whether a context is open before any code touches one.
 */
#include "platform/Window.h"

#include "platform/Drawing.h"
#include "platform/PlatformErrors.h"
#include "platform/ThreadQueue.h"
#include "platform/Utf8.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace Platform
{
using Detail::ThreadQueue;
using Detail::WindowRecord;

namespace
{

// Classes keyed by their exact name, shared by every thread; every access holds the lock.
struct ClassTable
{
    std::mutex lock;
    std::map<std::wstring, WindowClass> classes;
};

ClassTable& classTable()
{
    // Allocated once and never deleted, so the table stays usable while other static objects are
    // destroyed at exit.
    static ClassTable* instance = new ClassTable;
    return *instance;
}

// The window of the calling thread, or null with the last error set.
WindowRecord* own(WindowHandle window)
{
    // The shared lookup for functions that need nothing of the queue but the record.
    return ThreadQueue::Current().Windows().Find(window);
}

} // namespace

bool RegisterWindowClass(const WindowClass& windowClass)
{
    if (windowClass.name.empty() || !windowClass.procedure)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    ClassTable& table = classTable();
    std::lock_guard guard(table.lock);
    // emplace leaves an existing entry untouched and reports false in .second, so the first
    // registration of a name wins.
    if (!table.classes.emplace(windowClass.name, windowClass).second)
    {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return false;
    }
    return true;
}

bool GetWindowClassInfo(const std::wstring& name, WindowClass* windowClass)
{
    ClassTable& table = classTable();
    std::lock_guard guard(table.lock);
    auto it = table.classes.find(name);
    if (it == table.classes.end())
    {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return false;
    }
    // A null output pointer turns the call into a check that the class exists.
    if (windowClass)
        *windowClass = it->second;
    return true;
}

bool UnregisterWindowClass(const std::wstring& name)
{
    ClassTable& table = classTable();
    std::lock_guard guard(table.lock);
    // erase returns how many entries it removed, 0 or 1 for a map.
    if (!table.classes.erase(name))
    {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return false;
    }
    return true;
}

WindowHandle CreateWindow(const WindowCreation& creation)
{
    return ThreadQueue::Current().Create(creation);
}

bool DestroyWindow(WindowHandle window)
{
    return ThreadQueue::Current().Windows().Destroy(window);
}

void* GetWindowUserData(WindowHandle window)
{
    WindowRecord* record = own(window);
    return record ? record->userData : nullptr;
}

void* SetWindowUserData(WindowHandle window, void* data)
{
    WindowRecord* record = own(window);
    if (!record)
        return nullptr;
    // Hands back the old pointer and stores the new one in one step.
    return std::exchange(record->userData, data);
}

WindowHandle GetParent(WindowHandle window)
{
    WindowRecord* record = own(window);
    return record ? record->parent : WindowHandle();
}

LResult SendMessage(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)
{
    WindowRecord* record = own(window);
    // An unknown window, or one of another thread, answers 0 just like a procedure that returns 0;
    // only the last error tells the two apart.
    return record ? record->procedure(window, message, wParam, lParam) : 0;
}

LResult DefWindowProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)
{
    switch (message)
    {
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_PAINT:
        ValidateRect(window, nullptr);
        return 0;
    case WM_ERASEBKGND:
    {
        // Only a context this thread handed out is drawn into, whatever a posted message carries.
        ThreadQueue& queue = ThreadQueue::Current();
        WindowRecord* record = queue.Windows().Find(window);
        // The cast does not touch memory; the pointer is dereferenced only after IsOpenContext has
        // confirmed that this thread handed it out.
        auto* context = reinterpret_cast<DeviceContext*>(wParam);
        if (!record || !record->background || !queue.Paint().IsOpenContext(context))
            return 0;
        FillRect(*context, DrawableArea(*context), CreateSolidBrush(*record->background));
        // Answering 1 tells BeginPaint that the background is erased, so it clears
        // PaintInfo::erase.
        return 1;
    }
    case WM_SETICON:
        return reinterpret_cast<LResult>(SetIcon(window, int(wParam), reinterpret_cast<const Icon*>(lParam)));
    case WM_GETICON:
        return reinterpret_cast<LResult>(GetIcon(window, int(wParam)));
    case WM_SETTEXT:
        // A null LPARAM sets an empty title instead of failing.
        return SetWindowText(window, lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"") ? 1 : 0;
    case WM_GETTEXTLENGTH:
        return LResult(GetWindowText(window).size());
    case WM_GETTEXT:
    {
        // WPARAM is the buffer's capacity in wide characters, terminator included, so 0 leaves no
        // room even for the terminator. For example, with the title "Hello" and WPARAM 4, count is
        // min(5, 3) = 3, the buffer gets "Hel" and a terminator, and 3 is returned.
        if (wParam == 0 || !lParam)
            return 0;
        std::wstring text = GetWindowText(window);
        std::size_t count = std::min<std::size_t>(text.size(), wParam - 1);
        auto* buffer = reinterpret_cast<wchar_t*>(lParam);
        std::copy_n(text.data(), count, buffer);
        buffer[count] = L'\0';
        return LResult(count);
    }
    default:
        return 0;
    }
}

bool ShowWindow(WindowHandle window, int showCommand)
{
    WindowRecord* record = own(window);
    if (!record)
        return false;
    // Read before Show changes it, because the return value is the old visibility.
    bool wasVisible = record->visible;
    ThreadQueue::Current().Windows().Show(*record, showCommand != 0);
    return wasVisible;
}

bool IsWindowVisible(WindowHandle window)
{
    WindowRecord* record = own(window);
    return record && ThreadQueue::Current().Windows().IsShown(*record);
}

bool SetWindowPos(WindowHandle window, ZOrder order, std::int32_t x, std::int32_t y, std::int32_t width,
                  std::int32_t height, std::uint32_t flags)
{
    ThreadQueue& queue = ThreadQueue::Current();
    WindowRecord* record = queue.Windows().Find(window);
    if (!record)
        return false;
    // The size is checked only when it will be applied; with kPosNoSize any width and height are
    // ignored.
    if (!(flags & kPosNoSize) && (width < 0 || height < 0))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    Display* display = queue.Connection().Existing();
    switch (order)
    {
    case ZOrder::Unchanged:
        break;
    case ZOrder::Top:
        XRaiseWindow(display, record->xwindow);
        // After the X raise, the window list restacks its top-most windows.
        queue.Windows().RaiseTopMost();
        break;
    case ZOrder::Bottom:
        XLowerWindow(display, record->xwindow);
        break;
    case ZOrder::TopMost:
    case ZOrder::NoTopMost:
        // Both orders share this path: the flag is stored, ApplyWindowState sends the window
        // state, and only a window that becomes top-most is raised.
        record->topMost = order == ZOrder::TopMost;
        queue.Windows().ApplyWindowState(*record);
        if (record->topMost)
            XRaiseWindow(display, record->xwindow);
        break;
    }
    // The record is looked up again before each further step, in case the steps before it
    // destroyed the window and left the pointer dangling.
    if (!(record = queue.Windows().Find(window)))
        return false;
    // The two flags choose whether the position, the size or both are applied; the unused values
    // are ignored.
    queue.Windows().MoveResize(*record, x, y, width, height, !(flags & kPosNoMove), !(flags & kPosNoSize));
    if ((flags & (kPosShow | kPosHide)) && (record = queue.Windows().Find(window)))
        queue.Windows().Show(*record, flags & kPosShow);
    return true;
}

bool MoveWindow(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                bool repaint)
{
    if (!SetWindowPos(window, ZOrder::Unchanged, x, y, width, height, 0))
        return false;
    if (repaint)
        InvalidateRect(window, nullptr, true);
    return true;
}

bool GetWindowRect(WindowHandle window, Rect* rect)
{
    ThreadQueue& queue = ThreadQueue::Current();
    WindowRecord* record = queue.Windows().Find(window);
    // A null rect makes this a check that the window exists, and it answers true when it does.
    if (!record || !rect)
        return record != nullptr;
    // Without a display the stored position is used as it is. With one, the window's origin is
    // translated to the root window, so a child reports screen coordinates and not coordinates
    // relative to its parent.
    int x = record->x, y = record->y;
    ::Window child;
    if (Display* display = queue.Connection().Existing())
        XTranslateCoordinates(display, record->xwindow, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    *rect = Rect{x, y, x + record->width, y + record->height};
    return true;
}

bool GetClientRect(WindowHandle window, Rect* rect)
{
    WindowRecord* record = own(window);
    if (!record)
        return false;
    if (rect)
        *rect = Rect{0, 0, record->width, record->height};
    return true;
}

bool MapWindowPoints(WindowHandle from, WindowHandle to, Point* points, std::size_t count)
{
    ThreadQueue& queue = ThreadQueue::Current();
    // Unlike the geometry setters, this opens the connection when none exists yet.
    Display* display = queue.Connection().Open();
    if (!display)
        return false;
    ::Window root = DefaultRootWindow(display);
    ::Window source = root, target = root;
    // A null handle stands for the root window, that is, screen coordinates.
    if (from)
    {
        WindowRecord* record = queue.Windows().Find(from);
        if (!record)
            return false;
        source = record->xwindow;
    }
    if (to)
    {
        WindowRecord* record = queue.Windows().Find(to);
        if (!record)
            return false;
        target = record->xwindow;
    }
    int dx = 0, dy = 0;
    ::Window child;
    // The result is where the source's origin lies in the target's coordinates. For example, a
    // source at screen (100, 50) mapped to the screen gives dx 100 and dy 50, so the point (10,
    // 10) becomes (110, 60). One offset serves every point.
    XTranslateCoordinates(display, source, target, 0, 0, &dx, &dy, &child);
    for (std::size_t i = 0; i < count; ++i)
    {
        points[i].x += dx;
        points[i].y += dy;
    }
    return true;
}

bool GetScreenSize(std::int32_t* width, std::int32_t* height)
{
    Display* display = ThreadQueue::Current().Connection().Open();
    if (!display)
        return false;
    Screen* screen = DefaultScreenOfDisplay(display);
    if (width)
        *width = WidthOfScreen(screen);
    if (height)
        *height = HeightOfScreen(screen);
    return true;
}

std::vector<Rect> GetMonitorRectangles()
{
    std::vector<Rect> monitors;
    Display* display = ThreadQueue::Current().Connection().Open();
    if (!display)
        return monitors;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // XRRGetMonitors needs RandR 1.5; older servers fall through to the whole-screen answer.
    if (XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5)))
    {
        int count = 0;
        // True asks for the active monitors only.
        if (XRRMonitorInfo* info = XRRGetMonitors(display, DefaultRootWindow(display), True, &count))
        {
            for (int i = 0; i < count; ++i)
            {
                const Rect rect{info[i].x, info[i].y, info[i].x + info[i].width, info[i].y + info[i].height};
                // The primary monitor goes to the front; the others keep the server's order.
                if (info[i].primary)
                    monitors.insert(monitors.begin(), rect);
                else
                    monitors.push_back(rect);
            }
            XRRFreeMonitors(info);
        }
    }
    // This also covers a server that has RandR but reports no monitors.
    if (monitors.empty())
    {
        Screen* screen = DefaultScreenOfDisplay(display);
        monitors.push_back(Rect{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)});
    }
    return monitors;
}

bool EnableWindow(WindowHandle window, bool enable)
{
    WindowRecord* record = own(window);
    if (!record)
        return false;
    // The last error is cleared first, so a false result, meaning the window was enabled before,
    // is not mistaken for a failure.
    SetLastError(ERROR_SUCCESS);
    return std::exchange(record->disabled, !enable);
}

bool IsWindowEnabled(WindowHandle window)
{
    WindowRecord* record = own(window);
    return record && !record->disabled;
}

bool BringWindowToTop(WindowHandle window)
{
    // kPosNoMove and kPosNoSize make the zero position and size ignored; only the stacking
    // changes.
    return SetWindowPos(window, ZOrder::Top, 0, 0, 0, 0, kPosNoMove | kPosNoSize);
}

bool SetForegroundWindow(WindowHandle window)
{
    ThreadQueue& queue = ThreadQueue::Current();
    WindowRecord* record = queue.Windows().Find(window);
    if (!record)
        return false;
    Display* display = queue.Connection().Existing();
    XRaiseWindow(display, record->xwindow);
    queue.Windows().RaiseTopMost();
    // Only a mapped top-level window is handed to a window manager that speaks EWMH; otherwise
    // only the raise and the focus change happen.
    if (record->mapped && queue.Connection().HasEwmhWindowManager() && !(record->style & kStyleChild))
    {
        // EWMH §_NET_ACTIVE_WINDOW: ask the window manager to activate it.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = record->xwindow;
        event.xclient.message_type = queue.Connection().Intern("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1; // source: an application
        event.xclient.data.l[1] = CurrentTime;
        // Sent to the root window with the substructure masks, which is where the window manager
        // listens for such requests.
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
    }
    // The focus moves whether or not the window manager was asked.
    queue.Windows().SetFocus(window);
    return true;
}

WindowHandle SetFocus(WindowHandle window)
{
    return ThreadQueue::Current().Windows().SetFocus(window);
}

WindowHandle GetFocus()
{
    return ThreadQueue::Current().Windows().Focus();
}

bool SetFullScreen(WindowHandle window, bool fullScreen)
{
    ThreadQueue& queue = ThreadQueue::Current();
    WindowRecord* record = queue.Windows().Find(window);
    if (!record)
        return false;
    // A child window cannot be full screen; only top-level windows take this state.
    if (record->style & kStyleChild)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    record->fullScreen = fullScreen;
    queue.Windows().ApplyWindowState(*record);
    return true;
}

bool SetTopMost(WindowHandle window, bool topMost)
{
    return SetWindowPos(window, topMost ? ZOrder::TopMost : ZOrder::NoTopMost, 0, 0, 0, 0, kPosNoMove | kPosNoSize);
}

// EWMH §_NET_WM_ICON: for each picture its width and height, then its pixels row by row as
// ARGB with straight (not premultiplied) alpha; each a CARDINAL, which Xlib takes as a long.
struct Icon
{
    // Every picture, one after another, already laid out as the property value, so writing it
    // needs no conversion.
    std::vector<long> property;
};

namespace
{

struct IconTable
{
    std::mutex lock;
    std::vector<std::unique_ptr<Icon>> icons;
};

IconTable& iconTable()
{
    static IconTable* instance = new IconTable;
    return *instance;
}

bool isIcon(const Icon* icon)
{
    IconTable& table = iconTable();
    std::lock_guard guard(table.lock);
    // A linear scan over all icons; pointers that CreateIcon did not return are rejected.
    return std::any_of(table.icons.begin(), table.icons.end(), [&](const auto& known) { return known.get() == icon; });
}

long straightArgb(std::uint32_t premultiplied)
{
    // Undoes the premultiplication. For example, 0x80400000 has alpha 128 and red 64, and (64 *
    // 255 + 64) / 128 = 128 gives 0x80800000. A zero alpha gives a transparent zero pixel, and min
    // clamps channels larger than alpha.
    const std::uint32_t alpha = premultiplied >> 24;
    if (alpha == 0)
        return 0;
    std::uint32_t argb = alpha << 24;
    for (int shift : {16, 8, 0})
    {
        const std::uint32_t channel = (premultiplied >> shift) & 0xFF;
        argb |= std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha) << shift;
    }
    // Only the low 32 bits travel; readers get them back sign-extended into their longs.
    return long(static_cast<unsigned long>(argb));
}

void writeIconProperty(ThreadQueue& queue, const WindowRecord& record)
{
    Display* display = queue.Connection().Existing();
    // Child windows get no window-manager icon, and nothing is written without a connection.
    if (!display || (record.style & kStyleChild))
        return;
    std::vector<long> property;
    const Icon* big = record.icons[kIconBig];
    const Icon* small = record.icons[kIconSmall];
    // The big icon's pictures come first. The same icon in both slots is written only once.
    if (big)
        property = big->property;
    if (small && small != big)
        property.insert(property.end(), small->property.begin(), small->property.end());
    ::Atom atom = queue.Connection().Intern("_NET_WM_ICON");
    // With no icon left, the property is removed rather than set empty.
    if (property.empty())
        XDeleteProperty(display, record.xwindow, atom);
    else
        XChangeProperty(display, record.xwindow, atom, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(property.data()), int(property.size()));
}

} // namespace

const Icon* CreateIcon(const std::vector<std::shared_ptr<const Bitmap>>& pictures)
{
    auto icon = std::make_unique<Icon>();
    for (const auto& picture : pictures)
    {
        // Missing or oversized pictures are skipped without an error. A 0 by 0 picture still adds
        // its width and height.
        if (!picture || picture->Width() > kMaxIconSide || picture->Height() > kMaxIconSide)
            continue;
        icon->property.push_back(picture->Width());
        icon->property.push_back(picture->Height());
        for (std::int32_t y = 0; y < picture->Height(); ++y)
        {
            const std::uint32_t* row = picture->Row(y);
            for (std::int32_t x = 0; x < picture->Width(); ++x)
                icon->property.push_back(straightArgb(row[x]));
        }
    }
    // The icon is freed here and nothing is stored.
    if (icon->property.empty())
        return nullptr;
    IconTable& table = iconTable();
    std::lock_guard guard(table.lock);
    // The Icon stays at its heap address when the vector grows, and entries are never removed, so
    // the returned pointer stays valid for the whole process.
    table.icons.push_back(std::move(icon));
    return table.icons.back().get();
}

const Icon* SetIcon(WindowHandle window, int kind, const Icon* icon)
{
    ThreadQueue& queue = ThreadQueue::Current();
    WindowRecord* record = queue.Windows().Find(window);
    if (!record)
        return nullptr;
    // The kind is checked before it indexes record->icons.
    if ((kind != kIconSmall && kind != kIconBig) || (icon && !isIcon(icon)))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The slot changes before the property is rewritten from both slots.
    const Icon* previous = std::exchange(record->icons[kind], icon);
    writeIconProperty(queue, *record);
    return previous;
}

const Icon* GetIcon(WindowHandle window, int kind)
{
    WindowRecord* record = own(window);
    if (!record)
        return nullptr;
    if (kind != kIconSmall && kind != kIconBig)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return record->icons[kind];
}

bool SetWindowText(WindowHandle window, const std::wstring& text)
{
    ThreadQueue& queue = ThreadQueue::Current();
    WindowRecord* record = queue.Windows().Find(window);
    if (!record)
        return false;
    // The title is stored even without a display, so GetWindowText sees it.
    record->title = text;
    Detail::XConnection& connection = queue.Connection();
    if (Display* display = connection.Existing())
    {
        std::string utf8 = ToUtf8(text);
        auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
        // The UTF-8 bytes go into both _NET_WM_NAME and WM_NAME, both typed UTF8_STRING.
        XChangeProperty(display, record->xwindow, connection.Intern("_NET_WM_NAME"), connection.Intern("UTF8_STRING"),
                        8, PropModeReplace, bytes, int(utf8.size()));
        XChangeProperty(display, record->xwindow, XA_WM_NAME, connection.Intern("UTF8_STRING"), 8, PropModeReplace,
                        bytes, int(utf8.size()));
    }
    return true;
}

std::wstring GetWindowText(WindowHandle window)
{
    WindowRecord* record = own(window);
    return record ? record->title : std::wstring();
}

bool InvalidateRect(WindowHandle window, const Rect* rect, bool erase)
{
    ThreadQueue& queue = ThreadQueue::Current();
    WindowRecord* record = queue.Windows().Find(window);
    if (!record)
        return false;
    queue.Windows().Invalidate(*record, rect, erase);
    return true;
}

bool ValidateRect(WindowHandle window, const Rect* rect)
{
    WindowRecord* record = own(window);
    if (!record)
        return false;
    // The invalid area is one rectangle, so only a rectangle that covers all of it validates it.
    const Rect& update = record->update;
    // A null rect validates the whole window.
    if (!rect || (rect->left <= update.left && rect->top <= update.top && rect->right >= update.right &&
                  rect->bottom >= update.bottom))
    {
        record->invalid = false;
        record->erase = false;
        record->update = Rect{};
    }
    return true;
}

bool GetUpdateRect(WindowHandle window, Rect* rect)
{
    WindowRecord* record = own(window);
    if (!record)
        return false;
    // An output rectangle is always written: empty when nothing is invalid.
    if (rect)
        *rect = record->invalid ? record->update : Rect{};
    return record->invalid;
}

bool UpdateWindow(WindowHandle window)
{
    ThreadQueue& queue = ThreadQueue::Current();
    WindowRecord* record = queue.Windows().Find(window);
    if (!record)
        return false;
    // A hidden window gets no WM_PAINT, and it stays invalid.
    if (record->invalid && queue.Windows().IsShown(*record))
        record->procedure(window, WM_PAINT, 0, 0);
    return true;
}

bool BeginPaint(WindowHandle window, PaintInfo* paint)
{
    ThreadQueue& queue = ThreadQueue::Current();
    WindowRecord* record = queue.Windows().Find(window);
    if (!record || !paint)
        return false;
    // The invalid state is cleared before the context opens, so an invalidation made during
    // painting is kept for a later WM_PAINT.
    paint->paint = record->invalid ? record->update : Rect{};
    paint->erase = record->erase;
    record->invalid = false;
    record->erase = false;
    record->update = Rect{};
    paint->deviceContext = queue.Paint().OpenContext(window, paint->paint);
    // No WM_ERASEBKGND is sent without a context; then erase stays set for the caller.
    if (paint->erase && paint->deviceContext &&
        SendMessage(window, WM_ERASEBKGND, reinterpret_cast<WParam>(paint->deviceContext), 0) != 0)
        paint->erase = false;
    return true;
}

void EndPaint(WindowHandle, const PaintInfo& paint)
{
    // A null context, for an empty or refused size, has nothing to close.
    if (paint.deviceContext)
        ThreadQueue::Current().Paint().CloseContext(paint.deviceContext, paint.paint);
}

DeviceContext* GetDC(WindowHandle window)
{
    return ThreadQueue::Current().Paint().OpenContext(window, std::nullopt);
}

bool ReleaseDC(WindowHandle, DeviceContext* deviceContext)
{
    ThreadQueue& queue = ThreadQueue::Current();
    // A context given back already is gone: it is not touched again.
    if (!deviceContext || !queue.Paint().IsOpenContext(deviceContext))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // TakeDrawn supplies the area drawn through the context, which CloseContext shows.
    return queue.Paint().CloseContext(deviceContext, deviceContext->TakeDrawn());
}

_XDisplay* GetNativeDisplay()
{
    return ThreadQueue::Current().Connection().Open();
}

unsigned long GetNativeWindow(WindowHandle window)
{
    WindowRecord* record = own(window);
    return record ? record->xwindow : 0;
}

void SynchronizeDisplay()
{
    if (Display* display = ThreadQueue::Current().Connection().Existing())
        XSync(display, False);
}

} // namespace Platform
