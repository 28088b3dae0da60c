#pragma once
// Windows on the X server: window classes with their window procedure, top-level and child
// windows, geometry, visibility, focus, invalidation and painting, full screen and top-most.
// A window belongs to the thread that created it; only that thread may use it, except for
// PostMessage and IsWindow (MessageLoop.h), which work from any thread.

#include "platform/ColorRef.h"
#include "platform/WindowMessages.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct _XDisplay;

namespace Platform
{

class DeviceContext; // DeviceContext.h
class Bitmap;        // Bitmap.h
struct Icon;         // made by CreateIcon

// Style bits, numbered as the Win32 ones so callers can pass the numbers they were given.
inline constexpr std::uint32_t kStylePopup = 0x80000000;
inline constexpr std::uint32_t kStyleChild = 0x40000000;
inline constexpr std::uint32_t kStyleVisible = 0x10000000;
inline constexpr std::uint32_t kStyleCaption = 0x00C00000;
inline constexpr std::uint32_t kExStyleTopMost = 0x00000008;
// Class styles: repaint the whole window when its width or height changes.
inline constexpr std::uint32_t kClassStyleVRedraw = 0x0001;
inline constexpr std::uint32_t kClassStyleHRedraw = 0x0002;

struct Rect
{
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point
{
    std::int32_t x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct WindowClass
{
    WindowClass() = default;
    WindowClass(std::wstring name, WindowProc procedure, std::uint32_t style = 0,
                std::optional<ColorRef> background = std::nullopt)
        : name(std::move(name)), procedure(procedure), style(style), background(background)
    {}

    std::wstring name;
    WindowProc procedure = nullptr;
    std::uint32_t style = 0;
    // The solid brush that DefWindowProc erases the background with (WM_ERASEBKGND); none leaves
    // the background as it is.
    std::optional<ColorRef> background;
};

// Registers a class for the whole process; false with ERROR_CLASS_ALREADY_EXISTS when the name is
// taken, ERROR_INVALID_PARAMETER without a name or procedure.
bool RegisterWindowClass(const WindowClass& windowClass);
bool GetWindowClassInfo(const std::wstring& name, WindowClass* windowClass);
bool UnregisterWindowClass(const std::wstring& name);

struct WindowCreation
{
    std::uint32_t exStyle = 0;
    std::wstring className;
    std::wstring title;
    std::uint32_t style = 0;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    WindowHandle parent; // a child's parent (kStyleChild), else the owner of a top-level
    void* createParam = nullptr;
};

// What WM_CREATE's LPARAM points to.
struct CreateStruct
{
    void* createParam = nullptr;
    WindowHandle parent;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    std::uint32_t style = 0, exStyle = 0;
};

// Creates the window and sends it WM_CREATE (returning -1 from it refuses the creation), then
// WM_SIZE and WM_MOVE, and shows it when the style has kStyleVisible. Null on failure.
WindowHandle CreateWindow(const WindowCreation& creation);
// Sends WM_DESTROY to the window and then to its children, and removes them with their timers.
bool DestroyWindow(WindowHandle window);

void* GetWindowUserData(WindowHandle window);
void* SetWindowUserData(WindowHandle window, void* data); // returns the previous value
WindowHandle GetParent(WindowHandle window);

// Calls the window procedure at once (same thread only).
LResult SendMessage(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);
// WM_CLOSE destroys the window; WM_PAINT validates it; everything else answers 0.
LResult DefWindowProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);

// Show command 0 hides, anything else shows. Returns whether the window was visible before.
bool ShowWindow(WindowHandle window, int showCommand);
bool IsWindowVisible(WindowHandle window);

enum class ZOrder
{
    Unchanged,
    Top,
    Bottom,
    TopMost,
    NoTopMost
};
inline constexpr std::uint32_t kPosNoSize = 0x0001;
inline constexpr std::uint32_t kPosNoMove = 0x0002;
inline constexpr std::uint32_t kPosShow = 0x0040;
inline constexpr std::uint32_t kPosHide = 0x0080;
bool SetWindowPos(WindowHandle window, ZOrder order, std::int32_t x, std::int32_t y, std::int32_t width,
                  std::int32_t height, std::uint32_t flags);
bool MoveWindow(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                bool repaint);
bool GetWindowRect(WindowHandle window, Rect* rect); // screen coordinates
bool GetClientRect(WindowHandle window, Rect* rect); // (0, 0, width, height)
// Converts points from one window's client coordinates to another's (null is the screen).
bool MapWindowPoints(WindowHandle from, WindowHandle to, Point* points, std::size_t count);
bool GetScreenSize(std::int32_t* width, std::int32_t* height);
// The monitors that show parts of the screen, as RandR describes them (its monitors, version
// 1.5), the primary one first when the server names one; without them, the whole screen is the
// one monitor. Empty without a display.
std::vector<Rect> GetMonitorRectangles();
// X holds a window's position, and so its edges, as 16-bit signed coordinates: a window has to
// lie within these to be placed where it is asked to be.
inline constexpr std::int32_t kMinScreenCoordinate = -32768;
inline constexpr std::int32_t kMaxScreenCoordinate = 32767;

// A disabled window gets no keyboard or mouse input. Answers whether the window was disabled
// before (false with the last error set when it is not the thread's window).
bool EnableWindow(WindowHandle window, bool enable);
bool IsWindowEnabled(WindowHandle window);

bool BringWindowToTop(WindowHandle window);
bool SetForegroundWindow(WindowHandle window);
// Gives the window the keyboard focus (once it is mapped); returns the previous focus window.
WindowHandle SetFocus(WindowHandle window);
WindowHandle GetFocus();

// Through the window manager's _NET_WM_STATE (EWMH); without such a window manager the window
// itself is sized to the screen and raised.
bool SetFullScreen(WindowHandle window, bool fullScreen);
bool SetTopMost(WindowHandle window, bool topMost);

// An icon of the pictures given, each a 32-bit bitmap with premultiplied alpha as Bitmap holds
// it, at the sizes the window manager may choose from; pictures above kMaxIconSide a side are
// left out. Like an icon loaded from a program's resources, it lives as long as the process and
// is shared by every window that shows it. Null when no picture is left.
const Icon* CreateIcon(const std::vector<std::shared_ptr<const Bitmap>>& pictures);
inline constexpr std::int32_t kMaxIconSide = 256;
// WM_SETICON's kinds of icon: the small one (title bars, task lists) and the big one.
inline constexpr int kIconSmall = 0;
inline constexpr int kIconBig = 1;
// Sets a window's small or big icon (null removes it) and answers the one it replaces, null when
// none; null with the last error set when the window is not the thread's, the kind is neither or
// the icon was not made by CreateIcon. A top-level window shows them through EWMH's _NET_WM_ICON,
// which lists the pictures of both (the big icon's first); X has no separate small icon.
// DefWindowProc does the same for WM_SETICON (kind in WPARAM, icon in LPARAM) and answers
// WM_GETICON with GetIcon.
const Icon* SetIcon(WindowHandle window, int kind, const Icon* icon);
const Icon* GetIcon(WindowHandle window, int kind);

bool SetWindowText(WindowHandle window, const std::wstring& text);
std::wstring GetWindowText(WindowHandle window);

// Invalid areas collect into one bounding rectangle per window, reported by one WM_PAINT once the
// queue has nothing more urgent. A null rectangle means the whole client area.
bool InvalidateRect(WindowHandle window, const Rect* rect, bool erase);
bool ValidateRect(WindowHandle window, const Rect* rect);
bool GetUpdateRect(WindowHandle window, Rect* rect);
// Sends WM_PAINT at once when part of the window is invalid.
bool UpdateWindow(WindowHandle window);

struct PaintInfo
{
    Rect paint;                             // the invalid rectangle, in client coordinates
    bool erase = false;                     // the background is still to be erased (WM_ERASEBKGND answered 0)
    DeviceContext* deviceContext = nullptr; // draws into the window, clipped to paint
};
// Takes the invalid area (the window is valid afterwards) and hands out a device context for
// painting it. When an invalidation asked for erasing, the window first gets WM_ERASEBKGND with
// the context in WPARAM. The context's bitmap is the window's surface at its client size (none
// when the size is empty or refused; then nothing is drawn).
bool BeginPaint(WindowHandle window, PaintInfo* paint);
// Shows the painted rectangle and takes the context back.
void EndPaint(WindowHandle window, const PaintInfo& paint);

// A device context drawing into the window's surface, unclipped; a null window gives a context
// of the screen without a bitmap (for measuring and for making memory contexts). ReleaseDC shows
// what was drawn through it (DeviceContext::NoteDrawn) and takes it back. Null on failure.
DeviceContext* GetDC(WindowHandle window);
bool ReleaseDC(WindowHandle window, DeviceContext* deviceContext);

// The X connection of the calling thread (opened when needed) and a window's X window, for the
// code that draws into windows. Null or 0 when there is none.
_XDisplay* GetNativeDisplay();
unsigned long GetNativeWindow(WindowHandle window);
// Sends what is buffered to the X server and waits until it has handled it, so that the events
// it caused are in the queue.
void SynchronizeDisplay();

} // namespace Platform
