#pragma once
// CAnimationRegion: shows one of several frame regions at a time and steps to the next on a
// timer, reporting each step through its invalidation (the tab strip makes a notified tab blink
// with two frames at one frame a second). Bounds, corner radius, z order and scaling reach every
// frame; padding, border and border fill stay with the animation region.
//
// The timer runs on the window's timer manager, whose handlers run on the window thread: the
// region is used there only. A timer killed (by Start or by destruction) never fires.

#include "MoxWIXO/Display/Regions/Region.h"
#include "MoxWIXO/Display/Regions/RegionGeometry.h"
#include "common/Event.h"

#include <memory>
#include <vector>

class ITimerManager;

namespace MoxWixo
{

class CAnimationRegion : public CRegion
{
public:
    static constexpr std::int32_t kMinRate = 1;
    static constexpr std::int32_t kMaxRate = 1000;

    // The timer manager must outlive the region.
    CAnimationRegion(std::int32_t id, const CRectangle& bounds, ITimerManager* timerManager);
    ~CAnimationRegion() override;
    CAnimationRegion(const CAnimationRegion&) = delete;
    CAnimationRegion& operator=(const CAnimationRegion&) = delete;

    // The frame takes the animation's bounds and z order and is owned from then on.
    void AddFrame(std::unique_ptr<CRegion> frame);
    // Frames per second, kept within 1 and 1000; takes effect at the next Start.
    void SetRate(std::int32_t framesPerSecond);
    std::int32_t GetRate() const { return m_rate; }
    // Cancels a pending step and sets the next one 1000 / rate milliseconds from now.
    void Start();
    std::size_t GetCurrentFrame() const { return m_currentFrame; }
    std::size_t GetFrameCount() const { return m_frames.size(); }

    std::int32_t GetType() const override { return RegionTypeAnimation; }
    std::int32_t GetId() const override { return m_id; }
    void Update(Platform::DeviceContext& dc) override;
    bool Draw(Platform::DeviceContext& dc, const CRectangle& clip, std::int32_t originX, std::int32_t originY,
              float scaleX, float scaleY) override;
    CRectangle GetBounds() const override { return m_bounds; }
    void SetBounds(const CRectangle& bounds) override;
    std::int32_t GetCornerRadius() const override;
    void SetCornerRadius(std::int32_t radius) override;
    CSideSizes GetPadding() const override { return m_padding; }
    void SetPadding(const CSideSizes& padding) override { m_padding = padding; }
    CSideSizes GetBorder() const override { return m_border; }
    void SetBorder(const CSideSizes& border) override { m_border = border; }
    void Scale(float x, float y) override;
    const CBackgroundSettings& GetBackground() const override { return m_borderFill; }
    void SetBackground(const CBackgroundSettings& fill) override { m_borderFill = fill; }
    std::int32_t GetZOrder() const override { return m_zOrder; }
    void SetZOrder(std::int32_t zOrder) override;
    void AddInvalidatedHandler(const RegionInvalidatedHandler& handler) override;
    void RemoveInvalidatedHandler(const RegionInvalidatedHandler& handler) override;

private:
    void OnTick(void* sender);
    CRegion* CurrentFrame() const;

    std::int32_t m_id;
    std::int32_t m_zOrder = 1;
    CRectangle m_bounds;
    CEvent<CRegion> m_invalidated;
    CSideSizes m_padding;
    CSideSizes m_border;
    CBackgroundSettings m_borderFill;
    ITimerManager* m_timerManager;
    int m_timerId = -1;
    std::int32_t m_rate = kMinRate;
    std::vector<std::unique_ptr<CRegion>> m_frames;
    std::size_t m_currentFrame = 0;
};

} // namespace MoxWixo
