#pragma once
// MoxWixo::CWixoWindowPainter: how the main window gets pixels onto the screen. It keeps the
// dirty rectangles (design coordinates, merged so none overlap or touch), asks the window to
// repaint them scaled to the client area, and on WM_PAINT paints them into the back buffer (the
// window's own surface, which the paint's device context draws into) with one paint plan each:
// the tab strip first, then the active tab's compositors, then the offline indicator while the
// station is offline. It owns the offline indicator, a compositor of its own over everything.
//
// Threads: everything on the window thread, like the window that owns it, which its calls assert
// (SequenceChecker.h); nothing here locks.

#include "MoxWIXO/Display/Window/DirtyRectangleList.h"
#include "platform/SequenceChecker.h"
#include "platform/WindowMessages.h"
#include "window/Rectangle.h"
#include "window/Scale.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Platform
{
class DeviceContext;
}

namespace MoxWixo
{

class CBoxElement;
class CCompositor;
class CWixoFontCache;
class CWixoTabControl;

class CWixoWindowPainter
{
public:
    CWixoWindowPainter();
    ~CWixoWindowPainter();
    CWixoWindowPainter(const CWixoWindowPainter&) = delete;
    CWixoWindowPainter& operator=(const CWixoWindowPainter&) = delete;

    // Merges the rectangle into the dirty list and returns the entry it became; a rectangle without
    // area holds nothing to paint and is returned as it is.
    CRectangle AddDirtyRectangle(const CRectangle& rectangle);
    // The dirty list becomes this one rectangle.
    void ReplaceDirtyRectangles(const CRectangle& rectangle);
    std::vector<CRectangle> GetDirtyRectangles() const
    {
        MOX_CHECK_SEQUENCE(m_windowThread);
        return m_dirty.GetRectangles();
    }
    // Asks the window for a repaint of the rectangle (design coordinates) grown by one unit on
    // each side and scaled; after a paint that could not draw, first of every rectangle it kept.
    bool Invalidate(Platform::WindowHandle window, const CScale& scale, const CRectangle& rectangle, bool erase);
    // WM_PAINT: the dirty rectangles into the device context's bitmap, then the list is empty.
    // Without a device context or bitmap nothing is painted, the list is kept for the next
    // invalidation, and the failure is logged once (with the design rectangle scaled: the size of
    // the back buffer it wanted).
    void Paint(Platform::DeviceContext* dc, const CWixoTabControl* tabControl, const CScale& scale,
               const CRectangle& design);
    // Lets go of the offline indicator and the dirty rectangles (the window going).
    void Clear();

    // A new offline indicator over the design rectangle, laid out with the font cache (scale 1, 1),
    // in place of the old one (which goes first).
    void CreateOfflineIndicator(const CRectangle& design, const CScale& scale, CWixoFontCache* fontCache);
    static std::unique_ptr<CBoxElement> CreateOfflineElement(std::int32_t width, std::int32_t height);
    CCompositor* GetOfflineIndicator() const { return m_offlineIndicator.get(); }
    void SetOfflineIndicatorScale(const CScale& scale);
    // True when the state changed.
    bool SetOffline(bool offline);
    bool IsOffline() const { return m_offline; }

    // With true, every dirty rectangle is painted black and every region over it, hidden or not,
    // the veil blended last: for checks that the window's painting changes no pixel.
    void SetPlainPainting(bool plain) { m_plainPainting = plain; }
    // The pixels the last paint filled or gave to drawing, counted once for each time.
    std::int64_t GetLastPaintArea() const { return m_lastPaintArea; }

private:
    void PaintDirtyRects(Platform::DeviceContext& dc, const CWixoTabControl* tabControl, const CScale& scale)
        REQUIRES(m_windowThread);

    CSequenceChecker m_windowThread;
    CDirtyRectangleList m_dirty GUARDED_BY(m_windowThread);
    bool m_offline = false;
    std::unique_ptr<CCompositor> m_offlineIndicator;
    // A paint found no back buffer: the dirty rectangles it kept are asked for again with the next
    // invalidation (the window was validated meanwhile), and the failure is logged once.
    bool m_paintFailed = false;
    bool m_paintFailureLogged = false;
    bool m_plainPainting = false;
    std::int64_t m_lastPaintArea = 0;
};

} // namespace MoxWixo
