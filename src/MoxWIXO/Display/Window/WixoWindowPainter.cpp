// The main window's invalidation, painting and offline indicator.
//
// The back buffer is the window's own surface (platform/WindowSurface.h): a 32-bit bitmap of the
// client size in shared memory that keeps its pixels between paints and that the X server copies
// from directly. Painting the dirty rectangles into it and showing the paint rectangle leaves what
// was not dirty as it was last painted, as a separate back buffer would, without copying every
// painted pixel once more on its way to the server.
#include "MoxWIXO/Display/Window/WixoWindowPainter.h"

#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/Display/Layout/TextElement.h"
#include "MoxWIXO/Display/Regions/Compositor.h"
#include "MoxWIXO/Display/Regions/CompositorLayoutManager.h"
#include "MoxWIXO/Display/Regions/PaintPlan.h"
#include "MoxWIXO/Display/Window/Tab.h"
#include "MoxWIXO/Display/Window/WixoTabControl.h"
#include "common/Saturate.h"
#include "platform/DeviceContext.h"
#include "platform/Drawing.h"
#include "platform/PlatformErrors.h"
#include "platform/Window.h"
#include "window/GraphicsLog.h"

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

CWixoWindowPainter::CWixoWindowPainter() = default;

CWixoWindowPainter::~CWixoWindowPainter() = default;

std::unique_ptr<CBoxElement> CWixoWindowPainter::CreateOfflineElement(std::int32_t width, std::int32_t height)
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

void CWixoWindowPainter::CreateOfflineIndicator(const CRectangle& design, const CScale& scale,
                                                CWixoFontCache* fontCache)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    // The old indicator goes before the new one takes its place.
    m_offlineIndicator.reset();
    auto indicator = std::make_unique<CCompositor>(0, design, kOfflineIndicatorZOrder, scale, CScale(1.0f, 1.0f));
    indicator->SetLayoutManager(std::make_unique<CCompositorLayoutManager>(indicator.get(), fontCache));
    indicator->SetRoot(CreateOfflineElement(design.GetWidth(), design.GetHeight()));
    indicator->ApplyPendingChanges();
    m_offlineIndicator = std::move(indicator);
}

void CWixoWindowPainter::SetOfflineIndicatorScale(const CScale& scale)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    if (m_offlineIndicator)
        m_offlineIndicator->SetScale(scale.x, scale.y);
}

bool CWixoWindowPainter::SetOffline(bool offline)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    if (offline == m_offline)
        return false;
    m_offline = offline;
    return true;
}

void CWixoWindowPainter::Clear()
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    m_offlineIndicator.reset();
    m_dirty.Clear();
}

CRectangle CWixoWindowPainter::AddDirtyRectangle(const CRectangle& rectangle)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    return m_dirty.Add(rectangle);
}

void CWixoWindowPainter::ReplaceDirtyRectangles(const CRectangle& rectangle)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    m_dirty.Replace(rectangle);
}

bool CWixoWindowPainter::Invalidate(Platform::WindowHandle window, const CScale& scale, const CRectangle& rectangle,
                                    bool erase)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    // Rectangles kept by a paint that could not draw are not in the window's invalid area any more.
    if (m_paintFailed)
    {
        m_paintFailed = false;
        for (const CRectangle& kept : m_dirty.GetRectangles())
            if (!(kept == rectangle))
                Invalidate(window, scale, kept, erase);
    }
    // One unit more on each side covers the pixels that rounding of the scaled edges would leave.
    const CRectangle grown =
        CRectangle::FromSides(SaturatedSubtract(rectangle.left, 1), SaturatedSubtract(rectangle.top, 1),
                              SaturatedAdd(rectangle.right, 1), SaturatedAdd(rectangle.bottom, 1));
    const Platform::Rect client = scale.ScaleRectangle(grown).ToRect();
    if (Platform::InvalidateRect(window, &client, erase))
        return true;
    ReportGraphicsError(L"CWindows::Invalidate(CRectangle&) - Unable to invalidate window. Error = %d",
                        int(Platform::GetLastError()));
    return false;
}

void CWixoWindowPainter::Paint(Platform::DeviceContext* dc, const CWixoTabControl* tabControl, const CScale& scale,
                               const CRectangle& design)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    if (!dc || !dc->GetBitmap())
    {
        // The dirty rectangles wait for a paint that has somewhere to draw.
        if (!m_paintFailureLogged)
        {
            const CRectangle size = scale.ScaleRectangle(design);
            ReportGraphicsError(L"CWixoWindow::OnPaint() - No back buffer of %d x %d pixels; nothing painted",
                                int(size.GetWidth()), int(size.GetHeight()));
        }
        m_paintFailureLogged = true;
        m_paintFailed = !m_dirty.IsEmpty();
        return;
    }
    m_paintFailureLogged = false;
    m_paintFailed = false;
    PaintDirtyRects(*dc, tabControl, scale);
}

// Each dirty rectangle is black, then the tab strip, the active tab's compositors (ascending
// z-order, then id) and the offline indicator are painted over it, later over earlier. One plan
// paints them all (PaintPlan.h): black only where no opaque region covers, what an opaque region
// hides left out, and the indicator's veil folded into the fills beneath it.
void CWixoWindowPainter::PaintDirtyRects(Platform::DeviceContext& dc, const CWixoTabControl* tabControl,
                                         const CScale& scale)
{
    const std::uint32_t black = Platform::OpaquePixel(0x000000);
    CTab* active = tabControl ? tabControl->GetActiveTab() : nullptr;
    m_lastPaintArea = 0;
    for (const CRectangle& dirty : m_dirty.GetRectangles())
    {
        CPaintPlan plan(dc, dirty, scale);
        if (m_plainPainting)
            plan.DrawEverything();
        if (tabControl)
            tabControl->GetStrip().AddToPaint(dc, plan);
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

} // namespace MoxWixo
