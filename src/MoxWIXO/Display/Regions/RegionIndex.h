#pragma once
// MoxWixo::CRegionIndex: a compositor's regions found by position. A dirty rectangle, or a point
// under the pointer, costs the regions near it (an R-tree), not every region of the compositor:
// thousands of separate timers or boxes that change at once are painted each through its own
// small rectangle without walking all the others for each.
//
// Regions are known by their layer, id and bounds as the compositor gave them; the compositor
// tells the index whenever a region comes, goes, moves or changes layer. A region whose bounds are
// inside out (left past right, or top past bottom) holds no point and no pixel and is not kept.
// A region let go is only marked, and the tree is built anew once more than half its entries are
// marked: letting go of a region costs the same whatever the others look like (many regions of one
// rectangle, or rectangles nested many deep, would make the tree's own removal walk them all).
// New entries wait beside the tree until the next search, which takes a batch of them in at once
// (packing the tree anew when the batch is large beside it), and a few are looked at one by one;
// a compositor of a few hundred regions keeps no tree and looks at each.
//
// Threads: the compositor's, the window thread; nothing here locks.

#include "window/Rectangle.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace MoxWixo
{

class CRegion;

class CRegionIndex
{
public:
    struct Found
    {
        std::int32_t layer;
        std::int32_t id;
        CRegion* region;
    };
    // What the index gave a region it keeps, to let go of it by.
    using Handle = std::uint32_t;
    static constexpr Handle kNone = 0xFFFFFFFF;
    // Up to this many regions no tree is kept: looking at each costs less than keeping one (and
    // than searching one, for a caller that can walk its regions itself).
    static constexpr std::size_t kMostLookedAt = 256;

    CRegionIndex();
    ~CRegionIndex();
    CRegionIndex(const CRegionIndex&) = delete;
    CRegionIndex& operator=(const CRegionIndex&) = delete;

    // The region on these bounds in that layer; kNone (nothing kept) for bounds inside out.
    Handle Insert(CRegion& region, std::int32_t layer, std::int32_t id, const CRectangle& bounds);
    // Lets go of what the handle keeps; kNone lets go of nothing.
    void Erase(Handle handle);
    void Clear();

    // The regions whose bounds meet the rectangle or touch it (edges closed), in ascending layer
    // and, within a layer, ascending id: the order they paint in.
    void FindMeeting(const CRectangle& rectangle, std::vector<Found>& found) const;
    // The regions whose bounds hold the point (edges included), in the same order.
    void FindAt(std::int32_t x, std::int32_t y, std::vector<Found>& found) const;

    // Regions kept, and entries the tree holds (those kept and those let go since it was built).
    std::size_t GetCount() const { return m_held; }
    std::size_t GetTreeSize() const;

private:
    struct Tree;
    struct Slot
    {
        Found found;
        // Counts the slot's uses: an entry of the tree left from an earlier use does not match.
        std::uint32_t use;
        bool held;
    };

    // Whether an entry of the tree, for this use of the slot, is that of a region kept now (not of
    // an earlier use of its slot).
    bool isHeld(Handle slot, std::uint32_t use) const;
    // The tree packed anew from the entries of regions kept. Searching changes nothing that can be
    // seen, so these run for const searches too: they change only the tree behind the pointer.
    void rebuild() const;
    // Before a search: the tree packed anew when most of its entries are of regions let go; the
    // entries waiting beside it taken in when they are many.
    void settle() const;
    // The same when entries have piled up to twice the regions kept, searched or not.
    void settleWhenLarge();

    std::unique_ptr<Tree> m_tree;
    std::vector<Slot> m_slots;
    std::vector<Handle> m_freeSlots;
    std::size_t m_held = 0;
};

} // namespace MoxWixo
