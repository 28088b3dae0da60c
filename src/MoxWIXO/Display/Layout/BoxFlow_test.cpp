// Boxes that pack to the start, laid out one child at a time and going on from the first changed
// child: after seeded random batches of inserts, removals, resizes and mode changes, each batch
// followed by a layout of what changed, the general layout finds every child where it belongs, and
// the layout reported exactly the children it moved.

#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/Display/Layout/BoxFlow.h"
#include "MoxWIXO/Display/Layout/BoxLayout.h"
#include "MoxWIXO/Display/Layout/TextElement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <tuple>

namespace
{

using namespace MoxWixo;

class CFlowScenario
{
public:
    explicit CFlowScenario(std::uint32_t seed) : m_random(seed)
    {
        // Start-packed, also through the values the layout does not know.
        const std::int32_t justify[] = {0, BoxJustify::Start, 6, 99};
        const std::int32_t alignItems[] = {0, BoxAlignItems::Start, 4};
        m_box = std::make_unique<CBoxElement>(1, pick(0, 5), pick(0, 3), justify[pick(0, 3)], alignItems[pick(0, 2)],
                                              justify[pick(0, 3)]);
        m_box->SetSize(pick(0, 300), pick(0, 300));
        const int children = pick(0, 2) == 0 ? pick(0, 8) : pick(200, 700);
        for (int i = 0; i < children; ++i)
            EXPECT_EQ(m_box->AppendChild(child()), nullptr);
    }

    CBoxElement& Box() { return *m_box; }

    // One change of the kind the element commands make, the changed child noted as the element
    // tree notes it; whether the box needs a layout for it (not for a fixed child added or
    // removed).
    bool Change()
    {
        const std::size_t count = std::size_t(m_box->GetChildCount());
        const int kind = count == 0 ? 0 : pick(0, 9);
        if (kind <= 3)
        {
            const std::size_t at = pick(0, 2) == 0 ? count : std::size_t(pick(0, int(count)));
            auto added = child();
            const bool automatic = added->GetLayoutMode() == LayoutMode::Automatic;
            EXPECT_EQ(m_box->InsertChild(std::move(added), std::uint32_t(at)), nullptr);
            return automatic;
        }
        const std::size_t at = std::size_t(pick(0, int(count) - 1));
        CLayoutElement& target = *m_box->GetChild(std::uint32_t(at));
        if (kind <= 6)
        {
            const bool automatic = target.GetLayoutMode() == LayoutMode::Automatic;
            if (pick(0, 1) == 0)
                m_box->RemoveChildAt(std::uint32_t(at));
            else
                m_box->RemoveChild(target.GetId());
            return automatic;
        }
        if (kind == 7)
            target.SetLayoutMode(target.GetLayoutMode() == LayoutMode::Automatic ? LayoutMode::Fixed
                                                                                 : LayoutMode::Automatic);
        else if (kind == 8)
            target.SetSize(pick(0, 90), pick(0, 90));
        else
            target.SetMargin(sides());
        m_box->NoteChildChanged(target);
        return true;
    }

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

private:
    std::unique_ptr<CLayoutElement> child()
    {
        auto element = std::make_unique<CTextElement>(m_nextId++);
        element->SetSize(pick(0, 90), pick(0, 90));
        element->SetMargin(sides());
        element->SetPosition(pick(-20, 20), pick(-20, 20));
        if (pick(0, 5) == 0)
            element->SetLayoutMode(LayoutMode::Fixed);
        return element;
    }
    // Mostly none, sometimes negative.
    CSideSizes sides()
    {
        if (pick(0, 2) != 0)
            return CSideSizes();
        return CSideSizes(pick(-8, 8), pick(-8, 8), pick(-8, 8), pick(-8, 8));
    }

    std::mt19937 m_random;
    std::int32_t m_nextId = 2;
    std::unique_ptr<CBoxElement> m_box;
};

using Place = std::tuple<std::int32_t, std::int32_t, std::int32_t>;

std::map<CLayoutElement*, Place> Places(const CBoxElement& box)
{
    std::map<CLayoutElement*, Place> places;
    box.ForEachChild([&places](CLayoutElement& child) { places[&child] = {child.GetX(), child.GetY(), child.GetZ()}; });
    return places;
}

// Lays out what changed and checks the result against the general layout.
void LayOutAndCheck(CBoxElement& box, const std::string& where)
{
    const std::map<CLayoutElement*, Place> before = Places(box);
    LayoutElementSet changed;
    box.LayoutChanged(&changed);
    LayoutElementSet moved;
    for (const auto& [child, place] : Places(box))
        if (before.at(child) != place)
            moved.insert(child);
    EXPECT_EQ(changed, moved) << where;
    LayoutElementSet misplaced;
    CBoxLayout(box).Arrange(&misplaced);
    EXPECT_TRUE(misplaced.empty()) << where << ": " << misplaced.size() << " children misplaced";
}

TEST(BoxFlow, GoingOnFromTheFirstChangedChildPlacesAsTheWholeLayout)
{
    for (std::uint32_t seed = 1; seed <= 120 && !testing::Test::HasFailure(); ++seed)
    {
        CFlowScenario scenario(seed);
        CBoxElement& box = scenario.Box();
        ASSERT_TRUE(CBoxFlow::IsStartPacked(box));
        LayOutAndCheck(box, "seed " + std::to_string(seed) + " first layout");
        for (int round = 0; round < 60 && !testing::Test::HasFailure(); ++round)
        {
            // A batch of changes, as one command queue makes, laid out together when one of them
            // needs it.
            bool layout = false;
            for (int i = scenario.pick(1, 3); i > 0; --i)
                layout = scenario.Change() || layout;
            // Now and then the box itself changes.
            if (scenario.pick(0, 15) == 0)
            {
                box.SetWidth(scenario.pick(0, 300));
                box.SetWrap(scenario.pick(0, 3));
                layout = true;
            }
            if (layout)
                LayOutAndCheck(box, "seed " + std::to_string(seed) + " round " + std::to_string(round));
        }
    }
}

} // namespace
