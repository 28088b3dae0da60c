// The tab control and its tabs on a clock of the test's own: the strip's geometry and hit-testing,
// activation, blinking notifications, header texts, the idle return to the default tab, the reset,
// and which invalidations reach the window. Painting of the strip is checked on a real window in
// tests/WixoWindowPaint_test.cpp.

#include "MoxWIXO/Display/Window/WixoTabControl.h"

#include "MoxWIXO/Display/Regions/AnimationRegion.h"
#include "MoxWIXO/Display/Regions/TextRegion.h"
#include "MoxWIXO/Display/Window/ManualTimerManager.h"
#include "common/StringUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace MoxWixo
{
namespace
{

const CColor kActive = CColor::Red, kInactive = CColor::Blue, kNotified = CColor::Green;

struct Invalidation
{
    CRectangle rectangle;
    bool erase;
    friend bool operator==(const Invalidation&, const Invalidation&) = default;
};

class TabControlTest : public ::testing::Test
{
protected:
    CTabControlSettings Settings(std::int32_t position, std::int32_t width, std::int32_t height)
    {
        CTabControlSettings settings;
        settings.tabPosition = position;
        settings.tabWidth = width;
        settings.tabHeight = height;
        settings.activeTabFont.textColor = kActive;
        settings.inactiveTabFont.textColor = kInactive;
        settings.notificationTabFont.textColor = kNotified;
        return settings;
    }
    void Make(const CTabControlSettings& settings, std::vector<std::int32_t> ids = {})
    {
        m_control =
            std::make_unique<CWixoTabControl>(settings, CRectangle(0, 0, 1024, 768), CScale(), nullptr, &m_clock);
        m_control->AddInvalidateHandler(
            CWixoTabControl::InvalidateHandler([this](void*, CWixoTabControl::CInvalidateEventArgs* args) {
                m_invalidations.push_back({args->GetRectangle(), args->GetErase()});
            }));
        for (std::int32_t id : ids)
        {
            auto tab = std::make_unique<CTab>(id, "Tab " + std::to_string(id));
            ASSERT_TRUE(m_control->AddTab(tab));
        }
        m_invalidations.clear();
    }
    const CRegion* Header(std::int32_t index) const
    {
        // Headers stand in layer 1, over the background of layer 0.
        for (const CRegion* region : m_control->GetStrip().GetRegions())
            if (region->GetZOrder() == 1 && region->GetId() == index)
                return region;
        return nullptr;
    }
    // The text colour the header shows now: its font, or the current frame's while it blinks.
    CColor HeaderColour(std::int32_t index) const
    {
        const CRegion* header = Header(index);
        if (const auto* text = dynamic_cast<const CTextRegion*>(header))
            return text->GetTextColor();
        return CColor::None;
    }
    bool Blinking(std::int32_t index) const { return dynamic_cast<const CAnimationRegion*>(Header(index)) != nullptr; }
    std::size_t Frame(std::int32_t index) const
    {
        const auto* animation = dynamic_cast<const CAnimationRegion*>(Header(index));
        return animation ? animation->GetCurrentFrame() : 99;
    }
    std::int32_t ActiveId() const
    {
        const CTab* tab = m_control->GetActiveTab();
        return tab ? tab->GetId() : -1;
    }

    CManualTimerManager m_clock;
    std::unique_ptr<CWixoTabControl> m_control;
    std::vector<Invalidation> m_invalidations;
};

TEST_F(TabControlTest, TheStripLiesWhereThePositionSaysAndHeadersAreHitByIntegerDivision)
{
    struct Case
    {
        std::int32_t position, width, height;
        CRectangle strip;
        std::int32_t x, y, expected;
    };
    const std::int32_t top = CTabControlSettings::kPositionTop, bottom = CTabControlSettings::kPositionBottom,
                       left = CTabControlSettings::kPositionLeft, right = CTabControlSettings::kPositionRight,
                       none = CTabControlSettings::kPositionNone;
    for (const Case& c : std::vector<Case>{
             {top, 100, 40, CRectangle::FromSides(0, 0, 1024, 40), 250, 10, 2},
             {top, 100, 40, CRectangle::FromSides(0, 0, 1024, 40), 350, 10, -1}, // no fourth tab
             {top, 100, 40, CRectangle::FromSides(0, 0, 1024, 40), 200, 40, 2},  // edges count as inside
             {top, 100, 40, CRectangle::FromSides(0, 0, 1024, 40), 50, 41, -1},  // below the strip
             {left, 100, 40, CRectangle::FromSides(0, 0, 100, 768), 10, 85, 2},
             {right, 100, 40, CRectangle::FromSides(924, 0, 1024, 768), 1000, 45, 1},
             {right, 100, 40, CRectangle::FromSides(924, 0, 1024, 768), 900, 45, -1},
             {bottom, 100, 40, CRectangle::FromSides(0, 728, 1024, 768), 150, 740, 1},
             {none, 100, 0, CRectangle::FromSides(0, 0, 1024, 0), 10, 0, -1},  // an empty strip
             {top, 0, 40, CRectangle::FromSides(0, 0, 1024, 40), 10, 10, -1},  // headers of no width
             {top, -100, -40, CRectangle::FromSides(0, 0, 1024, 0), 0, 0, -1}, // negative sizes count as 0
             {bottom, 100, -40, CRectangle::FromSides(0, 768, 1024, 768), 0, 768, -1},
         })
    {
        Make(Settings(c.position, c.width, c.height), {5, 7, 9});
        EXPECT_EQ(m_control->GetStripRectangle(), c.strip) << c.position << " " << c.width << "x" << c.height;
        EXPECT_EQ(m_control->GetStrip().GetBounds(), c.strip);
        EXPECT_EQ(m_control->HitTestStrip(c.x, c.y), c.expected)
            << c.position << " " << c.width << "x" << c.height << " at " << c.x << "," << c.y;
    }
}

TEST_F(TabControlTest, HeadersFollowTheTabsOrderAndActivationSwitchesTheirFonts)
{
    Make(Settings(CTabControlSettings::kPositionLeft, 120, 50), {5, 7, 9});
    EXPECT_EQ(Header(1)->GetBounds(), CRectangle::FromSides(0, 50, 120, 100));
    EXPECT_EQ(m_control->GetActiveTab(), nullptr);
    for (std::int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(HeaderColour(i), kInactive);

    ASSERT_TRUE(m_control->ActivateTabAt(1));
    EXPECT_EQ(ActiveId(), 7);
    EXPECT_TRUE(m_control->GetTab(7)->IsShown());
    EXPECT_EQ(HeaderColour(1), kActive);
    EXPECT_EQ(m_invalidations.back(), (Invalidation{CRectangle(0, 0, 1024, 768), false}));

    ASSERT_TRUE(m_control->ActivateTabAt(2));
    EXPECT_FALSE(m_control->GetTab(7)->IsShown());
    EXPECT_EQ(HeaderColour(1), kInactive);
    EXPECT_EQ(HeaderColour(2), kActive);

    // The active tab again, or an index outside the order: refused, nothing repainted.
    m_invalidations.clear();
    EXPECT_FALSE(m_control->ActivateTabAt(2));
    EXPECT_FALSE(m_control->ActivateTabAt(3));
    EXPECT_FALSE(m_control->ActivateTabAt(-1));
    EXPECT_TRUE(m_invalidations.empty());
    EXPECT_EQ(ActiveId(), 9);

    // A duplicate id is refused and left with the caller.
    auto duplicate = std::make_unique<CTab>(7, "again");
    EXPECT_FALSE(m_control->AddTab(duplicate));
    EXPECT_NE(duplicate, nullptr);
    EXPECT_EQ(m_control->GetTabCount(), 3);
}

TEST_F(TabControlTest, ANotifiedHeaderBlinksOnceASecondUntilItsTabIsActivated)
{
    Make(Settings(CTabControlSettings::kPositionBottom, 100, 40), {1, 2});
    ASSERT_TRUE(m_control->ActivateTabAt(0));
    m_invalidations.clear();

    ASSERT_TRUE(m_control->NotifyTab(2));
    ASSERT_TRUE(Blinking(1));
    EXPECT_EQ(Frame(1), 0u); // the notification font first
    // The header where it stands in the window, erased.
    EXPECT_EQ(m_invalidations.back(), (Invalidation{CRectangle::FromSides(100, 728, 200, 768), true}));

    // A second notification changes nothing.
    const CRegion* blinking = Header(1);
    m_invalidations.clear();
    EXPECT_TRUE(m_control->NotifyTab(2));
    EXPECT_EQ(Header(1), blinking);
    EXPECT_TRUE(m_invalidations.empty());

    m_clock.Advance(999);
    EXPECT_EQ(Frame(1), 0u);
    m_clock.Advance(1);
    EXPECT_EQ(Frame(1), 1u); // the inactive font
    EXPECT_EQ(m_invalidations.size(), 1u);
    EXPECT_EQ(m_invalidations.back(), (Invalidation{CRectangle::FromSides(100, 728, 200, 768), false}));
    m_clock.Advance(1000);
    EXPECT_EQ(Frame(1), 0u);

    // Activated, the header shows the active font and stops blinking; its timer is gone.
    ASSERT_TRUE(m_control->ActivateTabAt(1));
    EXPECT_FALSE(Blinking(1));
    EXPECT_EQ(HeaderColour(1), kActive);
    EXPECT_FALSE(m_control->GetTab(2)->IsNotified());
    m_invalidations.clear();
    m_clock.Advance(5000);
    EXPECT_TRUE(m_invalidations.empty());

    // Notifying the active tab only restarts the idle wait; an unknown tab is refused.
    EXPECT_TRUE(m_control->NotifyTab(2));
    EXPECT_FALSE(Blinking(1));
    EXPECT_FALSE(m_control->NotifyTab(3));
}

TEST_F(TabControlTest, TheDefaultTabComesBackAfterTheTimeoutWithoutInput)
{
    CTabControlSettings settings = Settings(CTabControlSettings::kPositionTop, 100, 40);
    settings.defaultTabId = 1;
    settings.defaultTabTimeout = 30;
    Make(settings, {1, 2});
    ASSERT_TRUE(m_control->ActivateTabAt(1));
    m_clock.Advance(29999);
    EXPECT_EQ(ActiveId(), 2);
    // Input restarts the wait.
    m_control->RestartIdleTimer();
    m_clock.Advance(29999);
    EXPECT_EQ(ActiveId(), 2);
    m_clock.Advance(1);
    EXPECT_EQ(ActiveId(), 1);

    // A notification on the active tab is input as well.
    ASSERT_TRUE(m_control->ActivateTabAt(1));
    m_clock.Advance(20000);
    ASSERT_TRUE(m_control->NotifyTab(2));
    m_clock.Advance(20000);
    EXPECT_EQ(ActiveId(), 2);
    m_clock.Advance(10000);
    EXPECT_EQ(ActiveId(), 1);

    // Without a timeout the station stays where it is.
    settings.defaultTabTimeout = 0;
    Make(settings, {1, 2});
    ASSERT_TRUE(m_control->ActivateTabAt(1));
    EXPECT_FALSE(m_control->IsIdleTimerArmed());
    m_clock.Advance(3600 * 1000);
    EXPECT_EQ(ActiveId(), 2);
}

// The test clock with the window timers' limit: an interval beyond 0x7FFFFFFF ms (24.8 days) is
// cut to it, as the window's timer manager cuts it.
class CWindowTimerClock : public CManualTimerManager
{
public:
    static constexpr std::int64_t kLongest = ITimerManager::kLongestIntervalMs;
    int SetTimer(const CTimeSpan& interval, const TimerHandler& handler) override
    {
        return CManualTimerManager::SetTimer(
            CTimeSpan::FromMilliseconds(std::min(std::int64_t(interval.TotalMilliseconds()), kLongest)), handler);
    }
};

// A timeout longer than a window timer waits is waited whole, in turns: the default tab comes back
// at the timeout itself, not when the first turn ends.
TEST_F(TabControlTest, ATimeoutBeyondTheLongestTimerIsWaitedWhole)
{
    CTabControlSettings settings = Settings(CTabControlSettings::kPositionTop, 100, 40);
    settings.defaultTabId = 1;
    for (const std::int32_t seconds : {2151360 /* 24.9 days */, 2147483647 /* 68 years */})
    {
        SCOPED_TRACE(seconds);
        settings.defaultTabTimeout = seconds;
        CWindowTimerClock clock;
        CWixoTabControl control(settings, CRectangle(0, 0, 1024, 768), CScale(), nullptr, &clock);
        for (std::int32_t id : {1, 2})
        {
            auto tab = std::make_unique<CTab>(id, "Tab " + std::to_string(id));
            ASSERT_TRUE(control.AddTab(tab));
        }
        ASSERT_TRUE(control.ActivateTabAt(1));
        const std::int64_t timeout = std::int64_t(seconds) * 1000;
        clock.Advance(CWindowTimerClock::kLongest);
        EXPECT_EQ(control.GetActiveTab()->GetId(), 2);
        // Input in the middle of the wait starts it over.
        control.RestartIdleTimer();
        std::int64_t left = timeout;
        for (; left > CWindowTimerClock::kLongest; left -= CWindowTimerClock::kLongest)
        {
            ASSERT_EQ(clock.PendingCount(), 1u);
            clock.Advance(CWindowTimerClock::kLongest);
            ASSERT_EQ(control.GetActiveTab()->GetId(), 2) << left << " ms before the timeout";
        }
        clock.Advance(left - 1);
        EXPECT_EQ(control.GetActiveTab()->GetId(), 2);
        clock.Advance(1);
        EXPECT_EQ(control.GetActiveTab()->GetId(), 1);
    }
}

TEST_F(TabControlTest, ANewHeaderTextKeepsTheHeadersStateAndTheSameTextChangesNothing)
{
    Make(Settings(CTabControlSettings::kPositionTop, 100, 40), {1, 2});
    ASSERT_TRUE(m_control->ActivateTabAt(0));
    ASSERT_TRUE(m_control->NotifyTab(2));
    m_invalidations.clear();

    EXPECT_TRUE(m_control->SetTabText(2, "Tab 2"));
    EXPECT_TRUE(m_invalidations.empty());

    EXPECT_TRUE(m_control->SetTabText(2, "Grill"));
    EXPECT_EQ(m_control->GetTab(2)->GetName(), "Grill");
    EXPECT_TRUE(Blinking(1));
    EXPECT_FALSE(m_invalidations.empty());

    EXPECT_TRUE(m_control->SetTabText(1, "Fryer"));
    EXPECT_EQ(HeaderColour(0), kActive);
    EXPECT_EQ(dynamic_cast<const CTextRegion*>(Header(0))->GetText(), L"Fryer");
    EXPECT_FALSE(m_control->SetTabText(3, "none"));
}

TEST_F(TabControlTest, OnlyTheActiveTabsInvalidationsReachTheWindow)
{
    Make(Settings(CTabControlSettings::kPositionTop, 100, 40), {1, 2});
    ASSERT_TRUE(m_control->ActivateTabAt(0));
    m_invalidations.clear();
    m_control->GetTab(2)->Invalidate(CRectangle(10, 10, 5, 5));
    EXPECT_TRUE(m_invalidations.empty());
    m_control->GetTab(1)->Invalidate(CRectangle(10, 10, 5, 5));
    EXPECT_EQ(m_invalidations, (std::vector<Invalidation>{{CRectangle(10, 10, 5, 5), false}}));

    // A compositor's invalidation goes up through its tab.
    auto compositor = std::make_unique<CCompositor>(3, CRectangle(0, 40, 200, 100), 0, CScale(), CScale());
    CCompositor* added = compositor.get();
    ASSERT_TRUE(m_control->GetTab(1)->AddCompositor(compositor));
    EXPECT_EQ(m_invalidations.back(), (Invalidation{CRectangle(0, 40, 200, 100), false}));
    m_invalidations.clear();
    added->InvalidateAll();
    EXPECT_EQ(m_invalidations, (std::vector<Invalidation>{{CRectangle(0, 40, 200, 100), false}}));
    auto second = std::make_unique<CCompositor>(3, CRectangle(), 0, CScale(), CScale());
    EXPECT_FALSE(m_control->GetTab(1)->AddCompositor(second));
    EXPECT_NE(second, nullptr);
}

TEST_F(TabControlTest, ResetDeletesEveryTabAndLeavesAnEmptyStrip)
{
    CTabControlSettings settings = Settings(CTabControlSettings::kPositionTop, 100, 40);
    settings.defaultTabTimeout = 10;
    Make(settings, {1, 2});
    ASSERT_TRUE(m_control->ActivateTabAt(1));
    m_invalidations.clear();
    m_control->Reset();
    EXPECT_EQ(m_control->GetActiveTab(), nullptr);
    EXPECT_EQ(m_control->GetTabCount(), 0);
    EXPECT_EQ(m_control->GetSettings(), CTabControlSettings());
    EXPECT_EQ(m_control->GetStripRectangle().GetHeight(), 0);
    EXPECT_EQ(m_control->GetStrip().GetRegionCount(), 1u); // the background alone
    EXPECT_EQ(m_invalidations.back(), (Invalidation{CRectangle(0, 0, 1024, 768), true}));
    // The idle timer is left alone; it finds no default tab and activates nothing.
    EXPECT_TRUE(m_control->IsIdleTimerArmed());
    m_clock.Advance(10000);
    EXPECT_EQ(m_control->GetActiveTab(), nullptr);
}

TEST_F(TabControlTest, TheBackgroundKeepsItsPlaceBesideAThousandAndOneHeaders)
{
    CTabControlSettings settings = Settings(CTabControlSettings::kPositionTop, 1, 40);
    settings.background.kind = CBackgroundSettings::kSolid;
    settings.background.colors = {CColor::Yellow};
    std::vector<std::int32_t> ids;
    for (std::int32_t id = 0; id <= 1000; ++id)
        ids.push_back(id);
    Make(settings, ids);
    ASSERT_TRUE(m_control->ActivateTabAt(1000));
    ASSERT_TRUE(m_control->SetTabText(1000, "last"));
    const CRegion* background = m_control->GetStrip().FindRegion(CWixoTabControl::kStripBackgroundId);
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->GetZOrder(), 0);
    EXPECT_EQ(background->GetBounds(), CRectangle(0, 0, 1024, 40));
    EXPECT_EQ(HeaderColour(1000), kActive);
    EXPECT_EQ(m_control->GetStrip().GetRegionCount(), 1002u);
}

// Tabs of scattered ids (negative, large, out of order, some offered twice and refused), then a
// reset and a new set that reuses some: every command by id reaches the tab of that id, at its
// place in the order the tabs were added, and ids of the old set find nothing.
TEST_F(TabControlTest, CommandsByIdReachTheirTabAmongManyAfterRefusalsAndAReset)
{
    std::mt19937 random(11);
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        if (round == 0)
            Make(Settings(CTabControlSettings::kPositionTop, 1, 40));
        else
            m_control->Reset();
        std::vector<std::int32_t> order; // what the control should hold, in order
        for (int i = 0; i < 3000; ++i)
        {
            std::int32_t id = std::int32_t(random() % 20000) - 5000;
            if (i % 100 == 0)
                id = i % 200 == 0 ? INT32_MIN + i : INT32_MAX - i;
            auto tab = std::make_unique<CTab>(id, "Tab " + std::to_string(id));
            const bool fresh = std::find(order.begin(), order.end(), id) == order.end();
            ASSERT_EQ(m_control->AddTab(tab), fresh) << id;
            if (fresh)
                order.push_back(id);
        }
        ASSERT_EQ(m_control->GetTabCount(), std::int32_t(order.size()));
        for (std::size_t i = 0; i < order.size(); ++i)
        {
            ASSERT_EQ(m_control->IndexOf(order[i]), std::int32_t(i)) << order[i];
            ASSERT_EQ(m_control->GetTabAt(std::int32_t(i))->GetId(), order[i]);
        }
        for (std::int32_t absent : {-5001, 15000, 20000})
            if (std::find(order.begin(), order.end(), absent) == order.end())
            {
                EXPECT_EQ(m_control->IndexOf(absent), -1);
                EXPECT_FALSE(m_control->NotifyTab(absent));
                EXPECT_FALSE(m_control->SetTabText(absent, "none"));
            }

        // Commands to tabs picked at random reach exactly those.
        std::vector<std::int32_t> picked;
        for (int i = 0; i < 50; ++i)
            picked.push_back(order[random() % order.size()]);
        const std::int32_t activate = order[random() % order.size()];
        ASSERT_TRUE(m_control->ActivateTabAt(m_control->IndexOf(activate)));
        EXPECT_EQ(ActiveId(), activate);
        for (std::int32_t id : picked)
        {
            ASSERT_TRUE(m_control->SetTabText(id, "Picked " + std::to_string(id)));
            ASSERT_TRUE(m_control->NotifyTab(id));
        }
        for (std::size_t i = 0; i < order.size(); ++i)
        {
            const std::int32_t id = order[i];
            const bool isPicked = std::find(picked.begin(), picked.end(), id) != picked.end();
            const CTab* tab = m_control->GetTab(id);
            ASSERT_EQ(tab->GetName(), (isPicked ? "Picked " : "Tab ") + std::to_string(id));
            // The active tab is never notified: a notification there only restarts the idle wait.
            ASSERT_EQ(tab->IsNotified(), isPicked && id != activate) << id;
            // Headers of 1 unit: the first 1024 stand on the strip, with their tab's text (none
            // after the reset, whose settings have no strip).
            const bool onStrip = m_control->IsHeaderOnStrip(std::int32_t(i));
            ASSERT_EQ(onStrip, round == 0 && i < 1024) << i;
            if (onStrip && isPicked && id != activate)
            {
                const auto* blinking = dynamic_cast<const CAnimationRegion*>(Header(std::int32_t(i)));
                ASSERT_NE(blinking, nullptr) << id;
                ASSERT_EQ(blinking->GetBounds(), m_control->GetHeaderRectangle(std::int32_t(i)));
            }
            else if (onStrip)
            {
                const auto* caption = dynamic_cast<const CTextRegion*>(Header(std::int32_t(i)));
                ASSERT_NE(caption, nullptr) << id;
                ASSERT_EQ(caption->GetText(), Utf8ToWide(tab->GetName()));
            }
        }
    }
}

// A strip of ten headers and a half (1024 wide, headers of 100) for a thousand tabs: only those
// ten and a half have regions. Notifying every tab sets a blink timer and a repaint for those on
// the strip only (the half one included); the others keep their notified state alone, lose it when
// activated, and their activation repaints the window and the headers that changed on the strip.
TEST_F(TabControlTest, HeadersBeyondTheStripsEndHaveNoRegionNoTimerAndNoRepaint)
{
    struct Case
    {
        std::int32_t position, width, height, onStrip;
    };
    for (const Case& c : {Case{CTabControlSettings::kPositionTop, 100, 40, 11},
                          Case{CTabControlSettings::kPositionLeft, 100, 40, 20}, // 768 high
                          Case{CTabControlSettings::kPositionBottom, 100, 0, 0}, // no strip
                          Case{CTabControlSettings::kPositionTop, 0, 40, 0}})    // headers of no width
    {
        SCOPED_TRACE(c.position);
        std::vector<std::int32_t> ids;
        for (std::int32_t id = 1; id <= 1000; ++id)
            ids.push_back(id);
        Make(Settings(c.position, c.width, c.height), ids);
        EXPECT_EQ(m_control->GetStrip().GetRegionCount(), 1u + std::size_t(c.onStrip));
        for (std::int32_t i = 0; i < 1000; ++i)
            ASSERT_EQ(m_control->IsHeaderOnStrip(i), i < c.onStrip) << i;
        ASSERT_TRUE(m_control->ActivateTabAt(0));
        m_invalidations.clear();
        const std::size_t timersBefore = m_clock.PendingCount();

        for (std::int32_t id = 2; id <= 1000; ++id)
            ASSERT_TRUE(m_control->NotifyTab(id));
        const std::size_t blinking = c.onStrip > 1 ? std::size_t(c.onStrip - 1) : 0;
        EXPECT_EQ(m_clock.PendingCount(), timersBefore + blinking);
        // Each header on the strip repainted (and erased) where it stands; none beyond.
        std::size_t erased = 0;
        for (const Invalidation& invalidation : m_invalidations)
            erased += invalidation.erase ? 1 : 0;
        EXPECT_EQ(erased, blinking);
        EXPECT_EQ(m_control->GetStrip().GetRegionCount(), 1u + std::size_t(c.onStrip));
        for (std::int32_t i = 1; i < c.onStrip; ++i)
            EXPECT_TRUE(Blinking(i)) << i;
        EXPECT_TRUE(m_control->GetTab(1000)->IsNotified());

        // A second of blinking steps the headers on the strip only.
        m_invalidations.clear();
        m_clock.Advance(1000);
        EXPECT_EQ(m_invalidations.size(), blinking);
        for (std::int32_t i = 1; i < c.onStrip; ++i)
            EXPECT_EQ(Frame(i), 1u) << i;

        // A tab beyond the end, activated: shown, no longer notified, and no header made for it;
        // the header of the tab before it stops being the active one.
        m_invalidations.clear();
        ASSERT_TRUE(m_control->ActivateTabAt(999));
        EXPECT_TRUE(m_control->GetTab(1000)->IsShown());
        EXPECT_FALSE(m_control->GetTab(1000)->IsNotified());
        EXPECT_EQ(Header(999), nullptr);
        EXPECT_EQ(m_control->GetStrip().GetRegionCount(), 1u + std::size_t(c.onStrip));
        if (c.onStrip > 0)
        {
            EXPECT_EQ(HeaderColour(0), kInactive);
        }
        EXPECT_EQ(m_invalidations.back(), (Invalidation{CRectangle(0, 0, 1024, 768), false}));
        // Text for a tab beyond the end: kept, nothing made or repainted.
        m_invalidations.clear();
        EXPECT_TRUE(m_control->SetTabText(500, "Far"));
        EXPECT_EQ(m_control->GetTab(500)->GetName(), "Far");
        EXPECT_EQ(m_control->GetStrip().GetRegionCount(), 1u + std::size_t(c.onStrip));
        EXPECT_TRUE(m_invalidations.empty());
    }
}

} // namespace
} // namespace MoxWixo
