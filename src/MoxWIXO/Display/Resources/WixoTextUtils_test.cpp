/*
 * Checks the font helpers against the fixture font that FixtureFontTest provides. The tests cover
 * MulDiv's rounding and overflow, how style bits and long faces reach the LogFont, how point sizes
 * are clamped, and the extents, heights, names and character sets measured from that font. The
 * expected numbers follow from the fixture's metrics at 96 DPI.
 */
#include "MoxWIXO/Display/Resources/WixoTextUtils.h"

#include "MoxWIXO/Display/Resources/FontTestFixture.h"

#include <gtest/gtest.h>

#include <climits>

namespace MoxWixo
{
namespace
{

using Testing::FixtureFontTest;

TEST(MulDiv, RoundsHalvesAwayFromZeroAndRefusesWhatDoesNotFit)
{
    struct Case
    {
        std::int32_t a, b, c, result;
    } cases[] = {
        {12, 96, 72, 16},         {1, 1, 2, 1},     {-1, 1, 2, -1}, {-7, 1, 2, -4},      {7, -1, 2, -4},
        {7, 1, -2, -4},           {-7, -1, -2, -4}, {5, 3, 0, -1},  {INT_MAX, 2, 1, -1}, {INT_MAX, 2, 2, INT_MAX},
        {INT_MIN, 1, 1, INT_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.result) << c.a << " " << c.b << " " << c.c;
}

TEST_F(FixtureFontTest, CreateFontTakesTheStyleBitsAndTheFirst31Characters)
{
    struct Case
    {
        std::uint32_t style;
        std::int32_t weight;
        bool italic, underline, strikeOut;
    } cases[] = {
        {0, 400, false, false, false}, {1, 700, false, false, false}, {2, 400, true, false, false},
        {5, 700, false, true, false},  {8, 400, false, false, true},  {15, 700, true, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.style);
        const Platform::FontHandle font = CreateFontW(L"Mox Fixture", c.style, -20, 0);
        ASSERT_TRUE(font);
        const Platform::LogFont& logFont = font->GetLogFont();
        EXPECT_EQ(logFont.weight, c.weight);
        EXPECT_EQ(logFont.italic != 0, c.italic);
        EXPECT_EQ(logFont.underline != 0, c.underline);
        EXPECT_EQ(logFont.strikeOut != 0, c.strikeOut);
        EXPECT_EQ(logFont.quality, Platform::kAntialiasedQuality);
        EXPECT_EQ(font->GetTextMetrics().tmWeight, c.weight);
        EXPECT_EQ(font->GetTextMetrics().tmUnderlined, c.underline ? 255 : 0);
    }
    const std::wstring longFace(40, L'x');
    // A 40-character face is cut to its first 31 characters, both in the created font and by
    // CopyFaceName.
    EXPECT_EQ(CreateFontW(longFace, 0, -20, 0)->GetLogFont().faceName, longFace.substr(0, 31));
    std::wstring field;
    EXPECT_EQ(CopyFaceName(longFace, field), 31);
    EXPECT_EQ(field, longFace.substr(0, 31));
    EXPECT_EQ(CopyFaceName(L"Roboto", field), 6);
    EXPECT_EQ(field, L"Roboto");
}

TEST_F(FixtureFontTest, PointSizesBecomePixelsKeptToWhatFontsHave)
{
    Platform::DeviceContext dc;
    struct Case
    {
        std::int32_t points, height;
    } cases[] = {{15, -20}, {12, -16}, {1, -1}, {0, -1}, {-40, -1}, {1536, -2048}, {INT_MAX, -2048}};
    for (const Case& c : cases)
        EXPECT_EQ(CreatePointSizeFont(L"Mox Fixture", 0, c.points, dc)->GetLogFont().height, c.height) << c.points;
    TEXTMETRICW tm{};
    // 15 points produce the same −20 pixel font, so its metrics report a 20-pixel height.
    EXPECT_EQ(GetFaceTextMetrics(L"Mox Fixture", 0, 15, tm).tmHeight, 20);
    EXPECT_EQ(tm.tmAveCharWidth, 10);
}

TEST_F(FixtureFontTest, ExtentsHeightsNamesAndCharacterSets)
{
    const Platform::FontHandle font = CreateFontW(L"Mox Fixture", 0, -20, 0);
    // Widths come from the fixture's glyph advances. The height is the font's 20 pixels, even for
    // empty text.
    EXPECT_EQ(GetTextExtent(std::string("AB"), font), CSize(22, 20));
    EXPECT_EQ(GetTextExtent(std::wstring(L"AWB"), font), CSize(40, 20));
    EXPECT_EQ(GetTextExtent(std::string("A\xFF"), font), CSize(22, 20)); // U+FFFD: .notdef, 500 units
    EXPECT_EQ(GetTextExtent(std::string(), font), CSize(0, 20));
    EXPECT_EQ(GetFontHeight(font), 20);

    EXPECT_EQ(GetFontFaceName(font, nullptr), L"Mox Fixture Regular");
    Platform::DeviceContext dc;
    const Platform::FontHandle other = CreateFontW(L"Liberation Serif", 1, -20, 0);
    dc.SelectFont(other);
    // The context holds another font, yet the given font is the one named; the next check shows
    // the context gets its own font back.
    EXPECT_EQ(GetFontFaceName(font, &dc), L"Mox Fixture Regular");
    EXPECT_EQ(dc.GetFont(), other);
    // A null font reads the font already in the context, and that font's outline name includes its
    // bold style.
    EXPECT_EQ(GetFontFaceName(nullptr, &dc), L"Liberation Serif Bold");

    EXPECT_EQ(GetFaceCharSet(L"Liberation Sans"), Platform::kAnsiCharSet);
    EXPECT_EQ(GetFaceCharSet(L"Mox Fixture"), Platform::kAnsiCharSet);
    // A face with no installed family leaves the default character set.
    EXPECT_EQ(GetFaceCharSet(L"No Such Face"), Platform::kDefaultCharSet);
}

} // namespace
} // namespace MoxWixo
