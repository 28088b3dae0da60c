#include "MoxWIXO/Display/Regions/RegionIndex.h"

#include "MoxWIXO/Display/Regions/RectangleBoxes.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace MoxWixo
{

namespace
{

using namespace RectangleBoxes;

// A region's box, its slot and the slot's use when the box was entered.
struct Value
{
    Box box;
    std::uint32_t slot;
    std::uint32_t use;
    bool operator==(const Value& other) const
    {
        return bg::equals(box, other.box) && slot == other.slot && use == other.use;
    }
};

struct ValueBox
{
    using result_type = Box;
    const Box& operator()(const Value& value) const { return value.box; }
};

// Below this many entries let go, the tree is not built anew: a few marks cost less than building.
constexpr std::size_t kMinReleasedForRebuild = 64;

bool InPaintOrder(const CRegionIndex::Found& a, const CRegionIndex::Found& b)
{
    return a.layer != b.layer ? a.layer < b.layer : a.id < b.id;
}

} // namespace

struct CRegionIndex::Tree
{
    using RTree = bgi::rtree<Value, bgi::quadratic<16>, ValueBox>;
    RTree tree;
    // The last query's entries, kept for the next one's memory.
    std::vector<Value> scratch;
};

CRegionIndex::CRegionIndex() : m_tree(std::make_unique<Tree>()) {}

CRegionIndex::~CRegionIndex() = default;

std::size_t CRegionIndex::GetTreeSize() const
{
    return m_tree->tree.size();
}

CRegionIndex::Handle CRegionIndex::Insert(CRegion& region, std::int32_t layer, std::int32_t id,
                                          const CRectangle& bounds)
{
    if (bounds.left > bounds.right || bounds.top > bounds.bottom)
        return kNone;
    Handle handle;
    if (!m_freeSlots.empty())
    {
        handle = m_freeSlots.back();
        m_freeSlots.pop_back();
    }
    else
    {
        handle = Handle(m_slots.size());
        m_slots.push_back(Slot{Found{}, 0, false});
    }
    Slot& slot = m_slots[handle];
    slot.found = Found{layer, id, &region};
    slot.held = true;
    ++m_held;
    m_tree->tree.insert(Value{ToBox(bounds), handle, slot.use});
    return handle;
}

void CRegionIndex::Erase(Handle handle)
{
    if (handle >= m_slots.size() || !m_slots[handle].held)
        return;
    Slot& slot = m_slots[handle];
    slot.held = false;
    ++slot.use;
    m_freeSlots.push_back(handle);
    --m_held;
    const std::size_t released = m_tree->tree.size() - m_held;
    if (released >= kMinReleasedForRebuild && released > m_held)
        rebuild();
}

void CRegionIndex::Clear()
{
    m_tree->tree.clear();
    m_slots.clear();
    m_freeSlots.clear();
    m_held = 0;
}

void CRegionIndex::rebuild()
{
    // The entries of regions still kept, packed into a new tree in one go.
    std::vector<Value> values;
    values.reserve(m_held);
    for (const Value& value : m_tree->tree)
        if (const Slot& slot = m_slots[value.slot]; slot.held && slot.use == value.use)
            values.push_back(value);
    m_tree->tree = Tree::RTree(values.begin(), values.end());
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
        if (const Slot& slot = m_slots[value.slot]; slot.held && slot.use == value.use)
            found.push_back(slot.found);
    std::sort(found.begin(), found.end(), InPaintOrder);
}

void CRegionIndex::FindAt(std::int32_t x, std::int32_t y, std::vector<Found>& found) const
{
    FindMeeting(CRectangle::FromSides(x, y, x, y), found);
}

} // namespace MoxWixo
