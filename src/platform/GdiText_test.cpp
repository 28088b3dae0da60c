#include "platform/GdiText.h"

#include "platform/Bitmap.h"
#include "platform/FontSet.h"
#include "platform/FontTestSupport.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace Platform
{
namespace
{

// The fixture face's glyphs are rectangles (units per em 1000). At 20 pixels per em every
// coordinate is a whole number of pixels: A spans x 2..10 and 0..14 above the baseline and
// advances 12; B spans x 1..9, from 2 below the baseline to 12 above, and advances 10. The cell
// is 16 pixels above the baseline and 4 below.
constexpr std::uint32_t kPaper = 0xFFFFFFFF;
constexpr std::uint32_t kInk = 0xFF000000;

struct Box
{
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const Box&, const Box&) = default;
};

std::ostream& operator<<(std::ostream& out, const Box& box)
{
    return out << "(" << box.left << ", " << box.top << ")-(" << box.right << ", " << box.bottom << ")";
}

// Every pixel that differs from the background, as one bounding box.
Box InkBox(const Bitmap& bitmap, std::uint32_t background = kPaper)
{
    Box box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (std::int32_t y = 0; y < bitmap.Height(); ++y)
        for (std::int32_t x = 0; x < bitmap.Width(); ++x)
            if (bitmap.Row(y)[x] != background)
                box = Box{std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                          std::max(box.bottom, y + 1)};
    return box.left == INT32_MAX ? Box{} : box;
}

class GdiText : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Platform::FontTests::PinTestFonts();
        m_path = (m_folder.Path() / "fixture.ttf").wstring();
        std::filesystem::copy_file(Platform::FontTests::FixtureFontPath("MoxFixture-Regular.ttf"),
                                   m_folder.Path() / "fixture.ttf");
        ASSERT_EQ(AddPrivateFontFile(m_path), 1);
        m_bitmap = Bitmap::Create(200, 100);
        Clear(kPaper);
        m_dc.SelectBitmap(m_bitmap);
        m_dc.SelectFont(MakeFont(L"Mox Fixture", -20));
        m_dc.SetBkMode(kBkModeTransparent);
    }
    void TearDown() override { RemovePrivateFontFile(m_path); }

    static FontHandle MakeFont(const std::wstring& face, std::int32_t height, bool underline = false,
                               bool strikeOut = false)
    {
        LogFont logFont;
        logFont.faceName = face;
        logFont.height = height;
        logFont.weight = kFwNormal;
        logFont.underline = underline ? 1 : 0;
        logFont.strikeOut = strikeOut ? 1 : 0;
        return CreateFontIndirect(logFont);
    }
    void Clear(std::uint32_t pixel)
    {
        for (std::int32_t y = 0; y < m_bitmap->Height(); ++y)
            std::fill(m_bitmap->Row(y), m_bitmap->Row(y) + m_bitmap->Width(), pixel);
    }
    std::uint32_t Pixel(std::int32_t x, std::int32_t y) const { return m_bitmap->Row(y)[x]; }
    std::vector<std::uint32_t> Pixels() const
    {
        std::vector<std::uint32_t> pixels;
        for (std::int32_t y = 0; y < m_bitmap->Height(); ++y)
            pixels.insert(pixels.end(), m_bitmap->Row(y), m_bitmap->Row(y) + m_bitmap->Width());
        return pixels;
    }

    MoxPlatform::Testing::TestFolder m_folder;
    std::wstring m_path;
    std::shared_ptr<Bitmap> m_bitmap;
    DeviceContext m_dc;
};

TEST_F(GdiText, GlyphsLandWhereTheFontsFiguresPutThem)
{
    m_dc.TakeDrawn();
    ASSERT_TRUE(TextOut(m_dc, 10, 5, L"A"));
    // Baseline at 5 + 16; A's rectangle from x 10 + 2 to 10 + 10, 14 pixels up from the baseline.
    EXPECT_EQ(InkBox(*m_bitmap), (Box{12, 7, 20, 21}));
    EXPECT_EQ(m_dc.TakeDrawn(), (Rect{12, 7, 20, 21})); // what a window context shows on release
    for (std::int32_t y = 7; y < 21; ++y)
        for (std::int32_t x = 12; x < 20; ++x)
            ASSERT_EQ(Pixel(x, y), kInk) << x << ", " << y;
}

TEST_F(GdiText, TheTextAlignmentPlacesTheReferencePoint)
{
    // "AB" is 22 pixels wide; its ink spans x 2..21 and 14 above to 2 below the baseline.
    struct Case
    {
        std::uint32_t align;
        std::int32_t left;
        std::int32_t baseline;
    } cases[] = {
        {kTextAlignLeft | kTextAlignTop, 100, 66},    {kTextAlignCenter | kTextAlignTop, 89, 66},
        {kTextAlignRight | kTextAlignTop, 78, 66},    {kTextAlignLeft | kTextAlignBaseline, 100, 50},
        {kTextAlignRight | kTextAlignBottom, 78, 46}, {kTextAlignCenter | kTextAlignBottom, 89, 46},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.align);
        Clear(kPaper);
        m_dc.SetTextAlign(c.align);
        ASSERT_TRUE(ExtTextOut(m_dc, 100, 50, 0, nullptr, L"AB"));
        EXPECT_EQ(InkBox(*m_bitmap), (Box{c.left + 2, c.baseline - 14, c.left + 21, c.baseline + 2}));
    }
}

TEST_F(GdiText, AShapedRunDrawsAsItsTextDoesWithoutShapingAgain)
{
    ShapedText shaped;
    ShapeText(*GetTextFont(m_dc), L"AB", &shaped);
    m_dc.SetTextAlign(kTextAlignCenter | kTextAlignBottom);
    const Rect clip{0, 0, 100, 100};
    const std::uint64_t before = ShapeTextCountOnThisThread();
    ASSERT_TRUE(ExtTextOut(m_dc, 100, 50, kEtoClipped, &clip, shaped));
    EXPECT_EQ(ShapeTextCountOnThisThread(), before);
    // Centred on 100 with the baseline 4 above the bottom: A's ink from 89 + 2; B, from 101 on,
    // lies past the clip's right edge.
    EXPECT_EQ(InkBox(*m_bitmap), (Box{89 + 2, 46 - 14, 89 + 10, 46}));
    const std::vector<std::uint32_t> fromRun = Pixels();

    Clear(kPaper);
    ASSERT_TRUE(ExtTextOut(m_dc, 100, 50, kEtoClipped, &clip, L"AB"));
    EXPECT_EQ(ShapeTextCountOnThisThread(), before + 1);
    EXPECT_EQ(Pixels(), fromRun);

    // An empty run draws nothing, as an empty text does.
    Clear(kPaper);
    EXPECT_TRUE(ExtTextOut(m_dc, 100, 50, 0, nullptr, ShapedText()));
    EXPECT_EQ(InkBox(*m_bitmap), Box{});
}

TEST_F(GdiText, AnOpaqueBackgroundFillsTheTextCell)
{
    m_dc.SetBkMode(kBkModeOpaque);
    m_dc.SetBkColor(Rgb(255, 0, 0));
    m_dc.SetTextColor(Rgb(0, 0, 255));
    ASSERT_TRUE(TextOut(m_dc, 10, 10, L"AB"));
    EXPECT_EQ(InkBox(*m_bitmap), (Box{10, 10, 32, 30}));
    EXPECT_EQ(Pixel(10, 10), 0xFFFF0000u); // background
    EXPECT_EQ(Pixel(12, 25), 0xFF0000FFu); // A's ink
    EXPECT_EQ(Pixel(31, 29), 0xFFFF0000u);
}

TEST_F(GdiText, DrawingStaysInsideTheClippingRectangleAndTheContextsClip)
{
    const Rect clip{14, 0, 18, 15};
    ASSERT_TRUE(ExtTextOut(m_dc, 10, 5, kEtoClipped, &clip, L"A"));
    EXPECT_EQ(InkBox(*m_bitmap), (Box{14, 7, 18, 15}));

    Clear(kPaper);
    m_dc.SetClipRect(Rect{0, 0, 200, 10});
    ASSERT_TRUE(ExtTextOut(m_dc, 10, 5, 0, nullptr, L"A"));
    EXPECT_EQ(InkBox(*m_bitmap), (Box{12, 7, 20, 10}));

    // ETO_OPAQUE fills its rectangle, still inside the context's clip.
    Clear(kPaper);
    m_dc.SetBkColor(Rgb(0, 255, 0));
    const Rect fill{0, 0, 50, 50};
    ASSERT_TRUE(ExtTextOut(m_dc, 0, 0, kEtoOpaque, &fill, L""));
    EXPECT_EQ(InkBox(*m_bitmap), (Box{0, 0, 50, 10}));
    EXPECT_EQ(Pixel(49, 9), 0xFF00FF00u);

    // Text far outside the bitmap draws nothing and fails nothing.
    m_dc.SetClipRect(std::nullopt);
    Clear(kPaper);
    EXPECT_TRUE(TextOut(m_dc, INT32_MAX - 5, INT32_MIN + 5, L"AB"));
    EXPECT_TRUE(TextOut(m_dc, -1000, 10, L"AB"));
    EXPECT_EQ(InkBox(*m_bitmap), Box{});
}

TEST_F(GdiText, UnderlineAndStrikeOutComeFromTheFontsTables)
{
    // post: underline top 100 units below the baseline, 50 thick; OS/2: strike-out top 300 above,
    // 50 thick. At 20 pixels: one-pixel lines at baseline + 2 and baseline − 6, as wide as the text.
    m_dc.SelectFont(MakeFont(L"Mox Fixture", -20, true, true));
    ASSERT_TRUE(TextOut(m_dc, 10, 0, L"I I")); // I spans x 2..4 of its 6-pixel advance
    const std::int32_t baseline = 16;
    for (std::int32_t x = 10; x < 10 + 6 + 5 + 6; ++x)
    {
        EXPECT_EQ(Pixel(x, baseline + 2), kInk) << x;
        EXPECT_EQ(Pixel(x, baseline + 1), kPaper) << x;
        EXPECT_EQ(Pixel(x, baseline - 6), kInk) << x;
    }
    EXPECT_EQ(InkBox(*m_bitmap), (Box{10, 2, 27, 19}));
}

TEST_F(GdiText, AntiAliasedEdgesBlendBetweenInkAndPaperPremultiplied)
{
    m_dc.SelectFont(MakeFont(L"Liberation Serif", -37));
    m_dc.SetTextColor(Rgb(200, 100, 0));
    ASSERT_TRUE(TextOut(m_dc, 5, 5, L"Gravy & Sago"));
    int partial = 0;
    for (std::int32_t y = 0; y < m_bitmap->Height(); ++y)
        for (std::int32_t x = 0; x < m_bitmap->Width(); ++x)
        {
            const std::uint32_t p = Pixel(x, y);
            if (p == kPaper)
                continue;
            // Every pixel lies on the line from paper (255, 255, 255) to ink (200, 100, 0).
            const int red = (p >> 16) & 0xFF, green = (p >> 8) & 0xFF, blue = p & 0xFF;
            const double t = (255.0 - blue) / 255.0;
            EXPECT_NEAR(red, 255 - t * 55, 1.0);
            EXPECT_NEAR(green, 255 - t * 155, 1.0);
            EXPECT_EQ(p >> 24, 0xFFu);
            partial += (blue != 0);
        }
    EXPECT_GT(partial, 0);

    // On transparent pixels the result is premultiplied: no channel above its alpha.
    Clear(0);
    m_dc.SetTextColor(Rgb(255, 255, 255));
    ASSERT_TRUE(TextOut(m_dc, 5, 5, L"Gravy & Sago"));
    for (std::int32_t y = 0; y < m_bitmap->Height(); ++y)
        for (std::int32_t x = 0; x < m_bitmap->Width(); ++x)
        {
            const std::uint32_t p = Pixel(x, y);
            ASSERT_EQ(p & 0xFF, p >> 24);
            ASSERT_EQ((p >> 16) & 0xFF, p >> 24);
        }
}

TEST_F(GdiText, DrawTextMeasuresLinesAndMnemonics)
{
    struct Case
    {
        std::wstring text;
        std::uint32_t format;
        std::int32_t width;
        std::int32_t height;
    } cases[] = {
        {L"AB", kDtCalcRect | kDtNoPrefix, 22, 20},
        {L"AB\r\nA\nBB\rI", kDtCalcRect | kDtNoPrefix, 22, 80},
        {L"AB\nA", kDtCalcRect | kDtSingleLine | kDtNoPrefix, 22 + 10 + 12, 20}, // LF is a glyph (.notdef)
        {L"&AB", kDtCalcRect, 22, 20},
        {L"&AB", kDtCalcRect | kDtNoPrefix, 10 + 22, 20}, // '&' has no glyph: .notdef, 500 units
        {L"A&&B", kDtCalcRect, 12 + 10 + 10, 20},
        {L"AB\nA", kDtCalcRect | kDtNoPrefix | kDtExternalLeading, 22, 44},
        {L"", kDtCalcRect | kDtNoPrefix, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text.size());
        Rect rect{5, 7, 5, 7};
        EXPECT_EQ(DrawText(m_dc, c.text, &rect, c.format), c.height);
        EXPECT_EQ(rect, (Rect{5, 7, 5 + c.width, 7 + c.height}));
    }
    EXPECT_EQ(InkBox(*m_bitmap), Box{}); // measuring draws nothing
}

TEST_F(GdiText, DrawTextPlacesLinesInItsRectangle)
{
    Rect rect{10, 10, 110, 60};
    EXPECT_EQ(DrawText(m_dc, L"AB", &rect, kDtCenter | kDtVCenter | kDtSingleLine | kDtNoPrefix), 20);
    // Centred: left = 10 + (100 − 22) / 2 = 49; top = 10 + (50 − 20) / 2 = 25, baseline 41.
    EXPECT_EQ(InkBox(*m_bitmap), (Box{51, 27, 70, 43}));

    Clear(kPaper);
    Rect right{10, 10, 110, 60};
    DrawText(m_dc, L"A\nAB", &right, kDtRight | kDtNoPrefix);
    EXPECT_EQ(InkBox(*m_bitmap), (Box{100 - 12 + 2 - 10 + 10, 12, 109, 48}));

    // Clipped to the rectangle unless told not to.
    Clear(kPaper);
    Rect small{10, 10, 16, 60};
    DrawText(m_dc, L"A", &small, kDtNoPrefix);
    EXPECT_EQ(InkBox(*m_bitmap), (Box{12, 12, 16, 26}));
    Clear(kPaper);
    DrawText(m_dc, L"A", &small, kDtNoPrefix | kDtNoClip);
    EXPECT_EQ(InkBox(*m_bitmap), (Box{12, 12, 20, 26}));
}

TEST_F(GdiText, MetricsExtentsAndFaceNameOfTheSelectedFont)
{
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetrics(m_dc, &tm));
    EXPECT_EQ(tm.tmHeight, 20);
    TextExtent extent;
    ASSERT_TRUE(GetTextExtentPoint32(m_dc, L"AWB", &extent));
    EXPECT_EQ(extent, (TextExtent{12 + 18 + 10, 20}));
    EXPECT_EQ(GetOutlineFaceName(m_dc), L"Mox Fixture Regular");

    // Without a font the context measures in its default one.
    DeviceContext bare;
    ASSERT_TRUE(GetTextMetrics(bare, &tm));
    EXPECT_EQ(tm.tmHeight, 14 + 3); // Liberation Sans at 16 pixels: 1854 and 434 of 2048 units
    EXPECT_EQ(GetOutlineFaceName(bare), L"Liberation Sans");
    EXPECT_TRUE(TextOut(bare, 0, 0, L"no bitmap selected"));
}

} // namespace
} // namespace Platform
