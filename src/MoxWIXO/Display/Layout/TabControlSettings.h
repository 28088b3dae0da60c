#pragma once
// MoxWixo::CTabControlSettings: the display's own copy of the tab strip's settings. The main window
// keeps one and hands it to the tab control; a CREATE_WINDOW command replaces it with the values of
// its TabControlSettings message (SettingsMessages.h). A plain value, copied whole.

#include "MoxWIXO/Display/Resources/BackgroundSettings.h"
#include "MoxWIXO/Display/Resources/XmlFont.h"

#include <cstdint>

namespace MoxWixo
{

class CTabControlSettings
{
public:
    // The values of the protocol's TabControlSettings.TabPosition.
    static constexpr std::int32_t kPositionNone = 0;
    static constexpr std::int32_t kPositionTop = 1;
    static constexpr std::int32_t kPositionBottom = 2;
    static constexpr std::int32_t kPositionLeft = 3;
    static constexpr std::int32_t kPositionRight = 4;

    friend bool operator==(const CTabControlSettings&, const CTabControlSettings&) = default;

    std::int32_t tabPosition = kPositionTop;
    // One header's size; the strip's width for LEFT and RIGHT, its height otherwise.
    std::int32_t tabWidth = 0;
    std::int32_t tabHeight = 0;
    // "Arial" 12, regular, black on solid white.
    CXmlFont activeTabFont;
    CXmlFont inactiveTabFont;
    CXmlFont notificationTabFont;
    // The strip's fill; none by default.
    CBackgroundSettings background;
    std::int32_t defaultTabId = 0;
    // Idle seconds before the default tab comes back; 0 or less: never.
    std::int32_t defaultTabTimeout = 0;
};

} // namespace MoxWixo
