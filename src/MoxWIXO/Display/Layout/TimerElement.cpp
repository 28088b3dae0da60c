/*
 * Builds timer elements, routes visitors, and keeps the content fill in the font. The clock is
 * shared and made lazily.
 */
#include "MoxWIXO/Display/Layout/TimerElement.h"

#include "MoxWIXO/Display/Layout/LayoutElementVisitor.h"

namespace MoxWixo
{

CTimerElement::CTimerElement() : CLayoutElement(LayoutElementType::Timer, 0) {}

CTimerElement::CTimerElement(CXmlFont font) : CLayoutElement(LayoutElementType::Timer, 0), m_font(std::move(font)) {}

bool CTimerElement::Accept(ILayoutElementVisitor& visitor)
{
    return visitor.Visit(*this);
}

const CBackgroundSettings& CTimerElement::GetKindBackground() const
{
    return m_font.background;
}

void CTimerElement::SetKindBackground(const CBackgroundSettings* background)
{
    m_font.SetBackground(background ? *background : GetDefaultBackground());
}

std::shared_ptr<CTickClock> CTimerElement::GetClock(CTickClock::TickSource tickSource) const
{
    // The clock starts at the element's current time only when none exists, so a later tickSource
    // is ignored until SetCurrentTime resets it.
    if (!m_clock)
        m_clock = std::make_shared<CTickClock>(m_currentTime, tickSource);
    return m_clock;
}

CDateTime CTimerElement::GetNow() const
{
    // DATE and TIME show wall-clock local time; ELAPSE, EXPIRATION and any other type count in
    // UTC.
    return m_timerType == TimerType::Date || m_timerType == TimerType::Time ? CDateTime::Now() : CDateTime::UtcNow();
}

} // namespace MoxWixo
