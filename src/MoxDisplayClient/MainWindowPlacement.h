#pragma once
// Where and how the application makes its main window, from the settings file and the screen: in
// Full mode the screen's size at the saved position, otherwise the saved rectangle; fitted to what
// X can hold and, when it would lie wholly off every monitor, moved onto the first one; a design
// size of at most 1024 by 768; the window styles of the mode.
//
// X keeps a window's position as 16-bit signed numbers: a rectangle past them would wrap (100000
// wide at -50000 became 34464 wide at +15536) and, saved back at shut-down, wrap at every start.
// Fitted first, the window is where it is asked to be, and what is saved is what was shown.

#include "MoxDisplayClient/XmlMoxDisplayClient.h"
#include "platform/Window.h"

#include <cstdint>
#include <vector>

// The largest design size of the main window.
inline constexpr std::int32_t kMaxDesignWidth = 1024;
inline constexpr std::int32_t kMaxDesignHeight = 768;
// The smallest window that is any use to a station: the client's own offline indicator, the
// label "Station Offline" in 16-point bold Roboto Mono, is about 190 by 28 pixels and must show
// whole, and the height keeps the 4:3 shape of the largest design size. A windowed size below it
// (the settings' default 0 x 0 with Mode "Windowed", or a mode the file misspells) is no choice
// anybody made, and would make a window nobody sees: the window takes the screen's size instead.
inline constexpr std::int32_t kMinWindowedWidth = 200;
inline constexpr std::int32_t kMinWindowedHeight = 150;
// Main-window styles (Win32 numbers): full screen and top-most, full screen, windowed.
inline constexpr std::uint32_t kFullScreenStyle = 0x86000000;
inline constexpr std::uint32_t kFullScreenVisibleStyle = 0x96000000;
inline constexpr std::uint32_t kWindowedStyle = 0x86CF0000;
inline constexpr std::uint32_t kTopMostExStyle = 0x00000008;

struct CMainWindowPlacement
{
    CSettingsWindowRectangle Rectangle;
    std::int32_t DesignWidth = 0;
    std::int32_t DesignHeight = 0;
    std::uint32_t ExStyle = 0;
    std::uint32_t Style = 0;
    // The settings' windowed size was below kMinWindowedWidth x kMinWindowedHeight: the window
    // covers the screen in its place.
    bool TooSmallForAWindow = false;
};

// The rectangle as X can hold it: each side from 1 to 32767 and every edge within X's 16-bit
// coordinates (Platform::kMinScreenCoordinate to kMaxScreenCoordinate), each changed as little as
// that needs. Then, when it shares no pixel with any of the monitors, it is moved onto the first
// one (Platform::GetMonitorRectangles: the primary monitor), as near to where it was as it fits:
// wholly inside when it is small enough, else from the monitor's left or top edge. Without
// monitors nothing is moved.
CSettingsWindowRectangle FitWindowRectangle(const CSettingsWindowRectangle& rectangle,
                                            const std::vector<Platform::Rect>& monitors);

// The main window as the settings and the screen ask for it: the settings' rectangle
// (CXmlMoxDisplayClient::GetWindowRectangle; a windowed size below the minimum replaced by the
// whole screen, at its origin) fitted, its size capped at 1024 x 768 as
// the design size, and the styles: Full with TopMostWindow a top-most pop-up shown later, Full
// without it a visible pop-up, any other mode a pop-up with the frame of an overlapped window.
CMainWindowPlacement PlaceMainWindow(const CXmlMoxDisplayClient& settings, std::int32_t screenWidth,
                                     std::int32_t screenHeight, const std::vector<Platform::Rect>& monitors);
