/*
 * Keeps a list of owned frame regions and paints only the frame at the current index, while
 * bounds, corner radius, z order and scaling go to every frame. Start arms one timer on the timer
 * manager. Each tick clears that timer's id, advances the index modulo the frame count, arms the
 * next tick and only then raises the invalidation.
 */
#include "MoxWIXO/Display/Regions/AnimationRegion.h"

#include "MoxWIXO/Display/Resources/WixoUtils.h"
#include "common/ITimerManager.h"
#include "common/TimeSpan.h"

#include <algorithm>

namespace MoxWixo
{

CAnimationRegion::CAnimationRegion(std::int32_t id, const CRectangle& bounds, ITimerManager* timerManager)
    : m_id(id), m_bounds(bounds), m_timerManager(timerManager)
{}

CAnimationRegion::~CAnimationRegion()
{
    // m_timerId is -1 whenever nothing is pending, including while OnTick runs, so a tick that
    // already fired is never killed here.
    if (m_timerManager && m_timerId != -1)
        m_timerManager->KillTimer(m_timerId);
    m_timerId = -1;
}

void CAnimationRegion::AddFrame(std::unique_ptr<CRegion> frame)
{
    // A null frame is dropped and the frame count stays the same.
    if (!frame)
        return;
    // The new frame takes the current bounds and z order, so it matches the earlier frames without
    // another SetBounds.
    frame->SetBounds(m_bounds);
    frame->SetZOrder(m_zOrder);
    m_frames.push_back(std::move(frame));
}

void CAnimationRegion::SetRate(std::int32_t framesPerSecond)
{
    // Below 1 there would be no step at all, above 1000 a period of 0 ms.
    m_rate = std::clamp(framesPerSecond, kMinRate, kMaxRate);
}

void CAnimationRegion::Start()
{
    if (!m_timerManager)
        return;
    if (m_timerId != -1)
        m_timerManager->KillTimer(m_timerId);
    // Integer period: rate 3 gives 1000 / 3 = 333 ms and rate 1000 gives 1 ms. The clamp in
    // SetRate keeps the period at 1 ms or more.
    m_timerId = m_timerManager->SetTimer(CTimeSpan::FromMilliseconds(1000 / m_rate),
                                         ITimerManager::TimerHandler(this, &CAnimationRegion::OnTick));
}

void CAnimationRegion::OnTick(void*)
{
    // The fired timer counts as spent, and clearing its id first keeps Start from killing it.
    m_timerId = -1;
    // With no frames the region re-arms without raising, so frames added later start stepping
    // without a new Start.
    if (m_frames.empty())
    {
        Start();
        return;
    }
    // With two frames the index runs 1, 0, 1, 0 from the first tick on.
    m_currentFrame = (m_currentFrame + 1) % m_frames.size();
    // The next step is set before the invalidation is raised: a handler may destroy this region
    // (its destructor then kills that step), and nothing of it is touched after the raise.
    Start();
    m_invalidated.Raise(this, this);
}

CRegion* CAnimationRegion::CurrentFrame() const
{
    return m_currentFrame < m_frames.size() ? m_frames[m_currentFrame].get() : nullptr;
}

void CAnimationRegion::Update(Platform::DeviceContext& dc)
{
    if (CRegion* frame = CurrentFrame())
        frame->Update(dc);
}

bool CAnimationRegion::Draw(Platform::DeviceContext& dc, const CRectangle& clip, std::int32_t originX,
                            std::int32_t originY, float scaleX, float scaleY)
{
    CRegion* frame = CurrentFrame();
    return frame ? frame->Draw(dc, clip, originX, originY, scaleX, scaleY) : true;
}

void CAnimationRegion::SetBounds(const CRectangle& bounds)
{
    m_bounds = bounds;
    for (auto& frame : m_frames)
        frame->SetBounds(bounds);
}

std::int32_t CAnimationRegion::GetCornerRadius() const
{
    // Read from the first frame. SetCornerRadius stores no value of its own, so without frames the
    // radius stays 0.
    return m_frames.empty() ? 0 : m_frames.front()->GetCornerRadius();
}

void CAnimationRegion::SetCornerRadius(std::int32_t radius)
{
    for (auto& frame : m_frames)
        frame->SetCornerRadius(radius);
}

void CAnimationRegion::Scale(float x, float y)
{
    m_bounds = CScale(x, y).ScaleRectangle(m_bounds);
    // Padding and border belong to the animation alone. Padding of 1 on each side, scaled by 2 and
    // 0.5, gives 2, 2, 1, 1.
    m_padding = ScaleSideSizes(m_padding, x, y);
    m_border = ScaleSideSizes(m_border, x, y);
    for (auto& frame : m_frames)
        frame->Scale(x, y);
}

void CAnimationRegion::SetZOrder(std::int32_t zOrder)
{
    m_zOrder = zOrder;
    for (auto& frame : m_frames)
        frame->SetZOrder(zOrder);
}

void CAnimationRegion::AddInvalidatedHandler(const RegionInvalidatedHandler& handler)
{
    if (!handler.IsEmpty())
        m_invalidated.AddHandler(handler);
}

void CAnimationRegion::RemoveInvalidatedHandler(const RegionInvalidatedHandler& handler)
{
    m_invalidated.RemoveHandler(handler);
}

} // namespace MoxWixo
