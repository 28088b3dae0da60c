#pragma once
// MoxWixo::CWixoWindow: the station's main window, in which everything the display server
// describes is drawn. Other threads reach it only through PostWixoCommand, PostNotification and
// PostConnectionState (and a posted WM_CLOSE); everything else runs on the thread that constructed
// it, which also runs its message loop. Its entry points (construction and destruction, Create,
// the message loop, the window procedure, the command handlers, font caches, tabs) assert that
// thread (SequenceChecker.h), and the members only that thread touches are guarded by its checker,
// so the analysis finds a use outside those paths.
//
// A command that names a tab, compositor or web browser the window does not have changes nothing
// (the handler answers false, or true where it has nothing to do). The first such command of each
// kind of target since the last manifest is logged: once per manifest rather than once per window,
// since a manifest starts the screen anew and a fault that comes back after it is worth a line
// again, while a server that keeps naming a missing target fills no more than three lines.
//
// Commands are queued under a lock and handled on the window thread in arrival order, one whole
// queue per WM_USER + 1; then every compositor with changes runs its layout pass and the window
// paints at once, so a flood of commands cannot keep the screen from being updated. Layout and
// invalidation are in design coordinates (the design size of Create or of the CREATE_WINDOW
// command); the window scales to its client area only when it paints and when it reports input.
// Painting gathers dirty rectangles (merged so none overlap or touch), paints them into a 32-bit
// back buffer, the tab strip first, then the active tab's compositors, then the offline indicator
// while the station is offline, and shows them.
//
// The window composes two parts that own their data: its inbox (CWixoWindowInbox: the command
// queue, the notifications and their lock) and its painter (CWixoWindowPainter: the dirty
// rectangles, the painting into the back buffer, the offline indicator). The window's own code
// lives in files by job: WixoWindow.cpp (life cycle, message loop, posting, notifications, timers,
// font caches), WixoWindowPaint.cpp (invalidation, painting and the offline indicator through the
// painter, rescaling), WixoWindowCommands.cpp (the command handlers), WixoWindowInput.cpp (keys
// and clicks).

#include "MoxWIXO/Command.pb.h"
#include "MoxWIXO/Display/Layout/TabControlSettings.h"
#include "MoxWIXO/Display/Resources/WixoFontCache.h"
#include "MoxWIXO/Display/Window/CommandProcessor.h"
#include "MoxWIXO/Display/Window/WixoEventArgs.h"
#include "MoxWIXO/Display/Window/WixoTabControl.h"
#include "MoxWIXO/Display/Window/WixoWindowInbox.h"
#include "MoxWIXO/Display/Window/WixoWindowPainter.h"
#include "common/Event.h"
#include "platform/SequenceChecker.h"
#include "window/Scale.h"
#include "window/Window.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class ITimerManager;
class CWin32TimerManager;

namespace MoxWixo
{

class CBoxElement;
class CCompositor;
class CTab;
class CWebBrowserWindow;

class CWixoWindow : public CWindow, public CCommandProcessor
{
public:
    // The two messages through which other threads reach the window.
    static constexpr std::uint32_t kCommandMessage = WM_USER + 1;
    static constexpr std::uint32_t kNotificationMessage = WM_USER + 2;
    // The window's own wake-up from the pictures' workers: pixels its regions wait for are made.
    static constexpr std::uint32_t kPicturesReadyMessage = WM_USER + 3;

    // What another thread tells the window apart from commands (WixoWindowInbox.h), with an
    // optional completion that the window calls once it has handled the notification.
    using CNotification = CWixoWindowInbox::CNotification;

    // The window's own timer manager, started on the constructing thread; the refresh timer runs
    // from here on.
    CWixoWindow();
    // The same on a timer manager of the caller's (a test's clock), already started and outliving
    // the window.
    explicit CWixoWindow(ITimerManager* timerManager);
    ~CWixoWindow() override;

    // Sets the design rectangle to (0, 0, design width, design height), or to the window's own size
    // when either design side is 0, keeps the settings for the tab control that WM_CREATE makes, and
    // creates the window. A pop-up without caption that covers the whole screen is made full screen
    // (_NET_WM_STATE) before it is mapped.
    using CWindow::Create;
    virtual bool Create(std::int32_t designWidth, std::int32_t designHeight, const CTabControlSettings& settings,
                        std::uint32_t exStyle, const wchar_t* className, const wchar_t* windowName, std::uint32_t style,
                        std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, WindowHandle parent,
                        void* menu, void* instance, bool registerClass);
    // Runs until WM_QUIT after WM_CLOSE; a WM_QUIT without one is ignored. Keys and clicks of other
    // windows of the thread are passed on to this window as well.
    int MessageLoop() override;

    // From any thread. Moves the command into the queue (the pointer becomes null) and wakes the
    // window; false for a null command or when the wake-up could not be posted (logged; the command
    // stays queued for the next wake-up).
    [[nodiscard]] bool PostWixoCommand(std::unique_ptr<Protobuf::Command>& command);
    // From any thread. On success the window owns the notification; on failure (null, or no window
    // to post to) the caller keeps it.
    [[nodiscard]] bool PostNotification(std::unique_ptr<CNotification>& notification);
    // Offline or online, without completion; nothing happens when it cannot be posted.
    void PostConnectionState(bool offline);

    CEvent<CWixoMouseEventArgs>& MouseEvent() { return m_mouseEvent; }
    CEvent<CWixoKeyboardEventArgs>& KeyboardEvent() { return m_keyboardEvent; }

    // The window's last screen rectangle (set by Create, refreshed on move, size and destroy).
    const Platform::Rect& GetWindowRectangle() const
    {
        MOX_CHECK_SEQUENCE(m_windowThread);
        return m_windowRectangle;
    }
    // The font cache for a compositor scale, made on first request at that scale times the window's.
    // The cache of scale (1, 1) lives as long as the window; one of another scale goes once no
    // compositor of that scale is left (after the command queue that deleted the last one, or a
    // manifest).
    CWixoFontCache* GetFontCache(float scaleX, float scaleY);
    std::size_t GetFontCacheCount() const
    {
        MOX_CHECK_SEQUENCE(m_windowThread);
        return m_fontCaches.size();
    }
    bool AddTab(std::unique_ptr<CTab>& tab);
    std::int32_t GetActiveTabId() const;
    const CRectangle& GetDesignRectangle() const { return m_designRectangle; }
    const CScale& GetScale() const { return m_scale; }
    ITimerManager& GetTimerManager() { return *m_timerManager; }
    CRectangle GetScaledDesignRectangle() const { return m_scale.ScaleRectangle(m_designRectangle); }
    CWixoTabControl* GetTabControl() const { return m_tabControl.get(); }
    CCompositor* GetOfflineIndicator() const { return m_painter.GetOfflineIndicator(); }
    bool IsOffline() const { return m_painter.IsOffline(); }
    std::vector<CRectangle> GetDirtyRectangles() const { return m_painter.GetDirtyRectangles(); }
    // With true, every dirty rectangle is painted black and every region over it, hidden or not,
    // the veil blended last: for checks that the window's painting changes no pixel.
    void SetPlainPainting(bool plain) { m_painter.SetPlainPainting(plain); }
    // The pixels the last paint filled or gave to drawing, counted once for each time.
    std::int64_t GetLastPaintArea() const { return m_painter.GetLastPaintArea(); }

    // CWindow.
    void GetWindowClass(Platform::WindowClass& windowClass) override;
    LResult OnCreate(WindowHandle window, WParam wParam, LParam lParam) override;
    LResult OnDestroy(WindowHandle window, WParam wParam, LParam lParam) override;
    LResult OnMove(WindowHandle window, WParam wParam, LParam lParam) override;
    // Called by the window procedure, which has asserted the thread.
    LResult OnSize(WindowHandle window, WParam wParam, LParam lParam) override REQUIRES(m_windowThread);
    LResult InstanceProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam) override;
    LResult OnPaint(CPaintEventArgs* args) override;
    LResult OnEraseBackground(CPaintEventArgs* args) override;
    LResult OnMouseDown(CMouseEventArgs* args) override;
    LResult OnMouseUp(CMouseEventArgs* args) override;
    LResult OnKeyDown(CKeyboardEventArgs* args) override;

    // WM_USER + 1 and WM_USER + 2.
    virtual LResult OnWixoCommands(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnNotification(WindowHandle window, WParam wParam, LParam lParam);

    // The display's commands (WixoWindowCommands.cpp); every other kind is the base's (false).
    using CCommandProcessor::Process;
    bool Process(const Protobuf::SetTabTextCommand& command) override;
    bool Process(const Protobuf::NotifyTabCommand& command) override;
    bool Process(const Protobuf::NavigateWebBrowserCommand& command) override;
    bool Process(const Protobuf::DeleteWebBrowserCommand& command) override;
    bool Process(const Protobuf::CreateWebBrowserCommand& command) override;
    bool Process(const Protobuf::ModifyElementsCommand& command) override;
    bool Process(const Protobuf::ModifyElementCommand& command) override;
    bool Process(const Protobuf::DeleteCompositorCommand& command) override;
    bool Process(const Protobuf::CreateCompositorCommand& command) override;
    bool Process(const Protobuf::ActivateTabCommand& command) override;
    bool Process(const Protobuf::CreateWindowCommand& command) override;

    // Invalidation and the offline indicator (WixoWindowPaint.cpp).
    void OnTabControlInvalidated(void* sender, CWixoTabControl::CInvalidateEventArgs* args);
    // Asks for a repaint of the rectangle (design coordinates) grown by one unit on each side and
    // scaled to the client area.
    using CWindow::Invalidate;
    bool Invalidate(const CRectangle& rectangle, bool erase);
    void CreateOfflineIndicator();
    static std::unique_ptr<CBoxElement> CreateOfflineElement(std::int32_t width, std::int32_t height);

    // The design point of a client point: divided by the scale and truncated.
    CPoint ToDesign(std::int32_t x, std::int32_t y) const;

private:
    // The kinds of target a command may name that the window does not have.
    enum class EMissingTarget : std::uint8_t
    {
        Tab,
        Compositor,
        WebBrowser,
    };

    void construct();
    void startRefreshTimer() REQUIRES(m_windowThread);
    void onRefreshTimer(void*);
    void rescaleFontCaches() REQUIRES(m_windowThread);
    void clearFontCaches() REQUIRES(m_windowThread);
    // Lets go of every font cache but (1, 1) whose scale no compositor of any tab has.
    void dropUnusedFontCaches() REQUIRES(m_windowThread);
    // A new scale from the client size, unless a side of it or of the design is not positive.
    bool setScaleFromClient(std::int32_t clientWidth, std::int32_t clientHeight);
    void replaceTabControl(std::unique_ptr<CWixoTabControl> tabControl);
    // The whole design rectangle becomes the one dirty rectangle and is invalidated.
    void invalidateEverything(bool erase);
    void saveWindowRectangle() REQUIRES(m_windowThread);
    void raiseMouseEvent(const CMouseEventArgs& args);
    void setClassHint(const wchar_t* className);

    // What a command names (the command's name for the log, then the ids); null when the window
    // has no such tab, compositor or browser, logged for the first of each kind since the last
    // manifest. The compositor's and browser's look up the tab first.
    CTab* commandTab(const char* command, std::int32_t tabId) REQUIRES(m_windowThread);
    CCompositor* commandCompositor(const char* command, std::int32_t tabId, std::int32_t compositorId)
        REQUIRES(m_windowThread);
    CWebBrowserWindow* commandWebBrowser(const char* command, std::int32_t tabId, std::int32_t browserId)
        REQUIRES(m_windowThread);
    // The two above: find is the tab's look-up, noun the part's name in the log.
    template <class TPart>
    TPart* commandPart(const char* command, std::int32_t tabId, std::int32_t id, EMissingTarget kind, const char* noun,
                       TPart* (CTab::*find)(std::int32_t) const) REQUIRES(m_windowThread);
    // True for the first missing target of the kind since the last manifest.
    bool firstMissing(EMissingTarget kind) REQUIRES(m_windowThread);

    // The window thread: the constructing one.
    CSequenceChecker m_windowThread;
    CEvent<CWixoMouseEventArgs> m_mouseEvent;
    CEvent<CWixoKeyboardEventArgs> m_keyboardEvent;
    // The design, the scale, the tabs and the painter are the window thread's as well, but the
    // painting (WixoWindowPaint.cpp) reaches them through calls that the paint tests and the
    // tab control's invalidation make straight in, where no check has run: the analysis could
    // not follow them there, so they are not marked.
    CRectangle m_designRectangle;
    CScale m_scale;
    // The window's font caches, one per compositor scale, keep their fonts within one budget.
    CWixoFontCache::CBudget m_fontBudget GUARDED_BY(m_windowThread);
    std::map<std::pair<float, float>, std::unique_ptr<CWixoFontCache>> m_fontCaches GUARDED_BY(m_windowThread);
    CTabControlSettings m_tabControlSettings GUARDED_BY(m_windowThread);
    std::unique_ptr<CWixoTabControl> m_tabControl;
    CWixoWindowPainter m_painter;
    // Made and started by the constructor, which sets the manager; stopped by the destructor.
    std::unique_ptr<CWin32TimerManager> m_ownTimerManager;
    ITimerManager* m_timerManager = nullptr;
    int m_refreshTimerId GUARDED_BY(m_windowThread) = -1;
    Platform::Rect m_windowRectangle GUARDED_BY(m_windowThread);
    // Guards itself: the one part other threads reach.
    CWixoWindowInbox m_inbox;
    bool m_closeReceived GUARDED_BY(m_windowThread) = false;
    bool m_loopOwner GUARDED_BY(m_windowThread) = false;
    // A CREATE_WINDOW without a usable design size was logged.
    bool m_designSizeFailureLogged GUARDED_BY(m_windowThread) = false;
    // The kinds of missing target logged since the last manifest (bits of EMissingTarget).
    std::uint8_t m_missingTargetsLogged GUARDED_BY(m_windowThread) = 0;
};

} // namespace MoxWixo
