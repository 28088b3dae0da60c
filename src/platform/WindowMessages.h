#pragma once
// Window handles, messages and their numbers. The numbers are the Win32 ones because the window
// code is written around them (WM_TIMER, WM_USER + n, the key and mouse messages).

#include <compare>
#include <cstdint>

namespace Platform
{

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// A window's handle: a process-wide number that is never reused, so a stale handle is merely
// invalid and never names a newer window. Zero is no window.
class WindowHandle
{
public:
    constexpr WindowHandle() = default;
    constexpr explicit WindowHandle(std::uint64_t id) : m_id(id) {}
    constexpr explicit operator bool() const { return m_id != 0; }
    constexpr std::uint64_t Id() const { return m_id; }
    friend constexpr auto operator<=>(WindowHandle, WindowHandle) = default;

private:
    std::uint64_t m_id = 0;
};

struct Message
{
    WindowHandle window;
    std::uint32_t message = 0;
    WParam wParam = 0;
    LParam lParam = 0;
    std::uint32_t time = 0; // milliseconds, 32-bit wrapping clock
    char32_t character = 0; // what a key-down typed; TranslateMessage turns it into WM_CHAR
};

using WindowProc = LResult (*)(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);

constexpr std::int32_t LowWord(LParam value)
{
    return std::int16_t(value & 0xFFFF);
}
constexpr std::int32_t HighWord(LParam value)
{
    return std::int16_t((value >> 16) & 0xFFFF);
}
constexpr LParam MakeLParam(std::int32_t low, std::int32_t high)
{
    return LParam(std::uint32_t(std::uint16_t(low)) | (std::uint32_t(std::uint16_t(high)) << 16));
}

} // namespace Platform

inline constexpr std::uint32_t WM_NULL = 0x0000;
inline constexpr std::uint32_t WM_CREATE = 0x0001;
inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_MOVE = 0x0003;
inline constexpr std::uint32_t WM_SIZE = 0x0005;
inline constexpr std::uint32_t WM_SETFOCUS = 0x0007;
inline constexpr std::uint32_t WM_KILLFOCUS = 0x0008;
inline constexpr std::uint32_t WM_SETTEXT = 0x000C;
inline constexpr std::uint32_t WM_GETTEXT = 0x000D;
inline constexpr std::uint32_t WM_GETTEXTLENGTH = 0x000E;
inline constexpr std::uint32_t WM_PAINT = 0x000F;
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_ERASEBKGND = 0x0014;
inline constexpr std::uint32_t WM_SETCURSOR = 0x0020;
inline constexpr std::uint32_t WM_GETICON = 0x007F;
inline constexpr std::uint32_t WM_SETICON = 0x0080;
inline constexpr std::uint32_t WM_NOTIFY = 0x004E;
inline constexpr std::uint32_t WM_CONTEXTMENU = 0x007B;
inline constexpr std::uint32_t WM_KEYDOWN = 0x0100;
inline constexpr std::uint32_t WM_KEYUP = 0x0101;
inline constexpr std::uint32_t WM_CHAR = 0x0102;
inline constexpr std::uint32_t WM_SYSKEYDOWN = 0x0104;
inline constexpr std::uint32_t WM_SYSKEYUP = 0x0105;
inline constexpr std::uint32_t WM_SYSCHAR = 0x0106;
inline constexpr std::uint32_t WM_COMMAND = 0x0111;
inline constexpr std::uint32_t WM_TIMER = 0x0113;
inline constexpr std::uint32_t WM_HSCROLL = 0x0114;
inline constexpr std::uint32_t WM_VSCROLL = 0x0115;
inline constexpr std::uint32_t WM_CTLCOLORMSGBOX = 0x0132;
inline constexpr std::uint32_t WM_CTLCOLOREDIT = 0x0133;
inline constexpr std::uint32_t WM_CTLCOLORSTATIC = 0x0138;
inline constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
inline constexpr std::uint32_t WM_MBUTTONDOWN = 0x0207;
inline constexpr std::uint32_t WM_MBUTTONUP = 0x0208;
inline constexpr std::uint32_t WM_CAPTURECHANGED = 0x0215;
inline constexpr std::uint32_t WM_USER = 0x0400;

// Key flags of mouse messages (WPARAM).
inline constexpr std::uint32_t MK_LBUTTON = 0x0001;
inline constexpr std::uint32_t MK_RBUTTON = 0x0002;
inline constexpr std::uint32_t MK_SHIFT = 0x0004;
inline constexpr std::uint32_t MK_CONTROL = 0x0008;
inline constexpr std::uint32_t MK_MBUTTON = 0x0010;
inline constexpr std::uint32_t MK_XBUTTON1 = 0x0020;
inline constexpr std::uint32_t MK_XBUTTON2 = 0x0040;

// ShowWindow's commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;

// What WM_NOTIFY's LPARAM points to first: the window that sends the notification.
struct NotifyHeader
{
    Platform::WindowHandle window;
    std::uintptr_t id = 0;
    std::uint32_t code = 0;
};

// WM_SIZE's WPARAM for an ordinary resize.
inline constexpr std::uint32_t SIZE_RESTORED = 0;
