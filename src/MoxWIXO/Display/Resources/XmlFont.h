#pragma once
// A font description: face, size in points and style bits, with the colour part of
// CXmlFontColor. Elements, tab-strip settings and pages hold these by value.

#include "MoxWIXO/Display/Resources/XmlFontColor.h"

#include <cstdint>
#include <memory>
#include <string>

namespace MoxWixo
{

// Style bits, the values of the protocol's font style enumeration.
inline constexpr std::uint32_t kFontStyleBold = 1;
inline constexpr std::uint32_t kFontStyleItalic = 2;
inline constexpr std::uint32_t kFontStyleUnderline = 4;
inline constexpr std::uint32_t kFontStyleStrikeOut = 8;

class CXmlFont : public CXmlFontColor
{
public:
    // "Arial" 12, regular, black on white: the process-wide default font.
    CXmlFont();
    // "Open Sans" 14, regular, in the two colours.
    CXmlFont(const CColor& text, const CColor& background);
    CXmlFont(const std::wstring& face, std::int32_t size, std::uint32_t style, const CColor& text,
             const CColor& background);
    CXmlFont(const CXmlFont&) = default;
    CXmlFont& operator=(const CXmlFont&) = default;
    CXmlFont(CXmlFont&&) = default;
    CXmlFont& operator=(CXmlFont&&) = default;
    ~CXmlFont() override = default;

    using CXmlFontColor::Copy; // copies only the colour part
    // Face, size and style, then the colour part; a null source is ignored.
    virtual void Copy(const CXmlFont* source);
    std::unique_ptr<CXmlFontColor> Clone() const override;
    std::unique_ptr<CXmlFont> CloneFont() const { return std::make_unique<CXmlFont>(*this); }

    bool IsSameFont(const CXmlFont& other) const
    {
        return face == other.face && size == other.size && style == other.style;
    }
    friend bool operator==(const CXmlFont& a, const CXmlFont& b) { return a.IsSameFont(b) && a.SameColors(b); }

    static const CXmlFont& GetDefaultFont();

    std::wstring face;
    std::int32_t size = 12;  // points
    std::uint32_t style = 0; // kFontStyle* bits
};

} // namespace MoxWixo
