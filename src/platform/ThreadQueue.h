#pragma once
// Inside the window layer: the state of one thread's windows and message queue. Only the files of
// this folder include it.

#include "platform/DeviceContext.h"
#include "platform/MessageLoop.h"
#include "platform/Window.h"
#include "platform/WindowSurface.h"
#include "platform/XAtomCache.h"

#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace Platform::Detail
{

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
    bool disabled = false;      // EnableWindow(false): keyboard and mouse input is dropped
    bool reparented = false;    // a window manager framed it: its ConfigureNotify x, y are frame-relative
    bool destroying = false;
    bool focusPending = false;  // SetFocus before the window was mapped
    bool fullScreen = false;
    bool topMost = false;
    bool invalid = false;
    bool erase = false;
    Rect update;
    std::optional<ColorRef> background;    // the class's background brush
    std::unique_ptr<WindowSurface> surface; // made at the first paint
    const Icon* icons[2] = {};               // small and big (Window.h)
};

// A device context handed out for a window (BeginPaint, GetDC), kept until it is given back.
struct WindowContext
{
    std::unique_ptr<DeviceContext> context;
    WindowHandle window;
};

class ThreadQueue : public std::enable_shared_from_this<ThreadQueue>
{
public:
    ThreadQueue();
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    // The calling thread's queue, made on first use.
    static ThreadQueue& Current();
    // The queue of the thread that owns the window, from any thread; null when there is none.
    static std::shared_ptr<ThreadQueue> OwnerOf(WindowHandle window);
    // Ends the thread's windows and connection; called as the thread exits.
    void Shutdown();
    void MarkDisplayBroken() { m_displayBroken = true; }

    // Any thread.
    bool Post(const Message& message);

    // The owning thread only, from here on.
    Display* OpenDisplay();          // null (and ERROR_NOT_CONNECTED_TO_DISPLAY) without a server
    Display* ExistingDisplay() const { return m_display; }
    // Null when the window is not this thread's: ERROR_ACCESS_DENIED when it is another thread's,
    // ERROR_INVALID_WINDOW_HANDLE when it does not exist.
    WindowRecord* Find(WindowHandle window);
    WindowRecord* FindX(::Window xwindow);

    WindowHandle Create(const WindowCreation& creation);
    bool Destroy(WindowHandle window);

    int Fetch(Message* message, bool remove, bool wait);
    void PostQuit(int exitCode);
    bool QueueTranslatedCharacter(const Message& keyDown);

    std::uintptr_t SetTimer(WindowHandle window, std::uintptr_t id, std::uint32_t intervalMs);
    bool KillTimer(WindowHandle window, std::uintptr_t id);

    void Invalidate(WindowRecord& record, const Rect* rect, bool erase);
    bool IsShown(const WindowRecord& record);  // visible, with every ancestor visible
    void Show(WindowRecord& record, bool show);
    void MoveResize(WindowRecord& record, std::int32_t x, std::int32_t y, std::int32_t width,
                    std::int32_t height, bool move, bool size);
    void ApplyWindowState(WindowRecord& record);
    WindowHandle SetFocus(WindowHandle window);
    WindowHandle Focus() const { return m_focus; }
    void RaiseTopMost();
    bool HasEwmhWindowManager();
    ::Atom Intern(const char* name);

    // The window's device context, drawing into its surface; with a clip for painting.
    DeviceContext* OpenContext(WindowHandle window, const std::optional<Rect>& clip);
    // Takes the context back and shows the area of the surface (when there is one).
    bool CloseContext(DeviceContext* context, const std::optional<Rect>& shown);
    bool IsOpenContext(const DeviceContext* context) const;
    // Drops the posted and input messages of the window.
    void DiscardMessages(WindowHandle window);

    void AddSource(IPollSource* source);
    void RemoveSource(IPollSource* source);

    std::int16_t KeyState(int virtualKey);

private:
    struct TimerKey
    {
        std::uint64_t window;
        std::uintptr_t id;
        friend auto operator<=>(const TimerKey&, const TimerKey&) = default;
    };
    struct TimerEntry
    {
        std::int64_t intervalNs = 0;
        std::int64_t due = 0;
        std::uint64_t sequence = 0;
    };
    using TimerOrder = std::tuple<std::int64_t, std::uint64_t, TimerKey>;

    void pumpX();
    void translate(XEvent& event);
    void translateKey(XKeyEvent& event, WindowRecord& record);
    void translateButton(XButtonEvent& event, WindowRecord& record);
    void sendToWindow(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);
    void wait(bool block);
    bool takeTimer(Message* message, bool remove, std::int64_t now);
    void removeTimersOf(std::uint64_t window);
    void notifyDestroy(WindowHandle window);
    void eraseTree(WindowHandle window);
    void tryPendingFocus();
    std::uint32_t mouseKeyFlags(unsigned int state) const;
    void noteKeyState(const Message& message);
    void closeDisplay();
    void fixScrollLockModifier();
    PresentationFormat* presentationFormat();
    void releaseSurface(WindowRecord& record);

    // Shared with posting threads.
    std::mutex m_postLock;
    std::deque<Message> m_posted;
    int m_eventFd = -1;

    // Owner thread only.
    Display* m_display = nullptr;
    int m_xFd = -1;
    bool m_xReadable = false;
    std::int64_t m_lastXRead = 0;
    std::unordered_map<std::uint64_t, std::unique_ptr<WindowRecord>> m_windows;
    std::vector<WindowHandle> m_order;   // creation order: parents before children for painting
    std::unordered_map<::Window, WindowHandle> m_byX;
    std::deque<Message> m_input;
    bool m_quit = false;
    int m_quitCode = 0;
    std::map<TimerKey, TimerEntry> m_timers;
    std::set<TimerOrder> m_timerOrder;
    std::uint64_t m_timerSequence = 0;
    std::vector<IPollSource*> m_sources;
    WindowHandle m_focus;
    std::array<std::uint8_t, 256> m_downAtTranslate{};  // keycode -> 1 when pressed (auto-repeat flag)
    std::array<std::uint8_t, 256> m_keyDown{};          // keycode -> virtual key held, as taken
    std::array<std::uint8_t, 256> m_toggled{};          // virtual key -> toggled by presses taken
    int m_ewmh = -1;                                    // unknown, 0, 1
    XAtomCache m_atoms;
    std::optional<PresentationFormat> m_format;
    std::vector<WindowContext> m_contexts;

    bool m_displayBroken = false;   // the connection failed; Xlib must not be asked again
};

// Which queue owns each window, so that other threads can post to it. Window ids come from here.
struct OwnerRegistry
{
    std::mutex lock;
    std::unordered_map<std::uint64_t, std::weak_ptr<ThreadQueue>> owners;
    std::uint64_t lastId = 0;
};
OwnerRegistry& Owners();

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

std::int64_t MonotonicNs();

} // namespace Platform::Detail
