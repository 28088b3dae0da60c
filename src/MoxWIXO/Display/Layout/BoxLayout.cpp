/*
 * Computes the general box layout: the constructor groups the automatic children into lines by
 * their margin-box sizes. It then sets per-line offsets and gaps along the main axis from
 * justify-content, per-item cross offsets from align-items, and the line offset and gap from
 * align-content. Arrange walks the lines and items in child order and places each one, counting
 * from the far end when the main or wrap direction is reversed. Place clamps positions to 32 bits,
 * puts each child at z 1 and records the children it moved. GetContentSize reads the same lines.
 * Sizes are summed in 64 bits and saturated only at the end.
 */
#include "MoxWIXO/Display/Layout/BoxLayout.h"

#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "common/Saturate.h"

#include <algorithm>

namespace MoxWixo
{

CBoxLayout::CBoxLayout(const CBoxElement& box) : CBoxAxes(box)
{
    buildLines();
    // With no automatic children the box has no lines, so Arrange places nothing and
    // GetContentSize returns (0, 0).
    if (m_lines.empty())
        return;
    // Order matters: alignItems needs each line's final cross size, including the single-line
    // stretch, and distributeLines adds those sizes up.
    distributeMain();
    alignItems();
    distributeLines();
}

void CBoxLayout::buildLines()
{
    std::int64_t used = 0;
    m_box.ForEachChild([this, &used](CLayoutElement& child) {
        if (child.GetLayoutMode() != LayoutMode::Automatic)
            return;
        // The first line is created lazily, so a box without automatic children ends up with none.
        if (m_lines.empty())
            m_lines.emplace_back();
        const std::int64_t width = child.GetBoxWidth64(CLayoutElement::MarginBox);
        const std::int64_t height = child.GetBoxHeight64(CLayoutElement::MarginBox);
        CBoxItem item{&child, m_isRow ? width : height, m_isRow ? height : width, 0};
        // A child that does not fit starts a new line, unless it is the first of its line: a child
        // longer than the whole line gets a line of its own and is never split.
        if (m_wraps && !m_lines.back().items.empty() && m_mainContentSize < used + item.mainSize)
        {
            // For example, with a main size of 100, items of 60 and 50 do not fit together, since
            // 100 < 60 + 50, so the 50 starts a second line.
            m_lines.emplace_back();
            used = 0;
        }
        CBoxLine& line = m_lines.back();
        // A line is as thick as its thickest item.
        line.crossSize = std::max(line.crossSize, item.crossSize);
        used += item.mainSize;
        line.items.push_back(item);
    });
    // A single line spans the whole cross size of the box, so align-items works against the box.
    if (m_lines.size() == 1)
        m_lines.front().crossSize = std::max(m_lines.front().crossSize, m_crossContentSize);
}

void CBoxLayout::distributeMain()
{
    for (CBoxLine& line : m_lines)
    {
        std::int64_t used = 0;
        for (const CBoxItem& item : line.items)
            used += item.mainSize;
        // Free space is negative when the items overflow, and Center or End then shift the line
        // before the start.
        const std::int64_t free = m_mainContentSize - used;
        const std::int64_t items = std::int64_t(line.items.size());
        switch (m_box.GetJustifyContent())
        {
        case BoxJustify::Center:
            // Integer division truncates toward zero: a free space of 7 gives 3, and -7 gives -3.
            line.mainOffset = free / 2;
            break;
        case BoxJustify::End:
            line.mainOffset = free;
            break;
        case BoxJustify::SpaceBetween:
            // For example, a free space of 10 with 4 items gives gaps of 3, and the leftover 1
            // stays at the end. A single item would divide by zero, so it stays at the start.
            if (free > 0 && items != 1)
                line.mainGap = free / (items - 1);
            break;
        case BoxJustify::SpaceAround:
            // A single item, or a line without free space, is centred instead.
            if (free >= 1 && items != 1)
            {
                // For example, a free space of 10 with 4 items gives gaps of 2 and a leading
                // offset of 1, so the remainder of 2 falls after the last item.
                line.mainGap = free / items;
                line.mainOffset = line.mainGap / 2;
            }
            else
            {
                line.mainOffset = free / 2;
            }
            break;
        // Start, and any value the layout does not know, leave the line at offset 0 with no gaps.
        default:
            break;
        }
    }
}

void CBoxLayout::alignItems()
{
    const std::int32_t align = m_box.GetAlignItems();
    // Start, and unknown values, leave every item flush with its line's near edge.
    if (align != BoxAlignItems::Center && align != BoxAlignItems::End)
        return;
    for (CBoxLine& line : m_lines)
        for (CBoxItem& item : line.items)
            item.crossOffset = align == BoxAlignItems::Center ? (line.crossSize - item.crossSize) / 2
                                                              : line.crossSize - item.crossSize;
}

void CBoxLayout::distributeLines()
{
    std::int64_t used = 0;
    for (const CBoxLine& line : m_lines)
        used += line.crossSize;
    const std::int64_t free = m_crossContentSize - used;
    const std::int64_t lines = std::int64_t(m_lines.size());
    // align-content uses justify-content's numbers and the same rules, applied to whole lines
    // along the cross axis.
    switch (m_box.GetAlignContent())
    {
    case BoxJustify::Center:
        m_lineOffset = free / 2;
        break;
    case BoxJustify::End:
        m_lineOffset = free;
        break;
    case BoxJustify::SpaceBetween:
        if (free > 0 && lines != 1)
            m_lineGap = free / (lines - 1);
        break;
    case BoxJustify::SpaceAround:
        if (free > 0 && lines != 1)
        {
            m_lineGap = free / lines;
            m_lineOffset = m_lineGap / 2;
        }
        else
        {
            m_lineOffset = free / 2;
        }
        break;
    default:
        break;
    }
}

void CBoxLayout::Arrange(LayoutElementSet* changed) const
{
    // The running cross start: lines stack from the near side, or with wrap-reverse from the far one.
    std::int64_t cross = m_isWrapReversed ? m_crossContentSize - m_lineOffset : m_lineOffset;
    for (const CBoxLine& line : m_lines)
    {
        // A reversed main axis starts at the far end of the line, minus its offset, and works
        // back.
        std::int64_t main = m_isMainReversed ? m_mainContentSize - line.mainOffset : line.mainOffset;
        for (const CBoxItem& item : line.items)
        {
            std::int64_t itemMain;
            if (m_isMainReversed)
            {
                // The item's size is subtracted before its position is taken, so the position is
                // its near edge. With a main size of 100, items of 30 and 20 land at 70 and 50.
                main -= item.mainSize;
                itemMain = main;
                main -= line.mainGap;
            }
            else
            {
                itemMain = main;
                main += item.mainSize + line.mainGap;
            }
            const std::int64_t itemCross =
                m_isWrapReversed ? cross - item.crossOffset - item.crossSize : cross + item.crossOffset;
            Place(*item.element, m_isRow ? itemMain : itemCross, m_isRow ? itemCross : itemMain, changed);
        }
        const std::int64_t step = line.crossSize + m_lineGap;
        cross = m_isWrapReversed ? cross - step : cross + step;
    }
}

void CBoxLayout::Place(CLayoutElement& child, std::int64_t x64, std::int64_t y64, LayoutElementSet* changed)
{
    // Positions beyond the 32-bit range are clamped rather than wrapped.
    const std::int32_t x = SaturateToInt32(x64);
    const std::int32_t y = SaturateToInt32(y64);
    bool moved = false;
    if (x != child.GetX() || y != child.GetY())
    {
        child.SetPosition(x, y);
        moved = true;
    }
    // Every automatically placed child lies exactly one layer above its box.
    if (child.GetZ() != 1)
    {
        child.SetZ(1);
        moved = true;
    }
    // A child is reported only when `changed` is given and its position or z actually changed.
    if (moved && changed != nullptr)
        changed->insert(&child);
}

CSize CBoxLayout::GetContentSize() const
{
    if (m_lines.empty())
        return CSize();
    std::int64_t longest = 0;
    std::int64_t cross = 0;
    for (std::size_t i = 0; i < m_lines.size(); ++i)
    {
        std::int64_t main = 0;
        for (const CBoxItem& item : m_lines[i].items)
            main += item.mainSize;
        // The first line is taken as it is, so a lone line whose negative margins sum to -5 gives
        // -5 rather than 0.
        longest = i == 0 ? main : std::max(longest, main);
        // A single line was already widened to the box's cross size in buildLines, so that line's
        // cross here is at least the box's.
        cross += m_lines[i].crossSize;
    }
    const std::int32_t main32 = SaturateToInt32(longest);
    const std::int32_t cross32 = SaturateToInt32(cross);
    // The main axis is the width for a row and the height for a column.
    return m_isRow ? CSize(main32, cross32) : CSize(cross32, main32);
}

} // namespace MoxWixo
