// The paint plan against painting everything in turn (over black as the window paints, and over
// what lies beneath as a compositor paints): the same pixels, for two compositors holding every
// kind of region (opaque boxes, a ringed card, translucent, rounded and gradient boxes, a picture,
// texts with and without a background) under a veil that spans the window and an opaque label
// above it, as the window paints them while offline; at scale 1 and at 1.5 × 0.75, through dirty
// rectangles large and small. And the work it saves: under the veil each pixel is written about
// once, black only where no opaque region lies.

#include "MoxWIXO/Display/Regions/PaintPlan.h"

#include "MoxWIXO/Display/Regions/Compositor.h"
#include "MoxWIXO/Display/Regions/ImageRegion.h"
#include "MoxWIXO/Display/Regions/TextRegion.h"
#include "MoxWIXO/Display/Resources/FontTestFixture.h"
#include "MoxWIXO/Display/Resources/WixoFontCache.h"
#include "MoxWIXO/Display/Resources/WixoImageCache.h"
#include "platform/Bitmap.h"
#include "window/DibSection.h"
#include "window/GraphicImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

using namespace MoxWixo;

constexpr std::int32_t kPlanWidth = 240, kPlanHeight = 160;
constexpr std::uint32_t kBlack = 0xFF000000;

CBackgroundSettings PlanSolid(CColor color, std::int32_t alpha = 255)
{
    CBackgroundSettings fill;
    fill.kind = CBackgroundSettings::kSolid;
    fill.alpha = alpha;
    fill.colors = {color};
    return fill;
}

std::unique_ptr<CImageRegion> PlanBox(std::int32_t id, std::int32_t layer, const CRectangle& bounds,
                                      const CBackgroundSettings& fill)
{
    return std::make_unique<CImageRegion>(id, layer, bounds, fill, true);
}

// A canvas of the window's size, its pixels noise at first: what no paint should touch shows.
struct PlanCanvas
{
    PlanCanvas()
    {
        bitmap = Platform::Bitmap::Create(360, 120);
        std::uint32_t state = 7;
        for (int y = 0; y < bitmap->Height(); ++y)
            for (int x = 0; x < bitmap->Width(); ++x)
                bitmap->Row(y)[x] = (state = state * 1664525u + 1013904223u);
        dc.SelectBitmap(bitmap);
    }
    std::shared_ptr<Platform::Bitmap> bitmap;
    Platform::DeviceContext dc;
};

// The first pixel where the two canvases differ, as text; empty when they are the same.
std::string FirstDifference(const PlanCanvas& a, const PlanCanvas& b)
{
    for (int y = 0; y < a.bitmap->Height(); ++y)
        for (int x = 0; x < a.bitmap->Width(); ++x)
            if (a.bitmap->Row(y)[x] != b.bitmap->Row(y)[x])
                return '(' + std::to_string(x) + ", " + std::to_string(y) + ")";
    return {};
}

class PaintPlanTest : public Testing::FixtureFontTest
{
protected:
    void SetUp() override
    {
        FixtureFontTest::SetUp();
        CWixoImageCache::CreateInstance();
        CDIBSection picture;
        picture.Create(12, 8, 32);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x)
                picture.SetPixel(x, y,
                                 std::uint32_t(x * 20) << 24 | std::uint32_t(y * 30) << 8 | std::uint32_t(x * 20));
        CWixoImageCache::GetInstance()->AddImage(L"/plan.png", std::make_unique<CGraphicImage>(picture));
        m_fonts = std::make_unique<CWixoFontCache>(nullptr, &m_reference);
    }
    void TearDown() override
    {
        m_screen.reset();
        m_indicator.reset();
        m_fonts.reset();
        FixtureFontTest::TearDown();
    }

    std::unique_ptr<CTextRegion> Text(std::int32_t id, std::int32_t layer, const CRectangle& bounds,
                                      const std::wstring& text, const CColor& background)
    {
        auto region = std::make_unique<CTextRegion>(
            id, layer, bounds, CXmlFont(L"Roboto", 11, 0, CColor(20, 20, 120), background), m_fonts.get());
        region->SetText(text);
        return region;
    }

    // The screen: a ground box, a ringed card with a header and texts, boxes of every fill; and
    // the indicator above it: the veil over the whole window and a label in its middle.
    void Build(const CScale& scale, bool veil)
    {
        m_screen =
            std::make_unique<CCompositor>(1, CRectangle(0, 0, kPlanWidth, kPlanHeight), 0, scale, CScale(1.0f, 1.0f));
        CCompositor& screen = *m_screen;
        ASSERT_TRUE(screen.AddRegion(PlanBox(1, 0, CRectangle(0, 0, kPlanWidth, 150), PlanSolid(CColor(32, 32, 32)))));
        auto card = PlanBox(2, 1, CRectangle(10, 10, 100, 120), PlanSolid(CColor(240, 240, 240)));
        card->SetBorder(CSideSizes(2, 2, 2, 2));
        card->SetBackground(PlanSolid(CColor(128, 128, 128)));
        ASSERT_TRUE(screen.AddRegion(std::move(card)));
        ASSERT_TRUE(screen.AddRegion(PlanBox(3, 2, CRectangle(12, 12, 96, 24), PlanSolid(CColor(48, 160, 48)))));
        ASSERT_TRUE(screen.AddRegion(Text(4, 3, CRectangle(14, 14, 90, 20), L"#4711 Table 3", CColor::None)));
        ASSERT_TRUE(screen.AddRegion(Text(5, 3, CRectangle(14, 60, 90, 20), L"2x Cheeseburger", CColor::White)));
        ASSERT_TRUE(screen.AddRegion(PlanBox(6, 2, CRectangle(60, 90, 90, 30), PlanSolid(CColor::Blue, 100))));
        auto rounded = PlanBox(7, 2, CRectangle(130, 10, 60, 50), PlanSolid(CColor::Cyan));
        rounded->SetCornerRadius(9);
        ASSERT_TRUE(screen.AddRegion(std::move(rounded)));
        CBackgroundSettings gradient;
        gradient.kind = CBackgroundSettings::kHorizontalGradient;
        gradient.colors = {CColor::Red, CColor::Yellow};
        ASSERT_TRUE(screen.AddRegion(PlanBox(8, 1, CRectangle(120, 70, 100, 30), gradient)));
        ASSERT_TRUE(
            screen.AddRegion(PlanBox(9, 3, CRectangle(200, 20, 30, 40),
                                     CBackgroundSettings(L"/plan.png", 255, CBackgroundSettings::kImageModeStretch))));
        ASSERT_TRUE(screen.AddRegion(Text(10, 1, CRectangle(150, 140, 90, 20), L"Orders: 12", CColor::None)));
        m_indicator.reset();
        if (!veil)
            return;
        m_indicator = std::make_unique<CCompositor>(0, CRectangle(0, 0, kPlanWidth, kPlanHeight), 0x7FFFFFFF, scale,
                                                    CScale(1.0f, 1.0f));
        ASSERT_TRUE(m_indicator->AddRegion(
            PlanBox(0, 0, CRectangle(0, 0, kPlanWidth, kPlanHeight), CBackgroundSettings(CColor::Black))));
        ASSERT_TRUE(
            m_indicator->AddRegion(Text(1, 0, CRectangle(80, 70, 80, 20), L"Station Offline", CColor(224, 27, 27))));
    }

    // Paints the clip as the window does: the screen, then the indicator, over black; without the
    // ground, as a compositor paints, over what the canvas holds.
    std::int64_t Paint(PlanCanvas& canvas, const CRectangle& clip, const CScale& scale, bool plain,
                       std::size_t* drawn = nullptr, bool ground = true)
    {
        CPaintPlan plan(canvas.dc, clip, scale);
        if (plain)
            plan.DrawEverything();
        m_screen->AddToPaint(canvas.dc, plan);
        if (m_indicator)
            m_indicator->AddToPaint(canvas.dc, plan);
        plan.Paint(ground ? std::optional<std::uint32_t>(kBlack) : std::nullopt);
        if (drawn)
            *drawn = plan.GetDrawnCount();
        return plan.GetPaintedArea();
    }

    Platform::DeviceContext m_reference;
    std::unique_ptr<CWixoFontCache> m_fonts;
    std::unique_ptr<CCompositor> m_screen;
    std::unique_ptr<CCompositor> m_indicator;
};

TEST_F(PaintPlanTest, GivesThePixelsOfPaintingEverythingInTurn)
{
    const CRectangle clips[] = {CRectangle(0, 0, kPlanWidth, kPlanHeight),
                                CRectangle(5, 5, 60, 40),
                                CRectangle(11, 11, 3, 80),
                                CRectangle(100, 60, 90, 70),
                                CRectangle(0, 145, 240, 15),
                                CRectangle(85, 72, 30, 10),
                                CRectangle(135, 12, 8, 8),
                                CRectangle(-20, -20, 400, 300)};
    for (const CScale& scale : {CScale(1.0f, 1.0f), CScale(1.5f, 0.75f)})
        for (bool veil : {true, false})
        {
            Build(scale, veil);
            for (const CRectangle& clip : clips)
                for (bool ground : {true, false})
                {
                    SCOPED_TRACE(testing::Message()
                                 << "scale " << scale.x << " veil " << veil << " ground " << ground << " clip "
                                 << clip.left << "," << clip.top << " " << clip.GetWidth() << "x" << clip.GetHeight());
                    PlanCanvas planned, plain;
                    Paint(planned, clip, scale, false, nullptr, ground);
                    Paint(plain, clip, scale, true, nullptr, ground);
                    EXPECT_EQ(FirstDifference(planned, plain), "");
                }
        }
}

// At scale 1 over the whole window: the plain painting writes black everywhere, every box over
// it and the veil over all; the plan writes each pixel about once, and blends the veil only over
// what is not one fill: the texts, the card's ring, the translucent, rounded and gradient boxes
// and the picture.
TEST_F(PaintPlanTest, UnderTheVeilEachPixelIsWrittenAboutOnce)
{
    const CScale scale(1.0f, 1.0f);
    Build(scale, true);
    const CRectangle everything(0, 0, kPlanWidth, kPlanHeight);
    PlanCanvas planned, plain;
    std::size_t drawn = 0, plainDrawn = 0;
    const std::int64_t area = Paint(planned, everything, scale, false, &drawn);
    const std::int64_t plainArea = Paint(plain, everything, scale, true, &plainDrawn);
    EXPECT_EQ(FirstDifference(planned, plain), "");
    const std::int64_t window = std::int64_t(kPlanWidth) * kPlanHeight;
    EXPECT_GT(plainArea, 2 * window + window / 2);
    EXPECT_LT(area, window + window / 2);
    EXPECT_EQ(drawn, plainDrawn);

    // Online (no indicator) the screen alone: black only below its ground box, every pixel once
    // but where something is blended over what lies beneath: the translucent, rounded and
    // gradient boxes, the picture, the texts without background and the card's ring.
    Build(scale, false);
    PlanCanvas online;
    const std::int64_t onlineArea = Paint(online, everything, scale, false);
    const std::int64_t blended = 90 * 30 + 60 * 50 + 100 * 30 + 30 * 40 + 90 * 20 + 90 * 20 + 2 * (100 + 120) * 2;
    EXPECT_LE(onlineArea, window + blended);
}

} // namespace
