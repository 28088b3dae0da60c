#pragma once
// MoxWixo::CTextElement: a leaf that shows a UTF-8 text in a font, aligned in its content box. Its
// content fill is the background part of its font.

#include "MoxWIXO/Display/Layout/LayoutElement.h"
#include "MoxWIXO/Display/Resources/XmlFont.h"

#include <string>

namespace MoxWixo
{

// LayoutElement.HorizontalAlignment and LayoutElement.VerticalAlignment.
namespace TextAlignment
{
inline constexpr std::int32_t Left = 0;
inline constexpr std::int32_t Center = 1;
inline constexpr std::int32_t Right = 2;
inline constexpr std::int32_t Top = 0;
inline constexpr std::int32_t VCenter = 1;
inline constexpr std::int32_t Bottom = 2;
} // namespace TextAlignment

class CTextElement : public CLayoutElement
{
public:
    // Face "Arial", 12 points, regular, black on solid white; left and top aligned; no text.
    explicit CTextElement(std::int32_t id);
    CTextElement(std::int32_t id, CXmlFont font);

    bool Accept(ILayoutElementVisitor& visitor) override;
    const CBackgroundSettings& GetKindBackground() const override;
    void SetKindBackground(const CBackgroundSettings* background) override;

    const CXmlFont& GetFont() const { return m_font; }
    CXmlFont& GetFont() { return m_font; }
    void SetFont(const CXmlFont& font) { m_font = font; }
    std::int32_t GetHorizontalAlignment() const { return m_horizontalAlignment; }
    std::int32_t GetVerticalAlignment() const { return m_verticalAlignment; }
    void SetHorizontalAlignment(std::int32_t value) { m_horizontalAlignment = value; }
    void SetVerticalAlignment(std::int32_t value) { m_verticalAlignment = value; }
    const std::string& GetText() const { return m_text; }
    void SetText(std::string text) { m_text = std::move(text); }

    // Width and height from the text alone (no padding, border or margin), in 96-DPI pixels: the
    // text's extent in the element's font, or width 0 and the font's height for an empty text.
    void SizeToText();

protected:
    void UpdateKind(const Protobuf::LayoutElement& message) override;

private:
    CXmlFont m_font;
    std::int32_t m_horizontalAlignment = TextAlignment::Left;
    std::int32_t m_verticalAlignment = TextAlignment::Top;
    std::string m_text;
};

} // namespace MoxWixo
