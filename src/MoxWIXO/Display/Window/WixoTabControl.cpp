/*
 * Keeps the main window's tabs and draws their headers as regions on one strip compositor. Tabs
 * are owned by id; m_order holds their left-to-right (or top-to-bottom) sequence, and m_indexById
 * maps each id back to its position, which is also the header region's id. Activating a tab hides
 * the old tab's browsers, shows the new tab's compositors and browsers, and rebuilds both headers.
 * NotifyTab turns a header into a blinking animation. An idle timer, restarted on each activation,
 * brings the default tab back. Invalidations from the strip and from the active tab reach
 * subscribers through the one Invalidate event.
 */
#include "MoxWIXO/Display/Window/WixoTabControl.h"

#include "MoxWIXO/Display/Layout/TextElement.h"
#include "MoxWIXO/Display/Regions/AnimationRegion.h"
#include "MoxWIXO/Display/Regions/ImageRegion.h"
#include "MoxWIXO/Display/Regions/PaintPlan.h"
#include "MoxWIXO/Display/Regions/TextRegion.h"
#include "common/ITimerManager.h"
#include "common/Saturate.h"
#include "common/StringUtils.h"
#include "common/TimeSpan.h"

#include <algorithm>

namespace MoxWixo
{

namespace
{

// Headers stand over the strip's background.
constexpr std::int32_t kBackgroundLayer = 0;
// The header layer sits above kBackgroundLayer, so the full-strip background image is painted
// first.
constexpr std::int32_t kHeaderLayer = 1;
// A notified header alternates its two fonts once a second.
constexpr std::int32_t kBlinkFramesPerSecond = 1;

} // namespace

CWixoTabControl::CWixoTabControl(const CTabControlSettings& settings, const CRectangle& designRectangle,
                                 const CScale& windowScale, CWixoFontCache* fontCache, ITimerManager* timerManager)
    : m_settings(settings), m_designRectangle(designRectangle), m_fontCache(fontCache), m_timerManager(timerManager)
{
    buildStrip(windowScale);
}

// Subscribers are dropped first, so nothing raised while the tabs and strip are torn down reaches
// them.
CWixoTabControl::~CWixoTabControl()
{
    m_invalidate.RemoveAllHandlers();
    m_order.clear();
    m_indexById.clear();
    m_activeIndex = -1;
    m_tabs.clear();
    killIdleTimer();
    m_strip.reset();
}

// A negative setting is clamped to 0. Zero-sized headers then make HitTestStrip return -1.
std::int32_t CWixoTabControl::tabWidth() const
{
    return std::max(m_settings.tabWidth, 0);
}

std::int32_t CWixoTabControl::tabHeight() const
{
    return std::max(m_settings.tabHeight, 0);
}

bool CWixoTabControl::isVertical() const
{
    return m_settings.tabPosition == CTabControlSettings::kPositionLeft ||
           m_settings.tabPosition == CTabControlSettings::kPositionRight;
}

// The strip uses the design rectangle's own coordinates, starting at 0,0. For example, with
// 800x600 and tabHeight 40 at the bottom, the strip is (0,560)-(800,600).
CRectangle CWixoTabControl::GetStripRectangle() const
{
    const std::int32_t w = m_designRectangle.GetWidth(), h = m_designRectangle.GetHeight();
    switch (m_settings.tabPosition)
    {
    case CTabControlSettings::kPositionBottom:
        return CRectangle::FromSides(0, SaturatedSubtract(h, tabHeight()), w, h);
    case CTabControlSettings::kPositionLeft:
        return CRectangle::FromSides(0, 0, tabWidth(), h);
    case CTabControlSettings::kPositionRight:
        return CRectangle::FromSides(SaturatedSubtract(w, tabWidth()), 0, w, h);
    default:
        // TOP, NONE and anything else: a row along the top.
        return CRectangle::FromSides(0, 0, w, tabHeight());
    }
}

// The header is in strip coordinates, and the product is formed in 64 bits and then saturated. For
// example, index 2 with tabWidth 120 on a row spans x 240 to 360.
CRectangle CWixoTabControl::GetHeaderRectangle(std::int32_t index) const
{
    const std::int64_t i = index;
    if (isVertical())
        return CRectangle::FromSides(0, SaturateToInt32(i * tabHeight()), tabWidth(),
                                     SaturateToInt32((i + 1) * tabHeight()));
    return CRectangle::FromSides(SaturateToInt32(i * tabWidth()), 0, SaturateToInt32((i + 1) * tabWidth()),
                                 tabHeight());
}

// With a strip 800 wide and tabWidth 120, header 6 (720 to 840) still shares pixels and counts as
// on the strip. Header 7 (840 to 960) does not.
bool CWixoTabControl::IsHeaderOnStrip(std::int32_t index) const
{
    const CRectangle strip = GetStripRectangle();
    return SharesPixels(GetHeaderRectangle(index), CRectangle(0, 0, strip.GetWidth(), strip.GetHeight()));
}

// The region id is the header's index, which is how replaceHeader finds it again.
std::unique_ptr<CRegion> CWixoTabControl::makeCaption(std::int32_t index, const CTab& tab, const CXmlFont& font) const
{
    auto caption = std::make_unique<CTextRegion>(index, kHeaderLayer, GetHeaderRectangle(index), font, m_fontCache);
    caption->SetText(Utf8ToWide(tab.GetName()));
    caption->SetHorizontalAlignment(TextAlignment::Center);
    caption->SetVerticalAlignment(TextAlignment::VCenter);
    return caption;
}

// A notified header alternates between the notification font and the inactive font, starting at
// once. Otherwise the font follows whether the tab is shown.
std::unique_ptr<CRegion> CWixoTabControl::makeHeader(std::int32_t index, const CTab& tab) const
{
    if (!tab.IsNotified())
        return makeCaption(index, tab, tab.IsShown() ? m_settings.activeTabFont : m_settings.inactiveTabFont);
    auto blinking = std::make_unique<CAnimationRegion>(index, GetHeaderRectangle(index), m_timerManager);
    blinking->SetZOrder(kHeaderLayer);
    blinking->AddFrame(makeCaption(index, tab, m_settings.notificationTabFont));
    blinking->AddFrame(makeCaption(index, tab, m_settings.inactiveTabFont));
    blinking->SetRate(kBlinkFramesPerSecond);
    blinking->Start();
    return blinking;
}

// Headers are consecutive, so the loop can stop at the first one that falls beyond the strip.
void CWixoTabControl::buildStrip(const CScale& windowScale)
{
    auto strip = std::make_unique<CCompositor>(0, GetStripRectangle(), 0, windowScale, CScale(1.0f, 1.0f));
    strip->AddInvalidatedHandler(CCompositor::InvalidatedHandler(this, &CWixoTabControl::onStripInvalidated));
    const CRectangle area = GetStripRectangle();
    strip->AddRegion(std::make_unique<CImageRegion>(kStripBackgroundId, kBackgroundLayer,
                                                    CRectangle(0, 0, area.GetWidth(), area.GetHeight()),
                                                    m_settings.background, true));
    // The old strip goes first: its regions' timers are killed before the new headers start theirs.
    m_strip = std::move(strip);
    // The headers on the strip are the first ones: the row goes on beyond the strip's end.
    for (std::int32_t i = 0; std::size_t(i) < m_order.size() && IsHeaderOnStrip(i); ++i)
        if (CTab* tab = GetTabAt(i))
            addHeader(i, *tab);
}

// A null tab or a duplicate id is refused, and the caller keeps the tab. A new tab goes last and
// is not activated. Its header is made only when it falls on the strip.
bool CWixoTabControl::AddTab(std::unique_ptr<CTab>& tab)
{
    if (!tab || m_tabs.count(tab->GetId()) != 0)
        return false;
    CTab* added = tab.get();
    added->AddInvalidatedHandler(CTab::InvalidatedHandler(this, &CWixoTabControl::onTabInvalidated));
    const std::int32_t index = std::int32_t(m_order.size());
    m_order.push_back(added->GetId());
    m_indexById.emplace(added->GetId(), index);
    m_tabs.emplace(added->GetId(), std::move(tab));
    addHeader(index, *added);
    return true;
}

CTab* CWixoTabControl::GetTab(std::int32_t id) const
{
    auto found = m_tabs.find(id);
    return found == m_tabs.end() ? nullptr : found->second.get();
}

// Negative and out-of-range indexes give null, so IndexOf's -1 passes through safely.
CTab* CWixoTabControl::GetTabAt(std::int32_t index) const
{
    if (index < 0 || std::size_t(index) >= m_order.size())
        return nullptr;
    return GetTab(m_order[std::size_t(index)]);
}

std::int32_t CWixoTabControl::IndexOf(std::int32_t tabId) const
{
    auto found = m_indexById.find(tabId);
    return found == m_indexById.end() ? -1 : found->second;
}

// A header beyond the strip is never made, and this counts as success.
bool CWixoTabControl::addHeader(std::int32_t index, const CTab& tab)
{
    if (!IsHeaderOnStrip(index))
        return true;
    return m_strip->AddRegion(makeHeader(index, tab));
}

// The header is rebuilt from the tab's current name, shown flag and notified flag.
bool CWixoTabControl::replaceHeader(std::int32_t index)
{
    CTab* tab = GetTabAt(index);
    if (!tab)
        return false;
    if (IsHeaderOnStrip(index))
        m_strip->RemoveRegion(index);
    return addHeader(index, *tab);
}

// Activating the same tab or an invalid index changes nothing and does not restart the idle timer.
// The notified flag is cleared before the rebuild, so the new header gets the active font. The old
// header is rebuilt with the inactive font because its tab is no longer shown.
bool CWixoTabControl::ActivateTabAt(std::int32_t index)
{
    CTab* tab = GetTabAt(index);
    CTab* active = GetActiveTab();
    if (!tab || tab == active)
        return false;
    RestartIdleTimer();
    if (active && active->IsShown())
    {
        active->SetShown(false);
        for (const auto& [id, browser] : active->GetWebBrowsers())
            browser->Hide();
    }
    if (!tab->IsShown())
    {
        tab->SetShown(true);
        for (const auto& [id, compositor] : tab->GetCompositors())
        {
            compositor->InvalidateAll();
            compositor->RefreshTimers();
        }
        for (const auto& [id, browser] : tab->GetWebBrowsers())
            browser->Show();
    }
    tab->SetNotified(false);
    const std::int32_t previous = m_activeIndex;
    if (active)
        replaceHeader(previous);
    replaceHeader(index);
    m_activeIndex = index;
    // m_activeIndex changed only just before this line, so the new tab's InvalidateAll calls above
    // were dropped by onTabInvalidated. Invalidating the whole rectangle here covers them.
    raiseInvalidate(m_designRectangle, false);
    return true;
}

// For the active tab, only the idle timer restarts. For a tab that is already notified, nothing is
// rebuilt or repainted.
bool CWixoTabControl::NotifyTab(std::int32_t tabId)
{
    CTab* active = GetActiveTab();
    if (active && active->GetId() == tabId)
    {
        RestartIdleTimer();
        return true;
    }
    CTab* tab = GetTab(tabId);
    const std::int32_t index = IndexOf(tabId);
    if (!tab || index < 0)
        return false;
    if (!tab->IsNotified())
    {
        tab->SetNotified(true);
        // A header beyond the strip's end is never seen: nothing to blink or repaint.
        if (!IsHeaderOnStrip(index))
            return true;
        replaceHeader(index);
        // The header where it stands in the window: the strip need not start at the origin.
        CRectangle header = GetHeaderRectangle(index);
        const CRectangle strip = GetStripRectangle();
        // For example, with the strip at top 560 and tabWidth 120, header 1's rectangle
        // (120,0)-(240,40) becomes (120,560)-(240,600).
        header.Offset(strip.left, strip.top);
        raiseInvalidate(header, true);
    }
    return true;
}

bool CWixoTabControl::SetTabText(std::int32_t tabId, const std::string& text)
{
    CTab* tab = GetTab(tabId);
    if (!tab)
        return false;
    // An unchanged name returns true without rebuilding the header.
    if (tab->GetName() == text)
        return true;
    tab->SetName(text);
    return replaceHeader(IndexOf(tabId));
}

void CWixoTabControl::killIdleTimer()
{
    if (m_idleTimerId != -1 && m_timerManager)
        m_timerManager->KillTimer(m_idleTimerId);
    m_idleTimerId = -1;
}

void CWixoTabControl::RestartIdleTimer()
{
    killIdleTimer();
    if (m_settings.defaultTabTimeout <= 0 || !m_timerManager)
        return;
    // The timeout is given in seconds and is widened to 64 bits before it is multiplied. For
    // example, 30 becomes 30000 ms. A timeout of zero or below, or no timer manager, leaves the
    // timer unarmed.
    m_idleRemainingMs = std::int64_t(m_settings.defaultTabTimeout) * 1000;
    armIdleTimer();
}

void CWixoTabControl::armIdleTimer()
{
    // For example, 3,000,000 s is 3,000,000,000 ms. The timer is armed for 2,147,483,647 ms,
    // leaving 852,516,353 ms for the next turn.
    const std::int64_t armedMs = std::min(m_idleRemainingMs, ITimerManager::kLongestIntervalMs);
    m_idleRemainingMs -= armedMs;
    m_idleTimerId = m_timerManager->SetTimer(CTimeSpan::FromMilliseconds(armedMs),
                                             ITimerManager::TimerHandler(this, &CWixoTabControl::onIdleTimer));
}

void CWixoTabControl::onIdleTimer(void*)
{
    // The fired timer is gone, so killIdleTimer must not kill its id later.
    m_idleTimerId = -1;
    // A window timer waits at most 0x7FFFFFFF ms (24.8 days): a longer timeout waits the rest in
    // further turns before the default tab comes back.
    if (m_idleRemainingMs > 0)
    {
        armIdleTimer();
        return;
    }
    CTab* active = GetActiveTab();
    // An unknown default id gives IndexOf -1, and then ActivateTabAt does nothing. A successful
    // activation rearms the timer. When the default tab is already active, the timer is not
    // rearmed.
    if (!active || active->GetId() != m_settings.defaultTabId)
        ActivateTabAt(IndexOf(m_settings.defaultTabId));
}

void CWixoTabControl::Reset()
{
    std::map<std::int32_t, std::unique_ptr<CTab>> tabs;
    // The tabs are moved out first, so they are destroyed only after the order, the index map and
    // the active index are already empty.
    tabs.swap(m_tabs);
    m_order.clear();
    m_indexById.clear();
    m_activeIndex = -1;
    tabs.clear();
    m_settings = CTabControlSettings();
    // The strip is rebuilt with default settings at the window scale it had, and with no tabs it
    // holds only the background.
    buildStrip(m_strip->GetWindowScale());
    raiseInvalidate(m_designRectangle, true);
}

std::int32_t CWixoTabControl::HitTestStrip(std::int32_t x, std::int32_t y) const
{
    // x and y are in the design rectangle's coordinates. The result is a tab index even for a
    // header that is partly cut off, and -1 beyond the last tab. For example, on a top row with
    // tabWidth 120, x 250 gives index 2.
    const CRectangle strip = GetStripRectangle();
    if (!strip.HasArea() || !strip.Contains(x, y))
        return -1;
    const std::int32_t size = isVertical() ? tabHeight() : tabWidth();
    if (size == 0)
        return -1;
    const std::int64_t along = isVertical() ? std::int64_t(y) - strip.top : std::int64_t(x) - strip.left;
    const std::int64_t index = along / size;
    return index < std::int64_t(m_order.size()) ? std::int32_t(index) : -1;
}

void CWixoTabControl::onTabInvalidated(void*, CTab::InvalidatedEventArgs* args)
{
    // Invalidations from tabs that are not active are dropped, because only the active tab is
    // painted.
    if (args && args->GetSender() && args->GetSender() == GetActiveTab())
        raiseInvalidate(args->GetRectangle(), false);
}

void CWixoTabControl::onStripInvalidated(void*, CCompositor::InvalidatedEventArgs* args)
{
    if (args)
        raiseInvalidate(args->GetRectangle(), false);
}

void CWixoTabControl::raiseInvalidate(const CRectangle& rectangle, bool erase)
{
    CInvalidateEventArgs args(rectangle, erase);
    m_invalidate.Raise(this, &args);
}

void CWixoTabControl::AddInvalidateHandler(const InvalidateHandler& handler)
{
    // An empty handler is never added.
    if (!handler.IsEmpty())
        m_invalidate.AddHandler(handler);
}

void CWixoTabControl::RemoveInvalidateHandler(const InvalidateHandler& handler)
{
    m_invalidate.RemoveHandler(handler);
}

} // namespace MoxWixo
