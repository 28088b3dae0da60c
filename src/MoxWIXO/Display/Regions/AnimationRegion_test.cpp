// The animation region on the real window timer manager (on a thread of its own with its own
// queue; a timer window that cannot be made says why): frames shown in turn with one invalidation
// per step, a region without frames that keeps ticking, geometry passed to the frames, the rate's
// bounds, and no step after destruction.

#include "MoxWIXO/Display/Regions/AnimationRegion.h"

#include "MoxWIXO/Display/Regions/ImageRegion.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/WindowTestSupport.h"
#include "window/Win32TimerManager.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using MoxWixo::CAnimationRegion;
using MoxWixo::CBackgroundSettings;
using MoxWixo::CImageRegion;
using MoxWixo::CRegion;
using MoxWixo::CSideSizes;
using Platform::Test::PlatformReports;
using Platform::Test::PumpUntil;
using Platform::Test::RunOnOwnThread;

// Builds a frame with a solid fill of one colour and an empty rectangle; AddFrame gives it the
// animation's bounds.
std::unique_ptr<CImageRegion> Frame(std::int32_t id, const CColor& colour)
{
    CBackgroundSettings fill;
    fill.kind = CBackgroundSettings::kSolid;
    fill.colors = {colour};
    return std::make_unique<CImageRegion>(id, 0, CRectangle(), fill, true);
}

struct Steps
{
    // Records the frame index shown at each invalidation. OnTick raises with the region as both
    // sender and argument, and the equality check relies on that.
    void OnInvalidated(void* sender, CRegion* region)
    {
        EXPECT_EQ(sender, static_cast<void*>(region));
        frames.push_back(static_cast<CAnimationRegion*>(region)->GetCurrentFrame());
    }
    std::vector<std::size_t> frames;
};

TEST(AnimationRegion, FramesTakeTurnsWithOneInvalidationPerStep)
{
    PlatformReports reports;
    RunOnOwnThread([&] {
        CWin32TimerManager timers;
        // If the timer manager fails to start, the test fails with the platform's reports
        // attached.
        ASSERT_TRUE(timers.Start()) << reports.Lines();
        CAnimationRegion animation(9, CRectangle(0, 0, 4, 4), &timers);
        animation.AddFrame(Frame(1, CColor::Red));
        animation.AddFrame(Frame(2, CColor::Blue));
        animation.SetRate(1000);
        Steps steps;
        animation.AddInvalidatedHandler(MoxWixo::RegionInvalidatedHandler(&steps, &Steps::OnInvalidated));

        auto canvas = Platform::Bitmap::Create(4, 4);
        Platform::DeviceContext dc;
        dc.SelectBitmap(canvas);
        // Before Start the index is 0, so the first frame's red fills the canvas.
        animation.Update(dc);
        ASSERT_TRUE(animation.Draw(dc, CRectangle(0, 0, 4, 4), 0, 0, 1.0f, 1.0f));
        EXPECT_EQ(canvas->Row(0)[0], 0xFFFF0000u);

        animation.Start();
        // At rate 1000 each step is due after 1 ms. Pumping stops once four steps are recorded,
        // though more may run before the checks.
        ASSERT_TRUE(PumpUntil([&] { return steps.frames.size() >= 4; }));
        // Each tick advances before it raises, so the recorded indices start at 1 and alternate.
        EXPECT_EQ((std::vector<std::size_t>(steps.frames.begin(), steps.frames.begin() + 4)),
                  (std::vector<std::size_t>{1, 0, 1, 0}));
        // The index is read after pumping stops, because steps beyond the fourth may already have
        // run; the drawn colour must match it.
        const std::size_t shown = animation.GetCurrentFrame();
        animation.Update(dc);
        ASSERT_TRUE(animation.Draw(dc, CRectangle(0, 0, 4, 4), 0, 0, 1.0f, 1.0f));
        EXPECT_EQ(canvas->Row(0)[0], shown == 0 ? 0xFFFF0000u : 0xFF0000FFu);
    });
}

TEST(AnimationRegion, WithoutFramesItKeepsTickingAndDrawsNothing)
{
    PlatformReports reports;
    RunOnOwnThread([&] {
        CWin32TimerManager timers;
        ASSERT_TRUE(timers.Start()) << reports.Lines();
        CAnimationRegion animation(9, CRectangle(0, 0, 4, 4), &timers);
        animation.SetRate(1000);
        Steps steps;
        animation.AddInvalidatedHandler(MoxWixo::RegionInvalidatedHandler(&steps, &Steps::OnInvalidated));
        Platform::DeviceContext dc;
        // Without frames Draw reports success and leaves the context alone, which has no bitmap
        // selected.
        EXPECT_TRUE(animation.Draw(dc, CRectangle(0, 0, 4, 4), 0, 0, 1.0f, 1.0f));
        animation.Start();
        // A later timer of the same manager: once it fired, several steps were due before it.
        bool sentinel = false;
        timers.SetTimer(CTimeSpan::FromMilliseconds(30), ITimerManager::TimerHandler([&](void*) { sentinel = true; }));
        ASSERT_TRUE(PumpUntil([&] { return sentinel; }));
        // Ticks with no frames re-arm without raising, so nothing is recorded.
        EXPECT_TRUE(steps.frames.empty());
        // The timer kept running: a frame added now is stepped to without another Start.
        animation.AddFrame(Frame(1, CColor::Red));
        animation.AddFrame(Frame(2, CColor::Blue));
        ASSERT_TRUE(PumpUntil([&] { return !steps.frames.empty(); }));
    });
}

TEST(AnimationRegion, NoStepAfterDestruction)
{
    PlatformReports reports;
    RunOnOwnThread([&] {
        CWin32TimerManager timers;
        ASSERT_TRUE(timers.Start()) << reports.Lines();
        Steps steps;
        {
            // No message is pumped inside this block, so the first 1 ms tick cannot run before the
            // destructor kills it.
            CAnimationRegion animation(9, CRectangle(0, 0, 4, 4), &timers);
            animation.AddFrame(Frame(1, CColor::Red));
            animation.SetRate(1000);
            animation.AddInvalidatedHandler(MoxWixo::RegionInvalidatedHandler(&steps, &Steps::OnInvalidated));
            animation.Start();
        }
        bool sentinel = false;
        // The 30 ms sentinel fires well after that tick would have been due, so an empty record
        // shows the tick never ran.
        timers.SetTimer(CTimeSpan::FromMilliseconds(30), ITimerManager::TimerHandler([&](void*) { sentinel = true; }));
        ASSERT_TRUE(PumpUntil([&] { return sentinel; }));
        EXPECT_TRUE(steps.frames.empty());
    });
}

TEST(AnimationRegion, GeometryReachesTheFramesButNotPaddingBorderOrFill)
{
    // A null timer manager is enough here, because nothing in this test starts a timer.
    CAnimationRegion animation(3, CRectangle(1, 2, 10, 20), nullptr);
    EXPECT_EQ(animation.GetZOrder(), 1);
    EXPECT_EQ(animation.GetCornerRadius(), 0);
    auto owned = Frame(1, CColor::Red);
    CImageRegion* frame = owned.get();
    animation.AddFrame(std::move(owned));
    // AddFrame copies the animation's bounds and its default z order of 1 into the frame.
    EXPECT_EQ(frame->GetBounds(), CRectangle(1, 2, 10, 20));
    EXPECT_EQ(frame->GetZOrder(), 1);

    animation.SetBounds(CRectangle::FromSides(3, 3, 7, 7));
    animation.SetCornerRadius(6);
    animation.SetZOrder(4);
    animation.SetPadding(CSideSizes(1, 1, 1, 1));
    animation.SetBorder(CSideSizes(2, 2, 2, 2));
    CBackgroundSettings fill;
    fill.kind = CBackgroundSettings::kSolid;
    animation.SetBackground(fill);
    animation.Scale(2.0f, 0.5f);
    // Sides 3, 3, 7, 7 are scaled by 2 along x and 0.5 along y: 3 × 2 = 6 and 7 × 2 = 14; 3 × 0.5
    // = 1.5 becomes 2 and 7 × 0.5 = 3.5 becomes 4.
    EXPECT_EQ(frame->GetBounds(), CRectangle::FromSides(6, 2, 14, 4));
    EXPECT_EQ(animation.GetBounds(), CRectangle::FromSides(6, 2, 14, 4));
    EXPECT_EQ(frame->GetCornerRadius(), 6);
    EXPECT_EQ(animation.GetCornerRadius(), 6);
    EXPECT_EQ(frame->GetZOrder(), 4);
    // Padding, border and fill stay with the animation, so the frame keeps its defaults.
    EXPECT_EQ(frame->GetPadding(), CSideSizes());
    EXPECT_EQ(frame->GetBorder(), CSideSizes());
    EXPECT_EQ(frame->GetBackground().kind, CBackgroundSettings::kNone);
    EXPECT_EQ(animation.GetPadding(), CSideSizes(2, 2, 1, 1));
    // A border of 2 on each side scales to 4, 4 horizontally and 1, 1 vertically.
    EXPECT_EQ(animation.GetBorder(), CSideSizes(4, 4, 1, 1));
    EXPECT_EQ(animation.GetType(), MoxWixo::RegionTypeAnimation);
}

TEST(AnimationRegion, RateStaysWithinOneAndAThousand)
{
    CAnimationRegion animation(3, CRectangle(), nullptr);
    EXPECT_EQ(animation.GetRate(), 1);
    // Values below 1, including 0 and negatives, become 1; values above 1000, up to the largest
    // 32-bit value, become 1000.
    for (auto [asked, kept] : {std::pair{0, 1}, std::pair{-5, 1}, std::pair{25, 25}, std::pair{1000, 1000},
                               std::pair{1001, 1000}, std::pair{2147483647, 1000}})
    {
        animation.SetRate(asked);
        EXPECT_EQ(animation.GetRate(), kept) << asked;
    }
    // Start returns early without a timer manager, so this call does nothing.
    animation.Start(); // without a timer manager: nothing
}

} // namespace
