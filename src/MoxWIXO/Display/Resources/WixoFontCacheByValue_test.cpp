#include "MoxWIXO/Display/Resources/WixoFontCacheByValue.h"

#include "MoxWIXO/Display/Resources/FontTestFixture.h"
#include "window/FontState.h"

#include <gtest/gtest.h>

namespace MoxWixo
{
namespace
{

using FontValueCache = Testing::FixtureFontTest;

TEST_F(FontValueCache, OneFontPerFaceSizeAndStyleWithItsMeasurements)
{
    ClearFontValueCache();
    EXPECT_FALSE(IsFontStateSet());
    // The state a first window stores: the cache measures on its memory context.
    InitializeFontState(Platform::DeviceContext());
    const CXmlFont value(L"Mox Fixture", 15, 0, CColor(0, 0, 0), CColor(255, 255, 255));
    const Platform::FontHandle font = GetFontHandle(value);
    ASSERT_TRUE(font);
    ASSERT_NE(GetFontStateDeviceContext(), nullptr);
    EXPECT_EQ(GetFontStateDeviceContext()->GetFont(), font);
    // 15 points at 96 DPI: a cell of 20 pixels, so 20 per em for this face.
    EXPECT_EQ(font->GetLogFont().height, 20);
    EXPECT_EQ(font->GetTextMetrics().tmHeight, 20);
    // Another colour is the same entry; another style is not.
    const CXmlFont red(L"Mox Fixture", 15, 0, CColor(255, 0, 0), CColor(0, 0, 0));
    EXPECT_EQ(GetFontHandle(red), font);
    EXPECT_EQ(GetFontHandle(L"Mox Fixture", 15, 0), font);
    EXPECT_NE(GetFontHandle(L"Mox Fixture", 15, kFontStyleBold), font);

    // "ABCDEF" is one line; the 36 letters and digits are A 12, B 10, I 6, W 18 and 32 glyphs the
    // face lacks at 10 each: 366 ÷ 36 rounded up.
    EXPECT_EQ(GetTextHeight(value), 20);
    EXPECT_EQ(GetTextHeight(font), 20);
    EXPECT_EQ(GetAverageCharWidth(value), 11);
    EXPECT_EQ(GetAverageCharWidth(font), 11);
    const Platform::FontHandle stranger = CreateFallbackFont(12);
    EXPECT_EQ(GetTextHeight(stranger), 12);
    EXPECT_EQ(GetAverageCharWidth(stranger), 5);
    EXPECT_EQ(MeasureTextHeight(nullptr), 12);
    EXPECT_EQ(MeasureAverageCharWidth(nullptr), 12);

    // The fallback face is Lucida Console's substitute at a 16-pixel cell.
    EXPECT_EQ(stranger->GetFamilyName(), L"Liberation Mono");
    EXPECT_EQ(stranger->GetTextMetrics().tmHeight, 16);
    EXPECT_EQ(MeasureTextHeight(stranger), 16);

    ClearFontValueCache();
    EXPECT_FALSE(IsFontStateSet());
    EXPECT_NE(GetFontHandle(value), font);
    EXPECT_EQ(GetTextHeight(font), 12);
    ClearFontValueCache();
}

} // namespace
} // namespace MoxWixo
