#pragma once
// MoxWixo::CWixoTabControl: the tabs of the main window, which of them is active, and the tab strip
// that shows one header per tab in the order the tabs were added. The strip is a compositor of its
// own: a background region and a header region for each tab whose header lies on it (below), with
// the tab's index as id. A notified tab's header blinks (an animation region alternating the
// notification and the inactive font every second) until the tab is activated; after the
// default-tab timeout without input the default tab comes back. Invalidations of the strip and of
// the active tab reach the window through the Invalidate event; those of other tabs are dropped.
// Window thread only.
//
// Only the headers that share a pixel with the strip have a region. Headers stand in a fixed row
// from the strip's start for the life of the tab control, so those beyond its end (a server's
// hundred thousand tabs on a strip of ten headers) are never seen: they cost nothing, no region, no
// text and, when notified, no blink timer and no repaint; the tab's notified state is all that is
// kept. Commands find a tab's place in the order by its id directly.

#include "MoxWIXO/Display/Layout/TabControlSettings.h"
#include "MoxWIXO/Display/Regions/Compositor.h"
#include "MoxWIXO/Display/Window/Tab.h"
#include "common/Event.h"
#include "window/Rectangle.h"
#include "window/Scale.h"

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

class ITimerManager;

namespace MoxWixo
{

class CRegion;
class CWixoFontCache;

class CWixoTabControl
{
public:
    // What the tab control asks the window to repaint: a rectangle in design coordinates and
    // whether the background is to be erased first.
    class CInvalidateEventArgs
    {
    public:
        CInvalidateEventArgs(const CRectangle& rectangle, bool erase) : m_rectangle(rectangle), m_erase(erase) {}
        const CRectangle& GetRectangle() const { return m_rectangle; }
        bool GetErase() const { return m_erase; }

    private:
        CRectangle m_rectangle;
        bool m_erase;
    };
    using InvalidateHandler = CEvent<CInvalidateEventArgs>::Handler;

    // The strip background's region id. Header ids are tab indices (0 and up), so no number of tabs
    // reaches it.
    static constexpr std::int32_t kStripBackgroundId = -1;

    // Neither the font cache nor the timer manager is owned; both outlive the tab control. Either
    // may be null (no text, no blinking or idle return).
    CWixoTabControl(const CTabControlSettings& settings, const CRectangle& designRectangle, const CScale& windowScale,
                    CWixoFontCache* fontCache, ITimerManager* timerManager);
    ~CWixoTabControl();
    CWixoTabControl(const CWixoTabControl&) = delete;
    CWixoTabControl& operator=(const CWixoTabControl&) = delete;

    // Takes the tab unless it is null or a tab of its id exists (the caller keeps it then); adds
    // its header to the strip.
    bool AddTab(std::unique_ptr<CTab>& tab);
    CTab* GetTab(std::int32_t id) const;
    // Null for an index outside the order.
    CTab* GetTabAt(std::int32_t index) const;
    CTab* GetActiveTab() const { return GetTabAt(m_activeIndex); }
    std::int32_t GetActiveIndex() const { return m_activeIndex; }
    // The position of the tab id in the order, -1 when absent.
    std::int32_t IndexOf(std::int32_t tabId) const;
    std::int32_t GetTabCount() const { return std::int32_t(m_order.size()); }
    // Tabs by id.
    const std::map<std::int32_t, std::unique_ptr<CTab>>& GetTabs() const { return m_tabs; }

    // Shows the tab at the index (hiding the active one) and repaints the window; false for an
    // index outside the order or the tab already active.
    bool ActivateTabAt(std::int32_t index);
    // Marks an inactive tab's header as blinking; on the active tab only restarts the idle timer.
    // False when no tab has the id.
    bool NotifyTab(std::int32_t tabId);
    // A new header text (UTF-8); true without effect for the same text, false without the tab.
    bool SetTabText(std::int32_t tabId, const std::string& text);
    // The default tab comes back after the timeout from now on (none for a timeout of 0 or less).
    void RestartIdleTimer();
    // Deletes every tab, returns the settings to their defaults, rebuilds the (now empty) strip and
    // repaints the window. The idle timer is left as it is.
    void Reset();
    // The header index at a design point, -1 for none (the right and bottom edges count as inside).
    std::int32_t HitTestStrip(std::int32_t x, std::int32_t y) const;

    // The strip compositor's rectangle and a header's rectangle (relative to the strip).
    CRectangle GetStripRectangle() const;
    CRectangle GetHeaderRectangle(std::int32_t index) const;
    // Whether the header of the index shares a pixel with the strip (and so has a region).
    bool IsHeaderOnStrip(std::int32_t index) const;

    CCompositor& GetStrip() const { return *m_strip; }
    const CTabControlSettings& GetSettings() const { return m_settings; }
    const CRectangle& GetDesignRectangle() const { return m_designRectangle; }
    bool IsIdleTimerArmed() const { return m_idleTimerId != -1; }

    void AddInvalidateHandler(const InvalidateHandler& handler);
    void RemoveInvalidateHandler(const InvalidateHandler& handler);

private:
    void buildStrip(const CScale& windowScale);
    std::unique_ptr<CRegion> makeHeader(std::int32_t index, const CTab& tab) const;
    std::unique_ptr<CRegion> makeCaption(std::int32_t index, const CTab& tab, const CXmlFont& font) const;
    // Adds the header of the index for the tab's current state when it is on the strip; the
    // strip's answer, true for a header beyond the strip's end.
    bool addHeader(std::int32_t index, const CTab& tab);
    // Replaces the header of the index with one for the tab's current state; the strip's answer.
    bool replaceHeader(std::int32_t index);
    void killIdleTimer();
    // Arms the idle timer for what is left of the wait, at most the longest a window timer waits.
    void armIdleTimer();
    void onIdleTimer(void*);
    void onTabInvalidated(void* sender, CTab::InvalidatedEventArgs* args);
    void onStripInvalidated(void* sender, CCompositor::InvalidatedEventArgs* args);
    void raiseInvalidate(const CRectangle& rectangle, bool erase);
    // Header sizes, a negative one counting as 0.
    std::int32_t tabWidth() const;
    std::int32_t tabHeight() const;
    bool isVertical() const;

    CTabControlSettings m_settings;
    CRectangle m_designRectangle;
    CWixoFontCache* m_fontCache;
    ITimerManager* m_timerManager;
    std::map<std::int32_t, std::unique_ptr<CTab>> m_tabs;
    std::vector<std::int32_t> m_order;
    // Each tab's place in m_order, by id.
    std::unordered_map<std::int32_t, std::int32_t> m_indexById;
    int m_idleTimerId = -1;
    // Milliseconds of the idle wait not yet covered by the armed timer's interval: a timeout
    // beyond the longest timer is waited in turns.
    std::int64_t m_idleRemainingMs = 0;
    std::int32_t m_activeIndex = -1;
    std::unique_ptr<CCompositor> m_strip;
    CEvent<CInvalidateEventArgs> m_invalidate;
};

} // namespace MoxWixo
