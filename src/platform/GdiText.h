#pragma once
// GDI's text calls on a device context of the software surface: drawing (TextOut, ExtTextOut,
// DrawText), measuring (GetTextExtentPoint32, DrawText with DT_CALCRECT) and the selected font's
// metrics and face name. Text is drawn into the context's selected bitmap in its text colour,
// anti-aliased, placed by the context's text alignment, over a background filled in the
// background colour when the background mode is opaque, inside the context's clip. A context
// without a selected font uses a default one, as every GDI context has one.

#include "platform/DeviceContext.h"
#include "platform/Font.h"
#include "platform/FontShaping.h"
#include "platform/TextMetric.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Platform
{

// ExtTextOut options.
inline constexpr std::uint32_t kEtoOpaque = 0x0002;  // fill the rectangle with the background colour
inline constexpr std::uint32_t kEtoClipped = 0x0004; // draw nothing outside the rectangle

// DrawText formats.
inline constexpr std::uint32_t kDtLeft = 0x0000;
inline constexpr std::uint32_t kDtTop = 0x0000;
inline constexpr std::uint32_t kDtCenter = 0x0001;
inline constexpr std::uint32_t kDtRight = 0x0002;
inline constexpr std::uint32_t kDtVCenter = 0x0004; // with kDtSingleLine
inline constexpr std::uint32_t kDtBottom = 0x0008;  // with kDtSingleLine
inline constexpr std::uint32_t kDtSingleLine = 0x0020;
inline constexpr std::uint32_t kDtNoClip = 0x0100;
inline constexpr std::uint32_t kDtExternalLeading = 0x0200;
inline constexpr std::uint32_t kDtCalcRect = 0x0400;
inline constexpr std::uint32_t kDtNoPrefix = 0x0800;

struct TextExtent
{
    std::int32_t cx = 0;
    std::int32_t cy = 0;
    friend bool operator==(const TextExtent&, const TextExtent&) = default;
};

// The font text calls use: the selected one, else the default.
FontHandle GetTextFont(const DeviceContext& dc);

bool TextOut(DeviceContext& dc, std::int32_t x, std::int32_t y, std::wstring_view text);
// rect may be null unless an option needs it.
bool ExtTextOut(DeviceContext& dc, std::int32_t x, std::int32_t y, std::uint32_t options, const Rect* rect,
                std::wstring_view text);
// The same for a run already shaped (ShapeText) in the font the context draws with (GetTextFont):
// for callers that draw one text again and again and keep its run instead of shaping every time.
bool ExtTextOut(DeviceContext& dc, std::int32_t x, std::int32_t y, std::uint32_t options, const Rect* rect,
                const ShapedText& shaped);
// Lines break at CR LF, LF and CR unless kDtSingleLine; "&" marks a mnemonic ("&&" is one "&")
// unless kDtNoPrefix. With kDtCalcRect nothing is drawn: the rectangle's right and bottom become
// its left and top plus the text's width and height. Returns the text's height; 0 for an empty
// text, which leaves a measured rectangle empty.
std::int32_t DrawText(DeviceContext& dc, std::wstring_view text, Rect* rect, std::uint32_t format);

// Width of the text and tmHeight of the font.
bool GetTextExtentPoint32(const DeviceContext& dc, std::wstring_view text, TextExtent* extent);
bool GetTextMetrics(const DeviceContext& dc, TEXTMETRICW* metrics);
// The face name of the selected font's outline metrics (otmpFaceName): the realised face's full name.
std::wstring GetOutlineFaceName(const DeviceContext& dc);

} // namespace Platform
