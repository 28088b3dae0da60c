// The box layout's rules, case by case: each row of the tables builds one box with children of
// given margin-box sizes, lays it out and compares every child's position.

#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/Display/Layout/BoxLayout.h"
#include "MoxWIXO/Display/Layout/TextElement.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace
{

using namespace MoxWixo;

struct Child
{
    std::int32_t width;
    std::int32_t height;
    std::int32_t mode = LayoutMode::Automatic;
};

struct Settings
{
    std::int32_t direction = BoxDirection::Row;
    std::int32_t wrap = BoxWrap::NoWrap;
    std::int32_t justify = BoxJustify::Start;
    std::int32_t alignItems = BoxAlignItems::Start;
    std::int32_t alignContent = BoxJustify::Start;
};

// A box of the content size holding one text element per child, each with the given content size.
std::unique_ptr<CBoxElement> MakeBox(const Settings& s, std::int32_t width, std::int32_t height,
                                     const std::vector<Child>& children)
{
    auto box = std::make_unique<CBoxElement>(1, s.direction, s.wrap, s.justify, s.alignItems, s.alignContent);
    box->SetSize(width, height);
    std::int32_t id = 10;
    for (const Child& c : children)
    {
        auto child = std::make_unique<CTextElement>(id++);
        child->SetSize(c.width, c.height);
        child->SetLayoutMode(c.mode);
        EXPECT_EQ(box->AppendChild(std::move(child)), nullptr);
    }
    return box;
}

std::vector<CPoint> Positions(const CBoxElement& box)
{
    std::vector<CPoint> positions;
    for (std::int32_t i = 0; i < box.GetChildCount(); ++i)
        positions.push_back(box.GetChild(std::uint32_t(i))->GetBoxOrigin(CLayoutElement::MarginBox));
    return positions;
}

std::string Show(const std::vector<CPoint>& points)
{
    std::string text;
    for (const CPoint& p : points)
        text += '(' + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    return text;
}

struct LayoutCase
{
    const char* name;
    Settings settings;
    std::int32_t width;
    std::int32_t height;
    std::vector<Child> children;
    std::vector<CPoint> expected;
};

const Settings kRow{};
const Settings kRowWrap{BoxDirection::Row, BoxWrap::Wrap};

const std::vector<LayoutCase> kCases = {
    // The last child overflows by 20 and still sits in the one line.
    {"RowOverflowsWithoutWrap", kRow, 100, 40, {{30, 10}, {30, 20}, {60, 10}}, {{0, 0}, {30, 0}, {60, 0}}},
    // The second line starts at the first line's cross size (its tallest item).
    {"RowWrapsIntoTwoLines", kRowWrap, 100, 40, {{30, 10}, {30, 20}, {60, 10}}, {{0, 0}, {30, 0}, {0, 20}}},
    // Exactly filling the line keeps the child in it.
    {"WrapKeepsAChildThatFitsExactly", kRowWrap, 100, 40, {{40, 5}, {60, 5}, {1, 5}}, {{0, 0}, {40, 0}, {0, 5}}},
    // A child wider than the line gets a line of its own.
    {"WideChildGetsItsOwnLine", kRowWrap, 50, 40, {{10, 5}, {80, 6}, {10, 7}}, {{0, 0}, {0, 5}, {0, 11}}},
    {"CenterWithEvenFreeSpace", {1, 0, BoxJustify::Center}, 100, 10, {{25, 5}, {25, 5}}, {{25, 0}, {50, 0}}},
    {"CenterWithOddFreeSpace", {1, 0, BoxJustify::Center}, 101, 10, {{25, 5}, {25, 5}}, {{25, 0}, {50, 0}}},
    // Free space -5 halves toward zero: -2.
    {"CenterOfAnOverflowingLine", {1, 0, BoxJustify::Center}, 95, 10, {{50, 5}, {50, 5}}, {{-2, 0}, {48, 0}}},
    {"EndPacksAtTheFarEdge", {1, 0, BoxJustify::End}, 100, 10, {{20, 5}, {30, 5}}, {{50, 0}, {70, 0}}},
    {"SpaceBetweenSpreadsTheItems",
     {1, 0, BoxJustify::SpaceBetween},
     100,
     10,
     {{10, 5}, {10, 5}, {10, 5}},
     {{0, 0}, {45, 0}, {90, 0}}},
    {"SpaceBetweenKeepsOneChildAtTheStart", {1, 0, BoxJustify::SpaceBetween}, 100, 10, {{10, 5}}, {{0, 0}}},
    {"SpaceBetweenWithoutFreeSpaceStartsAtTheStart",
     {1, 0, BoxJustify::SpaceBetween},
     15,
     10,
     {{10, 5}, {10, 5}},
     {{0, 0}, {10, 0}}},
    {"SpaceAroundCentresOneChild", {1, 0, BoxJustify::SpaceAround}, 100, 10, {{10, 5}}, {{45, 0}}},
    // Three children, 10 free: gap 3, first at 1, the next at 1 + 20 + 3.
    {"SpaceAroundWithThreeChildren",
     {1, 0, BoxJustify::SpaceAround},
     70,
     10,
     {{20, 5}, {20, 5}, {20, 5}},
     {{1, 0}, {24, 0}, {47, 0}}},
    {"SpaceAroundCentresAnOverflowingLine",
     {1, 0, BoxJustify::SpaceAround},
     30,
     10,
     {{20, 5}, {20, 5}},
     {{-5, 0}, {15, 0}}},
    // The first child ends flush with the right edge, the next follow to its left.
    {"RowReverseStartsAtTheRight", {BoxDirection::RowReverse}, 100, 10, {{20, 5}, {30, 5}}, {{80, 0}, {50, 0}}},
    {"RowReverseWithEndPacksAtTheLeft",
     {BoxDirection::RowReverse, 0, BoxJustify::End},
     100,
     10,
     {{20, 5}, {30, 5}},
     {{30, 0}, {0, 0}}},
    {"RowReverseWithSpaceBetween",
     {BoxDirection::RowReverse, 0, BoxJustify::SpaceBetween},
     100,
     10,
     {{20, 5}, {30, 5}},
     {{80, 0}, {0, 0}}},
    {"ColumnStacksDown", {BoxDirection::Column}, 50, 100, {{20, 10}, {30, 15}}, {{0, 0}, {0, 10}}},
    {"ColumnReverseStacksUp", {BoxDirection::ColumnReverse}, 50, 100, {{20, 10}, {30, 15}}, {{0, 90}, {0, 75}}},
    // A single line's cross size is the box's content width, larger than every child.
    {"ColumnCentresItemsAcrossTheBox",
     {BoxDirection::Column, 0, 1, BoxAlignItems::Center},
     50,
     100,
     {{20, 10}, {31, 15}},
     {{15, 0}, {9, 10}}},
    {"RowAlignsItemsAtTheEnd", {1, 0, 1, BoxAlignItems::End}, 100, 40, {{10, 10}, {10, 25}}, {{0, 30}, {10, 15}}},
    // With several lines each line keeps its own cross size; items centre inside their line.
    {"WrappedLinesAlignItemsInTheirLine",
     {1, BoxWrap::Wrap, 1, BoxAlignItems::Center},
     20,
     100,
     {{20, 10}, {20, 30}, {10, 4}, {10, 8}},
     {{0, 0}, {0, 10}, {0, 42}, {10, 40}}},
    // The first line lies at the bottom; with BAI_START each child touches its line's bottom edge.
    {"WrapReverseStacksLinesFromTheBottom",
     {1, BoxWrap::WrapReverse},
     50,
     100,
     {{30, 10}, {30, 20}, {10, 5}},
     {{0, 90}, {0, 70}, {30, 85}}},
    {"AlignContentCenter",
     {1, BoxWrap::Wrap, 1, 1, BoxJustify::Center},
     10,
     100,
     {{10, 10}, {10, 20}},
     {{0, 35}, {0, 45}}},
    {"AlignContentEnd", {1, BoxWrap::Wrap, 1, 1, BoxJustify::End}, 10, 100, {{10, 10}, {10, 20}}, {{0, 70}, {0, 80}}},
    {"AlignContentSpaceBetween",
     {1, BoxWrap::Wrap, 1, 1, BoxJustify::SpaceBetween},
     10,
     100,
     {{10, 10}, {10, 20}, {10, 10}},
     {{0, 0}, {0, 40}, {0, 90}}},
    // 60 free over three lines: gap 20, offset 10.
    {"AlignContentSpaceAround",
     {1, BoxWrap::Wrap, 1, 1, BoxJustify::SpaceAround},
     10,
     100,
     {{10, 10}, {10, 20}, {10, 10}},
     {{0, 10}, {0, 40}, {0, 80}}},
    {"AlignContentSpaceAroundOverflowCentres",
     {1, BoxWrap::Wrap, 1, 1, BoxJustify::SpaceAround},
     10,
     20,
     {{10, 10}, {10, 20}},
     {{0, -5}, {0, 5}}},
    {"WrapReverseWithAlignContentEnd",
     {1, BoxWrap::WrapReverse, 1, 1, BoxJustify::End},
     10,
     100,
     {{10, 10}, {10, 20}},
     {{0, 20}, {0, 0}}},
    // A fixed child keeps its place and takes no space.
    {"FixedChildTakesNoSpace",
     kRow,
     100,
     10,
     {{20, 5}, {50, 5, LayoutMode::Fixed}, {20, 5}},
     {{0, 0}, {0, 0}, {20, 0}}},
    // Unknown settings act as their start values; an unknown direction is a column.
    {"UnknownJustifyActsAsStart", {1, 0, 99, 99, 99}, 100, 10, {{20, 5}}, {{0, 0}}},
    {"UnknownDirectionIsAColumn", {0}, 100, 100, {{20, 5}, {20, 5}}, {{0, 0}, {0, 5}}},
};

class BoxLayoutCases : public testing::TestWithParam<LayoutCase>
{};

TEST_P(BoxLayoutCases, PlacesEveryChild)
{
    const LayoutCase& c = GetParam();
    auto box = MakeBox(c.settings, c.width, c.height, c.children);
    box->Layout(false, nullptr);
    EXPECT_EQ(Show(Positions(*box)), Show(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Layout, BoxLayoutCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(BoxLayout, PlacedChildrenLieOneLayerAboveTheBoxAndFixedOnesKeepTheirOwn)
{
    auto box = MakeBox(kRow, 100, 10, {{10, 5}, {10, 5, LayoutMode::Fixed}});
    box->GetChild(0)->SetZ(7);
    box->GetChild(1)->SetZ(7);
    box->GetChild(1)->SetPosition(-4, 33);
    box->Layout(false, nullptr);
    EXPECT_EQ(box->GetChild(0)->GetZ(), 1);
    EXPECT_EQ(box->GetChild(1)->GetZ(), 7);
    EXPECT_EQ(box->GetChild(1)->GetBoxOrigin(CLayoutElement::MarginBox), CPoint(-4, 33));
}

TEST(BoxLayout, ReportsOnlyTheChildrenItMoved)
{
    auto box = MakeBox(kRow, 100, 10, {{10, 5}, {10, 5}, {10, 5}});
    LayoutElementSet changed;
    box->Layout(false, &changed);
    // The first child already stood at (0, 0) but its z changed from 0 to 1.
    EXPECT_EQ(changed.size(), 3u);
    changed.clear();
    box->Layout(false, &changed);
    EXPECT_TRUE(changed.empty());
    box->GetChild(1)->SetWidth(20);
    box->Layout(false, &changed);
    EXPECT_EQ(changed, LayoutElementSet{box->GetChild(2)});
}

TEST(BoxLayout, OuterSizesCountMarginsBordersAndPaddings)
{
    auto box = MakeBox(kRow, 100, 40, {{10, 5}, {10, 5}});
    CLayoutElement* first = box->GetChild(0);
    first->SetMargin(CSideSizes(1, 2, 3, 4));
    first->SetBorder(CSideSizes(5, 6, 0, 0));
    first->SetPadding(CSideSizes(7, 8, 0, 0));
    box->Layout(false, nullptr);
    // 1 + 5 + 7 + 10 + 8 + 6 + 2 = 39.
    EXPECT_EQ(box->GetChild(1)->GetX(), 39);
    EXPECT_EQ(first->GetBoxOrigin(CLayoutElement::ContentBox), CPoint(13, 3));
}

TEST(BoxLayout, ContentSizeIsTheLongestLineAndTheLinesAddedUp)
{
    struct ContentCase
    {
        Settings settings;
        std::int32_t width;
        std::int32_t height;
        std::vector<Child> children;
        CSize expected;
        std::int32_t lines;
    };
    const std::vector<ContentCase> cases = {
        {kRowWrap, 100, 0, {{30, 10}, {30, 20}, {60, 10}}, {60, 30}, 2},
        // A single line is as tall as the box at least.
        {kRowWrap, 100, 50, {{30, 10}, {30, 20}}, {60, 50}, 1},
        {kRow, 10, 0, {{30, 10}, {30, 20}}, {60, 20}, 1},
        {{BoxDirection::Column, BoxWrap::Wrap}, 0, 25, {{5, 20}, {7, 20}, {9, 5}}, {14, 25}, 2},
        // Only automatic children count.
        {kRowWrap, 100, 50, {{30, 10, LayoutMode::Fixed}}, {0, 0}, 0},
        {kRowWrap, 100, 50, {}, {0, 0}, 0},
    };
    for (const ContentCase& c : cases)
    {
        auto box = MakeBox(c.settings, c.width, c.height, c.children);
        EXPECT_EQ(box->GetContentSize(), c.expected) << c.width << "x" << c.height;
        EXPECT_EQ(box->GetLineCount(), c.lines);
        box->SizeToContent();
        EXPECT_EQ(box->GetBoxSize(CLayoutElement::ContentBox), c.expected);
    }
    // Without wrapping the line count is 1, with or without children.
    EXPECT_EQ(MakeBox(kRow, 0, 0, {})->GetLineCount(), 1);
}

TEST(BoxLayout, AutomaticChildrenAreTheOnlyOnesInTheLines)
{
    auto box = MakeBox(kRow, 100, 10, {{10, 5, LayoutMode::Fixed}, {10, 5}, {10, 5, 3}, {10, 5}});
    const std::vector<CLayoutElement*> automatic = box->GetAutomaticChildren();
    ASSERT_EQ(automatic.size(), 2u);
    EXPECT_EQ(automatic[0], box->GetChild(1));
    EXPECT_EQ(automatic[1], box->GetChild(3));
}

TEST(BoxLayout, SumsOfHugeSizesSaturateInsteadOfWrapping)
{
    // Two children of the largest content width: their sum needs 33 bits, and every position
    // stays on the correct side.
    auto box = MakeBox(kRow, 100, 10, {{INT_MAX, 5}, {INT_MAX, 5}, {INT_MAX, 5}});
    box->GetChild(0)->SetMargin(CSideSizes(INT_MAX, INT_MAX, 0, 0));
    box->Layout(false, nullptr);
    EXPECT_EQ(box->GetChild(0)->GetX(), 0);
    EXPECT_EQ(box->GetChild(1)->GetX(), INT_MAX);
    EXPECT_EQ(box->GetChild(2)->GetX(), INT_MAX);
    EXPECT_EQ(box->GetContentSize(), CSize(INT_MAX, 10));

    auto centred = MakeBox({1, 0, BoxJustify::Center}, INT_MIN, 10, {{INT_MAX, 5}});
    centred->Layout(false, nullptr);
    EXPECT_EQ(centred->GetChild(0)->GetX(), SaturateToInt32((std::int64_t(INT_MIN) - INT_MAX) / 2));
}

TEST(BoxLayout, RecursiveLayoutPlacesChildrenBeforeTheirParents)
{
    // The inner box is sized by the outer layout only after its own children are placed: its
    // children's positions depend on its own size, which does not change here.
    auto outer = MakeBox({1, 0, BoxJustify::End}, 100, 10, {});
    auto inner = MakeBox({1, 0, BoxJustify::End}, 50, 10, {{10, 5}});
    CBoxElement* innerBox = inner.get();
    ASSERT_EQ(outer->AppendChild(std::move(inner)), nullptr);
    LayoutElementSet changed;
    outer->Layout(true, &changed);
    EXPECT_EQ(innerBox->GetX(), 50);
    EXPECT_EQ(innerBox->GetChild(0)->GetX(), 40);
    EXPECT_EQ(changed.size(), 2u);
}

} // namespace
