/*
 * Builds text elements, routes visitors to their Text overload, and keeps the content fill in the
 * font's background part. A null fill restores the default background.
 */
#include "MoxWIXO/Display/Layout/TextElement.h"

#include "MoxWIXO/Display/Layout/LayoutElementVisitor.h"

namespace MoxWixo
{

CTextElement::CTextElement(std::int32_t id) : CLayoutElement(LayoutElementType::Text, id) {}

CTextElement::CTextElement(std::int32_t id, CXmlFont font)
    : CLayoutElement(LayoutElementType::Text, id), m_font(std::move(font))
{}

bool CTextElement::Accept(ILayoutElementVisitor& visitor)
{
    return visitor.Visit(*this);
}

const CBackgroundSettings& CTextElement::GetKindBackground() const
{
    return m_font.background;
}

void CTextElement::SetKindBackground(const CBackgroundSettings* background)
{
    m_font.SetBackground(background ? *background : GetDefaultBackground());
}

} // namespace MoxWixo
