// The main window's input: key presses and mouse-button presses and releases become WIXO event
// arguments in design coordinates with the ids of what lies under the pointer; a release on a
// tab header switches tabs; every input restarts the wait for the default tab.
#include "MoxWIXO/Display/Window/WixoWindow.h"

#include "MoxWIXO/Display/Regions/Compositor.h"
#include "MoxWIXO/Display/Regions/Region.h"
#include "MoxWIXO/Display/Window/Tab.h"
#include "MoxWIXO/Display/Window/WebBrowserWindow.h"

namespace MoxWixo
{

CWindow::LResult CWixoWindow::OnMouseDown(CMouseEventArgs* args)
{
    const CPoint point = ToDesign(args->GetX(), args->GetY());
    args->SetX(point.x);
    args->SetY(point.y);
    if (m_tabControl)
        m_tabControl->RestartIdleTimer();
    raiseMouseEvent(*args);
    return 1;
}

CWindow::LResult CWixoWindow::OnMouseUp(CMouseEventArgs* args)
{
    const CPoint point = ToDesign(args->GetX(), args->GetY());
    args->SetX(point.x);
    args->SetY(point.y);
    if (m_tabControl)
    {
        const std::int32_t header = m_tabControl->HitTestStrip(point.x, point.y);
        if (header >= 0 && header < m_tabControl->GetTabCount())
        {
            // Only a switch restarts the idle wait (ActivateTabAt does); the release is reported
            // with the tab that is active afterwards.
            m_tabControl->ActivateTabAt(header);
            Activate();
            raiseMouseEvent(*args);
            return 1;
        }
        m_tabControl->RestartIdleTimer();
    }
    raiseMouseEvent(*args);
    return 1;
}

void CWixoWindow::raiseMouseEvent(const CMouseEventArgs& args)
{
    CWixoMouseEventArgs wixo(args);
    const std::int32_t x = args.GetX(), y = args.GetY();
    if (CTab* tab = m_tabControl ? m_tabControl->GetActiveTab() : nullptr)
    {
        wixo.SetTabId(tab->GetId());
        // The topmost compositor under the point is the one, whether or not a region of it is.
        const CCompositor* hit = nullptr;
        const auto& byZOrder = tab->GetCompositorsByZOrder();
        for (auto layer = byZOrder.rbegin(); layer != byZOrder.rend() && !hit; ++layer)
            for (auto entry = layer->second.rbegin(); entry != layer->second.rend() && !hit; ++entry)
                if (entry->second->GetBounds().Contains(x, y))
                    hit = entry->second;
        if (hit)
        {
            wixo.SetCompositorId(hit->GetId());
            const CRectangle& bounds = hit->GetBounds();
            if (const CRegion* region =
                    hit->RegionAt(SaturatedSubtract(x, bounds.left), SaturatedSubtract(y, bounds.top)))
                wixo.SetElementId(region->GetId());
        }
        for (const auto& [id, browser] : tab->GetWebBrowsers())
            if (browser->GetRectangle().Contains(x, y))
            {
                wixo.SetWebBrowserId(id);
                break;
            }
    }
    m_mouseEvent.Raise(this, &wixo);
}

CWindow::LResult CWixoWindow::OnKeyDown(CKeyboardEventArgs* args)
{
    // An auto-repeated key-down is not reported again, but it is input all the same.
    if (!args->GetPreviousState())
    {
        CWixoKeyboardEventArgs wixo(*args, GetActiveTabId());
        m_keyboardEvent.Raise(this, &wixo);
    }
    if (m_tabControl)
        m_tabControl->RestartIdleTimer();
    return 1;
}

} // namespace MoxWixo
