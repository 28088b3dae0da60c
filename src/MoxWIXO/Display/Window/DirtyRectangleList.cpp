#include "MoxWIXO/Display/Window/DirtyRectangleList.h"

#include "MoxWIXO/Display/Regions/RectangleBoxes.h"

#include <utility>

namespace MoxWixo
{

namespace
{

using namespace RectangleBoxes;
using Entry = std::pair<Box, std::uint64_t>;

bool HasArea(const CRectangle& rectangle)
{
    return rectangle.GetWidth() > 0 && rectangle.GetHeight() > 0;
}

} // namespace

// Each entry's rectangle (closed: touching boxes meet) and its key in the order of appending.
struct CDirtyRectangleList::Index
{
    bgi::rtree<Entry, bgi::quadratic<16>> tree;
};

CDirtyRectangleList::CDirtyRectangleList() : m_index(std::make_unique<Index>()) {}

CDirtyRectangleList::~CDirtyRectangleList() = default;

CRectangle CDirtyRectangleList::Add(const CRectangle& rectangle)
{
    if (!HasArea(rectangle))
        return rectangle;
    CRectangle merged = rectangle;
    // Every entry the rectangle meets (touching edges count) is taken in; a grown rectangle may
    // meet entries it missed, so the search repeats until it takes nothing. The tree finds the
    // boxes that meet or touch; CRectangle::Intersects has the last word (two rectangles whose
    // common part is the single point at the origin do not meet).
    std::vector<Entry> found;
    for (bool took = true; took && !m_entries.empty();)
    {
        took = false;
        found.clear();
        m_index->tree.query(bgi::intersects(ToBox(merged)), std::back_inserter(found));
        for (const Entry& entry : found)
        {
            const CRectangle& taken = m_entries.at(entry.second);
            if (!merged.Intersects(taken))
                continue;
            merged.Union(taken);
            m_entries.erase(entry.second);
            m_index->tree.remove(entry);
            took = true;
        }
    }
    append(merged);
    return merged;
}

void CDirtyRectangleList::Replace(const CRectangle& rectangle)
{
    Clear();
    if (HasArea(rectangle))
        append(rectangle);
}

void CDirtyRectangleList::Clear()
{
    m_entries.clear();
    m_index->tree.clear();
}

std::vector<CRectangle> CDirtyRectangleList::GetRectangles() const
{
    std::vector<CRectangle> rectangles;
    rectangles.reserve(m_entries.size());
    for (const auto& [key, rectangle] : m_entries)
        rectangles.push_back(rectangle);
    return rectangles;
}

void CDirtyRectangleList::append(const CRectangle& rectangle)
{
    const std::uint64_t key = m_next++;
    m_entries.emplace(key, rectangle);
    m_index->tree.insert(Entry(ToBox(rectangle), key));
}

} // namespace MoxWixo
