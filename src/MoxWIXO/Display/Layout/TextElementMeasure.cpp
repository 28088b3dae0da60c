// Sizing a text element to its text: kept apart from the element model because it measures with
// the process-wide text-metrics font cache and the font engine behind it.

#include "MoxWIXO/Display/Layout/TextElement.h"
#include "MoxWIXO/Display/Resources/WixoFontCache.h"

namespace MoxWixo
{

void CTextElement::SizeToText()
{
    if (m_text.empty())
    {
        SetSize(0, GetFontHeight(m_font.face, m_font.style, m_font.size));
        return;
    }
    SetSize(MeasureText(m_text, m_font.face, m_font.style, m_font.size));
}

} // namespace MoxWixo
