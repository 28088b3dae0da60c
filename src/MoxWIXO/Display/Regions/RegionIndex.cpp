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
// Entries wait beside the tree, looked at one by one, until there are more than this many.
constexpr std::size_t kMostWaiting = 32;

bool InPaintOrder(const CRegionIndex::Found& a, const CRegionIndex::Found& b)
{
    return a.layer != b.layer ? a.layer < b.layer : a.id < b.id;
}

} // namespace

struct CRegionIndex::Tree
{
    using RTree = bgi::rtree<Value, bgi::quadratic<16>, ValueBox>;
    RTree tree;
    // Entered since the tree last took entries in: a batch of changes goes into the tree at once
    // when it is next searched (by packing anew when it is large beside the tree).
    std::vector<Value> waiting;
    // The last query's entries, kept for the next one's memory.
    std::vector<Value> scratch;
};

CRegionIndex::CRegionIndex() : m_tree(std::make_unique<Tree>()) {}

CRegionIndex::~CRegionIndex() = default;

std::size_t CRegionIndex::GetTreeSize() const
{
    return m_tree->tree.size() + m_tree->waiting.size();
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
    m_tree->waiting.push_back(Value{ToBox(bounds), handle, slot.use});
    settleWhenLarge();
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
    settleWhenLarge();
}

void CRegionIndex::Clear()
{
    m_tree->tree.clear();
    m_tree->waiting.clear();
    m_slots.clear();
    m_freeSlots.clear();
    m_held = 0;
}

bool CRegionIndex::isHeld(Handle slot, std::uint32_t use) const
{
    return m_slots[slot].held && m_slots[slot].use == use;
}

void CRegionIndex::rebuild() const
{
    // The entries of regions still kept, packed into a new tree in one go.
    std::vector<Value> values;
    values.reserve(m_held);
    for (const Value& value : m_tree->tree)
        if (isHeld(value.slot, value.use))
            values.push_back(value);
    for (const Value& value : m_tree->waiting)
        if (isHeld(value.slot, value.use))
            values.push_back(value);
    if (values.size() <= kMostLookedAt)
    {
        m_tree->tree.clear();
        m_tree->waiting = std::move(values);
        return;
    }
    m_tree->waiting.clear();
    m_tree->tree = Tree::RTree(values.begin(), values.end());
}

void CRegionIndex::settle() const
{
    // Mostly entries of regions let go: packed anew from those kept (and those waiting).
    const std::size_t released = GetTreeSize() - m_held;
    if (released >= kMinReleasedForRebuild && released > m_held)
    {
        rebuild();
        return;
    }
    std::vector<Value>& waiting = m_tree->waiting;
    if (waiting.size() <= (m_held <= kMostLookedAt ? kMostLookedAt : kMostWaiting))
        return;
    // Packing all costs about as much as entering a quarter of them one by one.
    if (waiting.size() * 4 > m_held)
    {
        rebuild();
        return;
    }
    for (const Value& value : waiting)
        if (isHeld(value.slot, value.use))
            m_tree->tree.insert(value);
    waiting.clear();
}

void CRegionIndex::settleWhenLarge()
{
    // Between searches entries pile up (a region moved again and again before a paint) only to
    // twice what is kept.
    if (GetTreeSize() >= 2 * (m_held + kMinReleasedForRebuild))
        settle();
}

void CRegionIndex::FindMeeting(const CRectangle& rectangle, std::vector<Found>& found) const
{
    found.clear();
    if (rectangle.left > rectangle.right || rectangle.top > rectangle.bottom)
        return;
    settle();
    const Box box = ToBox(rectangle);
    std::vector<Value>& values = m_tree->scratch;
    values.clear();
    m_tree->tree.query(bgi::intersects(box), std::back_inserter(values));
    for (const Value& value : m_tree->waiting)
        if (bg::intersects(value.box, box))
            values.push_back(value);
    for (const Value& value : values)
        if (isHeld(value.slot, value.use))
            found.push_back(m_slots[value.slot].found);
    std::sort(found.begin(), found.end(), InPaintOrder);
}

void CRegionIndex::FindAt(std::int32_t x, std::int32_t y, std::vector<Found>& found) const
{
    FindMeeting(CRectangle::FromSides(x, y, x, y), found);
}

} // namespace MoxWixo
