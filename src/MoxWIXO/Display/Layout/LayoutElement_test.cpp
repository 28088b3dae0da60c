// The element model: children and ownership, the bounds that keep server trees finite, geometry,
// backgrounds and visitors.

#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/Display/Layout/ImageElement.h"
#include "MoxWIXO/Display/Layout/LayoutElementVisitor.h"
#include "MoxWIXO/Display/Layout/TextElement.h"
#include "MoxWIXO/Display/Layout/TimerElement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace MoxWixo;

// A row, no-wrap box packed to the start, returned as CBoxElement so box-only calls need no cast.
std::unique_ptr<CBoxElement> NewBox(std::int32_t id)
{
    return std::make_unique<CBoxElement>(id, BoxDirection::Row, BoxWrap::NoWrap, BoxJustify::Start,
                                         BoxAlignItems::Start, BoxJustify::Start);
}

// A chain of `levels` boxes, each the only child of the one above; returns the root and the
// deepest box.
std::unique_ptr<CBoxElement> Chain(int levels, CBoxElement** deepest)
{
    // Box n sits at level n, so ids double as levels.
    auto root = NewBox(1);
    CBoxElement* last = root.get();
    for (int level = 2; level <= levels; ++level)
    {
        auto next = NewBox(level);
        CBoxElement* nextBox = next.get();
        // Every append in the chain must be taken, up to the depth limit when levels is
        // kMaxElementDepth.
        EXPECT_EQ(last->AppendChild(std::move(next)), nullptr);
        last = nextBox;
    }
    *deepest = last;
    return root;
}

TEST(LayoutElement, ConstructionSetsKindIdAndDefaults)
{
    // A text element starts automatic and parentless, with a 12-point Arial font and a solid kind
    // background; a timer made without arguments has id 0 and elapse type.
    CTextElement text(5);
    EXPECT_EQ(text.GetType(), LayoutElementType::Text);
    EXPECT_EQ(text.GetId(), 5);
    EXPECT_EQ(text.GetLayoutMode(), LayoutMode::Automatic);
    EXPECT_EQ(text.GetParent(), nullptr);
    EXPECT_EQ(text.GetFont().face, L"Arial");
    EXPECT_EQ(text.GetFont().size, 12);
    EXPECT_EQ(text.GetKindBackground().kind, CBackgroundSettings::kSolid);
    CTimerElement timer;
    EXPECT_EQ(timer.GetId(), 0);
    EXPECT_EQ(timer.GetTimerType(), TimerType::Elapse);
    EXPECT_EQ(CImageElement().GetType(), LayoutElementType::Image);
}

TEST(LayoutElement, InsertChildTakesIndicesUpToTheCount)
{
    auto box = NewBox(1);
    EXPECT_EQ(box->InsertChild(std::make_unique<CTextElement>(10), 0), nullptr);
    // One beyond the count, and a negative index read as unsigned, stay with the caller.
    auto refused = box->InsertChild(std::make_unique<CTextElement>(11), 2);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->GetParent(), nullptr);
    // uint32(-1) is far past the count, so this insert is refused too and the element comes back.
    EXPECT_NE(box->InsertChild(std::move(refused), std::uint32_t(-1)), nullptr);
    EXPECT_EQ(box->GetChildCount(), 1);
    // Equal to the count appends; zero goes in front.
    EXPECT_EQ(box->InsertChild(std::make_unique<CTextElement>(12), 1), nullptr);
    EXPECT_EQ(box->InsertChild(std::make_unique<CTextElement>(13), 0), nullptr);
    ASSERT_EQ(box->GetChildCount(), 3);
    EXPECT_EQ(box->GetChild(0)->GetId(), 13);
    EXPECT_EQ(box->GetChild(1)->GetId(), 10);
    EXPECT_EQ(box->GetChild(2)->GetId(), 12);
    EXPECT_EQ(box->GetChild(2)->GetParent(), box.get());
    // A null child is taken as nothing: null comes back and the count stays 3.
    EXPECT_EQ(box->InsertChild(nullptr, 0), nullptr);
    EXPECT_EQ(box->GetChildCount(), 3);
}

TEST(LayoutElement, LeavesTakeNoChildren)
{
    CTextElement text(1);
    CImageElement image;
    CTimerElement timer;
    // Each leaf hands the same element back from append and insert, and reports no child at index
    // 0 or with id 2.
    for (CLayoutElement* leaf : std::initializer_list<CLayoutElement*>{&text, &image, &timer})
    {
        auto child = std::make_unique<CTextElement>(2);
        CTextElement* raw = child.get();
        auto kept = leaf->AppendChild(std::move(child));
        EXPECT_EQ(kept.get(), raw);
        EXPECT_NE(leaf->InsertChild(std::move(kept), 0), nullptr);
        EXPECT_EQ(leaf->GetChildCount(), 0);
        EXPECT_EQ(leaf->GetChild(0), nullptr);
        EXPECT_EQ(leaf->RemoveChild(2), nullptr);
        EXPECT_EQ(leaf->RemoveChildAt(0), nullptr);
    }
}

TEST(LayoutElement, RemoveAndFindTakeTheFirstOfSharedIds)
{
    auto box = NewBox(1);
    // Ids 7, 8, 7: lookups by id find only the first 7.
    for (int id : {7, 8, 7})
        box->AppendChild(std::make_unique<CTextElement>(id));
    CLayoutElement* first = box->GetChild(0);
    CLayoutElement* last = box->GetChild(2);
    EXPECT_EQ(box->FindChild(7), first);
    auto removed = box->RemoveChild(7);
    EXPECT_EQ(removed.get(), first);
    EXPECT_EQ(removed->GetParent(), nullptr);
    // With the first 7 gone, the last child is now the first with that id.
    EXPECT_EQ(box->FindChild(7), last);
    EXPECT_EQ(box->GetChild(0)->GetId(), 8);
    EXPECT_EQ(box->RemoveChild(99), nullptr);
    // Two children remain, so index 2 is out of range and gives null; index 1 is the former last
    // child.
    EXPECT_EQ(box->RemoveChildAt(2), nullptr);
    EXPECT_EQ(box->RemoveChildAt(1).get(), last);
    EXPECT_EQ(box->GetChild(1), nullptr);
}

// A box of thousands of children, ids shared by some, through inserts, appends and removals by id
// and by index in random order, shrinking to a handful and growing again, and moved out and back
// in whole: after every step it answers as a plain array of its children does.
TEST(LayoutElement, ManyChildrenAnswerAsAnArrayThroughMixedInsertsAndRemovals)
{
    auto box = NewBox(1);
    // Model of the box: the children in the order the box should hold them.
    std::vector<CLayoutElement*> model;
    std::mt19937 random(48);
    // An index in [0, bound) from the seeded engine, so runs repeat.
    auto pick = [&random](std::size_t bound) { return std::size_t(random() % bound); };
    std::int32_t nextId = 0;
    // Ids below 0 never occur; every fifth new child takes the id of a child already there.
    auto newChild = [&]() {
        const std::int32_t id = !model.empty() && pick(5) == 0 ? model[pick(model.size())]->GetId() : nextId++;
        return std::make_unique<CTextElement>(id);
    };
    // Position in the model of the first child with the id, the one RemoveChild and FindChild must
    // choose.
    auto firstWith = [&model](std::int32_t id) {
        auto found = std::find_if(model.begin(), model.end(),
                                  [id](const CLayoutElement* child) { return child->GetId() == id; });
        return found;
    };
    // Checks the count, every index forward and backward, and 50 random indices with their
    // first-of-id lookup and parent, then checks that the index equal to the count gives null.
    auto expectSame = [&](int step) {
        SCOPED_TRACE("step " + std::to_string(step));
        ASSERT_EQ(box->GetChildCount(), std::int32_t(model.size()));
        for (std::size_t i = 0; i < model.size(); ++i)
            ASSERT_EQ(box->GetChild(std::uint32_t(i)), model[i]) << i;
        for (std::size_t i = model.size(); i-- > 0;)
            ASSERT_EQ(box->GetChild(std::uint32_t(i)), model[i]) << i;
        for (int probe = 0; probe < 50 && !model.empty(); ++probe)
        {
            const std::size_t i = pick(model.size());
            ASSERT_EQ(box->GetChild(std::uint32_t(i)), model[i]) << i;
            ASSERT_EQ(box->FindChild(model[i]->GetId()), *firstWith(model[i]->GetId()));
            ASSERT_EQ(model[i]->GetParent(), box.get());
        }
        EXPECT_EQ(box->GetChild(std::uint32_t(model.size())), nullptr);
    };

    // Grow, shrink to a few, grow again, then empty.
    const std::vector<std::pair<std::size_t, int>> phases = {{3000, 6000}, {8, 7000}, {1500, 4000}, {0, 4000}};
    int step = 0;
    for (const auto& [target, steps] : phases)
        for (int i = 0; i < steps; ++i, ++step)
        {
            // Below the target three steps in four grow; at or above it one in four grow, so the
            // size drifts toward the target. An empty model always grows.
            const bool grow = model.size() < target ? pick(4) != 0 : pick(4) == 0;
            if (grow || model.empty())
            {
                auto child = newChild();
                CLayoutElement* taken = child.get();
                // One insert in three appends at the end; the rest go to any index up to the size.
                const std::size_t at = pick(3) == 0 ? model.size() : pick(model.size() + 1);
                ASSERT_EQ(box->InsertChild(std::move(child), std::uint32_t(at)), nullptr);
                model.insert(model.begin() + std::ptrdiff_t(at), taken);
            }
            else if (pick(3) != 0)
            {
                // Removal by id takes the first child with that id, which may not be the one
                // picked.
                const std::int32_t id = model[pick(model.size())]->GetId();
                auto expected = firstWith(id);
                auto removed = box->RemoveChild(id);
                ASSERT_EQ(removed.get(), *expected) << "step " << step;
                EXPECT_EQ(removed->GetParent(), nullptr);
                model.erase(expected);
            }
            else
            {
                const std::size_t at = pick(model.size());
                auto removed = box->RemoveChildAt(std::uint32_t(at));
                ASSERT_EQ(removed.get(), model[at]) << "step " << step;
                model.erase(model.begin() + std::ptrdiff_t(at));
            }
            if (pick(1000) == 0)
            {
                // All out and back in, the later half first.
                OwnedLayoutElements all = box->TakeChildren();
                ASSERT_EQ(box->GetChildCount(), 0);
                const auto half = all.begin() + std::ptrdiff_t(all.size() / 2);
                OwnedLayoutElements later(std::make_move_iterator(half), std::make_move_iterator(all.end()));
                all.erase(half, all.end());
                box->InsertChildren(std::move(later), 0);
                box->InsertChildren(std::move(all), 0);
            }
            // Ids are never negative, so removing id -1 finds nothing on every step.
            EXPECT_EQ(box->RemoveChild(-1), nullptr);
            // A full comparison runs every 500 steps, and again after all phases.
            if (step % 500 == 0)
                expectSame(step);
        }
    expectSame(step);
}

TEST(LayoutElement, FindDescendantSearchesDepthFirstInChildOrder)
{
    auto root = NewBox(1);
    // Box 2 holds text 5 and box 3; box 5 is the root's second child.
    auto a = NewBox(2);
    a->AppendChild(std::make_unique<CTextElement>(5));
    auto b = NewBox(5);
    CBoxElement* bBox = b.get();
    a->AppendChild(NewBox(3));
    CLayoutElement* deepFive = a->GetChild(0);
    root->AppendChild(std::move(a));
    root->AppendChild(std::move(b));
    // The search goes into box 2 before it reaches box 5, so the deeper text 5 wins; the root's
    // own id is not searched.
    EXPECT_EQ(root->FindDescendant(5), deepFive);
    EXPECT_EQ(root->FindDescendant(1), nullptr);
    // FindChild looks at direct children only, so it finds box 5.
    EXPECT_EQ(root->FindChild(5), bBox);
    EXPECT_EQ(root->FindDescendant(3), root->GetChild(0)->GetChild(1));
}

TEST(LayoutElement, TreesStopAtSixtyFourLevels)
{
    CBoxElement* deepest = nullptr;
    auto root = Chain(kMaxElementDepth, &deepest);
    // The deepest box is at level 64 and the chain is 64 levels high; nothing fits under it.
    EXPECT_EQ(deepest->GetDepth(), kMaxElementDepth);
    EXPECT_EQ(root->GetSubtreeHeight(), kMaxElementDepth);
    EXPECT_NE(deepest->AppendChild(std::make_unique<CTextElement>(99)), nullptr);
    // A two-level subtree fits one level higher only.
    auto* above = static_cast<CBoxElement*>(deepest->GetParent());
    // Box 100 with text 101 is two levels: under level 63 it would reach 65 and is refused, while
    // under level 62 it reaches 64.
    auto pair = NewBox(100);
    pair->AppendChild(std::make_unique<CTextElement>(101));
    std::unique_ptr<CLayoutElement> kept = above->AppendChild(std::move(pair));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(static_cast<CBoxElement*>(above->GetParent())->AppendChild(std::move(kept)), nullptr);
    // 64 chain boxes plus box 100 and text 101.
    EXPECT_EQ(root->GetSubtreeSize(), kMaxElementDepth + 2);
}

TEST(LayoutElement, AnElementCannotBecomeItsOwnAncestor)
{
    CBoxElement* deepest = nullptr;
    // Boxes 1, 2, 3, each the parent of the next.
    auto root = Chain(3, &deepest);
    CBoxElement* middle = static_cast<CBoxElement*>(root->GetChild(0));
    // Take the middle box out, then try to put it under its own child.
    auto detached = root->RemoveChildAt(0);
    ASSERT_EQ(detached.get(), middle);
    EXPECT_TRUE(deepest->IsInSubtreeOf(*middle));
    // Deepest is still a descendant of the detached middle box, so the append is refused and
    // nothing changes.
    auto refused = deepest->AppendChild(std::move(detached));
    ASSERT_EQ(refused.get(), middle);
    EXPECT_EQ(middle->GetParent(), nullptr);
    EXPECT_EQ(deepest->GetChildCount(), 0);
    // A box is no child of itself either (the box lends itself without giving up ownership).
    std::unique_ptr<CLayoutElement> self(middle);
    // Ownership passes from refused to self, so only one pointer owns the box; back owns it at the
    // end.
    refused.release();
    auto back = middle->AppendChild(std::move(self));
    EXPECT_EQ(back.get(), middle);
}

TEST(LayoutElement, AnElementWithAParentIsNotTakenTwice)
{
    auto a = NewBox(1);
    auto b = NewBox(2);
    a->AppendChild(std::make_unique<CTextElement>(3));
    // A second owner of a child that already has a parent. The append must refuse it, and release
    // drops that second ownership so box a alone deletes the child.
    std::unique_ptr<CLayoutElement> borrowed(a->GetChild(0));
    auto refused = b->AppendChild(std::move(borrowed));
    EXPECT_EQ(refused.get(), a->GetChild(0));
    refused.release();
    EXPECT_EQ(b->GetChildCount(), 0);
}

TEST(LayoutElement, BoxSizesAndOriginsNestTheFourBoxes)
{
    CTextElement e(1);
    e.SetPosition(100, 200);
    e.SetSize(40, 30);
    // CSideSizes reads here as left, right, top, bottom. Content origin x is 100 + 1 + 5 + 9 = 115
    // and y is 200 + 3 + 7 + 11 = 221. Width grows from 40 to 40 + 9 + 10 = 59 for padding, 59 + 5
    // + 6 = 70 for border and 70 + 1 + 2 = 73 for margin.
    e.SetMargin(CSideSizes(1, 2, 3, 4));
    e.SetBorder(CSideSizes(5, 6, 7, 8));
    e.SetPadding(CSideSizes(9, 10, 11, 12));
    struct Row
    {
        std::int32_t kind;
        CSize size;
        CPoint origin;
    };
    // The position is the margin box's origin; kind 17, which names no box, answers as the margin
    // box.
    for (const Row& row :
         {Row{CLayoutElement::ContentBox, {40, 30}, {115, 221}}, Row{CLayoutElement::PaddingBox, {59, 53}, {106, 210}},
          Row{CLayoutElement::BorderBox, {70, 68}, {101, 203}}, Row{CLayoutElement::MarginBox, {73, 75}, {100, 200}},
          Row{17, {73, 75}, {100, 200}}})
    {
        EXPECT_EQ(e.GetBoxSize(row.kind), row.size) << row.kind;
        EXPECT_EQ(e.GetBoxOrigin(row.kind), row.origin) << row.kind;
    }
    // A new text has zero size and zero sides.
    EXPECT_EQ(CTextElement(2).GetBoxSize(CLayoutElement::MarginBox), CSize(0, 0));
}

TEST(LayoutElement, AbsoluteGeometryAddsEveryAncestorsContentOrigin)
{
    auto root = NewBox(1);
    root->SetPosition(10, 20);
    root->SetSize(200, 100);
    root->SetMargin(CSideSizes(1, 0, 2, 0));
    root->SetPadding(CSideSizes(3, 0, 4, 0));
    // Layers add up along the parents: 5 - 2 + 4 = 7 for the leaf.
    root->SetZ(5);
    auto inner = NewBox(2);
    inner->SetPosition(5, 6);
    inner->SetSize(50, 40);
    inner->SetBorder(CSideSizes(1, 1, 1, 1));
    inner->SetZ(-2);
    auto leaf = std::make_unique<CTextElement>(3);
    leaf->SetPosition(2, 3);
    leaf->SetSize(10, 10);
    leaf->SetZ(4);
    CLayoutElement* leafRaw = leaf.get();
    inner->AppendChild(std::move(leaf));
    root->AppendChild(std::move(inner));
    // Root content origin (14, 26); inner content origin 14 + 5 + 1 = 20, 26 + 6 + 1 = 33.
    EXPECT_EQ(leafRaw->GetAbsoluteBoxOrigin(CLayoutElement::MarginBox), CPoint(22, 36));
    EXPECT_EQ(leafRaw->GetAbsoluteBoxRect(CLayoutElement::BorderBox), CRectangle(22, 36, 10, 10));
    EXPECT_EQ(leafRaw->GetAbsoluteLayer(), 7);
    // The root's margin box is 200 + 1 + 3 = 204 wide and 100 + 2 + 4 = 106 high; only its left
    // and top sides are set.
    EXPECT_EQ(root->GetAbsoluteBoxRect(CLayoutElement::MarginBox), CRectangle(10, 20, 204, 106));
}

TEST(LayoutElement, AbsoluteRectanglesAreCutToEveryAncestorsContentBox)
{
    auto root = NewBox(1);
    root->SetSize(100, 100);
    auto inner = NewBox(2);
    inner->SetPosition(50, 50);
    inner->SetSize(100, 100); // half outside the root
    auto partly = std::make_unique<CTextElement>(3);
    partly->SetPosition(40, -10);
    partly->SetSize(20, 20);
    auto outside = std::make_unique<CTextElement>(4);
    outside->SetPosition(60, 60); // inside its parent, outside the root
    outside->SetSize(10, 10);
    CLayoutElement* partlyRaw = partly.get();
    CLayoutElement* outsideRaw = outside.get();
    inner->AppendChild(std::move(partly));
    inner->AppendChild(std::move(outside));
    root->AppendChild(std::move(inner));
    // The root cuts inner's content box to (50, 50)-(100, 100). The partly text covers (90,
    // 40)-(110, 60); inner cuts its top to 50 and the root cuts its right side to 100.
    EXPECT_EQ(partlyRaw->GetAbsoluteBoxRect(CLayoutElement::MarginBox), CRectangle::FromSides(90, 50, 100, 60));
    // At (110, 110) the text lies wholly outside the root's content box, so its rectangle is
    // empty.
    EXPECT_EQ(outsideRaw->GetAbsoluteBoxRect(CLayoutElement::MarginBox), CRectangle());
}

TEST(LayoutElement, GeometryOfExtremeValuesSaturates)
{
    auto root = NewBox(1);
    root->SetPosition(INT_MAX, INT_MIN);
    root->SetSize(INT_MAX, INT_MAX);
    root->SetMargin(CSideSizes(INT_MAX, INT_MAX, INT_MIN, INT_MIN));
    auto leaf = std::make_unique<CTextElement>(2);
    leaf->SetPosition(INT_MAX, INT_MAX);
    CLayoutElement* leafRaw = leaf.get();
    root->AppendChild(std::move(leaf));
    // Sums beyond the int32 range stop at INT_MAX or INT_MIN instead of wrapping.
    EXPECT_EQ(root->GetBoxSize(CLayoutElement::MarginBox), CSize(INT_MAX, INT_MIN));
    EXPECT_EQ(leafRaw->GetAbsoluteBoxOrigin(CLayoutElement::MarginBox), CPoint(INT_MAX, INT_MIN));
    root->SetZ(INT_MAX);
    leafRaw->SetZ(INT_MAX);
    // Layers saturate the same way: INT_MAX + INT_MAX stays INT_MAX.
    EXPECT_EQ(leafRaw->GetAbsoluteLayer(), INT_MAX);
}

TEST(LayoutElement, KindBackgroundsDependOnTheKind)
{
    CBackgroundSettings red(CColor::Red);
    auto box = NewBox(1);
    // Without a background of its own, a box answers with the shared default object itself, not a
    // copy.
    EXPECT_EQ(&box->GetKindBackground(), &GetDefaultBackground());
    EXPECT_TRUE(box->IsBackgroundEmpty(2));
    box->SetKindBackground(&red);
    EXPECT_EQ(box->GetKindBackground(), red);
    EXPECT_FALSE(box->IsBackgroundEmpty(2));
    // Setting null goes back to the shared default.
    box->SetKindBackground(nullptr);
    EXPECT_EQ(&box->GetKindBackground(), &GetDefaultBackground());

    CTextElement text(2);
    // A text keeps its kind background in its font; null resets the font's background to a
    // default-constructed one.
    text.SetKindBackground(&red);
    EXPECT_EQ(text.GetFont().background, red);
    text.SetKindBackground(nullptr);
    EXPECT_EQ(text.GetFont().background, CBackgroundSettings());

    CImageElement image;
    // An image ignores a kind background and keeps answering with the default.
    image.SetKindBackground(&red);
    EXPECT_EQ(&image.GetKindBackground(), &GetDefaultBackground());

    EXPECT_TRUE(box->IsBackgroundEmpty(0));
    EXPECT_TRUE(box->IsBackgroundEmpty(1));
    EXPECT_FALSE(box->IsBackgroundEmpty(3));
    // A border background set and cleared; once cleared, the getter answers with the shared
    // default again.
    box->SetBorderBackground(&red);
    EXPECT_TRUE(box->HasBorderBackground());
    EXPECT_FALSE(box->IsBackgroundEmpty(1));
    box->SetBorderBackground(nullptr);
    EXPECT_EQ(&box->GetBorderBackground(), &GetDefaultBackground());
}

// Records the visit order; answers false for the ids it is told to.
class CRecordingVisitor : public ILayoutElementVisitor
{
public:
    // Marker and id of each visit, space-separated, in call order.
    std::string trace;
    std::set<std::int32_t> refuse;

    bool VisitEnter(CBoxElement& box) override { return note("<", box); }
    bool VisitLeave(CBoxElement& box) override { return note(">", box); }
    bool Visit(CTimerElement& e) override { return note("t", e); }
    bool Visit(CImageElement& e) override { return note("i", e); }
    bool Visit(CTextElement& e) override { return note("x", e); }

private:
    bool note(const char* what, CLayoutElement& e)
    {
        trace += what + std::to_string(e.GetId()) + " ";
        // False only for ids in refuse.
        return refuse.count(e.GetId()) == 0;
    }
};

TEST(LayoutElement, AcceptWalksChildrenBetweenEnterAndLeave)
{
    auto root = NewBox(1);
    auto inner = NewBox(2);
    inner->AppendChild(std::make_unique<CTextElement>(3));
    root->AppendChild(std::move(inner));
    auto image = std::make_unique<CImageElement>();
    root->AppendChild(std::move(image));
    root->AppendChild(std::make_unique<CTimerElement>());
    root->AppendChild(std::make_unique<CTextElement>(5));

    CRecordingVisitor all;
    EXPECT_TRUE(root->Accept(all));
    // Enter and leave bracket each box's children; the image and timer were made without ids and
    // show as 0.
    EXPECT_EQ(all.trace, "<1 <2 x3 >2 i0 t0 x5 >1 ");

    // A false from VisitEnter skips the children; a false child stops its siblings; VisitLeave
    // always runs and gives the answer.
    CRecordingVisitor skipping;
    // Box 2's enter is refused, so text 3 is skipped. Its leave is refused too, which stops the
    // root's later children, and the root's leave still answers true.
    skipping.refuse = {2};
    EXPECT_TRUE(root->Accept(skipping));
    EXPECT_EQ(skipping.trace, "<1 <2 >2 >1 ");
    CRecordingVisitor leaving;
    // Refusing the root skips everything under it, and its own leave returns false as the walk's
    // result.
    leaving.refuse = {1};
    EXPECT_FALSE(root->Accept(leaving));
    EXPECT_EQ(leaving.trace, "<1 >1 ");
}

TEST(LayoutElement, DestroyingABoxDestroysItsSubtree)
{
    // A full-depth chain goes away without leaks (checked by the sanitizer build).
    CBoxElement* deepest = nullptr;
    // A 64-level chain with 100 extra texts on the root, so destruction covers both the full depth
    // and a wide level.
    auto root = Chain(kMaxElementDepth, &deepest);
    for (int i = 0; i < 100; ++i)
        static_cast<CBoxElement*>(root.get())->AppendChild(std::make_unique<CTextElement>(1000 + i));
    root.reset();
    SUCCEED();
}

} // namespace
