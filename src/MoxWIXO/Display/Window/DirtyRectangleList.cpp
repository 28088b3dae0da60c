#include "MoxWIXO/Display/Window/DirtyRectangleList.h"

#include "MoxWIXO/Display/Regions/RectangleBoxes.h"

#include <algorithm>
#include <utility>

namespace MoxWixo
{

namespace
{

using namespace RectangleBoxes;

// An entry's box and its place in the list.
using Entry = std::pair<Box, std::size_t>;

// Up to this many entries the list is compared one by one: cheaper than keeping a tree.
constexpr std::size_t kMostCompared = 32;

} // namespace

struct CDirtyRectangleList::Index
{
    bgi::rtree<Entry, bgi::quadratic<16>> tree;
};

CDirtyRectangleList::CDirtyRectangleList() = default;

CDirtyRectangleList::~CDirtyRectangleList() = default;

CRectangle CDirtyRectangleList::Add(const CRectangle& rectangle)
{
    if (!rectangle.HasArea())
        return rectangle;
    // Every entry the rectangle meets (touching edges count) is taken in; a grown rectangle may
    // meet entries it missed, so the search repeats until it takes nothing.
    const CRectangle merged = m_index ? mergeIndexed(rectangle) : mergeOneByOne(rectangle);
    append(merged);
    return merged;
}

CRectangle CDirtyRectangleList::mergeOneByOne(CRectangle merged)
{
    for (bool took = true; took && !m_entries.empty();)
    {
        took = false;
        auto kept = std::remove_if(m_entries.begin(), m_entries.end(), [&](const std::optional<CRectangle>& entry) {
            if (!merged.Intersects(*entry))
                return false;
            merged.Union(*entry);
            took = true;
            return true;
        });
        m_entries.erase(kept, m_entries.end());
    }
    m_count = m_entries.size();
    return merged;
}

CRectangle CDirtyRectangleList::mergeIndexed(CRectangle merged)
{
    // The tree finds the boxes that meet or touch; CRectangle::Intersects has the last word (two
    // rectangles whose common part is the single point at the origin do not meet).
    std::vector<Entry> found;
    for (bool took = true; took && m_count > 0;)
    {
        took = false;
        found.clear();
        m_index->tree.query(bgi::intersects(ToBox(merged)), std::back_inserter(found));
        for (const Entry& entry : found)
        {
            std::optional<CRectangle>& taken = m_entries[entry.second];
            if (!merged.Intersects(*taken))
                continue;
            merged.Union(*taken);
            taken.reset();
            --m_count;
            m_index->tree.remove(entry);
            took = true;
        }
    }
    return merged;
}

void CDirtyRectangleList::append(const CRectangle& rectangle)
{
    m_entries.emplace_back(rectangle);
    ++m_count;
    if (m_index)
        m_index->tree.insert(Entry(ToBox(rectangle), m_entries.size() - 1));
    // A tree once the list grew long, packed anew once the entries taken in outnumber the others.
    if ((!m_index && m_count > kMostCompared) || (m_index && m_entries.size() > 2 * m_count + kMostCompared))
        index();
}

void CDirtyRectangleList::index()
{
    std::vector<std::optional<CRectangle>> entries;
    entries.reserve(m_count);
    std::vector<Entry> boxes;
    boxes.reserve(m_count);
    for (std::optional<CRectangle>& entry : m_entries)
        if (entry)
        {
            boxes.emplace_back(ToBox(*entry), entries.size());
            entries.push_back(entry);
        }
    m_entries = std::move(entries);
    m_index = std::make_unique<Index>();
    m_index->tree = bgi::rtree<Entry, bgi::quadratic<16>>(boxes.begin(), boxes.end());
}

void CDirtyRectangleList::Replace(const CRectangle& rectangle)
{
    Clear();
    if (rectangle.HasArea())
        append(rectangle);
}

void CDirtyRectangleList::Clear()
{
    m_entries.clear();
    m_count = 0;
    m_index.reset();
}

std::vector<CRectangle> CDirtyRectangleList::GetRectangles() const
{
    std::vector<CRectangle> rectangles;
    rectangles.reserve(m_count);
    for (const std::optional<CRectangle>& entry : m_entries)
        if (entry)
            rectangles.push_back(*entry);
    return rectangles;
}

} // namespace MoxWixo
