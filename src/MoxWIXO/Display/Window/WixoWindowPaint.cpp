// The main window's invalidation, painting and offline indicator, and its rescaling.
//
// The back buffer is the window's own surface (platform/WindowSurface.h): a 32-bit bitmap of the
// client size in shared memory that keeps its pixels between paints and that the X server copies
// from directly. Painting the dirty rectangles into it and showing the paint rectangle leaves what
// was not dirty as it was last painted, as a separate back buffer would, without copying every
// painted pixel once more on its way to the server.
#include "MoxWIXO/Display/Window/WixoWindow.h"

#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/Display/Regions/Compositor.h"
#include "MoxWIXO/Display/Regions/CompositorLayoutManager.h"
#include "MoxWIXO/Display/Regions/PaintPlan.h"
#include "MoxWIXO/Display/Window/Tab.h"
#include "MoxWIXO/Display/Layout/TextElement.h"
#include "common/Saturate.h"
#include "platform/Drawing.h"
#include "platform/PlatformErrors.h"
#include "window/GraphicsLog.h"

#include <cmath>

namespace MoxWixo
{

namespace
{

// The offline indicator stands over every compositor of every tab.
constexpr std::int32_t kOfflineIndicatorZOrder = 0x7FFFFFFF;
// The veil: black at alpha 96 over the whole window.
constexpr std::uint8_t kVeilAlpha = 96;
// The label: white bold text on red (224, 27, 27).
const CColor kLabelBackground = CColor(224, 27, 27);
const wchar_t kLabelFace[] = L"Roboto Mono";
constexpr std::int32_t kLabelPoints = 16;
const char kLabelText[] = "Station Offline";

} // namespace

std::unique_ptr<CBoxElement> CWixoWindow::CreateOfflineElement(std::int32_t width, std::int32_t height)
{
    auto box = std::make_unique<CBoxElement>(0, BoxDirection::Row, BoxWrap::NoWrap, BoxJustify::Center,
                                             BoxAlignItems::Center, BoxJustify::Center);
    box->SetSize(width, height);
    CBackgroundSettings veil(CColor::Black);
    veil.alpha = kVeilAlpha;
    box->SetKindBackground(&veil);

    auto label = std::make_unique<CTextElement>(
        1, CXmlFont(kLabelFace, kLabelPoints, kFontStyleBold, CColor::White, kLabelBackground));
    label->SetText(kLabelText);
    label->SetHorizontalAlignment(TextAlignment::Center);
    label->SizeToText();
    box->AppendChild(std::move(label));
    return box;
}

void CWixoWindow::CreateOfflineIndicator()
{
    // The old indicator goes before the new one takes its place.
    m_offlineIndicator.reset();
    auto indicator = std::make_unique<CCompositor>(0, m_designRectangle, kOfflineIndicatorZOrder, m_scale,
                                                   CScale(1.0f, 1.0f));
    indicator->SetLayoutManager(std::make_unique<CCompositorLayoutManager>(indicator.get(), GetFontCache(1.0f, 1.0f)));
    indicator->SetRoot(CreateOfflineElement(m_designRectangle.GetWidth(), m_designRectangle.GetHeight()));
    indicator->ApplyPendingChanges();
    m_offlineIndicator = std::move(indicator);
}

void CWixoWindow::OnTabControlInvalidated(void*, CWixoTabControl::CInvalidateEventArgs* args)
{
    if (!args)
        return;
    const CRectangle merged = m_dirty.Add(args->GetRectangle());
    Invalidate(merged, args->GetErase());
}

void CWixoWindow::invalidateEverything(bool erase)
{
    m_dirty.Replace(m_designRectangle);
    Invalidate(m_designRectangle, erase);
}

bool CWixoWindow::Invalidate(const CRectangle& rectangle, bool erase)
{
    // Rectangles kept by a paint that could not draw are not in the window's invalid area any more.
    if (m_paintFailed)
    {
        m_paintFailed = false;
        for (const CRectangle& kept : m_dirty.GetRectangles())
            if (!(kept == rectangle))
                Invalidate(kept, erase);
    }
    // One unit more on each side covers the pixels that rounding of the scaled edges would leave.
    const CRectangle grown =
        CRectangle::FromSides(SaturatedSubtract(rectangle.left, 1), SaturatedSubtract(rectangle.top, 1),
                              SaturatedAdd(rectangle.right, 1), SaturatedAdd(rectangle.bottom, 1));
    const Platform::Rect client = m_scale.ScaleRectangle(grown).ToRect();
    if (Platform::InvalidateRect(GetHandle(), &client, erase))
        return true;
    ReportGraphicsError(L"CWindows::Invalidate(CRectangle&) - Unable to invalidate window. Error = %d",
                        int(Platform::GetLastError()));
    return false;
}

CWindow::LResult CWixoWindow::OnEraseBackground(CPaintEventArgs*)
{
    return 1;
}

CWindow::LResult CWixoWindow::OnPaint(CPaintEventArgs* args)
{
    Platform::DeviceContext* dc = args ? args->GetDeviceContext() : nullptr;
    if (!dc || !dc->GetBitmap())
    {
        // The dirty rectangles wait for a paint that has somewhere to draw.
        if (!m_paintFailureLogged)
        {
            const CRectangle size = GetScaledDesignRectangle();
            ReportGraphicsError(L"CWixoWindow::OnPaint() - No back buffer of %d x %d pixels; nothing painted",
                                int(size.GetWidth()), int(size.GetHeight()));
        }
        m_paintFailureLogged = true;
        m_paintFailed = !m_dirty.IsEmpty();
        return 1;
    }
    m_paintFailureLogged = false;
    m_paintFailed = false;
    paintDirtyRectangles(*dc);
    return 1;
}

// Each dirty rectangle is black, then the tab strip, the active tab's compositors (ascending
// z-order, then id) and the offline indicator are painted over it, later over earlier. One plan
// paints them all (PaintPlan.h): black only where no opaque region covers, what an opaque region
// hides left out, and the indicator's veil folded into the fills beneath it.
void CWixoWindow::paintDirtyRectangles(Platform::DeviceContext& dc)
{
    const std::uint32_t black = Platform::OpaquePixel(0x000000);
    CTab* active = m_tabControl ? m_tabControl->GetActiveTab() : nullptr;
    m_lastPaintArea = 0;
    for (const CRectangle& dirty : m_dirty.GetRectangles())
    {
        CPaintPlan plan(dc, dirty, m_scale);
        if (m_plainPainting)
            plan.DrawEverything();
        if (m_tabControl)
            m_tabControl->GetStrip().AddToPaint(dc, plan);
        if (active)
            for (const auto& [zOrder, compositors] : active->GetCompositorsByZOrder())
                for (const auto& [id, compositor] : compositors)
                    compositor->AddToPaint(dc, plan);
        if (m_offline && m_offlineIndicator)
            m_offlineIndicator->AddToPaint(dc, plan);
        plan.Paint(black);
        m_lastPaintArea += plan.GetPaintedArea();
    }
    m_dirty.Clear();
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
    if (m_offlineIndicator)
        m_offlineIndicator->SetScale(m_scale.x, m_scale.y);
    return 1;
}

CPoint CWixoWindow::ToDesign(std::int32_t x, std::int32_t y) const
{
    return CPoint(RoundToInt32Saturated(std::trunc(float(x) / m_scale.x)),
                  RoundToInt32Saturated(std::trunc(float(y) / m_scale.y)));
}

} // namespace MoxWixo
