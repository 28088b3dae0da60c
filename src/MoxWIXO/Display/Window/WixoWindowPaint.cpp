// The main window's invalidation, painting and offline indicator, handed to its painter
// (WixoWindowPainter.h) with the window's handle, scale and design rectangle, and its rescaling.
#include "MoxWIXO/Display/Window/WixoWindow.h"

#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/Display/Regions/Compositor.h"
#include "MoxWIXO/Display/Window/Tab.h"
#include "common/Saturate.h"

#include <cmath>

namespace MoxWixo
{

std::unique_ptr<CBoxElement> CWixoWindow::CreateOfflineElement(std::int32_t width, std::int32_t height)
{
    return CWixoWindowPainter::CreateOfflineElement(width, height);
}

void CWixoWindow::CreateOfflineIndicator()
{
    m_painter.CreateOfflineIndicator(m_designRectangle, m_scale, GetFontCache(1.0f, 1.0f));
}

void CWixoWindow::OnTabControlInvalidated(void*, CWixoTabControl::CInvalidateEventArgs* args)
{
    if (!args)
        return;
    const CRectangle merged = m_painter.AddDirtyRectangle(args->GetRectangle());
    // A rectangle without area paints no pixel: nothing to ask the window for.
    if (merged.HasArea())
        Invalidate(merged, args->GetErase());
}

void CWixoWindow::invalidateEverything(bool erase)
{
    m_painter.ReplaceDirtyRectangles(m_designRectangle);
    Invalidate(m_designRectangle, erase);
}

bool CWixoWindow::Invalidate(const CRectangle& rectangle, bool erase)
{
    return m_painter.Invalidate(GetHandle(), m_scale, rectangle, erase);
}

CWindow::LResult CWixoWindow::OnEraseBackground(CPaintEventArgs*)
{
    return 1;
}

CWindow::LResult CWixoWindow::OnPaint(CPaintEventArgs* args)
{
    m_painter.Paint(args ? args->GetDeviceContext() : nullptr, m_tabControl.get(), m_scale, m_designRectangle);
    return 1;
}

bool CWixoWindow::setScaleFromClient(std::int32_t clientWidth, std::int32_t clientHeight)
{
    // A window without client area (minimised) or without design size has no scale: the last one
    // stays, so layout, fonts and input positions keep finite factors.
    const std::int32_t designWidth = m_designRectangle.GetWidth(), designHeight = m_designRectangle.GetHeight();
    if (clientWidth <= 0 || clientHeight <= 0 || designWidth <= 0 || designHeight <= 0)
        return false;
    m_scale = CScale(float(clientWidth) / float(designWidth), float(clientHeight) / float(designHeight));
    return true;
}

CWindow::LResult CWixoWindow::OnSize(WindowHandle, WParam, LParam lParam)
{
    saveWindowRectangle();
    const std::int32_t width = std::uint16_t(lParam & 0xFFFF), height = std::uint16_t((lParam >> 16) & 0xFFFF);
    StoreSize(width, height);
    if (!setScaleFromClient(width, height))
        return 1;
    rescaleFontCaches();
    if (m_tabControl)
    {
        m_tabControl->GetStrip().SetScale(m_scale.x, m_scale.y);
        for (const auto& [tabId, tab] : m_tabControl->GetTabs())
        {
            for (const auto& [id, compositor] : tab->GetCompositors())
                compositor->SetScale(m_scale.x, m_scale.y);
            for (const auto& [id, browser] : tab->GetWebBrowsers())
                browser->SetScale(m_scale.x, m_scale.y);
        }
    }
    m_painter.SetOfflineIndicatorScale(m_scale);
    return 1;
}

CPoint CWixoWindow::ToDesign(std::int32_t x, std::int32_t y) const
{
    return CPoint(RoundToInt32Saturated(std::trunc(float(x) / m_scale.x)),
                  RoundToInt32Saturated(std::trunc(float(y) / m_scale.y)));
}

} // namespace MoxWixo
