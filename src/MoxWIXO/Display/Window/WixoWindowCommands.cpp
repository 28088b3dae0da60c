// The main window's handlers of the display's commands. They run on the window thread, one command
// after the other; element changes only mark their compositor, whose layout runs once after the
// whole queue (OnWixoCommands). A handler answers false when the command does not fit the window's
// state (no such tab, compositor or browser, an id taken); such a command changes nothing. A tab,
// compositor or browser that is not there is logged for the first command of each kind since the
// last manifest (WixoWindow.h). Values no window can draw with (a design side of 0, a scale of 0 or
// NaN) are replaced and logged instead: the server's later commands expect what such a command
// builds.
#include "MoxWIXO/Display/Window/WixoWindow.h"

#include "MoxLogManager/LogMessage.h"
#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/Display/Layout/LayoutElementMessages.h"
#include "MoxWIXO/Display/Layout/SettingsMessages.h"
#include "MoxWIXO/Display/Regions/Compositor.h"
#include "MoxWIXO/Display/Regions/CompositorCommands.h"
#include "MoxWIXO/Display/Regions/CompositorLayoutManager.h"
#include "MoxWIXO/Display/Window/Tab.h"
#include "MoxWIXO/Display/Window/WebBrowserWindow.h"

#include <cmath>

namespace MoxWixo
{

namespace
{

// A compositor's own scale keys the font caches (ordered by value) and multiplies every region:
// NaN would break the ordering, and nothing can be drawn at zero, negative or infinite scale.
bool IsUsableScale(float scale)
{
    return std::isfinite(scale) && scale > 0.0f;
}

} // namespace

bool CWixoWindow::firstMissing(EMissingTarget kind)
{
    const auto bit = std::uint8_t(1u << unsigned(kind));
    if (m_missingTargetsLogged & bit)
        return false;
    m_missingTargetsLogged |= bit;
    return true;
}

CTab* CWixoWindow::commandTab(const char* command, std::int32_t tabId)
{
    CTab* tab = m_tabControl ? m_tabControl->GetTab(tabId) : nullptr;
    if (!tab && firstMissing(EMissingTarget::Tab))
        MOX_LOG(LogLevelCritical,
                L"%s for a tab that does not exist, tab ID=%d: ignored; the next ones are not logged before the next "
                L"manifest",
                command, tabId);
    return tab;
}

template <class TPart>
TPart* CWixoWindow::commandPart(const char* command, std::int32_t tabId, std::int32_t id, EMissingTarget kind,
                                const char* noun, TPart* (CTab::*find)(std::int32_t) const)
{
    CTab* tab = commandTab(command, tabId);
    TPart* part = tab ? (tab->*find)(id) : nullptr;
    if (tab && !part && firstMissing(kind))
        MOX_LOG(LogLevelCritical,
                L"%s for a %s that does not exist, tab ID=%d, %s ID=%d: ignored; the next ones are not logged before "
                L"the next manifest",
                command, noun, tabId, noun, id);
    return part;
}

CCompositor* CWixoWindow::commandCompositor(const char* command, std::int32_t tabId, std::int32_t compositorId)
{
    return commandPart(command, tabId, compositorId, EMissingTarget::Compositor, "compositor", &CTab::GetCompositor);
}

CWebBrowserWindow* CWixoWindow::commandWebBrowser(const char* command, std::int32_t tabId, std::int32_t browserId)
{
    return commandPart(command, tabId, browserId, EMissingTarget::WebBrowser, "web browser", &CTab::GetWebBrowser);
}

bool CWixoWindow::Process(const Protobuf::CreateWindowCommand& command)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    if (command.width() <= 0 || command.height() <= 0)
    {
        // Nothing can be laid out in a design side of 0 or less, and the scale would be infinite:
        // the design size and the scale stay as they are (the window's own size and 1.0 at
        // first), and the tabs are built all the same, so the server's next commands find them.
        if (!m_designSizeFailureLogged)
            MOX_LOG(LogLevelCritical,
                    L"CREATE_WINDOW without a usable design size (%d x %d): the design size stays %d x %d",
                    command.width(), command.height(), m_designRectangle.GetWidth(), m_designRectangle.GetHeight());
        m_designSizeFailureLogged = true;
    }
    else if (command.width() != m_designRectangle.GetWidth() || command.height() != m_designRectangle.GetHeight())
    {
        m_designRectangle = CRectangle(0, 0, command.width(), command.height());
        Platform::Rect client;
        if (GetHandle() && Platform::GetClientRect(GetHandle(), &client) &&
            setScaleFromClient(client.right, client.bottom))
            rescaleFontCaches();
    }
    TabControlSettingsFromMessage(m_tabControlSettings, command.tab_control_settings());
    replaceTabControl(std::make_unique<CWixoTabControl>(m_tabControlSettings, m_designRectangle, m_scale,
                                                        GetFontCache(1.0f, 1.0f), m_timerManager));
    for (const Protobuf::CreateWindowCommand_Tab& entry : command.tabs())
    {
        auto tab = std::make_unique<CTab>(entry.id(), entry.text());
        m_tabControl->AddTab(tab); // a refused tab (its id taken) goes with `tab`
    }
    // The first tab, unless one of them is the default tab.
    if (command.tabs_size() > 0)
    {
        std::int32_t activate = command.tabs(0).id();
        for (const Protobuf::CreateWindowCommand_Tab& entry : command.tabs())
            if (entry.id() == m_tabControlSettings.defaultTabId)
                activate = entry.id();
        if (activate != -1)
            m_tabControl->ActivateTabAt(m_tabControl->IndexOf(activate));
    }
    CreateOfflineIndicator();
    invalidateEverything(true);
    return true;
}

bool CWixoWindow::Process(const Protobuf::ActivateTabCommand& command)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    if (!m_tabControl)
        return false;
    const std::int32_t count = m_tabControl->GetTabCount();
    const std::int32_t active = m_tabControl->GetActiveIndex();
    std::int32_t index = -1;
    switch (command.mode())
    {
    case Protobuf::ActivateTabCommand::NEXT:
        // Without tabs there is no next one (and nothing to take a modulo by).
        if (count > 0)
            index = std::int32_t((std::int64_t(active) + 1) % count);
        break;
    case Protobuf::ActivateTabCommand::PREVIOUS:
        if (count > 0)
            index = active == 0 ? count - 1 : active - 1;
        break;
    case Protobuf::ActivateTabCommand::ID:
        index = m_tabControl->IndexOf(command.value());
        if (index < 0)
            commandTab("ACTIVATE_TAB", command.value()); // logs the missing tab
        break;
    case Protobuf::ActivateTabCommand::INDEX:
        index = command.value();
        if ((index < 0 || index >= count) && firstMissing(EMissingTarget::Tab))
            MOX_LOG(LogLevelCritical,
                    L"ACTIVATE_TAB for a tab that does not exist, index=%d: ignored; the next ones are not logged "
                    L"before the next manifest",
                    index);
        break;
    default:
        break;
    }
    const bool activated = m_tabControl->ActivateTabAt(index);
    Activate();
    return activated;
}

bool CWixoWindow::Process(const Protobuf::CreateCompositorCommand& command)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    CTab* tab = commandTab("CREATE_COMPOSITOR", command.tab_id());
    if (!tab || tab->GetCompositor(command.compositor_id()))
        return false;
    CScale scale(command.scale_x(), command.scale_y());
    if (!IsUsableScale(scale.x) || !IsUsableScale(scale.y))
    {
        // Left out, the compositor would be missing from hit tests and element commands: it is
        // made at its design size instead.
        MOX_LOG(LogLevelCritical,
                L"CREATE_COMPOSITOR with an unusable scale (%g, %g), tab ID=%d, compositor ID=%d: made with scale 1.0",
                double(scale.x), double(scale.y), command.tab_id(), command.compositor_id());
        scale = CScale(1.0f, 1.0f);
    }
    CWixoFontCache* fontCache = GetFontCache(scale.x, scale.y);
    auto compositor = std::make_unique<CCompositor>(
        command.compositor_id(), CRectangle(command.x(), command.y(), command.width(), command.height()), command.z(),
        m_scale, scale);
    compositor->SetLayoutManager(std::make_unique<CCompositorLayoutManager>(compositor.get(), fontCache));
    std::unique_ptr<CLayoutElement> root;
    if (command.has_root_element())
    {
        root = CreateLayoutElement(command.root_element());
    }
    else
    {
        auto box = std::make_unique<CBoxElement>(0, BoxDirection::Row, BoxWrap::NoWrap, BoxJustify::Start,
                                                 BoxAlignItems::Start, BoxJustify::Start);
        box->SetSize(command.width(), command.height());
        root = std::move(box);
    }
    compositor->SetRoot(std::move(root)); // a root not taken is handed back and goes here
    return tab->AddCompositor(compositor);
}

bool CWixoWindow::Process(const Protobuf::DeleteCompositorCommand& command)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    CTab* tab = commandTab("DELETE_COMPOSITOR", command.tab_id());
    if (!tab)
        return false;
    // Nothing to delete is no failure of the command, but it is logged all the same.
    if (commandCompositor("DELETE_COMPOSITOR", command.tab_id(), command.compositor_id()))
        tab->RemoveCompositor(command.compositor_id()); // destroyed here
    return true;
}

bool CWixoWindow::Process(const Protobuf::ModifyElementCommand& command)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    CCompositor* compositor = commandCompositor("MODIFY_ELEMENT", command.tab_id(), command.compositor_id());
    if (!compositor)
        return false;
    ApplyModifyElement(*compositor, command);
    return true;
}

bool CWixoWindow::Process(const Protobuf::ModifyElementsCommand& command)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    CCompositor* compositor = commandCompositor("MODIFY_ELEMENTS", command.tab_id(), command.compositor_id());
    if (!compositor)
        return false;
    ApplyModifyElements(*compositor, command);
    return true;
}

bool CWixoWindow::Process(const Protobuf::CreateWebBrowserCommand& command)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    CTab* tab = commandTab("CREATE_WEB_BROWSER", command.tab_id());
    if (!tab || tab->GetWebBrowser(command.web_browser_id()))
        return false;
    auto browser = std::make_unique<CWebBrowserWindow>(
        command.web_browser_id(), CRectangle(command.x(), command.y(), command.width(), command.height()), m_scale.x,
        m_scale.y, command.url(), command.navigate_on_show(), GetHandle(), command.use_legacy_browser());
    if (!command.navigate_on_show())
        browser->OpenUrl(CWebBrowserWindow::AddScheme(command.url()));
    return tab->AddWebBrowser(browser);
}

bool CWixoWindow::Process(const Protobuf::DeleteWebBrowserCommand& command)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    CTab* tab = commandTab("DELETE_WEB_BROWSER", command.tab_id());
    if (!tab)
        return false;
    // Nothing to delete is no failure of the command, but it is logged all the same.
    if (commandWebBrowser("DELETE_WEB_BROWSER", command.tab_id(), command.web_browser_id()))
        tab->RemoveWebBrowser(command.web_browser_id()); // the browser window goes here
    return true;
}

bool CWixoWindow::Process(const Protobuf::NavigateWebBrowserCommand& command)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    CWebBrowserWindow* browser = commandWebBrowser("NAVIGATE_WEB_BROWSER", command.tab_id(), command.web_browser_id());
    if (!browser)
        return false;
    browser->OpenUrl(CWebBrowserWindow::AddScheme(command.url()));
    return true;
}

bool CWixoWindow::Process(const Protobuf::NotifyTabCommand& command)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    if (commandTab("NOTIFY_TAB", command.tab_id()))
        m_tabControl->NotifyTab(command.tab_id());
    return true;
}

bool CWixoWindow::Process(const Protobuf::SetTabTextCommand& command)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    if (commandTab("SET_TAB_TEXT", command.tab_id()))
        m_tabControl->SetTabText(command.tab_id(), command.text());
    return true;
}

} // namespace MoxWixo
