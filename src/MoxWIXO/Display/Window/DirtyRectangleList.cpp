#include "MoxWIXO/Display/Window/DirtyRectangleList.h"

#include <algorithm>

namespace MoxWixo
{

CRectangle CDirtyRectangleList::Add(const CRectangle& rectangle)
{
    CRectangle merged = rectangle;
    // One pass takes in every entry the rectangle meets (touching edges count); a grown rectangle
    // may meet entries it missed, so passes repeat until one takes nothing.
    for (bool took = true; took && !m_rectangles.empty();)
    {
        took = false;
        auto kept = std::remove_if(m_rectangles.begin(), m_rectangles.end(), [&](const CRectangle& entry) {
            if (!merged.Intersects(entry))
                return false;
            merged.Union(entry);
            took = true;
            return true;
        });
        m_rectangles.erase(kept, m_rectangles.end());
    }
    m_rectangles.push_back(merged);
    return merged;
}

void CDirtyRectangleList::Replace(const CRectangle& rectangle)
{
    m_rectangles.assign(1, rectangle);
}

} // namespace MoxWixo
