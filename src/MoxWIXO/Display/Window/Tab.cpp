/*
 * Holds a tab's compositors and web browser windows, each owned and looked up by id. Compositors
 * are also indexed by z-order and then by id through non-owning pointers. The tab subscribes to
 * every compositor's invalidated event and re-raises each rectangle as its own. Adding or removing
 * a compositor also invalidates its bounds. Remove methods hand ownership back to the caller.
 */
#include "MoxWIXO/Display/Window/Tab.h"

namespace MoxWixo
{

CTab::CTab(std::int32_t id, const std::string& name) : m_id(id), m_name(name) {}

// Clears the z-order index of raw pointers before the owning map, so the index never holds
// pointers to destroyed compositors.
CTab::~CTab()
{
    m_invalidated.RemoveAllHandlers();
    m_compositorsByZOrder.clear();
    m_compositors.clear();
    m_browsers.clear();
}

// AddCompositor and RemoveCompositor both build their handler here, from this tab and
// OnCompositorInvalidated.
CCompositor::InvalidatedHandler CTab::compositorHandler()
{
    return CCompositor::InvalidatedHandler(this, &CTab::OnCompositorInvalidated);
}

// On success the caller's pointer is moved from. A null pointer or a duplicate id returns false
// and leaves the pointer with the caller.
bool CTab::AddCompositor(std::unique_ptr<CCompositor>& compositor)
{
    if (!compositor || m_compositors.count(compositor->GetId()) != 0)
        return false;
    CCompositor* added = compositor.get();
    m_compositors.emplace(added->GetId(), std::move(compositor));
    // operator[] creates the z-order layer on its first compositor.
    m_compositorsByZOrder[added->GetZOrder()][added->GetId()] = added;
    added->AddInvalidatedHandler(compositorHandler());
    // Invalidates the whole bounds so the new compositor gets painted.
    Invalidate(added->GetBounds());
    return true;
}

std::unique_ptr<CCompositor> CTab::RemoveCompositor(std::int32_t id)
{
    auto found = m_compositors.find(id);
    if (found == m_compositors.end())
        return nullptr;
    // Moved out of the map before the erase, which would otherwise destroy it.
    std::unique_ptr<CCompositor> compositor = std::move(found->second);
    m_compositors.erase(found);
    auto layer = m_compositorsByZOrder.find(compositor->GetZOrder());
    if (layer != m_compositorsByZOrder.end())
    {
        layer->second.erase(id);
        // An emptied layer is erased, so the index holds only occupied z-orders.
        if (layer->second.empty())
            m_compositorsByZOrder.erase(layer);
    }
    // Detached so the returned compositor no longer raises into this tab.
    compositor->RemoveInvalidatedHandler(compositorHandler());
    Invalidate(compositor->GetBounds());
    return compositor;
}

CCompositor* CTab::GetCompositor(std::int32_t id) const
{
    auto found = m_compositors.find(id);
    return found == m_compositors.end() ? nullptr : found->second.get();
}

bool CTab::AddWebBrowser(std::unique_ptr<CWebBrowserWindow>& browser)
{
    if (!browser || m_browsers.count(browser->GetId()) != 0)
        return false;
    CWebBrowserWindow* added = browser.get();
    m_browsers.emplace(added->GetId(), std::move(browser));
    // A new browser is shown only while the tab is shown. Otherwise it is left as it is.
    if (m_shown)
        added->Show();
    return true;
}

// Unlike RemoveCompositor, this invalidates no area and unsubscribes nothing.
std::unique_ptr<CWebBrowserWindow> CTab::RemoveWebBrowser(std::int32_t id)
{
    auto found = m_browsers.find(id);
    if (found == m_browsers.end())
        return nullptr;
    std::unique_ptr<CWebBrowserWindow> browser = std::move(found->second);
    m_browsers.erase(found);
    return browser;
}

CWebBrowserWindow* CTab::GetWebBrowser(std::int32_t id) const
{
    auto found = m_browsers.find(id);
    return found == m_browsers.end() ? nullptr : found->second.get();
}

void CTab::Invalidate(const CRectangle& rectangle)
{
    InvalidatedEventArgs args(this, rectangle);
    m_invalidated.Raise(this, &args);
}

void CTab::OnCompositorInvalidated(void*, CCompositor::InvalidatedEventArgs* args)
{
    // Null arguments are ignored.
    if (args)
        Invalidate(args->GetRectangle());
}

void CTab::AddInvalidatedHandler(const InvalidatedHandler& handler)
{
    // Empty handlers are never registered.
    if (!handler.IsEmpty())
        m_invalidated.AddHandler(handler);
}

void CTab::RemoveInvalidatedHandler(const InvalidatedHandler& handler)
{
    m_invalidated.RemoveHandler(handler);
}

} // namespace MoxWixo
