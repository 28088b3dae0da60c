// A compositor's element tree: the element commands, their refusals and log lines, the registry
// by id, and the sets the layout pass works through.

#include "MoxLogManager/LogTestSupport.h"
#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/Display/Layout/BoxLayout.h"
#include "MoxWIXO/Display/Layout/LayoutElementMessages.h"
#include "MoxWIXO/Display/Layout/LayoutElementTree.h"
#include "MoxWIXO/Display/Layout/TextElement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>

namespace
{

using namespace MoxWixo;
using Protobuf::LayoutElement;

// Keeps the ids the tree reports as they leave the registry, in notification order, so a test can
// see which elements went and whether a parent was reported before its children.
class CRecordingObserver : public ILayoutElementTreeObserver
{
public:
    void OnElementUnregistered(CLayoutElement& element) override { ids.push_back(element.GetId()); }
    std::vector<std::int32_t> ids;
};

// A row, no-wrap box packed to the start and 10 high; the width defaults to 0. The SetUp widths
// (1000 for the root, 500 for box 2) set the row that text 3 follows, which is why text 3 sits at
// x 600 once box 2 grows to 600 in the pass test.
std::unique_ptr<CLayoutElement> Box(std::int32_t id, std::int32_t width = 0)
{
    auto box = std::make_unique<CBoxElement>(id, BoxDirection::Row, BoxWrap::NoWrap, BoxJustify::Start,
                                             BoxAlignItems::Start, BoxJustify::Start);
    box->SetSize(width, 10);
    return box;
}

// A text leaf 5 high and 10 wide by default; in these row boxes its width shifts the siblings that
// follow it.
std::unique_ptr<CLayoutElement> Text(std::int32_t id, std::int32_t width = 10)
{
    auto text = std::make_unique<CTextElement>(id);
    text->SetSize(width, 5);
    return text;
}

// Ids of the element's children in child order; a null element, as FindElement gives for an
// unknown id, yields an empty list.
std::vector<std::int32_t> ChildIds(const CLayoutElement* element)
{
    std::vector<std::int32_t> ids;
    for (std::int32_t i = 0; element && i < element->GetChildCount(); ++i)
        ids.push_back(element->GetChild(std::uint32_t(i))->GetId());
    return ids;
}

// Each test starts from compositor 7's tree: root box 1 (1000 wide) holding box 2 (500 wide,
// empty) and then text 3. Members are destroyed in reverse order, so the tree goes first and the
// observer it points to outlives every notification the tree's destructor sends.
class LayoutElementTree : public testing::Test
{
protected:
    void SetUp() override
    {
        // A null return means the tree took the element; anything else is the refused element
        // handed back, so every setup step must see null.
        ASSERT_EQ(tree.SetRoot(Box(1, 1000)), nullptr);
        ASSERT_EQ(tree.AddElement(1, -1, Box(2, 500)), nullptr);
        ASSERT_EQ(tree.AddElement(1, -1, Text(3)), nullptr);
    }
    // True once the recorder has seen the given line; the refusal lines checked below all carry
    // compositor ID 7.
    bool Logged(const std::wstring& text) { return log.WaitFor(text); }

    CLogRecorder log;
    CRecordingObserver observer;
    CLayoutElementTree tree{7, &observer};
};

TEST_F(LayoutElementTree, RegistersEveryElementOfANewSubtree)
{
    // Root, box 2 and text 3 are registered and all still new, and only the root waits for a
    // layout.
    EXPECT_EQ(tree.GetElementCount(), 3);
    EXPECT_EQ(tree.GetRoot()->GetId(), 1);
    EXPECT_EQ(tree.FindElement(3), tree.GetRoot()->GetChild(1));
    EXPECT_EQ(tree.GetNewElements().size(), 3u);
    EXPECT_EQ(tree.GetLayoutBoxes(), LayoutElementSet{tree.GetRoot()});
    // A second root is not taken.
    auto refused = tree.SetRoot(Box(50));
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(tree.FindElement(50), nullptr);

    // A subtree is registered whole and laid out at once.
    auto sub = Box(10, 100);
    sub->AppendChild(Text(11, 30));
    sub->AppendChild(Text(12, 30));
    ASSERT_EQ(tree.AddElement(2, 0, std::move(sub)), nullptr);
    ASSERT_NE(tree.FindElement(12), nullptr);
    EXPECT_EQ(tree.FindElement(12)->GetX(), 30);
    EXPECT_EQ(tree.GetElementCount(), 6);
}

TEST_F(LayoutElementTree, InsertIndicesAppendAtMinusOneAndAtTheCount)
{
    // The root's children start as [2, 3]. Index 2 equals the count and appends 4, -1 appends 5,
    // and 0 puts 6 in front: [6, 2, 3, 4, 5].
    ASSERT_EQ(tree.AddElement(1, 2, Text(4)), nullptr);
    ASSERT_EQ(tree.AddElement(1, -1, Text(5)), nullptr);
    ASSERT_EQ(tree.AddElement(1, 0, Text(6)), nullptr);
    EXPECT_EQ(ChildIds(tree.GetRoot()), (std::vector<std::int32_t>{6, 2, 3, 4, 5}));
    // Index 6 is one past the count of 5 and is refused; the log line carries both numbers.
    auto refused = tree.AddElement(1, 6, Text(8));
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(
        Logged(L"Index is out of range, compositor ID=7, parent ID=1, child ID=8, child index=6, num children=5"));
    EXPECT_EQ(tree.FindElement(8), nullptr);
    // An unknown parent is refused whatever the index.
    EXPECT_NE(tree.AddElement(99, 0, Text(9)), nullptr);
    EXPECT_TRUE(Logged(L"Parent element not found, compositor ID=7, parent ID=99, child ID=9, child index=0"));
}

TEST_F(LayoutElementTree, NothingIsAddedUnderALeaf)
{
    auto child = Box(20);
    child->AppendChild(Text(21));
    // Text 3 is a leaf, so box 20 with its child 21 is refused whole: neither id is registered,
    // the count stays 3, and the returned element is not left in the new set.
    auto refused = tree.AddElement(3, 0, std::move(child));
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(Logged(L"Parent element takes no children, compositor ID=7, parent ID=3, child ID=20, child index=0"));
    EXPECT_EQ(tree.FindElement(20), nullptr);
    EXPECT_EQ(tree.FindElement(21), nullptr);
    EXPECT_EQ(tree.GetElementCount(), 3);
    EXPECT_EQ(tree.GetNewElements().count(refused.get()), 0u);
}

TEST_F(LayoutElementTree, AddingStopsAtSixtyFourLevels)
{
    // Levels 1 and 2 exist; a chain of 62 more reaches level 64.
    std::int32_t parent = 2;
    // Box ids are 100 + level, so the loop ends with box 164 at level 64. A child of it would sit
    // at level 65, and the log reports the parent's depth of 64.
    for (std::int32_t level = 3; level <= kMaxElementDepth; ++level)
    {
        ASSERT_EQ(tree.AddElement(parent, -1, Box(100 + level)), nullptr) << level;
        parent = 100 + level;
    }
    EXPECT_NE(tree.AddElement(parent, -1, Text(999)), nullptr);
    EXPECT_TRUE(Logged(
        L"Element tree too deep, compositor ID=7, parent ID=164, child ID=999, child index=-1, parent depth=64"));
    EXPECT_EQ(tree.FindElement(999), nullptr);
}

TEST_F(LayoutElementTree, AddingStopsAt65536Elements)
{
    auto wide = Box(10);
    // Children 1004 up to 1000 + kMaxElementsPerTree - 2 give the box kMaxElementsPerTree - 5
    // children. With the box itself and the three setup elements, the tree holds
    // kMaxElementsPerTree - 1.
    for (std::int64_t i = 4; i < kMaxElementsPerTree - 1; ++i)
        static_cast<CBoxElement&>(*wide).AppendChild(Text(std::int32_t(1000 + i)));
    ASSERT_EQ(tree.AddElement(1, -1, std::move(wide)), nullptr);
    EXPECT_EQ(tree.GetElementCount(), kMaxElementsPerTree - 1);
    // Text 20 fills the last place (65536); text 21 would make 65537 and is refused.
    ASSERT_EQ(tree.AddElement(1, -1, Text(20)), nullptr);
    EXPECT_NE(tree.AddElement(1, -1, Text(21)), nullptr);
    EXPECT_TRUE(
        Logged(L"Too many elements, compositor ID=7, parent ID=1, child ID=21, child index=-1, num elements=65537"));
    // Deleting makes room again; so does replacing children in an update, counted before it runs.
    tree.DeleteElement(20);
    EXPECT_EQ(tree.AddElement(1, -1, Text(21)), nullptr);
    // Box 2 has no children, so replacing them with two texts counts 65536 - 0 + 2 = 65538 before
    // anything changes. No child is added, and the log gives depth 3 for the new children under
    // box 2.
    LayoutElement update;
    update.add_children()->set_type(LayoutElement::TEXT);
    update.add_children()->set_type(LayoutElement::TEXT);
    tree.UpdateElement(2, update);
    EXPECT_TRUE(
        Logged(L"Element tree too deep or too large, compositor ID=7, element ID=2, depth=3, num elements=65538"));
    EXPECT_EQ(tree.FindElement(2)->GetChildCount(), 0);
    // With text 21 gone there is room for exactly one new child: 65535 + 1 = 65536.
    tree.DeleteElement(21);
    update.mutable_children()->RemoveLast();
    tree.UpdateElement(2, update);
    EXPECT_EQ(tree.FindElement(2)->GetChildCount(), 1);
    EXPECT_EQ(tree.GetElementCount(), kMaxElementsPerTree);
}

TEST_F(LayoutElementTree, DeletingRemovesTheWholeSubtreeAtOnce)
{
    // Box 10 holds text 11 and box 12, all under box 2, a subtree of four counting box 2.
    auto sub = Box(10);
    sub->AppendChild(Text(11));
    static_cast<CBoxElement&>(*sub).AppendChild(Box(12));
    tree.AddElement(2, -1, std::move(sub));
    observer.ids.clear();
    tree.DeleteElement(2);
    // The observer hears of the deleted element first, then of its subtree depth-first in child
    // order.
    EXPECT_EQ(observer.ids, (std::vector<std::int32_t>{2, 10, 11, 12}));
    for (std::int32_t id : {2, 10, 11, 12})
        EXPECT_EQ(tree.FindElement(id), nullptr);
    EXPECT_EQ(tree.GetElementCount(), 2);
    // The deleted elements also leave the new set, which keeps only root 1 and text 3.
    EXPECT_EQ(tree.GetNewElements().size(), 2u);

    tree.DeleteElement(1);
    EXPECT_TRUE(Logged(L"Root element cannot be deleted, compositor ID=7, ID=1"));
    tree.DeleteElement(2);
    EXPECT_TRUE(Logged(L"Element not found, compositor ID=7, ID=2"));
}

TEST_F(LayoutElementTree, ASharedIdNamesTheFirstElementUntilOneOfThemGoes)
{
    // Text 3 under box 2 shares its id with the root's text 3. The registry keeps the first one,
    // while the count includes both.
    ASSERT_EQ(tree.AddElement(2, -1, Text(3, 44)), nullptr);
    CLayoutElement* first = tree.FindElement(3);
    EXPECT_EQ(first->GetParent(), tree.GetRoot());
    EXPECT_EQ(tree.GetElementCount(), 4);
    // Deleting the id removes the registered one and the id's entry with it.
    tree.DeleteElement(3);
    EXPECT_EQ(tree.FindElement(3), nullptr);
    // Box 2's child still has id 3, but it can no longer be reached through FindElement.
    EXPECT_EQ(ChildIds(tree.FindElement(2)), std::vector<std::int32_t>{3});
    EXPECT_EQ(tree.GetElementCount(), 3);
}

TEST_F(LayoutElementTree, UpdatesMarkWhatTheChangeAffects)
{
    // Two passes' worth of sets are emptied first.
    tree.LayoutPendingBoxes();
    tree.TakeMovedElements();
    tree.TakeNewElements();
    CLayoutElement* text = tree.FindElement(3);

    LayoutElement colour;
    colour.set_type(LayoutElement::TEXT);
    colour.mutable_font()->set_color(0xFF);
    // A colour-only change marks the text changed and queues only the text itself for layout,
    // unlike the width change below.
    tree.UpdateElement(3, colour);
    EXPECT_EQ(tree.GetChangedElements(), LayoutElementSet{text});
    EXPECT_EQ(tree.GetLayoutBoxes(), LayoutElementSet{text});
    tree.TakeChangedElements();
    tree.LayoutPendingBoxes();

    LayoutElement wider;
    wider.set_type(LayoutElement::TEXT);
    wider.set_width(50);
    // A new width also queues the root, because the text's size decides where the root's row puts
    // its children.
    tree.UpdateElement(3, wider);
    EXPECT_EQ(tree.GetLayoutBoxes(), (LayoutElementSet{text, tree.GetRoot()}));

    LayoutElement wrongType;
    wrongType.set_type(LayoutElement::IMAGE);
    // The message's type must match the element: an image message for a text fails and is logged.
    tree.UpdateElement(3, wrongType);
    EXPECT_TRUE(Logged(L"Failed to update element, compositor ID=7, element ID=3"));
    tree.UpdateElement(42, wrongType);
    EXPECT_TRUE(Logged(L"Element not found, compositor ID=7, element ID=42"));
}

// An automatic element stands where its box puts it: an update that writes its position or
// layer lays the box out again, which puts the element back; a fixed element keeps what it is given.
TEST_F(LayoutElementTree, AnUpdateThatPlacesAnAutomaticElementLaysItsBoxOutAgain)
{
    tree.LayoutPendingBoxes();
    tree.TakeMovedElements();
    tree.TakeNewElements();
    CLayoutElement* text = tree.FindElement(3);
    // Where the root's layout put the text; each update below must end back here.
    const CPoint placed(text->GetX(), text->GetY());

    // The unary + turns each captureless lambda into a plain function pointer, so the braced list
    // has one element type and can be iterated.
    for (auto set : {+[](LayoutElement& m) { m.set_x(77); }, +[](LayoutElement& m) { m.set_y(-4); },
                     +[](LayoutElement& m) { m.set_z(9); }})
    {
        LayoutElement message;
        message.set_type(LayoutElement::TEXT);
        set(message);
        tree.UpdateElement(3, message);
        // Writing x, y or z of an automatic element queues its parent too. That layout puts the
        // text back, restores its z to 1 and marks it moved.
        EXPECT_EQ(tree.GetLayoutBoxes(), (LayoutElementSet{text, tree.GetRoot()}));
        tree.LayoutPendingBoxes();
        EXPECT_EQ(CPoint(text->GetX(), text->GetY()), placed);
        EXPECT_EQ(text->GetZ(), 1);
        EXPECT_EQ(tree.GetMovedElements(), LayoutElementSet{text});
        tree.TakeMovedElements();
        tree.TakeChangedElements();
    }
    LayoutElement fixed;
    fixed.set_type(LayoutElement::TEXT);
    // Once the text is fixed, it keeps the x it is given, and only the text itself is queued.
    fixed.set_layout_mode(LayoutElement::FIXED);
    tree.UpdateElement(3, fixed);
    tree.LayoutPendingBoxes();
    tree.TakeMovedElements();
    LayoutElement moved;
    moved.set_type(LayoutElement::TEXT);
    moved.set_x(77);
    tree.UpdateElement(3, moved);
    EXPECT_EQ(tree.GetLayoutBoxes(), LayoutElementSet{text});
    EXPECT_EQ(text->GetX(), 77);
}

TEST_F(LayoutElementTree, UpdatedChildrenAreRegisteredAndTheOldOnesUnregistered)
{
    // Box 2 holds text 20 before the update; the message names two children, 30 with only an id
    // and text 31.
    tree.AddElement(2, -1, Text(20));
    LayoutElement update;
    update.add_children()->set_id(30);
    auto* text = update.add_children();
    text->set_type(LayoutElement::TEXT);
    text->set_id(31);
    observer.ids.clear();
    tree.UpdateElement(2, update);
    // The old child is unregistered and the new ones are registered and marked new, giving 4 - 1 +
    // 2 = 5 elements.
    EXPECT_EQ(observer.ids, std::vector<std::int32_t>{20});
    EXPECT_EQ(tree.FindElement(20), nullptr);
    ASSERT_NE(tree.FindElement(31), nullptr);
    EXPECT_EQ(tree.GetNewElements().count(tree.FindElement(31)), 1u);
    EXPECT_EQ(tree.GetElementCount(), 5);

    // Moving an element's content box marks its children as moved.
    LayoutElement padded;
    // A left padding of 3 moves box 2's content box, so both its children get new bounds although
    // neither of them changed.
    padded.mutable_padding_sizes()->set_left(3);
    tree.UpdateElement(2, padded);
    EXPECT_EQ(tree.GetMovedElements(), (LayoutElementSet{tree.FindElement(30), tree.FindElement(31)}));
}

TEST_F(LayoutElementTree, MovedChildrenKeepTheirOrderAndGoInFrontForMinusOne)
{
    // Box 2 gets 20, 21 and 22, and the new box 4 under the root gets 40.
    for (std::int32_t id : {20, 21, 22})
        tree.AddElement(2, -1, Text(id));
    tree.AddElement(1, -1, Box(4));
    tree.AddElement(4, -1, Text(40));
    // Index -1 counts as 0, so the moved children go in front of 40 in their order. The
    // destination is queued for layout and the three moved children are marked moved.
    tree.MoveElementChildren(2, 4, -1);
    EXPECT_EQ(ChildIds(tree.FindElement(4)), (std::vector<std::int32_t>{20, 21, 22, 40}));
    EXPECT_EQ(ChildIds(tree.FindElement(2)), std::vector<std::int32_t>{});
    EXPECT_EQ(tree.FindElement(21)->GetParent(), tree.FindElement(4));
    EXPECT_EQ(tree.GetLayoutBoxes().count(tree.FindElement(4)), 1u);
    EXPECT_EQ(tree.GetMovedElements().size(), 3u);
    // Back into the now empty box 2 at 0, then to box 4 at 0 again: the order survives the round
    // trip.
    tree.MoveElementChildren(4, 2, 0);
    tree.MoveElementChildren(2, 4, 0);
    EXPECT_EQ(ChildIds(tree.FindElement(4)), (std::vector<std::int32_t>{20, 21, 22, 40}));
}

TEST_F(LayoutElementTree, MovesAreRefusedBeforeAnythingIsDetached)
{
    // Box 2 holds box 20, which holds text 21; every refused move below must leave this shape.
    tree.AddElement(2, -1, Box(20));
    tree.AddElement(20, -1, Text(21));
    const auto unchanged = [&] {
        return ChildIds(tree.FindElement(2)) == std::vector<std::int32_t>{20} &&
               ChildIds(tree.FindElement(20)) == std::vector<std::int32_t>{21};
    };
    // The refusals in turn: the same id twice, an unknown source, an unknown destination, index 3
    // past the root's two children, a leaf destination, and box 20 inside box 2's subtree.
    tree.MoveElementChildren(2, 2, 0);
    EXPECT_TRUE(Logged(L"Source and destination elements must be different, compositor ID=7, ID=2"));
    tree.MoveElementChildren(8, 2, 0);
    EXPECT_TRUE(Logged(L"Source parent element not found, compositor ID=7, ID=8"));
    tree.MoveElementChildren(2, 8, 0);
    EXPECT_TRUE(Logged(L"Destination parent element not found, compositor ID=7, ID=8"));
    tree.MoveElementChildren(2, 1, 3);
    EXPECT_TRUE(Logged(L"Index is out of range, compositor ID=7, source parent ID=2, dest parent ID=1, dest child "
                       L"index=3, num children=2"));
    tree.MoveElementChildren(2, 21, 0);
    EXPECT_TRUE(
        Logged(L"Destination element takes no children, compositor ID=7, source parent ID=2, dest parent ID=21"));
    tree.MoveElementChildren(2, 20, 0);
    EXPECT_TRUE(Logged(
        L"Destination lies inside the source's subtree, compositor ID=7, source parent ID=2, dest parent ID=20"));
    // No refused move detached anything or marked any element moved.
    EXPECT_TRUE(unchanged());
    EXPECT_TRUE(tree.GetMovedElements().empty());
}

TEST_F(LayoutElementTree, MovesStopAtSixtyFourLevels)
{
    // A chain down to level 64 under box 2, and a two-level subtree under the root's box 5.
    std::int32_t parent = 2;
    for (std::int32_t level = 3; level <= kMaxElementDepth; ++level)
    {
        ASSERT_EQ(tree.AddElement(parent, -1, Box(100 + level)), nullptr);
        parent = 100 + level;
    }
    // Box 5 at level 2 holds box 6 at level 3, which holds text 7 at level 4.
    tree.AddElement(1, -1, Box(5));
    tree.AddElement(5, -1, Box(6));
    tree.AddElement(6, -1, Text(7));
    // Under box 163 at level 63, box 6 would land at 64 and text 7 at 65; the log names the
    // deepest level the move would reach.
    tree.MoveElementChildren(5, 163, 0); // box 6 and its text would reach level 65
    EXPECT_TRUE(Logged(L"Element tree too deep, compositor ID=7, source parent ID=5, dest parent ID=163, dest child "
                       L"index=0, depth=65"));
    EXPECT_EQ(ChildIds(tree.FindElement(5)), std::vector<std::int32_t>{6});
    tree.MoveElementChildren(6, 164, 0); // not even a leaf fits below level 64
    EXPECT_EQ(ChildIds(tree.FindElement(6)), std::vector<std::int32_t>{7});
    tree.MoveElementChildren(6, 163, 0); // the text alone fits at level 64
    // Index 0 puts text 7 in front of box 164, both at level 64.
    EXPECT_EQ(ChildIds(tree.FindElement(163)), (std::vector<std::int32_t>{7, 164}));
}

TEST_F(LayoutElementTree, DeletingChildrenDeletesEachInChildOrder)
{
    // Three texts under box 2.
    for (std::int32_t id : {20, 21, 22})
        tree.AddElement(2, -1, Text(id));
    observer.ids.clear();
    tree.DeleteElementChildren(2);
    // Each child is deleted in turn, first to last, and the count drops back to the setup's 3.
    EXPECT_EQ(observer.ids, (std::vector<std::int32_t>{20, 21, 22}));
    EXPECT_EQ(tree.FindElement(2)->GetChildCount(), 0);
    EXPECT_EQ(tree.GetElementCount(), 3);
    tree.DeleteElementChildren(77);
    EXPECT_TRUE(Logged(L"Element not found, compositor ID=7, ID=77"));

    // With an id shared by two siblings the first delete takes the first of them and the id's
    // entry; the second finds nothing.
    tree.AddElement(2, -1, Text(30));
    tree.AddElement(2, -1, Text(30));
    tree.AddElement(2, -1, Text(31));
    observer.ids.clear();
    tree.DeleteElementChildren(2);
    // Only the first 30 and 31 are reported; the second 30 stays under box 2 with no registry
    // entry.
    EXPECT_EQ(observer.ids, (std::vector<std::int32_t>{30, 31}));
    EXPECT_EQ(ChildIds(tree.FindElement(2)), std::vector<std::int32_t>{30});
}

TEST_F(LayoutElementTree, ThePassTakesTopMostMembersAndLeavesTheSetsEmpty)
{
    tree.LayoutPendingBoxes();
    // Laying out empties the box set before any set is taken.
    EXPECT_TRUE(tree.GetLayoutBoxes().empty());
    // Everything is new: the root stands for all.
    EXPECT_EQ(tree.TakeMovedElements(), LayoutElementSet{});
    EXPECT_EQ(tree.TakeNewElements(), LayoutElementSet{tree.GetRoot()});
    EXPECT_TRUE(tree.GetNewElements().empty());

    LayoutElement grow;
    grow.set_width(600);
    tree.UpdateElement(2, grow);
    tree.LayoutPendingBoxes();
    // Box 2 grew, so the text after it moved.
    EXPECT_EQ(tree.TakeMovedElements(), LayoutElementSet{tree.FindElement(3)});
    EXPECT_EQ(tree.FindElement(3)->GetX(), 600);
    // Box 2 is only in the changed set: its own place in the root's row did not change.
    EXPECT_EQ(tree.TakeChangedElements(), LayoutElementSet{tree.FindElement(2)});
    EXPECT_TRUE(tree.GetChangedElements().empty() && tree.GetMovedElements().empty());

    LayoutElementSet chain{tree.GetRoot(), tree.FindElement(2), tree.FindElement(3)};
    // Root, 2 and 3 reduce to the root, whose subtree holds both others.
    EXPECT_EQ(CLayoutElementTree::ReduceToTopmost(chain), LayoutElementSet{tree.GetRoot()});
    // Siblings 2 and 3 have no ancestor among the members, so both stay.
    EXPECT_EQ(CLayoutElementTree::ReduceToTopmost({tree.FindElement(2), tree.FindElement(3)}),
              (LayoutElementSet{tree.FindElement(2), tree.FindElement(3)}));
}

// Seeded random element commands in batches, each batch followed by the pass's layout: every box
// stands where a whole layout of it puts its children, and every element the layout moved is in
// the moved set. The boxes pack to the start (laid out from their first changed child) or, for a
// while, centre their lines (laid out whole); many of their children share a line.
TEST(LayoutElementTreeCommands, AfterEveryPassEachBoxStandsAsAWholeLayoutPutsIt)
{
    // A fixed seed makes every run issue the same commands, so a failing batch number can be
    // reproduced.
    std::mt19937 random(1048);
    auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    CLayoutElementTree tree(1);
    ASSERT_EQ(tree.SetRoot(Box(1, 400)), nullptr);
    // Ids below 10 are boxes and ids from 10 up are texts; the update helper relies on this to
    // send a message of the element's own type, since a mismatched type is refused.
    const std::vector<std::int32_t> boxes = {1, 2, 3};
    for (std::int32_t id : {2, 3})
    {
        auto box = Box(id, 200);
        // Box 2 wraps rows and box 3 wraps reversed columns in reverse, so adds and moves exercise
        // both axes and both orders.
        static_cast<CBoxElement&>(*box).SetWrap(id == 2 ? BoxWrap::Wrap : BoxWrap::WrapReverse);
        static_cast<CBoxElement&>(*box).SetDirection(id == 2 ? BoxDirection::Row : BoxDirection::ColumnReverse);
        box->SetSize(200, 150);
        ASSERT_EQ(tree.AddElement(1, -1, std::move(box)), nullptr);
    }
    std::vector<std::int32_t> texts;
    std::int32_t nextId = 10;
    auto update = [&](std::int32_t id, auto set) {
        LayoutElement message;
        message.set_type(id < 10 ? LayoutElement::BOX : LayoutElement::TEXT);
        set(message);
        tree.UpdateElement(id, message);
    };
    for (int batch = 0; batch < 600 && !testing::Test::HasFailure(); ++batch)
    {
        for (int i = pick(1, 4); i > 0; --i)
        {
            // Of 15 kinds, 0 to 5 add a text, 6 to 8 delete one, 9 to 12 update one, 13 moves all
            // of box 2's children into box 3, and 14 changes a box. With no live text only an add
            // can happen, and adds outnumber deletes two to one.
            const int kind = texts.empty() ? 0 : pick(0, 14);
            // A live text id, used by deletes and text updates.
            const std::int32_t id = texts.empty() ? 0 : texts[std::size_t(pick(0, int(texts.size()) - 1))];
            if (kind <= 5)
            {
                const std::int32_t parent = boxes[std::size_t(pick(0, 2))];
                const int count = tree.FindElement(parent)->GetChildCount();
                auto text = Text(nextId, pick(0, 40));
                text->SetHeight(pick(0, 30));
                if (pick(0, 4) == 0)
                    text->SetLayoutMode(LayoutMode::Fixed);
                // The index is -1 (append) a third of the time, otherwise any position from 0 to
                // the child count; both forms are accepted.
                ASSERT_EQ(tree.AddElement(parent, pick(0, 2) == 0 ? -1 : pick(0, count), std::move(text)), nullptr);
                texts.push_back(nextId++);
            }
            else if (kind <= 8)
            {
                tree.DeleteElement(id);
                // Ids are never reused, so the deleted id is in the list exactly once.
                texts.erase(std::find(texts.begin(), texts.end(), id));
            }
            else if (kind == 9)
                update(id, [&](LayoutElement& m) { m.set_width(pick(0, 40)); });
            else if (kind == 10)
                update(id, [&](LayoutElement& m) { m.mutable_margin_sizes()->set_left(pick(-5, 5)); });
            else if (kind == 11)
                update(id, [&](LayoutElement& m) {
                    m.set_layout_mode(pick(0, 1) == 0 ? LayoutElement::FIXED : LayoutElement::AUTOMATIC);
                });
            else if (kind == 12)
                update(id, [&](LayoutElement& m) { m.set_x(pick(-9, 9)); });
            else if (kind == 13)
                tree.MoveElementChildren(2, 3, pick(-1, tree.FindElement(3)->GetChildCount()));
            else
                update(pick(2, 3), [&](LayoutElement& m) {
                    m.set_box_justify_content(pick(0, 3) == 0 ? LayoutElement::BJC_CENTER : LayoutElement::BJC_START);
                    m.set_width(pick(150, 250));
                });
        }
        // Position and layer of every live text before the pass, to find the ones the layout
        // changed.
        std::map<CLayoutElement*, std::tuple<std::int32_t, std::int32_t, std::int32_t>> before;
        for (std::int32_t id : texts)
        {
            CLayoutElement* text = tree.FindElement(id);
            before[text] = {text->GetX(), text->GetY(), text->GetZ()};
        }
        tree.LayoutPendingBoxes();
        for (std::int32_t id : boxes)
        {
            LayoutElementSet misplaced;
            // Each box is arranged again from scratch by its own layout; if the pass left it
            // right, nothing lands in the misplaced set.
            CBoxLayout(static_cast<const CBoxElement&>(*tree.FindElement(id))).Arrange(&misplaced);
            EXPECT_TRUE(misplaced.empty()) << "batch " << batch << ", box " << id;
        }
        for (const auto& [text, place] : before)
        {
            // A text whose x, y or z changed during the layout must be in the moved set; unmoved
            // texts may be there too.
            const bool moved = place != std::tuple(text->GetX(), text->GetY(), text->GetZ());
            EXPECT_TRUE(!moved || tree.GetMovedElements().count(text) == 1)
                << "batch " << batch << ", " << text->GetId();
        }
        // The sets are emptied as the pass would empty them, so the next batch starts clean.
        tree.TakeMovedElements();
        tree.TakeNewElements();
        tree.TakeChangedElements();
    }
    // More adds than deletes leave over 100 elements after 600 batches.
    EXPECT_GT(tree.GetElementCount(), 100);
}

TEST(LayoutElementTreeRoot, ARootTooLargeIsRefused)
{
    CLayoutElementTree tree(1);
    // A null root is refused, but there is nothing to hand back, so the result is null too and the
    // tree stays rootless.
    EXPECT_EQ(tree.SetRoot(nullptr), nullptr);
    auto wide = Box(1);
    // kMaxElementsPerTree children plus the box make one element too many; the shared id 2 does
    // not change the count.
    for (std::int64_t i = 0; i < kMaxElementsPerTree; ++i)
        static_cast<CBoxElement&>(*wide).AppendChild(Text(2));
    EXPECT_NE(tree.SetRoot(std::move(wide)), nullptr);
    EXPECT_EQ(tree.GetRoot(), nullptr);
}

} // namespace
