/*
 * Converts background, font and tab-strip settings between the display's value types and their
 * protocol messages. Font and tab-strip readers fill their nested backgrounds through the
 * background reader, and the tab-strip reader fills its three fonts through the font reader. The
 * writers follow the same nesting in the other direction. Because every reader overwrites each
 * field it copies, reading a message into a value already in use replaces those fields rather than
 * merging them.
 */
#include "MoxWIXO/Display/Layout/SettingsMessages.h"

#include "common/StringUtils.h"

namespace MoxWixo
{

using Protobuf::BackgroundSettings;
using Protobuf::FontSettings;
using Protobuf::TabControlSettings;

// The display's enum constants must equal the protocol's, since the converters pass them as plain
// integers and cast them back without a lookup table.
static_assert(CBackgroundSettings::kImage == Protobuf::BackgroundSettings_Style_IMAGE);
static_assert(CBackgroundSettings::kImageModeStretch == Protobuf::BackgroundSettings_ImageDisplayStyle_STRETCH);
static_assert(CTabControlSettings::kPositionRight == Protobuf::TabControlSettings_TabPosition_RIGHT);

namespace
{

// A font of this size is written without a size field.
constexpr std::int32_t kDefaultFontSize = 12;

} // namespace

void BackgroundSettingsFromMessage(CBackgroundSettings& out, const BackgroundSettings& message)
{
    out.kind = message.style();
    // The message bounds no alpha; a value above 255 travels as its 32-bit pattern.
    out.alpha = std::int32_t(message.alpha());
    out.imageName = Utf8ToWide(message.image_name());
    out.imageMode = message.image_display_style();
    // Clearing first makes the message's stops replace the old ones. Anything past kMaxColorStops
    // is dropped, so a message with 300 colours keeps its first 256.
    out.colors.clear();
    const int count = std::min(message.colors_size(), int(kMaxColorStops));
    out.colors.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        out.colors.push_back(CColor::FromColorRef(message.colors(i)));
}

void BackgroundSettingsToMessage(const CBackgroundSettings& settings, BackgroundSettings& out)
{
    // Only values of the message's closed enumerations can be written; a value set in code that
    // is none of them is left out like a default.
    if (settings.kind != 0 && Protobuf::BackgroundSettings_Style_IsValid(settings.kind))
        out.set_style(BackgroundSettings::Style(settings.kind));
    // 255 counts as the default and is left out; any other value is written as its unsigned
    // pattern, so -1 goes out as 4294967295.
    if (settings.alpha != 255)
        out.set_alpha(std::uint32_t(settings.alpha));
    if (!settings.imageName.empty())
        out.set_image_name(WideToUtf8(settings.imageName));
    if (settings.imageMode != 0 && Protobuf::BackgroundSettings_ImageDisplayStyle_IsValid(settings.imageMode))
        out.set_image_display_style(BackgroundSettings::ImageDisplayStyle(settings.imageMode));
    // Every stop is written here, with no cap. add_colors appends, so stops already in `out` stay
    // in front of these.
    for (const CColor& color : settings.colors)
        out.add_colors(color.GetColorRef());
}

void FontFromMessage(CXmlFont& out, const FontSettings& message)
{
    out.face = Utf8ToWide(message.face_name());
    out.size = message.size();
    out.style = message.style();
    out.textColor = CColor::FromColorRef(message.color());
    // An absent background sub-message reads as its default instance, which resets the font's
    // background.
    BackgroundSettingsFromMessage(out.background, message.background());
}

void FontToMessage(const CXmlFont& font, FontSettings& out)
{
    // The face is always written, even when it is empty.
    out.set_face_name(WideToUtf8(font.face));
    if (font.size != kDefaultFontSize)
        out.set_size(font.size);
    if (font.style != 0)
        out.set_style(font.style);
    // A none colour and a colour whose colour ref is 0 both leave the field out.
    const std::uint32_t color = font.textColor.IsNone() ? 0 : font.textColor.GetColorRef();
    if (color != 0)
        out.set_color(color);
    // A kind-0 background is not written at all, even when it has an alpha, an image or colours.
    if (font.background.kind != 0)
        BackgroundSettingsToMessage(font.background, *out.mutable_background());
}

void TabControlSettingsFromMessage(CTabControlSettings& out, const TabControlSettings& message)
{
    out.tabPosition = message.tab_position();
    out.tabWidth = message.tab_width();
    out.tabHeight = message.tab_height();
    FontFromMessage(out.activeTabFont, message.active_tab_font());
    FontFromMessage(out.inactiveTabFont, message.inactive_tab_font());
    FontFromMessage(out.notificationTabFont, message.notification_tab_font());
    BackgroundSettingsFromMessage(out.background, message.background());
    out.defaultTabId = message.default_tab_id();
    out.defaultTabTimeout = message.default_tab_timeout_seconds();
}

void TabControlSettingsToMessage(const CTabControlSettings& settings, TabControlSettings& out)
{
    // A position outside the message's enumeration is not written, so `out` keeps whatever
    // position it already held.
    if (Protobuf::TabControlSettings_TabPosition_IsValid(settings.tabPosition))
        out.set_tab_position(TabControlSettings::TabPosition(settings.tabPosition));
    out.set_tab_width(settings.tabWidth);
    out.set_tab_height(settings.tabHeight);
    // mutable_ creates each sub-message, so all three fonts and the background are present in the
    // output, even when their fields are all defaults.
    FontToMessage(settings.activeTabFont, *out.mutable_active_tab_font());
    FontToMessage(settings.inactiveTabFont, *out.mutable_inactive_tab_font());
    FontToMessage(settings.notificationTabFont, *out.mutable_notification_tab_font());
    BackgroundSettingsToMessage(settings.background, *out.mutable_background());
    out.set_default_tab_id(settings.defaultTabId);
    out.set_default_tab_timeout_seconds(settings.defaultTabTimeout);
}

} // namespace MoxWixo
