// The regions found by position against looking at every region: for rectangles that overlap,
// touch, hold no area, lie inside out, repeat one rectangle many times or nest many deep, while
// regions come, go (enough to have the tree packed anew several times) and move, and until only a
// few are left.

#include "MoxWIXO/Display/Regions/RegionIndex.h"

#include "MoxWIXO/Display/Regions/ImageRegion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <random>
#include <vector>

namespace
{

using namespace MoxWixo;

struct Entry
{
    std::unique_ptr<CImageRegion> region;
    std::int32_t layer = 0;
    CRectangle bounds;
    CRegionIndex::Handle handle = CRegionIndex::kNone;
};

// Neither inside out, and they share a point.
bool Meets(const CRectangle& a, const CRectangle& b)
{
    return a.left <= a.right && a.top <= a.bottom && b.left <= b.right && b.top <= b.bottom && a.left <= b.right &&
           b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

// What looking at every kept entry finds, in painting order.
std::vector<std::pair<std::int32_t, std::int32_t>> Expected(const std::vector<Entry>& entries, const CRectangle& area)
{
    std::vector<std::pair<std::int32_t, std::int32_t>> found;
    for (const Entry& entry : entries)
        if (entry.handle != CRegionIndex::kNone && Meets(entry.bounds, area))
            found.emplace_back(entry.layer, entry.region->GetId());
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::pair<std::int32_t, std::int32_t>> Found(const CRegionIndex& index, const CRectangle& area)
{
    std::vector<CRegionIndex::Found> found;
    index.FindMeeting(area, found);
    std::vector<std::pair<std::int32_t, std::int32_t>> keys;
    for (const CRegionIndex::Found& next : found)
    {
        EXPECT_EQ(next.region->GetId(), next.id);
        keys.emplace_back(next.layer, next.id);
    }
    return keys;
}

TEST(RegionIndex, FindsWhatLookingAtEveryRegionFinds)
{
    std::mt19937 random(114);
    auto between = [&](int low, int high) { return low + int(random() % unsigned(high - low + 1)); };
    // Scattered boxes, some touching, some without area or inside out; one rectangle many times;
    // rectangles nested one in another; sides at the ends of the range.
    auto place = [&](int kind, int i) {
        switch (kind)
        {
        case 0:
        {
            const int x = between(-10, 600), y = between(-10, 400);
            return CRectangle::FromSides(x, y, x + between(-2, 30), y + between(-2, 30));
        }
        case 1:
            return CRectangle(40, 40, 20, 20);
        case 2:
            return CRectangle::FromSides(i % 300, i % 300, 700 - i % 300, 700 - i % 300);
        default:
            return CRectangle::FromSides(between(0, 1) ? INT_MIN : INT_MAX - 10, between(0, 100), INT_MAX,
                                         between(100, 200));
        }
    };
    const CRectangle areas[] = {CRectangle(0, 0, 600, 400),         CRectangle(45, 45, 0, 0),
                                CRectangle(50, 50, 1, 1),           CRectangle(299, 299, 2, 2),
                                CRectangle(-5, -5, 5, 5),           CRectangle::FromSides(60, 60, 60, 60),
                                CRectangle(INT_MAX - 5, 150, 5, 5), CRectangle::FromSides(10, 10, 5, 5)};

    CRegionIndex index;
    std::vector<Entry> entries(1200);
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].region = std::make_unique<CImageRegion>(std::int32_t(i % 400), 0, CRectangle(),
                                                           CBackgroundSettings(CColor::Red), true);
    for (int step = 0; step < 6000; ++step)
    {
        Entry& entry = entries[std::size_t(between(0, int(entries.size()) - 1))];
        const int action = between(0, 9);
        if (action < 3 && entry.handle != CRegionIndex::kNone)
        {
            index.Erase(entry.handle);
            entry.handle = CRegionIndex::kNone;
        }
        else
        {
            // New or moved: what the index knew goes first, as the compositor does.
            index.Erase(entry.handle);
            entry.layer = between(-2, 3);
            entry.bounds = place(between(0, 9) < 6 ? 0 : between(1, 3), step);
            entry.handle = index.Insert(*entry.region, entry.layer, entry.region->GetId(), entry.bounds);
            EXPECT_EQ(entry.handle == CRegionIndex::kNone,
                      entry.bounds.left > entry.bounds.right || entry.bounds.top > entry.bounds.bottom);
        }
        if (step % 250 == 0 || step > 5990)
        {
            for (const CRectangle& area : areas)
                ASSERT_EQ(Found(index, area), Expected(entries, area)) << "step " << step << " area " << area.left;
            const auto kept = std::size_t(std::count_if(
                entries.begin(), entries.end(), [](const Entry& e) { return e.handle != CRegionIndex::kNone; }));
            ASSERT_EQ(index.GetCount(), kept);
            // Entries let go are packed away once they outnumber the kept ones.
            EXPECT_LE(index.GetTreeSize(), 2 * kept + 64);
        }
    }
    // Most let go: the few left are found as before (a small index keeps no tree).
    for (std::size_t i = 0; i + 40 < entries.size(); ++i)
    {
        index.Erase(entries[i].handle);
        entries[i].handle = CRegionIndex::kNone;
        if (i % 97 != 0)
            continue;
        for (const CRectangle& area : areas)
        {
            ASSERT_EQ(Found(index, area), Expected(entries, area)) << "let go " << i << " area " << area.left;
        }
    }
    for (const CRectangle& area : areas)
        ASSERT_EQ(Found(index, area), Expected(entries, area)) << "area " << area.left;
    std::vector<CRegionIndex::Found> found;
    index.FindAt(45, 45, found);
    EXPECT_EQ(found.size(), Expected(entries, CRectangle::FromSides(45, 45, 45, 45)).size());
    index.Clear();
    index.FindMeeting(CRectangle(0, 0, 600, 400), found);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(index.GetCount(), 0u);
}

} // namespace
