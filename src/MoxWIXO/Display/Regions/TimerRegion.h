#pragma once
// CTimerRegion: a text region whose text the region computes from a clock: time elapsed since a
// target, time left until it, the date or the time of day. Its clock starts at the sender's time
// and advances with the tick count only, so changes of the wall clock after creation do not move
// it. The window refreshes the timer regions of the active tab every half second; a region
// re-renders only when its text changes.

#include "MoxWIXO/Display/Regions/TextRegion.h"
#include "common/DateTime.h"
#include "common/TickClock.h"

#include <memory>
#include <string>

namespace MoxWixo
{

class CTimerRegion : public CRegion
{
public:
    // tickSource reads the millisecond tick counter (GetTickCount unless given).
    CTimerRegion(std::int32_t id, std::int32_t zOrder, const CRectangle& bounds, const CXmlFont& font,
                 CWixoFontCache* fontCache, std::int32_t timerType, const CDateTime& currentTime,
                 const CDateTime& targetTime, const std::wstring& format, CTickClock::TickSource tickSource = nullptr);
    // The same on a clock that is already running (its element's, which the region before this
    // one counted with), so the new region goes on from where that one was.
    CTimerRegion(std::int32_t id, std::int32_t zOrder, const CRectangle& bounds, const CXmlFont& font,
                 CWixoFontCache* fontCache, std::int32_t timerType, std::shared_ptr<CTickClock> clock,
                 const CDateTime& targetTime, const std::wstring& format);

    // The text for the present moment of the region's clock.
    std::wstring GetTimerText();
    // Sets a changed text (raising the invalidation for the text region, then for this region)
    // and answers true; false, with nothing raised, when the text is the same.
    bool Refresh();
    void SetHorizontalAlignment(std::int32_t alignment);
    void SetVerticalAlignment(std::int32_t alignment);
    std::int32_t GetHorizontalAlignment() const { return m_text.GetHorizontalAlignment(); }
    std::int32_t GetVerticalAlignment() const { return m_text.GetVerticalAlignment(); }
    void RaiseInvalidated(CRegion* region) { m_text.RaiseInvalidated(region); }
    const CTextRegion& GetTextRegion() const { return m_text; }

    std::int32_t GetType() const override { return RegionTypeTimer; }
    std::int32_t GetId() const override { return m_text.GetId(); }
    void Update(Platform::DeviceContext& dc) override { m_text.Update(dc); }
    bool Draw(Platform::DeviceContext& dc, const CRectangle& clip, std::int32_t originX, std::int32_t originY,
              float scaleX, float scaleY) override
    {
        return m_text.Draw(dc, clip, originX, originY, scaleX, scaleY);
    }
    CRectangle GetBounds() const override { return m_text.GetBounds(); }
    void SetBounds(const CRectangle& bounds) override { m_text.SetBounds(bounds); }
    std::int32_t GetCornerRadius() const override { return m_text.GetCornerRadius(); }
    void SetCornerRadius(std::int32_t radius) override { m_text.SetCornerRadius(radius); }
    CSideSizes GetPadding() const override { return m_text.GetPadding(); }
    void SetPadding(const CSideSizes& padding) override { m_text.SetPadding(padding); }
    CSideSizes GetBorder() const override { return m_text.GetBorder(); }
    void SetBorder(const CSideSizes& border) override { m_text.SetBorder(border); }
    void Scale(float x, float y) override { m_text.Scale(x, y); }
    const CBackgroundSettings& GetBackground() const override { return m_text.GetBackground(); }
    void SetBackground(const CBackgroundSettings& fill) override { m_text.SetBackground(fill); }
    std::int32_t GetZOrder() const override { return m_text.GetZOrder(); }
    void SetZOrder(std::int32_t zOrder) override { m_text.SetZOrder(zOrder); }
    void AddInvalidatedHandler(const RegionInvalidatedHandler& handler) override
    {
        m_text.AddInvalidatedHandler(handler);
    }
    void RemoveInvalidatedHandler(const RegionInvalidatedHandler& handler) override
    {
        m_text.RemoveInvalidatedHandler(handler);
    }
    CRectangle GetOpaqueRect() const override { return m_text.GetOpaqueRect(); }

private:
    std::int32_t m_timerType;
    CDateTime m_targetTime;
    std::shared_ptr<CTickClock> m_clock;
    CTextRegion m_text;
    std::wstring m_format;
};

} // namespace MoxWixo
