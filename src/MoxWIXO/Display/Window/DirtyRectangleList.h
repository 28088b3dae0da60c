#pragma once
// The main window's list of rectangles waiting to be repainted, in design coordinates. A new
// rectangle swallows every entry that overlaps or touches it, again and again until none does,
// and is then appended: the list never holds two rectangles that overlap or touch, and a region
// that changes repeatedly before the next paint keeps growing one entry instead of adding many.
// Each pixel of a burst of changes is then painted once. A rectangle without area holds no pixel
// to paint and is not taken.
//
// A short list is compared entry by entry. A long one finds its entries by position (an R-tree),
// so a rectangle costs the entries near it, not the whole list: a server that changes tens of
// thousands of separate boxes at once is merged in about n log n, not n².

#include "window/Rectangle.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace MoxWixo
{

class CDirtyRectangleList
{
public:
    CDirtyRectangleList();
    ~CDirtyRectangleList();
    CDirtyRectangleList(const CDirtyRectangleList&) = delete;
    CDirtyRectangleList& operator=(const CDirtyRectangleList&) = delete;

    // Merges the rectangle in and returns the entry it became; a rectangle without area (width or
    // height 0 or less) is returned as it is and changes nothing.
    CRectangle Add(const CRectangle& rectangle);
    // The list becomes this one rectangle (none when it has no area).
    void Replace(const CRectangle& rectangle);
    void Clear();
    bool IsEmpty() const { return m_count == 0; }
    std::size_t GetCount() const { return m_count; }
    // In the order they were appended.
    std::vector<CRectangle> GetRectangles() const;

private:
    struct Index;

    // Takes in every entry the rectangle meets, again and again; the union of them all.
    CRectangle mergeOneByOne(CRectangle merged);
    CRectangle mergeIndexed(CRectangle merged);
    void append(const CRectangle& rectangle);
    // The index of every entry, in place of the one before (when the list grew long, or its
    // entries taken in outnumber the others).
    void index();

    // In the order of appending; with the index, an entry taken into a later one stays, empty,
    // until the entries are packed again.
    std::vector<std::optional<CRectangle>> m_entries;
    std::size_t m_count = 0;
    // None while the list is short.
    std::unique_ptr<Index> m_index;
};

} // namespace MoxWixo
