#include "MoxWIXO/Display/Resources/DisplayObjects.h"

#include <gtest/gtest.h>

#include <thread>

namespace MoxWixo
{
namespace
{

// The test takes the lock twice: it is re-entrant, which clang's thread-safety analysis does not
// model.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif
TEST(DisplayObjects, TextMeasurementContextAndDefaults)
{
    Platform::DeviceContext& context = GetTextMeasurementDeviceContext();
    EXPECT_EQ(&context, &GetTextMeasurementDeviceContext());
    EXPECT_EQ(context.GetBitmap(), nullptr);
    EXPECT_EQ(GetTextMeasurementLogPixelsY(), 96);

    // The lock is re-entrant and shared by every thread.
    CScopedLock outer(GetTextMeasurementLock());
    CScopedLock inner(GetTextMeasurementLock());
    bool taken = true;
    std::thread([&] { taken = GetTextMeasurementLock().try_lock(); }).join();
    EXPECT_FALSE(taken);

    const CBackgroundSettings& background = GetDefaultBackgroundSettings();
    EXPECT_EQ(background.kind, CBackgroundSettings::kNone);
    EXPECT_EQ(background.alpha, 255);
    EXPECT_TRUE(background.imageName.empty());
    EXPECT_EQ(background.imageMode, 0);
    EXPECT_TRUE(background.colors.empty());
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

} // namespace
} // namespace MoxWixo
