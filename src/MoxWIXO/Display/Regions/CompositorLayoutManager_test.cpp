// The layout manager between an element tree and its compositor: the regions each kind of element
// becomes, what one pass creates, rebuilds and moves (and what it leaves alone), deletions that
// take regions at once, and the tree's bounds on every path a command takes.

#include "MoxWIXO/Display/Regions/CompositorLayoutManager.h"

#include "MoxLogManager/LogTestSupport.h"
#include "MoxWIXO/Command.pb.h"
#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/Display/Layout/ImageElement.h"
#include "MoxWIXO/Display/Layout/LayoutElementMessages.h"
#include "MoxWIXO/Display/Layout/TextElement.h"
#include "MoxWIXO/Display/Layout/TimerElement.h"
#include "MoxWIXO/Display/Regions/Compositor.h"
#include "MoxWIXO/Display/Regions/CompositorCommands.h"
#include "MoxWIXO/Display/Regions/ImageRegion.h"
#include "MoxWIXO/Display/Regions/TextRegion.h"
#include "MoxWIXO/Display/Regions/TimerRegion.h"
#include "MoxWIXO/Display/Resources/WixoImageCache.h"
#include "platform/Bitmap.h"
#include "window/GraphicImage.h"

#include <gtest/gtest.h>

#include <map>

namespace
{

using namespace MoxWixo;
using Protobuf::LayoutElement;

std::unique_ptr<CBoxElement> Box(std::int32_t id, std::int32_t width, std::int32_t height)
{
    auto box = std::make_unique<CBoxElement>(id, BoxDirection::Row, BoxWrap::NoWrap, BoxJustify::Start,
                                             BoxAlignItems::Start, BoxJustify::Start);
    box->SetSize(width, height);
    return box;
}

std::unique_ptr<CTextElement> Text(std::int32_t id, std::int32_t width, const std::string& text = "x")
{
    auto element = std::make_unique<CTextElement>(id);
    element->SetSize(width, 10);
    element->SetText(text);
    return element;
}

// Region addresses by id: a region rebuilt is a new object.
std::map<std::int32_t, const CRegion*> Regions(const CCompositor& compositor)
{
    std::map<std::int32_t, const CRegion*> regions;
    for (const CRegion* region : compositor.GetRegions())
        regions[region->GetId()] = region;
    return regions;
}

// A root of 300 × 200 at (5, 7) with a row box (id 2, 100 × 50, padding 4) holding texts 3 and 4,
// and a fixed image (id 5) at (200, 100).
class LayoutManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        compositor.SetLayoutManager(std::make_unique<CCompositorLayoutManager>(&compositor, nullptr));
        auto root = Box(1, 300, 200);
        root->SetLayoutMode(LayoutMode::Fixed);
        root->SetPosition(5, 7);
        auto row = Box(2, 100, 50);
        row->SetPadding(CSideSizes(4, 4, 4, 4));
        row->AppendChild(Text(3, 20));
        row->AppendChild(Text(4, 30));
        root->AppendChild(std::move(row));
        auto image = std::make_unique<CImageElement>();
        image->SetLayoutMode(LayoutMode::Fixed);
        image->SetPosition(200, 100);
        image->SetSize(40, 40);
        image->SetZ(3);
        image->SetImage(CBackgroundSettings(L"/logo.png", 255, CBackgroundSettings::kImageModeCenter));
        root->AppendChild(std::move(image));
        // The image's id is set through a message, the way the server gives ids.
        LayoutElement message;
        LayoutElementToMessage(*root, message);
        message.mutable_children(1)->set_id(5);
        ASSERT_EQ(compositor.SetRoot(CreateLayoutElement(message)), nullptr);
        compositor.ApplyPendingChanges();
        Paint();
    }
    // Every region's resources made: what waits afterwards is what a change asked for.
    void Paint()
    {
        Platform::DeviceContext dc;
        dc.SelectBitmap(Platform::Bitmap::Create(400, 300));
        compositor.Paint(dc, CRectangle(0, 0, 400, 300));
    }
    CCompositorLayoutManager& Manager() { return *compositor.GetLayoutManager(); }
    void Update(std::int32_t id, const LayoutElement& message)
    {
        compositor.UpdateElement(id, message);
        compositor.ApplyPendingChanges();
    }

    CLogRecorder log;
    CCompositor compositor{4, CRectangle(0, 0, 400, 300), 0, CScale(1.0f, 1.0f), CScale(1.0f, 1.0f)};
};

TEST_F(LayoutManagerTest, EachElementBecomesARegionOfItsKindAtItsAbsolutePlace)
{
    const auto regions = Regions(compositor);
    ASSERT_EQ(regions.size(), 5u);
    EXPECT_EQ(regions.at(1)->GetType(), RegionTypeImage);
    EXPECT_EQ(regions.at(1)->GetBounds(), CRectangle(5, 7, 300, 200));
    EXPECT_EQ(regions.at(2)->GetBounds(), CRectangle(5, 7, 108, 58));
    EXPECT_EQ(regions.at(2)->GetZOrder(), 1);
    // The texts sit in the row's content box, one layer above it.
    EXPECT_EQ(regions.at(3)->GetType(), RegionTypeText);
    EXPECT_EQ(regions.at(3)->GetBounds(), CRectangle(9, 11, 20, 10));
    EXPECT_EQ(regions.at(4)->GetBounds(), CRectangle(29, 11, 30, 10));
    EXPECT_EQ(regions.at(4)->GetZOrder(), 2);
    EXPECT_EQ(static_cast<const CTextRegion*>(regions.at(4))->GetText(), L"x");
    EXPECT_EQ(regions.at(5)->GetType(), RegionTypeImage);
    EXPECT_EQ(regions.at(5)->GetBounds(), CRectangle(205, 107, 40, 40));
    EXPECT_EQ(regions.at(5)->GetZOrder(), 3);
    EXPECT_EQ(static_cast<const CImageRegion*>(regions.at(5))->GetContentFill().imageName, L"/logo.png");
}

TEST_F(LayoutManagerTest, ATimerElementBecomesATimerRegionWithItsAlignments)
{
    auto timer = std::make_unique<CTimerElement>();
    timer->SetSize(60, 20);
    timer->SetHorizontalAlignment(TextAlignment::Right);
    timer->SetCornerRadius(3);
    timer->SetBorder(CSideSizes(1, 1, 1, 1));
    const std::unique_ptr<CRegion> region = Manager().CreateRegion(*timer);
    ASSERT_NE(region, nullptr);
    ASSERT_EQ(region->GetType(), RegionTypeTimer);
    EXPECT_EQ(static_cast<const CTimerRegion*>(region.get())->GetHorizontalAlignment(), TextAlignment::Right);
    EXPECT_EQ(region->GetCornerRadius(), 3);
    EXPECT_EQ(region->GetBorder(), CSideSizes(1, 1, 1, 1));
    EXPECT_EQ(static_cast<const CTimerRegion*>(region.get())->GetTextRegion().GetText(), L"00:00");
}

std::uint32_t g_ticks = 0;
std::uint32_t TestTicks()
{
    return g_ticks;
}

// A timer's clock belongs to its element: a region rebuilt for another change goes on counting, and
// only a new current time starts the count again. A kitchen reads how long an order has waited.
TEST(LayoutManagerTimers, AnElapsedTimerKeepsCountingAcrossAnUpdateWithoutCurrentTime)
{
    CCompositor compositor(1, CRectangle(0, 0, 200, 100), 0, CScale(1.0f, 1.0f), CScale(1.0f, 1.0f));
    compositor.SetLayoutManager(std::make_unique<CCompositorLayoutManager>(&compositor, nullptr, &TestTicks));
    g_ticks = 5000;
    const std::int64_t started = TimerTimeToMessage(CDateTime(CDateTime::DateToTicks(2024, 3, 9)));
    LayoutElement root;
    root.set_type(LayoutElement::BOX);
    root.set_width(200);
    root.set_height(100);
    LayoutElement* timer = root.add_children();
    timer->set_type(LayoutElement::TIMER);
    timer->set_id(7);
    timer->set_width(80);
    timer->set_height(20);
    timer->set_timer_type(LayoutElement::ELAPSE);
    timer->set_current_time(started);
    timer->set_target_time(started);
    ASSERT_EQ(compositor.SetRoot(CreateLayoutElement(root)), nullptr);
    compositor.ApplyPendingChanges();
    auto shown = [&] {
        compositor.RefreshTimers();
        return static_cast<const CTimerRegion*>(compositor.FindRegion(7))->GetTextRegion().GetText();
    };
    EXPECT_EQ(shown(), L"00:00");
    g_ticks += 180000; // three minutes
    EXPECT_EQ(shown(), L"03:00");

    // A new background only: a new region, the same clock.
    LayoutElement background;
    background.set_type(LayoutElement::TIMER);
    background.mutable_background()->set_style(Protobuf::BackgroundSettings::SOLID);
    background.mutable_background()->add_colors(0x0000FF);
    const CRegion* before = compositor.FindRegion(7);
    compositor.UpdateElement(7, background);
    compositor.ApplyPendingChanges();
    EXPECT_NE(compositor.FindRegion(7), before);
    EXPECT_EQ(shown(), L"03:00");
    g_ticks += 60000;
    EXPECT_EQ(shown(), L"04:00");

    // A current time from the server starts the count there.
    LayoutElement reset;
    reset.set_type(LayoutElement::TIMER);
    reset.set_current_time(started + 30 * 10000000LL);
    compositor.UpdateElement(7, reset);
    compositor.ApplyPendingChanges();
    EXPECT_EQ(shown(), L"00:30");
    g_ticks += 1000;
    EXPECT_EQ(shown(), L"00:31");
}

// A picture replaced in the image cache under the name a region shows (LOAD_IMAGE of a name already
// shown) reaches the screen when a layout pass next visits the region, even where the region's
// place and layer stay: the region is rebuilt and its rectangle repainted in every case.
TEST(LayoutManagerPictures, AVisitedRegionShowsItsPictureReplacedInTheCache)
{
    CWixoImageCache::CreateInstance();
    CWixoImageCache& cache = *CWixoImageCache::GetInstance();
    auto picture = [](std::uint32_t colour) {
        auto bitmap = Platform::Bitmap::Create(8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                bitmap->Row(y)[x] = colour;
        return std::make_unique<CGraphicImage>(std::shared_ptr<const Platform::Bitmap>(bitmap));
    };
    ASSERT_TRUE(cache.AddImage(L"/menu.png", picture(0xFFFF0000)));

    // Two boxes at the same place and layer; the picture in the first.
    CCompositor compositor(1, CRectangle(0, 0, 100, 100), 0, CScale(1.0f, 1.0f), CScale(1.0f, 1.0f));
    compositor.SetLayoutManager(std::make_unique<CCompositorLayoutManager>(&compositor, nullptr));
    auto root = Box(1, 100, 100);
    for (std::int32_t id : {2, 3})
    {
        auto holder = Box(id, 40, 40);
        holder->SetLayoutMode(LayoutMode::Fixed);
        holder->SetPosition(10, 10);
        if (id == 2)
        {
            auto image = std::make_unique<CImageElement>();
            image->SetSize(40, 40);
            image->SetImage(CBackgroundSettings(L"/menu.png", 255, CBackgroundSettings::kImageModeStretch));
            holder->AppendChild(std::move(image));
        }
        root->AppendChild(std::move(holder));
    }
    ASSERT_EQ(compositor.SetRoot(std::move(root)), nullptr);
    compositor.ApplyPendingChanges();
    Platform::DeviceContext dc;
    dc.SelectBitmap(Platform::Bitmap::Create(100, 100));
    compositor.Paint(dc, CRectangle(0, 0, 100, 100));
    ASSERT_EQ(dc.GetBitmap()->Row(30)[30], 0xFFFF0000u);

    cache.RemoveImage(L"/menu.png");
    ASSERT_TRUE(cache.AddImage(L"/menu.png", picture(0xFF0000FF)));
    std::vector<CRectangle> invalidated;
    compositor.AddInvalidatedHandler(CCompositor::InvalidatedHandler(
        [&](void*, CCompositor::InvalidatedEventArgs* args) { invalidated.push_back(args->GetRectangle()); }));
    const CRectangle place = compositor.FindRegion(0)->GetBounds();
    compositor.MoveElementChildren(2, 3, -1);
    compositor.ApplyPendingChanges();
    EXPECT_EQ(compositor.FindRegion(0)->GetBounds(), place);
    ASSERT_EQ(invalidated, std::vector<CRectangle>{place});
    compositor.Paint(dc, invalidated.front());
    EXPECT_EQ(dc.GetBitmap()->Row(30)[30], 0xFF0000FFu);
    CWixoImageCache::DestroyInstance();
}

// Only the changed element's region is rebuilt; its neighbours keep theirs untouched unless the
// change moves them.
TEST_F(LayoutManagerTest, AChangeRebuildsItsOwnRegionAndMovesOnlyWhatItsLayoutMoves)
{
    const auto before = Regions(compositor);
    LayoutElement colour;
    colour.set_type(LayoutElement::TEXT);
    colour.set_text("changed");
    Update(3, colour);
    auto after = Regions(compositor);
    EXPECT_NE(after.at(3), before.at(3));
    for (std::int32_t id : {1, 2, 4, 5})
        EXPECT_EQ(after.at(id), before.at(id)) << id;
    EXPECT_EQ(compositor.GetRegionsToUpdate(), std::vector<std::int32_t>{3});

    // Wider: the row lays out again and the text after it moves; nothing else changes.
    LayoutElement wider;
    wider.set_type(LayoutElement::TEXT);
    wider.set_width(25);
    Update(3, wider);
    const auto moved = Regions(compositor);
    EXPECT_EQ(moved.at(4), after.at(4));
    EXPECT_EQ(moved.at(4)->GetBounds(), CRectangle(34, 11, 30, 10));
    EXPECT_EQ(compositor.GetRegionsToUpdate(), (std::vector<std::int32_t>{3, 4}));
}

TEST_F(LayoutManagerTest, MovingABoxGivesItsWholeSubtreeNewBoundsAndLayers)
{
    LayoutElement fixed;
    fixed.set_type(LayoutElement::BOX);
    fixed.set_layout_mode(LayoutElement::FIXED);
    fixed.set_x(50);
    fixed.set_y(60);
    fixed.set_z(4);
    Update(2, fixed);
    const auto regions = Regions(compositor);
    EXPECT_EQ(regions.at(2)->GetBounds(), CRectangle(55, 67, 108, 58));
    EXPECT_EQ(regions.at(2)->GetZOrder(), 4);
    EXPECT_EQ(regions.at(3)->GetBounds(), CRectangle(59, 71, 20, 10));
    EXPECT_EQ(regions.at(4)->GetZOrder(), 5);
}

TEST_F(LayoutManagerTest, DeletingTakesTheSubtreesRegionsAtOnce)
{
    compositor.DeleteElement(2);
    EXPECT_EQ(compositor.FindRegion(2), nullptr);
    EXPECT_EQ(compositor.FindRegion(3), nullptr);
    EXPECT_EQ(compositor.FindRegion(4), nullptr);
    EXPECT_NE(compositor.FindRegion(5), nullptr);
    compositor.DeleteElement(1);
    EXPECT_TRUE(log.WaitFor(L"Root element cannot be deleted, compositor ID=4, ID=1"));
    EXPECT_NE(compositor.FindRegion(1), nullptr);
}

TEST_F(LayoutManagerTest, AnElementAddedAndUpdatedInOnePassShowsTheUpdate)
{
    ASSERT_EQ(compositor.AddElement(2, -1, Text(9, 10, "new")), nullptr);
    LayoutElement text;
    text.set_type(LayoutElement::TEXT);
    text.set_text("updated");
    compositor.UpdateElement(9, text);
    compositor.ApplyPendingChanges();
    const CRegion* region = compositor.FindRegion(9);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(static_cast<const CTextRegion*>(region)->GetText(), L"updated");
    EXPECT_EQ(region->GetBounds(), CRectangle(59, 11, 10, 10));
}

// Children moved out of a subtree added in the same pass still get their regions; an element moved
// into such a subtree keeps its one region.
TEST_F(LayoutManagerTest, MovesAcrossASubtreeAddedInTheSamePassShowEveryElementOnce)
{
    auto box = Box(40, 60, 20);
    box->AppendChild(Text(41, 10));
    box->AppendChild(Text(42, 10));
    ASSERT_EQ(compositor.AddElement(1, -1, std::move(box)), nullptr);
    compositor.MoveElementChildren(40, 2, 0);
    ASSERT_EQ(compositor.AddElement(1, -1, Box(50, 80, 20)), nullptr);
    compositor.MoveElementChildren(2, 50, 0);
    compositor.ApplyPendingChanges();
    EXPECT_EQ(compositor.GetRegionCount(), 9u);
    for (std::int32_t id : {40, 41, 42, 3, 4, 50})
    {
        const CRegion* region = compositor.FindRegion(id);
        ASSERT_NE(region, nullptr) << id;
        const CLayoutElement* element = Manager().FindElement(id);
        EXPECT_EQ(region->GetBounds(), element->GetAbsoluteBoxRect(CLayoutElement::BorderBox)) << id;
        EXPECT_EQ(region->GetZOrder(), element->GetAbsoluteLayer()) << id;
    }
}

// Every command path keeps the tree's bounds: nothing under a leaf, nothing into a leaf or into
// the own subtree, refused before any element or region changes.
TEST_F(LayoutManagerTest, CommandsNeverPutChildrenUnderALeafOrABoxIntoItself)
{
    const auto before = Regions(compositor);
    Protobuf::ModifyElementCommand insert;
    insert.set_operation(Protobuf::ModifyElementCommand::INSERT_CHILDREN);
    insert.set_element_id(3);
    insert.set_index(-1);
    LayoutElement* child = insert.add_elements();
    child->set_id(20);
    child->add_children()->set_id(21);
    ApplyModifyElement(compositor, insert);
    insert.set_element_id(5);
    ApplyModifyElement(compositor, insert);

    Protobuf::ModifyElementsCommand move;
    move.set_operation(Protobuf::ModifyElementsCommand::MOVE_CHILDREN);
    move.set_source_element_id(2);
    move.set_destination_element_id(4);
    ApplyModifyElements(compositor, move);
    move.set_source_element_id(1);
    move.set_destination_element_id(2);
    ApplyModifyElements(compositor, move);
    compositor.ApplyPendingChanges();

    EXPECT_TRUE(log.WaitFor(L"Parent element takes no children, compositor ID=4, parent ID=3, child ID=20"));
    EXPECT_TRUE(log.WaitFor(L"Parent element takes no children, compositor ID=4, parent ID=5, child ID=20"));
    EXPECT_TRUE(
        log.WaitFor(L"Destination element takes no children, compositor ID=4, source parent ID=2, dest parent ID=4"));
    EXPECT_TRUE(log.WaitFor(
        L"Destination lies inside the source's subtree, compositor ID=4, source parent ID=1, dest parent ID=2"));
    EXPECT_EQ(Manager().FindElement(20), nullptr);
    EXPECT_EQ(Manager().FindElement(21), nullptr);
    EXPECT_EQ(Manager().GetRoot()->GetChildCount(), 2);
    EXPECT_EQ(Manager().FindElement(2)->GetChildCount(), 2);
    EXPECT_EQ(Regions(compositor), before);
    EXPECT_TRUE(compositor.GetRegionsToUpdate().empty());
}

// INSERT_CHILDREN counts the index up from its start, -1 appends every element; MOVE_CHILDREN
// with -1 puts the children in front, in their order.
TEST_F(LayoutManagerTest, InsertAndMoveIndicesOfTheCommands)
{
    Protobuf::ModifyElementCommand insert;
    insert.set_operation(Protobuf::ModifyElementCommand::INSERT_CHILDREN);
    insert.set_element_id(2);
    insert.set_index(1);
    for (std::int32_t id : {30, 31, 32})
    {
        LayoutElement* element = insert.add_elements();
        element->set_type(LayoutElement::TEXT);
        element->set_id(id);
        element->set_width(5);
    }
    ApplyModifyElement(compositor, insert);
    auto ids = [this](std::int32_t parent) {
        std::vector<std::int32_t> children;
        const CLayoutElement* element = Manager().FindElement(parent);
        for (std::int32_t i = 0; i < element->GetChildCount(); ++i)
            children.push_back(element->GetChild(std::uint32_t(i))->GetId());
        return children;
    };
    EXPECT_EQ(ids(2), (std::vector<std::int32_t>{3, 30, 31, 32, 4}));
    Protobuf::ModifyElementsCommand move;
    move.set_source_element_id(2);
    move.set_destination_element_id(1);
    move.set_index(-1);
    ApplyModifyElements(compositor, move);
    EXPECT_EQ(ids(1), (std::vector<std::int32_t>{3, 30, 31, 32, 4, 2, 5}));
    compositor.ApplyPendingChanges();
    EXPECT_EQ(compositor.FindRegion(31)->GetBounds(), CRectangle(5 + 20 + 5, 7, 5, 0));
    move.set_operation(Protobuf::ModifyElementsCommand::REPLACE_CHILDREN);
    move.set_source_element_id(1);
    move.set_destination_element_id(2);
    ApplyModifyElements(compositor, move);
    EXPECT_FALSE(compositor.HasPendingChanges());
}

} // namespace
