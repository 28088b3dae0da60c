// The main window's life cycle, message loop, posting to its inbox, notifications, refresh timer
// and font caches.
#include "MoxWIXO/Display/Window/WixoWindow.h"

#include "MoxLogManager/LogMessage.h"
#include "MoxWIXO/Display/Regions/Compositor.h"
#include "MoxWIXO/Display/Resources/WixoFontManager.h"
#include "MoxWIXO/Display/Resources/WixoImageCache.h"
#include "MoxWIXO/Display/Window/Tab.h"
#include "common/FreedMemory.h"
#include "common/StringUtils.h"
#include "common/TimeSpan.h"
#include "platform/DeviceContext.h"
#include "platform/MessageLoop.h"
#include "platform/PlatformErrors.h"
#include "platform/Window.h"
#include "window/GraphicsLog.h"
#include "window/Win32TimerManager.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <set>

namespace MoxWixo
{

namespace
{

// Timer regions of the active tab are brought up to date twice a second.
const CTimeSpan kRefreshInterval = CTimeSpan::FromMilliseconds(500);

// The program's name, the instance part of every top-level window's WM_CLASS: window managers and
// session tools tell the station's window by it.
const char kInstanceName[] = "MoxDisplayClient";

// The server's text metrics for the faces its manifest describes, so that fonts are as tall and as
// wide as where the server measured them.
class CFontMetricsSource : public CWixoFontCache::IMetricsSource
{
public:
    bool GetMetrics(const std::wstring& face, std::uint32_t style, std::int32_t size, TEXTMETRICW* metrics) override
    {
        CWixoFontManager* manager = CWixoFontManager::GetInstance();
        return manager && manager->GetMetrics(WideToUtf8(face), std::int32_t(style), size, metrics);
    }
};

CFontMetricsSource& MetricsSource()
{
    static CFontMetricsSource source;
    return source;
}

} // namespace

CWixoWindow::CWixoWindow() : m_ownTimerManager(std::make_unique<CWin32TimerManager>())
{
    m_timerManager = m_ownTimerManager.get();
    m_ownTimerManager->Start();
    construct();
}

CWixoWindow::CWixoWindow(ITimerManager* timerManager) : m_timerManager(timerManager)
{
    construct();
}

void CWixoWindow::construct()
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    m_windowRectangle = Platform::Rect{};
    startRefreshTimer();
}

CWixoWindow::~CWixoWindow()
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    // Nothing may reach this object through its window while its parts go.
    const WindowHandle handle = GetHandle();
    const bool windowLeft = handle && Platform::IsWindow(handle);
    if (windowLeft)
    {
        if (Platform::GetWindowUserData(handle) == static_cast<CWindow*>(this))
            Platform::SetWindowUserData(handle, nullptr);
        Platform::RemoveWindowMessages(handle);
    }
    if (m_refreshTimerId != -1)
        m_timerManager->KillTimer(m_refreshTimerId);
    m_refreshTimerId = -1;
    m_tabControl.reset();
    if (m_ownTimerManager)
        m_ownTimerManager->Stop();
    m_fontCaches.clear();
    m_inbox.DropCommands();
    m_inbox.AbandonNotifications();
    m_painter.Clear();
    m_ownTimerManager.reset();
    // What WM_DESTROY would have done for the loop's window (the base destroys the window now,
    // without reaching this object).
    if (windowLeft && m_loopOwner)
        Platform::PostQuitMessage(0);
}

bool CWixoWindow::Create(std::int32_t designWidth, std::int32_t designHeight, const CTabControlSettings& settings,
                         std::uint32_t exStyle, const wchar_t* className, const wchar_t* windowName,
                         std::uint32_t style, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                         WindowHandle parent, void*, void* instance, bool registerClass)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    if (designWidth == 0 || designHeight == 0)
        m_designRectangle = CRectangle(0, 0, width, height);
    else
        m_designRectangle = CRectangle(0, 0, designWidth, designHeight);
    m_windowRectangle = CRectangle(x, y, width, height).ToRect();
    m_tabControlSettings = settings;

    // The window is mapped only once its properties are set: a window manager reads the class and
    // the state when it takes the window on.
    const bool visible = (style & Platform::kStyleVisible) != 0;
    std::int32_t screenWidth = 0, screenHeight = 0;
    const bool fullScreen = !(style & Platform::kStyleChild) && (style & Platform::kStylePopup) &&
                            (style & Platform::kStyleCaption) != Platform::kStyleCaption &&
                            Platform::GetScreenSize(&screenWidth, &screenHeight) && x == 0 && y == 0 &&
                            width == screenWidth && height == screenHeight;
    if (!CWindow::Create(exStyle, className, windowName, style & ~Platform::kStyleVisible, x, y, width, height, parent,
                         instance, registerClass))
        return false;
    if (!(style & Platform::kStyleChild))
        setClassHint(className);
    if (fullScreen)
        Platform::SetFullScreen(GetHandle(), true);
    if (visible)
        Show(SW_SHOWNORMAL);
    return true;
}

void CWixoWindow::setClassHint(const wchar_t* className)
{
    Display* display = Platform::GetNativeDisplay();
    const unsigned long xwindow = Platform::GetNativeWindow(GetHandle());
    if (!display || !xwindow)
        return;
    std::string instanceName = kInstanceName;
    std::string classPart = className ? WideToUtf8(className) : std::string();
    XClassHint hint{instanceName.data(), classPart.data()};
    XSetClassHint(display, xwindow, &hint);
}

void CWixoWindow::GetWindowClass(Platform::WindowClass& windowClass)
{
    CWindow::GetWindowClass(windowClass);
    // The back buffer covers the whole client area: there is nothing to erase first.
    windowClass.background.reset();
}

CWindow::LResult CWixoWindow::InstanceProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    if (message == kCommandMessage)
        return OnWixoCommands(window, wParam, lParam);
    if (message == kNotificationMessage)
        return OnNotification(window, wParam, lParam);
    if (message == kPicturesReadyMessage)
    {
        // The regions whose pixels a worker made are invalidated, and painted with them.
        if (CWixoImageCache* cache = CWixoImageCache::GetInstance())
            cache->DeliverReady();
        return 0;
    }
    return CWindow::InstanceProc(window, message, wParam, lParam);
}

CWindow::LResult CWixoWindow::OnCreate(WindowHandle window, WParam, LParam)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    Platform::SetForegroundWindow(window);
    replaceTabControl(std::make_unique<CWixoTabControl>(m_tabControlSettings, m_designRectangle, m_scale,
                                                        GetFontCache(1.0f, 1.0f), m_timerManager));
    CreateOfflineIndicator();
    // The pictures' workers wake the window when pixels it waits for are made.
    if (CWixoImageCache* cache = CWixoImageCache::GetInstance())
        cache->SetReadyNotifier([window] { Platform::PostMessage(window, kPicturesReadyMessage, 0, 0); });
    return 1;
}

void CWixoWindow::replaceTabControl(std::unique_ptr<CWixoTabControl> tabControl)
{
    // The old tab control goes first, with its tabs, compositors and browsers.
    m_tabControl.reset();
    m_tabControl = std::move(tabControl);
    m_tabControl->AddInvalidateHandler(CWixoTabControl::InvalidateHandler(this, &CWixoWindow::OnTabControlInvalidated));
}

void CWixoWindow::saveWindowRectangle()
{
    Platform::Rect rectangle;
    if (Platform::GetWindowRect(GetHandle(), &rectangle) && (rectangle.right > 0 || rectangle.bottom > 0))
        m_windowRectangle = rectangle;
}

CWindow::LResult CWixoWindow::OnDestroy(WindowHandle, WParam, LParam)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    m_closeReceived = true;
    saveWindowRectangle();
    // Nobody can post to the window any more: a notification still waiting would never be taken.
    m_inbox.AbandonNotifications();
    if (CWixoImageCache* cache = CWixoImageCache::GetInstance())
        cache->SetReadyNotifier(nullptr);
    // What the base does for the window that runs the loop.
    if (m_loopOwner)
        Platform::PostQuitMessage(0);
    return 0;
}

CWindow::LResult CWixoWindow::OnMove(WindowHandle, WParam, LParam)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    saveWindowRectangle();
    return 0;
}

int CWixoWindow::MessageLoop()
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    m_loopOwner = true;
    Platform::Message message;
    while (Platform::GetMessage(&message) != -1)
    {
        Platform::TranslateMessage(message);
        const WindowHandle main = GetHandle();
        if (message.window == main && main)
        {
            Platform::DispatchMessage(message);
            continue;
        }
        switch (message.message)
        {
        case WM_CLOSE:
            MOX_LOG(LogLevelGeneral, L"WM_CLOSE received");
            m_closeReceived = true;
            break;
        case WM_QUIT:
            if (m_closeReceived)
            {
                MOX_LOG(LogLevelCritical, L"WM_QUIT received after WM_CLOSE - exiting");
                return int(message.wParam);
            }
            MOX_LOG(LogLevelCritical, L"spurious WM_QUIT received - ignoring");
            Activate();
            break;
        case WM_KEYDOWN:
        case WM_KEYUP:
            Platform::PostMessage(main, message.message, message.wParam, message.lParam);
            break;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
        {
            Platform::Point point{Platform::LowWord(message.lParam), Platform::HighWord(message.lParam)};
            Platform::MapWindowPoints(message.window, main, &point, 1);
            const std::uint32_t flag = message.message <= WM_LBUTTONUP   ? MK_LBUTTON
                                       : message.message <= WM_RBUTTONUP ? MK_RBUTTON
                                                                         : MK_MBUTTON;
            Platform::PostMessage(main, message.message, flag, Platform::MakeLParam(point.x, point.y));
            break;
        }
        default:
            break;
        }
        Platform::DispatchMessage(message);
    }
    return int(message.wParam);
}

bool CWixoWindow::PostWixoCommand(std::unique_ptr<Protobuf::Command>& command)
{
    if (!command)
        return false;
    m_inbox.PushCommand(std::move(command));
    if (Platform::PostMessage(GetHandle(), kCommandMessage, 0, 0))
        return true;
    MOX_LOG(LogLevelCritical, L"::PostMessage() failed, error=%#x", std::uint32_t(Platform::GetLastError()));
    return false;
}

bool CWixoWindow::PostNotification(std::unique_ptr<CNotification>& notification)
{
    if (!notification)
        return false;
    const CNotification* posted = notification.get();
    m_inbox.PushNotification(std::move(notification));
    if (Platform::PostMessage(GetHandle(), kNotificationMessage, 0, 0))
        return true;
    // Given back unless the window has taken it already (with a wake-up posted earlier).
    std::unique_ptr<CNotification> withdrawn = m_inbox.WithdrawNotification(posted);
    if (!withdrawn)
        return true;
    notification = std::move(withdrawn);
    return false;
}

void CWixoWindow::PostConnectionState(bool offline)
{
    auto notification = std::make_unique<CNotification>(offline ? CNotification::kOffline : CNotification::kOnline);
    // Not posted only when the window is gone, whose state no longer matters: what is handed back
    // goes with `notification`.
    (void)PostNotification(notification);
}

CWindow::LResult CWixoWindow::OnWixoCommands(WindowHandle window, WParam, LParam)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    std::vector<std::unique_ptr<Protobuf::Command>> commands = m_inbox.TakeCommands();
    if (commands.empty())
        return 1;
    for (std::unique_ptr<Protobuf::Command>& command : commands)
    {
        Process(*command);
        command.reset();
    }
    if (m_tabControl)
        for (const auto& [tabId, tab] : m_tabControl->GetTabs())
            for (const auto& [compositorId, compositor] : tab->GetCompositors())
                compositor->ApplyPendingChanges();
    dropUnusedFontCaches();
    // Painted now rather than when the queue runs dry: a steady stream of commands would otherwise
    // keep the screen as it was.
    Platform::UpdateWindow(window);
    return 1;
}

CWindow::LResult CWixoWindow::OnNotification(WindowHandle, WParam, LParam)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    std::unique_ptr<CNotification> notification = m_inbox.TakeNotification();
    if (!notification)
        return 1;
    // Completed however the handling ends: the I/O thread waits for a manifest's completion, and
    // an exception thrown below (the window procedure catches and reports it) must not leave it
    // waiting for ever.
    struct CompleteOnExit
    {
        CNotification& notification;
        ~CompleteOnExit()
        {
            try
            {
                notification.Complete();
            }
            catch (...)
            {
                ReportGraphicsError(L"CWixoWindow::OnNotification() - completing the notification failed");
            }
        }
    } completeOnExit{*notification};
    switch (notification->GetKind())
    {
    case CNotification::kManifestReceived:
        Activate();
        if (m_tabControl)
            m_tabControl->Reset();
        clearFontCaches();
        dropUnusedFontCaches();
        // The screen starts anew: a command for a missing target is worth a line again.
        m_missingTargetsLogged = 0;
        // The screen, its pictures and its fonts went at once: what they held goes back to the
        // system instead of staying with the process until the next screen needs it.
        ReleaseFreedMemory();
        break;
    case CNotification::kOnline:
    case CNotification::kOffline:
    {
        const bool offline = notification->GetKind() == CNotification::kOffline;
        if (m_painter.SetOffline(offline))
            invalidateEverything(true);
        // The page opened: its screen comes now, and pins the manifest's pictures it shows.
        if (!offline)
            if (CWixoImageCache* cache = CWixoImageCache::GetInstance())
                cache->NotePageOpened();
        break;
    }
    default:
        break;
    }
    return 1;
}

void CWixoWindow::startRefreshTimer()
{
    if (!m_timerManager)
        return;
    if (m_refreshTimerId != -1)
        m_timerManager->KillTimer(m_refreshTimerId);
    m_refreshTimerId =
        m_timerManager->SetTimer(kRefreshInterval, ITimerManager::TimerHandler(this, &CWixoWindow::onRefreshTimer));
}

void CWixoWindow::onRefreshTimer(void*)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    m_refreshTimerId = -1;
    if (m_tabControl)
        if (CTab* tab = m_tabControl->GetActiveTab())
            for (const auto& [id, compositor] : tab->GetCompositors())
                compositor->RefreshTimers();
    startRefreshTimer();
}

CWixoFontCache* CWixoWindow::GetFontCache(float scaleX, float scaleY)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    const std::pair<float, float> key(scaleX, scaleY);
    auto found = m_fontCaches.find(key);
    if (found != m_fontCaches.end())
        return found->second.get();
    // The reference context gives only the resolution, the same for every context here: the
    // screen's serves, also before the window exists, without making the window's surface.
    Platform::DeviceContext* dc = Platform::GetDC(WindowHandle());
    auto cache = std::make_unique<CWixoFontCache>(&MetricsSource(), dc, &m_fontBudget);
    if (dc)
        Platform::ReleaseDC(WindowHandle(), dc);
    cache->SetScale(scaleX * m_scale.x, scaleY * m_scale.y);
    CWixoFontCache* made = cache.get();
    m_fontCaches.emplace(key, std::move(cache));
    return made;
}

void CWixoWindow::rescaleFontCaches()
{
    for (auto& [key, cache] : m_fontCaches)
        cache->SetScale(m_scale.x * key.first, key.second * m_scale.y);
}

void CWixoWindow::clearFontCaches()
{
    for (auto& [key, cache] : m_fontCaches)
        cache->Clear();
}

void CWixoWindow::dropUnusedFontCaches()
{
    // A compositor's font cache is the one of its own scale, which its text and timer regions
    // hold; the tab strip and the offline indicator use the cache of scale (1, 1).
    if (m_fontCaches.size() <= 1)
        return;
    std::set<std::pair<float, float>> used{{1.0f, 1.0f}};
    if (m_tabControl)
        for (const auto& [tabId, tab] : m_tabControl->GetTabs())
            for (const auto& [compositorId, compositor] : tab->GetCompositors())
                used.emplace(compositor->GetScale().x, compositor->GetScale().y);
    std::erase_if(m_fontCaches, [&used](const auto& entry) { return used.count(entry.first) == 0; });
}

bool CWixoWindow::AddTab(std::unique_ptr<CTab>& tab)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    return m_tabControl && m_tabControl->AddTab(tab);
}

std::int32_t CWixoWindow::GetActiveTabId() const
{
    const CTab* tab = m_tabControl ? m_tabControl->GetActiveTab() : nullptr;
    return tab ? tab->GetId() : -1;
}

} // namespace MoxWixo
