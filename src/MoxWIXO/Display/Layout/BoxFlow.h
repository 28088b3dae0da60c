#pragma once
// MoxWixo::CBoxFlow: the box layout (BoxLayout.h) of a box whose justify-content, align-items and
// align-content all pack to the start, one child at a time. In such a box every free space, gap and
// offset is 0, so an automatic child's place follows from the children before it alone: how far
// its line has come along the main axis, where the line starts across and how thick it is so far
// (CFlowMark). The pass carries that mark from child to child and leaves it in each, so that after
// a change that left the children before some child as they were, a layout can go on from that
// child with the mark of the one before it: deleting or adding the last of N children, one at a
// time, costs one child each, not N. Every child is placed exactly where CBoxLayout places it.

#include "MoxWIXO/Display/Layout/BoxAxes.h"
#include "MoxWIXO/Display/Layout/LayoutElement.h"

#include <cstddef>
#include <cstdint>

namespace MoxWixo
{

class CBoxFlow : private CBoxAxes
{
public:
    // Whether justify-content, align-items and align-content all pack to the start (values the
    // layout does not know count as the start, as they do there).
    static bool IsStartPacked(const CBoxElement& box);

    // A start-packed box.
    explicit CBoxFlow(const CBoxElement& box);

    // Places the automatic children from the child at `first` (not above the child count) on,
    // each going on from the mark of the one before (the first child from the box's start), sets
    // their z to 1, and leaves the mark in every child from `first` on. Every child whose position
    // or z changed is added to `changed` when given. The children before `first` must be as the
    // box's last layout left them, with their marks, and the box's size, direction and wrap too
    // (CBoxElement keeps track of that).
    void Arrange(std::size_t first, LayoutElementSet* changed) const;

private:
    void place(CLayoutElement& child, CFlowMark& mark, LayoutElementSet* changed) const;
};

} // namespace MoxWixo
