#pragma once
// The display's background, font and tab-strip values from and to their protocol messages.
// Readers take a field's default when it is absent (an absent sub-message reads as its default
// instance); writers of backgrounds and fonts write only what differs from the defaults.

#include "MoxWIXO/BackgroundSettings.pb.h"
#include "MoxWIXO/Display/Layout/TabControlSettings.h"
#include "MoxWIXO/Display/Resources/BackgroundSettings.h"
#include "MoxWIXO/Display/Resources/XmlFont.h"
#include "MoxWIXO/FontSettings.pb.h"
#include "MoxWIXO/TabControlSettings.pb.h"

#include <cstddef>

namespace MoxWixo
{

// Colour stops kept from one message; a gradient needs a handful, and the server's list is
// otherwise unbounded.
inline constexpr std::size_t kMaxColorStops = 256;

void BackgroundSettingsFromMessage(CBackgroundSettings& out, const Protobuf::BackgroundSettings& message);
void BackgroundSettingsToMessage(const CBackgroundSettings& settings, Protobuf::BackgroundSettings& out);

// Face, size, style, text colour and background part; the rest of `out` stays.
void FontFromMessage(CXmlFont& out, const Protobuf::FontSettings& message);
void FontToMessage(const CXmlFont& font, Protobuf::FontSettings& out);

void TabControlSettingsFromMessage(CTabControlSettings& out, const Protobuf::TabControlSettings& message);
// Writes all nine fields, defaults included.
void TabControlSettingsToMessage(const CTabControlSettings& settings, Protobuf::TabControlSettings& out);

} // namespace MoxWixo
