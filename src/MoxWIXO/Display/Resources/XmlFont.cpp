/*
 * Builds and compares font descriptions: the colour part (text colour, solid or absent background,
 * extra colour record, no-text flag) and the font part (face, size, style) on top of it. Copy
 * works per layer, so the font's Copy sets its own three fields and then hands over to the colour
 * part. Clone keeps the dynamic type behind a base pointer. The default font is one shared
 * instance built on first use.
 */
#include "MoxWIXO/Display/Resources/XmlFont.h"

namespace MoxWixo
{

CXmlFontColor::CXmlFontColor() : CXmlFontColor(CColor::Black, CColor::White) {}

// The background becomes a single colour, drawn solid at full alpha.
CXmlFontColor::CXmlFontColor(const CColor& text, const CColor& backgroundColor) : textColor(text)
{
    background.kind = CBackgroundSettings::kSolid;
    background.alpha = 255;
    background.colors = {backgroundColor};
}

CXmlFontColor::CXmlFontColor(const CXmlFontColor* source)
{
    // A null source leaves the members at their defaults.
    Copy(source);
}

// Only the four colour members are assigned; called on a font, it leaves the face, size and style
// as they were.
void CXmlFontColor::Copy(const CXmlFontColor* source)
{
    if (!source)
        return;
    textColor = source->textColor;
    background = source->background;
    rdsColor = source->rdsColor;
    noTextColor = source->noTextColor;
}

std::unique_ptr<CXmlFontColor> CXmlFontColor::Clone() const
{
    return std::make_unique<CXmlFontColor>(*this);
}

bool CXmlFontColor::IsInvisible() const
{
    // The first test covers the no-text flag with no background kind. The second needs a text
    // colour ref of 0 and exactly one background colour with ref 0, whatever the background kind
    // or alpha.
    if (noTextColor && background.kind == CBackgroundSettings::kNone)
        return true;
    return textColor.GetColorRef() == 0 && background.colors.size() == 1 && background.colors[0].GetColorRef() == 0;
}

bool CXmlFontColor::SameColors(const CXmlFontColor& other) const
{
    // Compares all four colour members, the same set that Copy transfers.
    return textColor == other.textColor && background == other.background && rdsColor == other.rdsColor &&
           noTextColor == other.noTextColor;
}

CXmlFont::CXmlFont() : CXmlFont(L"Arial", 12, 0, CColor::Black, CColor::White) {}

CXmlFont::CXmlFont(const CColor& text, const CColor& backgroundColor)
    : CXmlFont(L"Open Sans", 14, 0, text, backgroundColor)
{}

CXmlFont::CXmlFont(const std::wstring& face, std::int32_t size, std::uint32_t style, const CColor& text,
                   const CColor& backgroundColor)
    : CXmlFontColor(text, backgroundColor), face(face), size(size), style(style)
{}

void CXmlFont::Copy(const CXmlFont* source)
{
    if (!source)
        return;
    face = source->face;
    size = source->size;
    style = source->style;
    // The colour part is copied last, through the base's Copy.
    CXmlFontColor::Copy(source);
}

std::unique_ptr<CXmlFontColor> CXmlFont::Clone() const
{
    // Builds a CXmlFont, so cloning through a CXmlFontColor pointer still keeps the face, size and
    // style.
    return std::make_unique<CXmlFont>(*this);
}

const CXmlFont& CXmlFont::GetDefaultFont()
{
    // A function-local static: it is built once on the first call, and C++11 makes that
    // initialisation thread-safe.
    static const CXmlFont font;
    return font;
}

} // namespace MoxWixo
