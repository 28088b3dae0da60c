#pragma once
// MoxWixo::CTimerElement: a leaf that shows a time: elapsed since a start, left until an end, or the
// local date or time in a format. The region that draws it advances `currentTime` with the local
// tick count; its content fill is the background part of its font.

#include "MoxWIXO/Display/Layout/LayoutElement.h"
#include "MoxWIXO/Display/Layout/TextElement.h"
#include "MoxWIXO/Display/Resources/XmlFont.h"
#include "common/DateTime.h"
#include "common/TickClock.h"

#include <memory>
#include <string>

namespace MoxWixo
{

// LayoutElement.TimerType.
namespace TimerType
{
inline constexpr std::int32_t Elapse = 1;
inline constexpr std::int32_t Expiration = 2;
inline constexpr std::int32_t Date = 3;
inline constexpr std::int32_t Time = 4;
} // namespace TimerType

class CTimerElement : public CLayoutElement
{
public:
    // Id 0, the text element's font and alignments, an ELAPSE timer at time 0 without format.
    CTimerElement();
    explicit CTimerElement(CXmlFont font);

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
    std::int32_t GetTimerType() const { return m_timerType; }
    void SetTimerType(std::int32_t value) { m_timerType = value; }
    CDateTime GetTargetTime() const { return m_targetTime; }
    CDateTime GetCurrentTime() const { return m_currentTime; }
    void SetTargetTime(CDateTime value) { m_targetTime = value; }
    // A new current time starts the timer's clock again from it.
    void SetCurrentTime(CDateTime value)
    {
        m_currentTime = value;
        m_clock.reset();
    }
    // The clock the element's timer regions count with: started at the current time when the
    // first region is made after the element was created or given a current time, and shared by
    // every region made for it afterwards. A region rebuilt for another change (a colour, a font)
    // thus keeps counting where the one before it was; only a new current time resets it.
    // tickSource reads the millisecond counter of a clock that is started here.
    std::shared_ptr<CTickClock> GetClock(CTickClock::TickSource tickSource) const;
    const std::string& GetFormat() const { return m_format; }
    void SetFormat(std::string format) { m_format = std::move(format); }

    // The present moment as the timer counts it: local time for DATE and TIME, UTC otherwise.
    CDateTime GetNow() const;

protected:
    void UpdateKind(const Protobuf::LayoutElement& message) override;

private:
    CXmlFont m_font;
    std::int32_t m_horizontalAlignment = TextAlignment::Left;
    std::int32_t m_verticalAlignment = TextAlignment::Top;
    std::int32_t m_timerType = TimerType::Elapse;
    CDateTime m_targetTime;
    CDateTime m_currentTime;
    std::string m_format;
    // Made by the first region that asks; the element is const to the code that makes regions.
    mutable std::shared_ptr<CTickClock> m_clock;
};

} // namespace MoxWixo
