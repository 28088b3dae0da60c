/*
 * Table-driven tests of PlaceMainWindow and FitWindowRectangle, mostly on a 1920 by 1080 screen.
 * They cover each mode's window size, design size and styles, and the fallback to the whole screen
 * at its origin when a windowed size is below the minimum. They also cover how a rectangle is
 * fitted to X's 16-bit coordinates and moved onto the first monitor. ExpectRectangle checks all
 * four fields of a result.
 */
#include "MoxDisplayClient/MainWindowPlacement.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

struct Rectangle
{
    std::int32_t x, y, width, height;
};

void ExpectRectangle(const CSettingsWindowRectangle& actual, const Rectangle& expected)
{
    EXPECT_EQ(actual.X, expected.x);
    EXPECT_EQ(actual.Y, expected.y);
    EXPECT_EQ(actual.Width, expected.width);
    EXPECT_EQ(actual.Height, expected.height);
}

// A single monitor matching the 1920 by 1080 screen size that most placement cases pass.
const std::vector<Platform::Rect> kOneScreen{{0, 0, 1920, 1080}};

TEST(MainWindowPlacement, TheModeGivesTheSizeTheDesignSizeAndTheStyles)
{
    const struct
    {
        const char* what;
        std::int32_t mode;
        bool topMost;
        Rectangle saved;
        Rectangle window;
        // The design size is the window's size capped at 1024 by 768: 2000 by 1500 gives 1024 by
        // 768, while 800 by 600 is kept.
        std::int32_t designWidth, designHeight;
        std::uint32_t style, exStyle;
    } cases[] = {
        {"windowed, larger than the design size",
         kWindowModeWindowed,
         true,
         {10, 20, 2000, 1500},
         {10, 20, 2000, 1500},
         1024,
         768,
         0x86CF0000,
         0},
        {"windowed, smaller",
         kWindowModeWindowed,
         true,
         {10, 20, 800, 600},
         {10, 20, 800, 600},
         800,
         600,
         0x86CF0000,
         0},
        {"any other mode is windowed",
         kWindowModeOther,
         false,
         {0, 0, 640, 480},
         {0, 0, 640, 480},
         640,
         480,
         0x86CF0000,
         0},
        {"full screen, top-most",
         kWindowModeFull,
         true,
         {0, 0, 800, 600},
         {0, 0, 1920, 1080},
         1024,
         768,
         0x86000000,
         0x8},
        {"full screen, not top-most",
         kWindowModeFull,
         false,
         {0, 0, 800, 600},
         {0, 0, 1920, 1080},
         1024,
         768,
         0x96000000,
         0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CXmlMoxDisplayClient settings;
        settings.Mode = c.mode;
        settings.TopMostWindow = c.topMost;
        settings.X = c.saved.x;
        settings.Y = c.saved.y;
        settings.Width = c.saved.width;
        settings.Height = c.saved.height;
        const CMainWindowPlacement placement = PlaceMainWindow(settings, 1920, 1080, kOneScreen);
        ExpectRectangle(placement.Rectangle, c.window);
        EXPECT_EQ(placement.DesignWidth, c.designWidth);
        EXPECT_EQ(placement.DesignHeight, c.designHeight);
        EXPECT_EQ(placement.Style, c.style);
        EXPECT_EQ(placement.ExStyle, c.exStyle);
    }

    // A full-screen window on a screen smaller than the design size takes the screen's size.
    CXmlMoxDisplayClient settings;
    // Default settings give an 800 by 600 window on this screen, below the 1024 by 768 cap, so the
    // design size equals the window's size.
    const CMainWindowPlacement small = PlaceMainWindow(settings, 800, 600, {{0, 0, 800, 600}});
    EXPECT_EQ(small.DesignWidth, 800);
    EXPECT_EQ(small.DesignHeight, 600);
}

// Such a window covers the screen: at the saved position it would hang off the screen by as much.
TEST(MainWindowPlacement, AWindowedSizeBelowTheMinimumCoversTheScreen)
{
    const struct
    {
        const char* what;
        std::int32_t mode;
        std::int32_t width, height;
        bool tooSmall;
    } cases[] = {
        {"the default size, windowed", kWindowModeWindowed, 0, 0, true},
        {"the default size, a misspelled mode", kWindowModeOther, 0, 0, true},
        {"one pixel narrower than the minimum", kWindowModeWindowed, kMinWindowedWidth - 1, 600, true},
        {"one pixel lower than the minimum", kWindowModeWindowed, 800, kMinWindowedHeight - 1, true},
        {"negative sides", kWindowModeWindowed, -800, -600, true},
        {"the minimum itself", kWindowModeWindowed, kMinWindowedWidth, kMinWindowedHeight, false},
        {"full screen never asks", kWindowModeFull, 0, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CXmlMoxDisplayClient settings;
        settings.Mode = c.mode;
        // A nonzero saved position shows that the fallback drops it: a too-small size puts the
        // window at 0,0.
        settings.X = 40;
        settings.Y = 30;
        settings.Width = c.width;
        settings.Height = c.height;
        const CMainWindowPlacement placement = PlaceMainWindow(settings, 1920, 1080, kOneScreen);
        EXPECT_EQ(placement.TooSmallForAWindow, c.tooSmall);
        // Full mode and the fallback both give the screen's 1920 by 1080; only a windowed size at
        // or above the minimum keeps its own sides and position.
        const bool screenSized = c.tooSmall || c.mode == kWindowModeFull;
        ExpectRectangle(placement.Rectangle, {c.tooSmall ? 0 : 40, c.tooSmall ? 0 : 30, screenSized ? 1920 : c.width,
                                              screenSized ? 1080 : c.height});
        EXPECT_EQ(placement.Style, c.mode == kWindowModeFull ? kFullScreenStyle : kWindowedStyle);
    }
}

TEST(MainWindowPlacement, ARectangleIsFittedToXAndBroughtOntoTheFirstMonitor)
{
    // The int32 extremes check that the 64-bit clamping neither overflows nor wraps: every side is
    // clamped to 32767, and the result lands at 0,0 on the first monitor.
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    // Two monitors side by side, the second lower, and a pair with a gap between them.
    const std::vector<Platform::Rect> twoMonitors{{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
    const std::vector<Platform::Rect> withAGap{{0, 0, 1024, 768}, {2048, 0, 3072, 768}};
    // Worked case "right of every monitor": x 40000 with width 800 is first pulled back to 32767
    // minus 800, which is 31967. That overlaps no monitor, so it is fitted into the first one's 0
    // to 1920, giving 1920 minus 800, which is 1120.
    const struct
    {
        const char* what;
        const std::vector<Platform::Rect>* monitors;
        Rectangle saved;
        Rectangle fitted;
    } cases[] = {
        {"on the first monitor", &twoMonitors, {10, 20, 800, 600}, {10, 20, 800, 600}},
        {"partly off the first monitor", &twoMonitors, {-100, -50, 800, 600}, {-100, -50, 800, 600}},
        {"on the second monitor", &twoMonitors, {2000, 100, 800, 600}, {2000, 100, 800, 600}},
        {"beyond X's coordinates, wrapping once", &twoMonitors, {-50000, -50000, 100000, 70000}, {0, 0, 32767, 32767}},
        {"right of every monitor", &twoMonitors, {40000, 100, 800, 600}, {1120, 100, 800, 600}},
        {"below the second monitor", &twoMonitors, {2500, 1050, 300, 200}, {1620, 880, 300, 200}},
        {"in the gap between two monitors", &withAGap, {1100, 100, 500, 400}, {524, 100, 500, 400}},
        {"the extremes of the file's numbers", &twoMonitors, {kMax, kMin, kMax, kMax}, {0, 0, 32767, 32767}},
        {"sides below one", &twoMonitors, {5, 6, 0, -3}, {5, 6, 1, 1}},
        {"the widest side X holds, across the first monitor",
         &twoMonitors,
         {-32000, 0, 32767, 100},
         {-32000, 0, 32767, 100}},
    };
    for (const auto& c : cases)
    {
        // Worked case "beyond X's coordinates": the sides clamp to 32767 and x becomes -32768, so
        // the window ends at -1 and misses the first monitor. Fitting it into that monitor gives
        // max(0, 1920 - 32767), which is 0.
        SCOPED_TRACE(c.what);
        ExpectRectangle(FitWindowRectangle({c.saved.x, c.saved.y, c.saved.width, c.saved.height}, *c.monitors),
                        c.fitted);
    }
    // Without monitors (no display) only X's limits apply.
    ExpectRectangle(FitWindowRectangle({-50000, 10, 800, 600}, {}), {-32768, 10, 800, 600});
}

} // namespace
