#include "MoxDisplayClient/MainWindowPlacement.h"

#include <algorithm>

namespace
{

// The start of a span of the given length placed as near to start as fits between low and high;
// from low when it is longer than that room. In 64 bits: the settings' numbers may be anything.
std::int64_t Within(std::int64_t start, std::int64_t length, std::int64_t low, std::int64_t high)
{
    return std::max(low, std::min(start, high - length));
}

bool Overlaps(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height, const Platform::Rect& monitor)
{
    return x < monitor.right && monitor.left < x + width && y < monitor.bottom && monitor.top < y + height;
}

} // namespace

CSettingsWindowRectangle FitWindowRectangle(const CSettingsWindowRectangle& rectangle,
                                            const std::vector<Platform::Rect>& monitors)
{
    const std::int64_t low = Platform::kMinScreenCoordinate;
    const std::int64_t high = Platform::kMaxScreenCoordinate;
    const std::int64_t width = std::clamp<std::int64_t>(rectangle.Width, 1, high);
    const std::int64_t height = std::clamp<std::int64_t>(rectangle.Height, 1, high);
    std::int64_t x = Within(rectangle.X, width, low, high);
    std::int64_t y = Within(rectangle.Y, height, low, high);
    const bool onAMonitor = std::any_of(monitors.begin(), monitors.end(), [&](const Platform::Rect& monitor) {
        return Overlaps(x, y, width, height, monitor);
    });
    if (!monitors.empty() && !onAMonitor)
    {
        const Platform::Rect& first = monitors.front();
        x = Within(x, width, first.left, first.right);
        y = Within(y, height, first.top, first.bottom);
    }
    return CSettingsWindowRectangle{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                    static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

CMainWindowPlacement PlaceMainWindow(const CXmlMoxDisplayClient& settings, std::int32_t screenWidth,
                                     std::int32_t screenHeight, const std::vector<Platform::Rect>& monitors)
{
    CMainWindowPlacement placement;
    CSettingsWindowRectangle wanted = settings.GetWindowRectangle(screenWidth, screenHeight);
    if (settings.Mode != kWindowModeFull &&
        (settings.Width < kMinWindowedWidth || settings.Height < kMinWindowedHeight))
    {
        placement.TooSmallForAWindow = true;
        // The screen's size lies on the screen only at its origin: at the saved position it would
        // hang off the screen by as much, and be saved so.
        wanted = CSettingsWindowRectangle{0, 0, screenWidth, screenHeight};
    }
    placement.Rectangle = FitWindowRectangle(wanted, monitors);
    placement.DesignWidth = std::min(placement.Rectangle.Width, kMaxDesignWidth);
    placement.DesignHeight = std::min(placement.Rectangle.Height, kMaxDesignHeight);
    placement.Style = kWindowedStyle;
    if (settings.Mode == kWindowModeFull)
    {
        placement.ExStyle = settings.TopMostWindow ? kTopMostExStyle : 0;
        placement.Style = settings.TopMostWindow ? kFullScreenStyle : kFullScreenVisibleStyle;
    }
    return placement;
}
