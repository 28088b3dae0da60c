// The pictures of rounded boxes: made only of the part that can be seen, kept within one budget for
// the process (the least recently painted let go first, made again when next painted), with the
// pixels of the box's whole picture in every case; and a process drawing 200 translucent boxes of
// 8192 × 8192 stays within the budget plus its screen.

#include "MoxWIXO/Display/Regions/RegionPictureBudget.h"

#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/Display/Regions/BackgroundPainting.h"
#include "MoxWIXO/Display/Regions/Compositor.h"
#include "MoxWIXO/Display/Regions/CompositorLayoutManager.h"
#include "MoxWIXO/Display/Regions/ImageRegion.h"
#include "MoxWIXO/Display/Regions/RegionGeometry.h"
#include "MoxWIXO/Display/Regions/WixoImageBlend.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "platform/Drawing.h"
#include "platform/ResidentSetTestSupport.h"
#include "window/GraphicImage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace MoxWixo;

// Sets the budget for one test and puts the default back.
struct ScopedBudget
{
    explicit ScopedBudget(std::size_t bytes) { CRegionPictureBudget::SetLimit(bytes); }
    ~ScopedBudget() { CRegionPictureBudget::SetLimit(CRegionPictureBudget::kDefaultLimit); }
};

CBackgroundSettings BudgetSolid(CColor color, std::int32_t alpha)
{
    CBackgroundSettings fill;
    fill.kind = CBackgroundSettings::kSolid;
    fill.alpha = alpha;
    fill.colors = {color};
    return fill;
}

// A canvas with a pattern under everything, so that blending shows.
struct BudgetCanvas
{
    BudgetCanvas(std::int32_t width, std::int32_t height) : bitmap(Platform::Bitmap::Create(width, height))
    {
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x)
                bitmap->Row(y)[x] =
                    0xFF000000u | std::uint32_t(x * 7 % 256) << 16 | std::uint32_t(y * 5 % 256) << 8 | 0x40;
        dc.SelectBitmap(bitmap);
    }
    bool operator==(const BudgetCanvas& other) const
    {
        for (std::int32_t y = 0; y < bitmap->Height(); ++y)
            if (std::memcmp(bitmap->Row(y), other.bitmap->Row(y), std::size_t(bitmap->Width()) * 4) != 0)
                return false;
        return true;
    }
    std::shared_ptr<Platform::Bitmap> bitmap;
    Platform::DeviceContext dc;
};

struct Box
{
    CRectangle bounds; // compositor coordinates
    std::int32_t radius, ring, alpha;
};

std::unique_ptr<CImageRegion> Region(const Box& box)
{
    auto region = std::make_unique<CImageRegion>(1, 0, box.bounds, BudgetSolid(CColor(200, 60, 30), box.alpha), true);
    region->SetCornerRadius(box.radius);
    region->SetBorder(CSideSizes(box.ring, box.ring, box.ring, box.ring));
    region->SetBackground(BudgetSolid(CColor(20, 90, 220), 255));
    return region;
}

// The box as it was drawn before pictures were made of parts: its whole picture, blended over the
// device rectangle of its bounds, clipped to the device rectangle of what is visible.
void DrawWhole(Platform::DeviceContext& dc, const Box& box, const CRectangle& clip, std::int32_t originX,
               std::int32_t originY, float scaleX, float scaleY)
{
    std::unique_ptr<CGraphicImage> whole = RenderRoundedBox(box.bounds.GetWidth(), box.bounds.GetHeight(), box.radius,
                                                            CColor(200, 60, 30), box.ring, CColor(20, 90, 220));
    ASSERT_NE(whole, nullptr);
    CRectangle visible = box.bounds;
    visible.Intersect(clip);
    if (IsEmptyArea(visible))
        return;
    dc.SetClipRect(ToDevice(visible, originX, originY, scaleX, scaleY).ToRect());
    AlphaBlendImage(&dc, ToDevice(box.bounds, originX, originY, scaleX, scaleY), whole.get(),
                    CRectangle(0, 0, whole->GetWidth(), whole->GetHeight()), box.alpha);
    dc.SetClipRect(std::nullopt);
}

TEST(RegionPictures, PartsGiveThePixelsOfTheWholePictureAtEveryScaleAndBudget)
{
    struct Case
    {
        Box box;
        std::int32_t originX, originY;
        float scaleX, scaleY;
    };
    const Case cases[] = {
        {{CRectangle(-40, -30, 300, 200), 24, 3, 255}, 0, 0, 1.0f, 1.0f},
        {{CRectangle(-40, -30, 300, 200), 24, 3, 120}, 10, 5, 1.0f, 1.0f},
        {{CRectangle(20, 10, 400, 260), 60, 0, 200}, -7, 3, 1.5f, 1.0f},
        {{CRectangle(-100, -80, 500, 400), 90, 5, 90}, 3, 0, 0.75f, 0.625f},
        {{CRectangle(5, 5, 97, 61), 12, 2, 255}, 0, 0, 1.875f, 1.40625f},
        {{CRectangle(-300, -200, 900, 700), 150, 8, 170}, 40, 25, 0.5f, 0.5f},
    };
    // The whole canvas, then clips that cut the box in several places.
    const CRectangle clips[] = {CRectangle(-1000, -1000, 4000, 4000), CRectangle(0, 0, 50, 40),
                                CRectangle(33, 17, 90, 11), CRectangle(150, 90, 300, 300), CRectangle(-5, 60, 30, 30)};
    for (std::size_t budget : {CRegionPictureBudget::kDefaultLimit, std::size_t(1)})
    {
        ScopedBudget scoped(budget);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << "budget " << budget << ", box " << c.box.bounds.left << ","
                                              << c.box.bounds.top << " scale " << c.scaleX << "x" << c.scaleY);
            std::unique_ptr<CImageRegion> region = Region(c.box);
            BudgetCanvas canvas(320, 240), reference(320, 240);
            region->Update(canvas.dc);
            for (const CRectangle& clip : clips)
            {
                region->Draw(canvas.dc, clip, c.originX, c.originY, c.scaleX, c.scaleY);
                DrawWhole(reference.dc, c.box, clip, c.originX, c.originY, c.scaleX, c.scaleY);
                ASSERT_TRUE(canvas == reference) << "clip " << clip.left << "," << clip.top;
            }
            // With the default budget the picture is kept: of the part on the canvas, not the box.
            if (budget == CRegionPictureBudget::kDefaultLimit)
            {
                EXPECT_TRUE(region->HasRoundedPicture());
                EXPECT_LE(CRegionPictureBudget::GetUsed(),
                          std::size_t(c.box.bounds.GetWidth()) * std::size_t(c.box.bounds.GetHeight()) * 4);
            }
            else
            {
                EXPECT_FALSE(region->HasRoundedPicture());
            }
        }
    }
}

// A box larger than any picture can be (more than 16384 pixels a side) is drawn all the same, from
// a picture of what can be seen; the old whole picture could not be made and drew nothing.
TEST(RegionPictures, BoxesLargerThanAnyPictureAreDrawn)
{
    const Box box{CRectangle(-20000, -100, 40000, 300), 40, 4, 255};
    std::unique_ptr<CImageRegion> region = Region(box);
    BudgetCanvas canvas(320, 240);
    region->Update(canvas.dc);
    EXPECT_TRUE(region->Draw(canvas.dc, CRectangle(0, 0, 320, 240), 0, 0, 1.0f, 1.0f));
    // The middle of the box is its fill, the top edge (y = −100 + 4 ring) is off the canvas, the
    // bottom ring runs along y = 196..199.
    EXPECT_EQ(canvas.bitmap->Row(100)[160], 0xFFC83C1Eu);
    EXPECT_EQ(canvas.bitmap->Row(198)[160], 0xFF145ADCu);
    EXPECT_EQ(canvas.bitmap->Row(220)[160], BudgetCanvas(320, 240).bitmap->Row(220)[160]);
}

TEST(RegionPictures, TheLeastRecentlyPaintedGoFirstAndAreMadeAgainWhenPainted)
{
    // Boxes of 104 × 104 pixels of which the canvas shows 100 × 100: pictures of the whole box,
    // what shows and the sampling margin around it (3 pixels at scale 1); room for two of them.
    const std::size_t picture = 104 * 104 * 4;
    ScopedBudget scoped(2 * picture + 100);
    std::vector<std::unique_ptr<CImageRegion>> regions;
    for (int i = 0; i < 3; ++i)
        regions.push_back(Region({CRectangle(-2, -2, 104, 104), 20, 2, 255}));
    BudgetCanvas canvas(100, 100);
    auto paint = [&](int i) {
        regions[std::size_t(i)]->Update(canvas.dc);
        regions[std::size_t(i)]->Draw(canvas.dc, CRectangle(0, 0, 100, 100), 0, 0, 1.0f, 1.0f);
    };
    auto kept = [&] {
        std::string which;
        for (int i = 0; i < 3; ++i)
            which += regions[std::size_t(i)]->HasRoundedPicture() ? char('A' + i) : '-';
        return which;
    };
    paint(0);
    paint(1);
    EXPECT_EQ(kept(), "AB-");
    paint(2);
    EXPECT_EQ(kept(), "-BC"); // A was painted least recently
    paint(1);
    paint(0);
    EXPECT_EQ(kept(), "AB-"); // C was: B was painted after it
    EXPECT_EQ(CRegionPictureBudget::GetCount(), 2u);
    EXPECT_EQ(CRegionPictureBudget::GetUsed(), 2 * picture);
    // A smaller limit lets go at once; a region that goes takes its picture out of the books.
    CRegionPictureBudget::SetLimit(picture);
    EXPECT_EQ(kept(), "A--");
    regions[0].reset();
    EXPECT_EQ(CRegionPictureBudget::GetUsed(), 0u);
    EXPECT_EQ(CRegionPictureBudget::GetCount(), 0u);
}

// A picture the budget let go is made again of the part a drawing needs (its clip and the
// sampling margin), not of the whole box: a timer ticking over boxes beyond the budget costs its
// own rectangle. The pixels stay those of the whole picture; a later drawing elsewhere makes its
// own part, and a change of look makes the whole again.
TEST(RegionPictures, APictureLetGoIsMadeAgainOfTheDirtyPartOnly)
{
    const Box box{CRectangle(0, 0, 200, 150), 20, 2, 160};
    const std::size_t whole = 200 * 150 * 4;
    ScopedBudget scoped(whole + 100);
    std::unique_ptr<CImageRegion> shown = Region(box), other = Region(box);
    BudgetCanvas canvas(200, 150), reference(200, 150);
    const CRectangle all(0, 0, 200, 150);
    shown->Update(canvas.dc);
    other->Update(canvas.dc);
    shown->Draw(canvas.dc, all, 0, 0, 1.0f, 1.0f);
    DrawWhole(reference.dc, box, all, 0, 0, 1.0f, 1.0f);
    EXPECT_EQ(CRegionPictureBudget::GetUsed(), whole);
    BudgetCanvas scratch(200, 150);
    other->Draw(scratch.dc, all, 0, 0, 1.0f, 1.0f); // takes the budget: `shown`'s picture goes
    ASSERT_FALSE(shown->HasRoundedPicture());

    // Clips of 10 × 10 at the corner and in the middle: each picture is that and 3 pixels around
    // (the margin at scale 1), cut to the box.
    const struct
    {
        CRectangle clip;
        std::size_t bytes;
    } parts[] = {{CRectangle(0, 0, 10, 10), 13 * 13 * 4}, {CRectangle(90, 70, 10, 10), 16 * 16 * 4}};
    for (const auto& part : parts)
    {
        shown->Draw(canvas.dc, part.clip, 0, 0, 1.0f, 1.0f);
        DrawWhole(reference.dc, box, part.clip, 0, 0, 1.0f, 1.0f);
        EXPECT_TRUE(canvas == reference) << part.clip.left;
        EXPECT_TRUE(shown->HasRoundedPicture());
        EXPECT_EQ(CRegionPictureBudget::GetUsed(), part.bytes) << part.clip.left;
    }
    // A new look is made whole again (what can be seen of it), and the whole repaint is exact.
    shown->SetCornerRadius(24);
    shown->Update(canvas.dc);
    shown->Draw(canvas.dc, CRectangle(5, 5, 10, 10), 0, 0, 1.0f, 1.0f);
    EXPECT_EQ(CRegionPictureBudget::GetUsed(), whole);
}

// Update keeps a picture of the same look (a new place changes nothing in it) and lets go of one
// whose look changed.
TEST(RegionPictures, APictureIsKeptWhileTheLookStaysTheSame)
{
    std::unique_ptr<CImageRegion> region = Region({CRectangle(0, 0, 60, 40), 10, 2, 255});
    BudgetCanvas canvas(100, 100);
    region->Update(canvas.dc);
    region->Draw(canvas.dc, CRectangle(0, 0, 100, 100), 0, 0, 1.0f, 1.0f);
    ASSERT_TRUE(region->HasRoundedPicture());
    region->SetBounds(CRectangle(20, 30, 60, 40));
    region->Update(canvas.dc);
    EXPECT_TRUE(region->HasRoundedPicture());
    region->SetCornerRadius(11);
    region->Update(canvas.dc);
    EXPECT_FALSE(region->HasRoundedPicture());
}

constexpr std::int32_t kScreenWidth = 1920, kScreenHeight = 1080;

// In a process of its own (the resident set is the whole process's): a screen buffer, one
// compositor of 8192 × 8192 whose root holds 200 translucent rounded boxes of its size, painted
// twice over the whole screen. Prints the growth of the resident set at its highest.
void MeasureTwoHundredBoxes(std::size_t budget)
{
    CRegionPictureBudget::SetLimit(budget);
    BudgetCanvas screen(kScreenWidth, kScreenHeight);
    CCompositor compositor(1, CRectangle(0, 0, 8192, 8192), 0, CScale(1.0f, 1.0f), CScale(1.0f, 1.0f));
    compositor.SetLayoutManager(std::make_unique<CCompositorLayoutManager>(&compositor, nullptr));
    auto root = std::make_unique<CBoxElement>(0, BoxDirection::Row, BoxWrap::NoWrap, BoxJustify::Start,
                                              BoxAlignItems::Start, BoxJustify::Start);
    root->SetSize(8192, 8192);
    for (int i = 1; i <= 200; ++i)
    {
        auto box = std::make_unique<CBoxElement>(i, BoxDirection::Row, BoxWrap::NoWrap, BoxJustify::Start,
                                                 BoxAlignItems::Start, BoxJustify::Start);
        box->SetLayoutMode(LayoutMode::Fixed);
        box->SetSize(8192, 8192);
        box->SetCornerRadius(16 + i);
        box->SetBorder(CSideSizes(2, 2, 2, 2));
        const CBackgroundSettings fill = BudgetSolid(CColor(std::uint8_t(i), 80, 160), 20);
        const CBackgroundSettings ring = BudgetSolid(CColor(250, 250, std::uint8_t(i)), 255);
        box->SetKindBackground(&fill);
        box->SetBorderBackground(&ring);
        root->AppendChild(std::move(box));
    }
    compositor.SetRoot(std::move(root));
    compositor.ApplyPendingChanges();
    const std::size_t before = Platform::Test::ResidentBytes("VmRSS");
    compositor.Paint(screen.dc, CRectangle(0, 0, kScreenWidth, kScreenHeight));
    compositor.Paint(screen.dc, CRectangle(0, 0, kScreenWidth, kScreenHeight));
    const std::size_t peak = Platform::Test::ResidentBytes("VmHWM");
    std::printf("picture-memory %zu %zu %zu %zu %zu\n", peak > before ? peak - before : 0,
                CRegionPictureBudget::GetUsed(), CRegionPictureBudget::GetLimit(), CRegionPictureBudget::GetCount(),
                compositor.GetLastPaintRegionCount());
    std::fflush(stdout);
}

struct Measured
{
    std::size_t growth = 0, used = 0, limit = 0, count = 0, drawn = 0;
    bool valid = false;
};

// Runs this test program again, for this test alone, as the measuring process.
Measured MeasureInChild(std::size_t budget)
{
    Measured measured;
    const std::string text =
        Platform::Test::RunTestInChild("RegionPictures.TwoHundredLargeTranslucentBoxesStayWithinTheBudget",
                                       "MOX_PICTURE_MEMORY_BUDGET", std::to_string(budget));
    const std::size_t at = text.find("picture-memory ");
    if (at != std::string::npos)
    {
        std::istringstream line(text.substr(at + 15));
        measured.valid =
            bool(line >> measured.growth >> measured.used >> measured.limit >> measured.count >> measured.drawn);
    }
    EXPECT_TRUE(measured.valid) << text;
    return measured;
}

TEST(RegionPictures, TwoHundredLargeTranslucentBoxesStayWithinTheBudget)
{
    if (const char* budget = std::getenv("MOX_PICTURE_MEMORY_BUDGET"))
    {
        MeasureTwoHundredBoxes(std::size_t(std::stoull(budget)));
        return;
    }
    // The screen's own buffer, and what the process needs beside the pictures (the sanitizer's
    // shadow of the pictures among it).
    const std::size_t screen = std::size_t(kScreenWidth) * kScreenHeight * 4;
    for (std::size_t budget : {CRegionPictureBudget::kDefaultLimit, std::size_t(32) << 20})
    {
        SCOPED_TRACE(budget);
        const Measured measured = MeasureInChild(budget);
        ASSERT_TRUE(measured.valid);
        EXPECT_EQ(measured.limit, budget);
        EXPECT_EQ(measured.drawn, 201u); // every box is drawn, the root too
        EXPECT_LE(measured.used, budget);
        EXPECT_GT(measured.count, 0u);
        const std::size_t slack = (std::size_t(48) << 20) + budget / 8;
        EXPECT_LE(measured.growth, budget + screen + slack)
            << "grew by " << (measured.growth >> 20) << " MiB with a budget of " << (budget >> 20) << " MiB";
    }
}

} // namespace
