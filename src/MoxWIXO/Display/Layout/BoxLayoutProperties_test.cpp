// Generated trees against the layout's invariants: seeded random box settings and child sizes,
// laid out recursively, then every box is checked from the outside — where its children ended up,
// not how the engine computed it.

#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/Display/Layout/BoxLayout.h"
#include "MoxWIXO/Display/Layout/TextElement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace
{

using namespace MoxWixo;

// State of one element recorded before and after layout, so the test can compare what the pass may
// change (positions and z) with what it must keep.
struct Snapshot
{
    // Content-box size; margin, border and padding are stored separately so that any change to one
    // of them shows.
    CSize content;
    CSideSizes margin, border, padding;
    CPoint position;
    std::int32_t z;
};

// Builds random trees from a seeded mt19937, so each seed gives the same tree on the same standard
// library and a failing seed can be replayed.
class CTreeGenerator
{
public:
    explicit CTreeGenerator(std::uint32_t seed) : m_random(seed) {}

    std::unique_ptr<CBoxElement> MakeBox(int levels)
    {
        // Boxes and text elements take ids from the same counter, so every element in one tree
        // gets a distinct id.
        auto box =
            std::make_unique<CBoxElement>(m_nextId++, pick(0, 5), pick(0, 3), pick(0, 6), pick(0, 4), pick(0, 6));
        box->SetSize(pick(0, 400), pick(0, 400));
        const int children = pick(0, 12);
        for (int i = 0; i < children; ++i)
        {
            std::unique_ptr<CLayoutElement> child;
            // Nested boxes appear only while levels > 1, each child with a one-in-five chance, so
            // MakeBox(3) gives at most three levels of boxes.
            if (levels > 1 && pick(0, 4) == 0)
                child = MakeBox(levels - 1);
            else
                child = std::make_unique<CTextElement>(m_nextId++);
            child->SetSize(pick(0, 120), pick(0, 120));
            child->SetMargin(sides(6));
            child->SetBorder(sides(4));
            child->SetPadding(sides(5));
            // Random starting positions and z let the checks tell whether the layout overwrote
            // them for automatic children and kept them for fixed ones.
            child->SetPosition(pick(-50, 50), pick(-50, 50));
            child->SetZ(pick(-3, 3));
            // About one child in six is fixed, and the layout must leave it out of the lines.
            if (pick(0, 5) == 0)
                child->SetLayoutMode(LayoutMode::Fixed);
            // Every append is expected to return nullptr.
            EXPECT_EQ(box->AppendChild(std::move(child)), nullptr);
        }
        return box;
    }

private:
    // Both bounds are inclusive.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    CSideSizes sides(int most) { return CSideSizes(pick(0, most), pick(0, most), pick(0, most), pick(0, most)); }

    std::mt19937 m_random;
    std::int32_t m_nextId = 1;
};

// Keyed by address, so the maps from before and after the layout pair up because the layout keeps
// the same element objects.
void SnapshotTree(CLayoutElement& element, std::map<CLayoutElement*, Snapshot>& out)
{
    // The origin is taken at the margin box, matching the margin-box positions the layout writes.
    out[&element] = {
        element.GetBoxSize(CLayoutElement::ContentBox),  element.GetMargin(), element.GetBorder(), element.GetPadding(),
        element.GetBoxOrigin(CLayoutElement::MarginBox), element.GetZ()};
    for (std::int32_t i = 0; i < element.GetChildCount(); ++i)
        SnapshotTree(*element.GetChild(std::uint32_t(i)), out);
}

bool IsRow(const CBoxElement& box)
{
    return box.GetDirection() == BoxDirection::Row || box.GetDirection() == BoxDirection::RowReverse;
}

bool IsMainReversed(const CBoxElement& box)
{
    return box.GetDirection() == BoxDirection::RowReverse || box.GetDirection() == BoxDirection::ColumnReverse;
}

struct Span
{
    // For a reversed main axis a span at x 80 of size 20 in a 100-wide box starts at 0.
    std::int64_t start; // from the line's start side, reversed axes mirrored
    std::int64_t size;
};

// Where the items of one line lie along the main axis, in item order, measured from the side the
// line starts on.
std::vector<Span> MainSpans(const CBoxElement& box, const CBoxLayout::CBoxLine& line)
{
    const bool row = IsRow(box);
    const std::int64_t main = row ? box.GetWidth() : box.GetHeight();
    std::vector<Span> spans;
    for (const CBoxLayout::CBoxItem& item : line.items)
    {
        const std::int64_t position = row ? item.element->GetX() : item.element->GetY();
        const std::int64_t size = row ? item.element->GetBoxWidth64(CLayoutElement::MarginBox)
                                      : item.element->GetBoxHeight64(CLayoutElement::MarginBox);
        // Mirroring lets one set of checks cover both forward and reversed directions.
        spans.push_back({IsMainReversed(box) ? main - position - size : position, size});
    }
    return spans;
}

void CheckBox(const CBoxElement& box, const std::string& where)
{
    // The lines are rebuilt from the sizes left after layout; since the layout keeps sizes, they
    // match the lines the pass used.
    const CBoxLayout layout(box);
    const bool row = IsRow(box);
    const std::int64_t main = row ? box.GetWidth() : box.GetHeight();
    const std::int64_t cross = row ? box.GetHeight() : box.GetWidth();
    const bool wraps = box.GetWrap() == BoxWrap::Wrap || box.GetWrap() == BoxWrap::WrapReverse;
    const auto& lines = layout.GetLines();
    std::int64_t linesCross = 0;
    bool allLinesFit = true;
    for (std::size_t l = 0; l < lines.size(); ++l)
    {
        const std::vector<Span> spans = MainSpans(box, lines[l]);
        std::int64_t used = 0;
        for (const Span& s : spans)
            used += s.size;
        // A line that overflows the main axis lets children leave the content box, which turns off
        // the containment check below.
        allLinesFit = allLinesFit && used <= main;
        linesCross += lines[l].crossSize;
        // Line breaking is greedy: a line holds more than one item only when they fit, and the next
        // line's first item would not have fitted.
        if (wraps && spans.size() > 1)
        {
            EXPECT_LE(used, main) << where;
        }
        if (wraps && l + 1 < lines.size())
        {
            EXPECT_GT(used + MainSpans(box, lines[l + 1]).front().size, main) << where;
        }

        // No two items of a line overlap, and they follow in child order.
        for (std::size_t i = 1; i < spans.size(); ++i)
            EXPECT_GE(spans[i].start, spans[i - 1].start + spans[i - 1].size) << where;

        // The free space is where justify-content puts it.
        const std::int64_t free = main - used;
        const std::int64_t n = std::int64_t(spans.size());
        const std::int64_t leading = spans.front().start;
        const std::int64_t trailing = main - (spans.back().start + spans.back().size);
        std::vector<std::int64_t> gaps;
        for (std::size_t i = 1; i < spans.size(); ++i)
            gaps.push_back(spans[i].start - spans[i - 1].start - spans[i - 1].size);
        const bool noGaps = std::all_of(gaps.begin(), gaps.end(), [](std::int64_t g) { return g == 0; });
        switch (box.GetJustifyContent())
        {
        case BoxJustify::Center:
            EXPECT_TRUE(noGaps) << where;
            // Truncating division can leave one more unit on one side: free space 5 gives a
            // leading 2 and a trailing 3.
            EXPECT_LE(std::abs(leading - trailing), 1) << where;
            break;
        case BoxJustify::End:
            EXPECT_TRUE(noGaps) << where;
            EXPECT_EQ(trailing, 0) << where;
            break;
        case BoxJustify::SpaceBetween:
            EXPECT_EQ(leading, 0) << where;
            // Each gap is free / (n - 1) and the remainder is left at the end: free 10 over 4
            // items gives gaps of 3 and a trailing 1, below n - 1.
            for (std::int64_t g : gaps)
                EXPECT_EQ(g, free > 0 ? free / (n - 1) : 0) << where;
            if (free > 0 && n > 1)
            {
                EXPECT_LT(trailing, n - 1) << where;
            }
            break;
        case BoxJustify::SpaceAround:
            // With room and several items each gap is free / n and the leading space is half of
            // that: free 10 over 3 items gives gaps of 3 and a leading 1.
            if (free > 0 && n > 1)
            {
                for (std::int64_t g : gaps)
                    EXPECT_EQ(g, free / n) << where;
                EXPECT_EQ(leading, free / n / 2) << where;
            }
            else
            {
                EXPECT_TRUE(noGaps) << where;
                EXPECT_LE(std::abs(leading - trailing), 1) << where;
            }
            break;
        // Start and any value outside the four cases above pack at the start without gaps.
        default:
            EXPECT_TRUE(noGaps) << where;
            EXPECT_EQ(leading, 0) << where;
            break;
        }
    }
    if (!wraps)
    {
        // Without wrapping every item shares a single line.
        EXPECT_LE(lines.size(), 1u) << where;
    }

    // With room for every line, every automatic child lies inside the box's content box, and
    // one layer above it.
    if (allLinesFit && linesCross <= cross)
        for (CLayoutElement* child : box.GetAutomaticChildren())
        {
            EXPECT_GE(child->GetX(), 0) << where;
            EXPECT_GE(child->GetY(), 0) << where;
            EXPECT_LE(child->GetX() + child->GetBoxWidth64(CLayoutElement::MarginBox), box.GetWidth()) << where;
            EXPECT_LE(child->GetY() + child->GetBoxHeight64(CLayoutElement::MarginBox), box.GetHeight()) << where;
        }
    // Unlike containment, z is checked for every automatic child whether or not the lines fit.
    for (CLayoutElement* child : box.GetAutomaticChildren())
        EXPECT_EQ(child->GetZ(), 1) << where;
}

void CheckTree(const CLayoutElement& element, const std::string& where)
{
    if (element.GetType() != LayoutElementType::Box)
        return;
    // The label is the seed plus the id of the box being checked.
    CheckBox(static_cast<const CBoxElement&>(element), where + "/" + std::to_string(element.GetId()));
    for (std::int32_t i = 0; i < element.GetChildCount(); ++i)
        CheckTree(*element.GetChild(std::uint32_t(i)), where);
}

TEST(BoxLayoutProperties, GeneratedTreesKeepTheLayoutInvariants)
{
    for (std::uint32_t seed = 1; seed <= 300; ++seed)
    {
        CTreeGenerator generator(seed);
        std::unique_ptr<CBoxElement> root = generator.MakeBox(3);
        std::map<CLayoutElement*, Snapshot> before;
        SnapshotTree(*root, before);
        // true lays out nested boxes too, and CheckTree then checks each box.
        root->Layout(true, nullptr);
        CheckTree(*root, "seed " + std::to_string(seed));

        // Sizes, margins, borders and paddings are kept; fixed children keep x, y and z.
        std::map<CLayoutElement*, Snapshot> after;
        SnapshotTree(*root, after);
        for (auto& [element, old] : before)
        {
            const Snapshot& now = after[element];
            EXPECT_EQ(now.content, old.content);
            EXPECT_TRUE(now.margin == old.margin && now.border == old.border && now.padding == old.padding);
            // The root is placed by no box, so like a fixed child it must keep its position and z.
            if (element->GetLayoutMode() == LayoutMode::Fixed || element == root.get())
            {
                EXPECT_EQ(now.position, old.position) << "seed " << seed;
                EXPECT_EQ(now.z, old.z) << "seed " << seed;
            }
        }
        // A second pass changes nothing.
        LayoutElementSet changed;
        root->Layout(true, &changed);
        // A layout that reached its result in one pass moves nothing on the next, so nothing is
        // reported.
        EXPECT_TRUE(changed.empty()) << "seed " << seed;
        // Stops at the first failing seed so one tree's failures are not buried under later seeds.
        if (HasFailure())
            break;
    }
}

} // namespace
