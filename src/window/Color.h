#pragma once
// One colour as the display draws it: a Win32 COLORREF (0x00BBGGRR, red in the low byte), an
// opacity from 0 (transparent) to 255 (opaque), and a "none" marker for no colour at all (the
// value of an empty colour list), whose other fields are then not used for drawing.

#include <cstdint>
#include <string>

class CColor
{
public:
    using ColorRef = std::uint32_t;

    // Black, opaque.
    constexpr CColor() = default;
    constexpr CColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha = 255)
        : m_color(ColorRef(red) | (ColorRef(green) << 8) | (ColorRef(blue) << 16)), m_alpha(alpha)
    {}
    static constexpr CColor FromColorRef(ColorRef color)
    {
        CColor c;
        c.m_color = color;
        return c;
    }
    // From a 0xRRGGBB value (red in bits 16 to 23).
    static constexpr CColor FromRgb(std::uint32_t rgb)
    {
        return CColor(std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb));
    }
    // Reads "0x" then red, green and blue as hexadecimal numbers of at most two digits each;
    // reading stops at the first character that does not fit, and a missing number stays 0.
    static CColor FromText(const std::wstring& text);
    static constexpr CColor MakeNone()
    {
        CColor c;
        c.m_none = true;
        return c;
    }

    static const CColor Black, White, Grey, Red, Green, Blue, Yellow, Magenta, Cyan, Silver, None;

    constexpr ColorRef GetColorRef() const { return m_color; }
    constexpr std::uint8_t GetRed() const { return std::uint8_t(m_color); }
    constexpr std::uint8_t GetGreen() const { return std::uint8_t(m_color >> 8); }
    constexpr std::uint8_t GetBlue() const { return std::uint8_t(m_color >> 16); }
    constexpr std::uint8_t GetAlpha() const { return m_alpha; }
    constexpr bool IsNone() const { return m_none; }

    // Both replace the colour and clear none; the alpha stays.
    constexpr void SetColorRef(ColorRef color) { m_color = color, m_none = false; }
    constexpr void SetRgb(std::uint32_t rgb) { SetColorRef(FromRgb(rgb).m_color); }
    constexpr void SetAlpha(std::uint8_t alpha) { m_alpha = alpha; }

    // "0xrrggbb" and "0xRRGGBB"; alpha and none are not written.
    std::wstring ToText() const;
    std::wstring ToUpperText() const;

    // Two none colours are equal whatever their other fields.
    friend constexpr bool operator==(const CColor& a, const CColor& b)
    {
        if (a.m_none && b.m_none)
            return true;
        return a.m_color == b.m_color && a.m_alpha == b.m_alpha && a.m_none == b.m_none;
    }

private:
    ColorRef m_color = 0;
    std::uint8_t m_alpha = 255;
    bool m_none = false;
};
