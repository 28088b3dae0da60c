#pragma once
// The main window's list of rectangles waiting to be repainted, in design coordinates. A new
// rectangle swallows every entry that overlaps or touches it, again and again until none does,
// and is then appended: the list never holds two rectangles that overlap or touch, and a region
// that changes repeatedly before the next paint keeps growing one entry instead of adding many.
// Each pixel of a burst of changes is then painted once.

#include "window/Rectangle.h"

#include <vector>

namespace MoxWixo
{

class CDirtyRectangleList
{
public:
    // Merges the rectangle in and returns the entry it became.
    CRectangle Add(const CRectangle& rectangle);
    // The list becomes this one rectangle.
    void Replace(const CRectangle& rectangle);
    void Clear() { m_rectangles.clear(); }
    bool IsEmpty() const { return m_rectangles.empty(); }
    // In the order they were appended.
    const std::vector<CRectangle>& GetRectangles() const { return m_rectangles; }

private:
    std::vector<CRectangle> m_rectangles;
};

} // namespace MoxWixo
