#pragma once
// A device context of the software surface: the bitmap it draws into and the drawing state that
// GDI keeps per context (font, text and background colours, background mode, text alignment,
// clip). A memory context starts with no bitmap; the window code hands out contexts whose bitmap
// is a window's back buffer. Contexts belong to one thread. Resolution is 96 DPI everywhere.

#include "platform/Window.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace Platform
{

class Bitmap;
class Font;  // platform/Font.h

using ColorRef = std::uint32_t;  // 0x00BBGGRR, red in the low byte
constexpr ColorRef Rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return ColorRef(red) | (ColorRef(green) << 8) | (ColorRef(blue) << 16);
}

inline constexpr int kBkModeTransparent = 1;
inline constexpr int kBkModeOpaque = 2;

// Text alignment bits, the Win32 TA_ values.
inline constexpr std::uint32_t kTextAlignLeft = 0;
inline constexpr std::uint32_t kTextAlignRight = 2;
inline constexpr std::uint32_t kTextAlignCenter = 6;
inline constexpr std::uint32_t kTextAlignTop = 0;
inline constexpr std::uint32_t kTextAlignBottom = 8;
inline constexpr std::uint32_t kTextAlignBaseline = 24;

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

    // The clip rectangle in device coordinates; none means the whole bitmap.
    void SetClipRect(std::optional<Rect> clip) { m_clip = clip; }
    const std::optional<Rect>& GetClipRect() const { return m_clip; }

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
    ColorRef m_textColor = 0;          // black
    ColorRef m_bkColor = 0xFFFFFF;     // white
    int m_bkMode = kBkModeOpaque;
    std::uint32_t m_textAlign = kTextAlignLeft | kTextAlignTop;
    std::optional<Rect> m_clip;
};

} // namespace Platform
