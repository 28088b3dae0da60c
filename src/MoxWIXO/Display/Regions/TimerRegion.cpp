/*
 * Wraps a CTextRegion and hands it all drawing, layout and handler calls; the timer only decides
 * what its text is. The text comes from TimerText, fed with the shared clock's present moment, the
 * target, the timer type and the format. The constructor sets the first text before any handler
 * can be attached. Afterwards, Refresh and the alignment setters change the text region only when
 * the value differs, then raise the invalidation again with the timer itself as the region.
 */
#include "MoxWIXO/Display/Regions/TimerRegion.h"

#include "MoxWIXO/Display/Regions/TimerText.h"

namespace MoxWixo
{

// The clock starts at currentTime and advances only by what tickSource reports from then on.
CTimerRegion::CTimerRegion(std::int32_t id, std::int32_t zOrder, const CRectangle& bounds, const CXmlFont& font,
                           CWixoFontCache* fontCache, std::int32_t timerType, const CDateTime& currentTime,
                           const CDateTime& targetTime, const std::wstring& format, CTickClock::TickSource tickSource)
    : CTimerRegion(id, zOrder, bounds, font, fontCache, timerType,
                   std::make_shared<CTickClock>(currentTime, tickSource), targetTime, format)
{}

// A null clock is replaced by one starting at a default CDateTime, so m_clock is never null when
// GetTimerText dereferences it.
CTimerRegion::CTimerRegion(std::int32_t id, std::int32_t zOrder, const CRectangle& bounds, const CXmlFont& font,
                           CWixoFontCache* fontCache, std::int32_t timerType, std::shared_ptr<CTickClock> clock,
                           const CDateTime& targetTime, const std::wstring& format)
    : m_timerType(timerType), m_targetTime(targetTime),
      m_clock(clock ? std::move(clock) : std::make_shared<CTickClock>(CDateTime())),
      m_text(id, zOrder, bounds, font, fontCache), m_format(format)
{
    // Called in the body rather than in m_text's initializer because GetTimerText reads m_format,
    // which is declared after m_text and is only set once the initializers have run.
    m_text.SetText(GetTimerText());
}

std::wstring CTimerRegion::GetTimerText()
{
    return TimerText(m_timerType, m_clock->Now(), m_targetTime, m_format);
}

bool CTimerRegion::Refresh()
{
    std::wstring text = GetTimerText();
    // With a half-second refresh and a seconds display, about every other call finds the same
    // text; returning here avoids a needless repaint and reshaping.
    if (text == m_text.GetText())
        return false;
    m_text.SetText(text);
    // SetText has already raised with the text region as the region; this second raise names the
    // timer.
    m_text.RaiseInvalidated(this);
    return true;
}

void CTimerRegion::SetHorizontalAlignment(std::int32_t alignment)
{
    // Returning early means neither raise happens, so a repeated value costs no repaint.
    if (alignment == m_text.GetHorizontalAlignment())
        return;
    m_text.SetHorizontalAlignment(alignment);
    m_text.RaiseInvalidated(this);
}

void CTimerRegion::SetVerticalAlignment(std::int32_t alignment)
{
    if (alignment == m_text.GetVerticalAlignment())
        return;
    m_text.SetVerticalAlignment(alignment);
    m_text.RaiseInvalidated(this);
}

} // namespace MoxWixo
