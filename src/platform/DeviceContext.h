#pragma once
// A device context of the software surface: the bitmap it draws into and the drawing state that
// GDI keeps per context (font, text and background colours, background mode, text alignment,
// stretch mode, clip). A memory context starts with no bitmap (a context "compatible" with any
// other is simply a new one); the window code hands out contexts whose bitmap is the window's
// surface (Window.h: BeginPaint, GetDC). Contexts belong to one thread. Resolution is 96 DPI
// everywhere. The drawing operations are in Drawing.h.

#include "platform/ColorRef.h"
#include "platform/Window.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace Platform
{

class Bitmap;
class Font; // platform/Font.h

inline constexpr int kBkModeTransparent = 1;
inline constexpr int kBkModeOpaque = 2;

// Text alignment bits, the Win32 TA_ values.
inline constexpr std::uint32_t kTextAlignLeft = 0;
inline constexpr std::uint32_t kTextAlignRight = 2;
inline constexpr std::uint32_t kTextAlignCenter = 6;
inline constexpr std::uint32_t kTextAlignTop = 0;
inline constexpr std::uint32_t kTextAlignBottom = 8;
inline constexpr std::uint32_t kTextAlignBaseline = 24;

// Stretch modes, the Win32 values. Every mode stretches by the nearest source pixel: the modes
// that average or combine pixels serve monochrome and palette devices, which are not here.
inline constexpr int kStretchBlackOnWhite = 1;
inline constexpr int kStretchWhiteOnBlack = 2;
inline constexpr int kStretchColorOnColor = 3;
inline constexpr int kStretchHalftone = 4;

inline constexpr int kLogPixels = 96;

class DeviceContext
{
public:
    DeviceContext() = default;
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    // Each Select returns what was selected before, so callers can put it back.
    std::shared_ptr<Bitmap> SelectBitmap(std::shared_ptr<Bitmap> bitmap)
    {
        m_bitmap.swap(bitmap);
        return bitmap;
    }
    const std::shared_ptr<Bitmap>& GetBitmap() const { return m_bitmap; }

    std::shared_ptr<const Font> SelectFont(std::shared_ptr<const Font> font)
    {
        m_font.swap(font);
        return font;
    }
    const std::shared_ptr<const Font>& GetFont() const { return m_font; }

    ColorRef SetTextColor(ColorRef color) { return Exchange(m_textColor, color); }
    ColorRef GetTextColor() const { return m_textColor; }
    ColorRef SetBkColor(ColorRef color) { return Exchange(m_bkColor, color); }
    ColorRef GetBkColor() const { return m_bkColor; }
    int SetBkMode(int mode) { return Exchange(m_bkMode, mode); }
    int GetBkMode() const { return m_bkMode; }
    std::uint32_t SetTextAlign(std::uint32_t align) { return Exchange(m_textAlign, align); }
    std::uint32_t GetTextAlign() const { return m_textAlign; }

    int SetStretchBltMode(int mode) { return Exchange(m_stretchMode, mode); }
    int GetStretchBltMode() const { return m_stretchMode; }

    // The clip rectangle in device coordinates; none means the whole bitmap.
    void SetClipRect(std::optional<Rect> clip) { m_clip = clip; }
    const std::optional<Rect>& GetClipRect() const { return m_clip; }

    // What a drawing operation changed, so that a window's context (GetDC) can show it when it is
    // released. Every operation that writes pixels reports its rectangle here, text output too.
    void NoteDrawn(const Rect& area);
    std::optional<Rect> TakeDrawn() { return std::exchange(m_drawn, std::nullopt); }

    int LogPixelsX() const { return kLogPixels; }
    int LogPixelsY() const { return kLogPixels; }

private:
    template <typename T>
    static T Exchange(T& field, T value)
    {
        T old = field;
        field = value;
        return old;
    }

    std::shared_ptr<Bitmap> m_bitmap;
    std::shared_ptr<const Font> m_font;
    ColorRef m_textColor = 0;      // black
    ColorRef m_bkColor = 0xFFFFFF; // white
    int m_bkMode = kBkModeOpaque;
    std::uint32_t m_textAlign = kTextAlignLeft | kTextAlignTop;
    int m_stretchMode = kStretchBlackOnWhite;
    std::optional<Rect> m_clip;
    std::optional<Rect> m_drawn;
};

inline void DeviceContext::NoteDrawn(const Rect& area)
{
    if (area.right <= area.left || area.bottom <= area.top)
        return;
    if (!m_drawn)
    {
        m_drawn = area;
        return;
    }
    m_drawn->left = std::min(m_drawn->left, area.left);
    m_drawn->top = std::min(m_drawn->top, area.top);
    m_drawn->right = std::max(m_drawn->right, area.right);
    m_drawn->bottom = std::max(m_drawn->bottom, area.bottom);
}

} // namespace Platform
