#pragma once
// MoxWixo::CBoxAxes: how a box lays its children out, read once from the box for a layout pass:
// along rows or columns, reversed or not, wrapping or not, and its content size along and across
// the main axis. Shared by the whole pass (CBoxLayout) and the pass from a changed child (CBoxFlow),
// which must read the box alike.

#include "MoxWIXO/Display/Layout/BoxElement.h"

#include <cstdint>

namespace MoxWixo
{

struct CBoxAxes
{
    explicit CBoxAxes(const CBoxElement& box)
        : m_box(box),
          m_isRow(box.GetDirection() == BoxDirection::Row || box.GetDirection() == BoxDirection::RowReverse),
          m_isMainReversed(box.GetDirection() == BoxDirection::RowReverse ||
                           box.GetDirection() == BoxDirection::ColumnReverse),
          m_wraps(box.GetWrap() == BoxWrap::Wrap || box.GetWrap() == BoxWrap::WrapReverse),
          m_isWrapReversed(box.GetWrap() == BoxWrap::WrapReverse),
          m_mainContentSize(m_isRow ? box.GetWidth() : box.GetHeight()),
          m_crossContentSize(m_isRow ? box.GetHeight() : box.GetWidth())
    {}

    const CBoxElement& m_box;
    bool m_isRow;
    bool m_isMainReversed;
    bool m_wraps;
    bool m_isWrapReversed;
    std::int64_t m_mainContentSize;
    std::int64_t m_crossContentSize;
};

} // namespace MoxWixo
