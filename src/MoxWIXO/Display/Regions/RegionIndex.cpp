#include "MoxWIXO/Display/Regions/RegionIndex.h"

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <algorithm>
#include <iterator>
#include <utility>

namespace MoxWixo
{

namespace
{

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

// Sides in 64 bits: the tree takes differences of sides, which 32 bits may not hold.
using Point = bg::model::point<std::int64_t, 2, bg::cs::cartesian>;
using Box = bg::model::box<Point>;
using Value = std::pair<Box, std::uint32_t>;

// Below this many entries let go, the tree is not built anew: a few marks cost less than building.
constexpr std::size_t kMinReleasedForRebuild = 64;

Box ToBox(const CRectangle& rectangle)
{
    return Box(Point(rectangle.left, rectangle.top), Point(rectangle.right, rectangle.bottom));
}

bool InPaintOrder(const CRegionIndex::Found& a, const CRegionIndex::Found& b)
{
    return a.layer != b.layer ? a.layer < b.layer : a.id < b.id;
}

} // namespace

struct CRegionIndex::Tree
{
    bgi::rtree<Value, bgi::quadratic<16>> tree;
    // The last query's entries, kept for the next one's memory.
    std::vector<Value> scratch;
};

CRegionIndex::CRegionIndex() : m_tree(std::make_unique<Tree>()) {}

CRegionIndex::~CRegionIndex() = default;

std::size_t CRegionIndex::GetTreeSize() const
{
    return m_tree->tree.size();
}

void CRegionIndex::Insert(CRegion& region, std::int32_t layer, std::int32_t id, const CRectangle& bounds)
{
    Erase(region);
    if (bounds.left > bounds.right || bounds.top > bounds.bottom)
        return;
    const auto slot = std::uint32_t(m_slots.size());
    m_slots.push_back(Slot{Found{layer, id, &region}, true});
    m_slotOf.emplace(&region, slot);
    m_tree->tree.insert(Value(ToBox(bounds), slot));
}

void CRegionIndex::Erase(const CRegion& region)
{
    auto found = m_slotOf.find(&region);
    if (found == m_slotOf.end())
        return;
    m_slots[found->second].held = false;
    m_slotOf.erase(found);
    const std::size_t released = m_slots.size() - m_slotOf.size();
    if (released >= kMinReleasedForRebuild && released > m_slotOf.size())
        rebuild();
}

void CRegionIndex::Clear()
{
    m_tree->tree.clear();
    m_slots.clear();
    m_slotOf.clear();
}

void CRegionIndex::rebuild()
{
    // The held entries keep their boxes; the tree is packed from them in one go.
    std::vector<Value> values;
    values.reserve(m_slotOf.size());
    std::vector<Slot> slots;
    slots.reserve(m_slotOf.size());
    for (const Value& value : m_tree->tree)
    {
        const Slot& slot = m_slots[value.second];
        if (!slot.held)
            continue;
        const auto renumbered = std::uint32_t(slots.size());
        m_slotOf[slot.found.region] = renumbered;
        slots.push_back(slot);
        values.emplace_back(value.first, renumbered);
    }
    m_slots = std::move(slots);
    m_tree->tree = bgi::rtree<Value, bgi::quadratic<16>>(values.begin(), values.end());
}

void CRegionIndex::FindMeeting(const CRectangle& rectangle, std::vector<Found>& found) const
{
    found.clear();
    if (rectangle.left > rectangle.right || rectangle.top > rectangle.bottom)
        return;
    std::vector<Value>& values = m_tree->scratch;
    values.clear();
    m_tree->tree.query(bgi::intersects(ToBox(rectangle)), std::back_inserter(values));
    for (const Value& value : values)
        if (const Slot& slot = m_slots[value.second]; slot.held)
            found.push_back(slot.found);
    std::sort(found.begin(), found.end(), InPaintOrder);
}

void CRegionIndex::FindAt(std::int32_t x, std::int32_t y, std::vector<Found>& found) const
{
    FindMeeting(CRectangle::FromSides(x, y, x, y), found);
}

} // namespace MoxWixo
