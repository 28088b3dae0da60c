#include "MoxWIXO/Display/Layout/BoxFlow.h"

#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/Display/Layout/BoxLayout.h"

#include <algorithm>

namespace MoxWixo
{

bool CBoxFlow::IsStartPacked(const CBoxElement& box)
{
    // The layout's own switches: justify-content and align-content move lines and items only for
    // these four values, align-items only for centre and end.
    auto packsToStart = [](std::int32_t value) {
        return value != BoxJustify::Center && value != BoxJustify::End && value != BoxJustify::SpaceBetween &&
               value != BoxJustify::SpaceAround;
    };
    const std::int32_t align = box.GetAlignItems();
    return packsToStart(box.GetJustifyContent()) && packsToStart(box.GetAlignContent()) &&
           align != BoxAlignItems::Center && align != BoxAlignItems::End;
}

CBoxFlow::CBoxFlow(const CBoxElement& box) : CBoxAxes(box) {}

void CBoxFlow::Arrange(std::size_t first, LayoutElementSet* changed) const
{
    CFlowMark mark;
    // Lines stack from the near side, or with wrap-reverse from the far one.
    mark.lineStart = m_isWrapReversed ? m_crossContentSize : 0;
    if (first > 0)
        mark = m_box.GetChild(std::uint32_t(first - 1))->m_flowMark;
    // Fixed children take no place and carry the mark of the child before them.
    m_box.ForEachChildFrom(first, [this, &mark, changed](CLayoutElement& child) {
        if (child.GetLayoutMode() == LayoutMode::Automatic)
            place(child, mark, changed);
        child.m_flowMark = mark;
    });
}

void CBoxFlow::place(CLayoutElement& child, CFlowMark& mark, LayoutElementSet* changed) const
{
    const std::int64_t width = child.GetBoxWidth64(CLayoutElement::MarginBox);
    const std::int64_t height = child.GetBoxHeight64(CLayoutElement::MarginBox);
    const std::int64_t mainSize = m_isRow ? width : height;
    const std::int64_t crossSize = m_isRow ? height : width;
    // A child that does not fit starts a new line. Before the first automatic child that changes
    // nothing: no line lies before it, so its line begins where the first would.
    if (m_wraps && m_mainContentSize < mark.used + mainSize)
    {
        mark.lineStart = m_isWrapReversed ? mark.lineStart - mark.lineCross : mark.lineStart + mark.lineCross;
        mark.used = 0;
        mark.lineCross = 0;
    }
    const std::int64_t main = m_isMainReversed ? m_mainContentSize - mark.used - mainSize : mark.used;
    const std::int64_t cross = m_isWrapReversed ? mark.lineStart - crossSize : mark.lineStart;
    CBoxLayout::Place(child, m_isRow ? main : cross, m_isRow ? cross : main, changed);
    mark.used += mainSize;
    mark.lineCross = std::max(mark.lineCross, crossSize);
}

} // namespace MoxWixo
