#pragma once
// MoxWixo::CBoxLayout: one layout pass over one box, in the manner of a style sheet's flexible box
// that neither grows nor shrinks anything. The box's automatic children keep their sizes; the pass
// breaks them into lines along the main axis (when the box wraps), distributes the free space
// along each line (justify-content) and across the lines (align-content), aligns each child in its
// line (align-items), and writes only positions and the layer offset 1.
//
// Sizes are margin-box sizes. Everything is computed in 64 bits, where thousands of server-given
// 32-bit sizes add up safely; positions are saturated into 32 bits when written. Divisions
// truncate toward zero (free space -5 centred gives -2).

#include "MoxWIXO/Display/Layout/BoxAxes.h"
#include "MoxWIXO/Display/Layout/LayoutElement.h"

#include <cstdint>
#include <vector>

namespace MoxWixo
{

class CBoxLayout : private CBoxAxes
{
public:
    struct CBoxItem
    {
        CLayoutElement* element = nullptr;
        std::int64_t mainSize = 0;
        std::int64_t crossSize = 0;
        std::int64_t crossOffset = 0;
    };

    struct CBoxLine
    {
        std::vector<CBoxItem> items;
        std::int64_t crossSize = 0;
        std::int64_t mainOffset = 0;
        std::int64_t mainGap = 0;
    };

    // Builds the lines and computes every offset and gap; places nothing yet.
    explicit CBoxLayout(const CBoxElement& box);

    // Writes each item's position and sets its z to 1; every child whose position or z changed is
    // added to `changed` when given.
    void Arrange(LayoutElementSet* changed) const;
    // Puts one automatically placed child at (x, y), saturated, one layer above its box; adds it to
    // `changed` (when given) if that moved it.
    static void Place(CLayoutElement& child, std::int64_t x, std::int64_t y, LayoutElementSet* changed);

    // The longest line's main size and the lines' cross sizes added up, as (width, height).
    CSize GetContentSize() const;
    std::int32_t GetLineCount() const { return std::int32_t(m_lines.size()); }
    const std::vector<CBoxLine>& GetLines() const { return m_lines; }
    std::int64_t GetLineOffset() const { return m_lineOffset; }
    std::int64_t GetLineGap() const { return m_lineGap; }

private:
    void buildLines();
    void distributeMain();
    void alignItems();
    void distributeLines();

    std::vector<CBoxLine> m_lines;
    std::int64_t m_lineOffset = 0;
    std::int64_t m_lineGap = 0;
};

} // namespace MoxWixo
