/*
 * Supplies the base element's leaf defaults and the box geometry every kind shares. The child
 * operations here hold, hand back or find nothing, and Layout and ReplaceChildren do nothing;
 * boxes override them. Sizes and origins add padding, border and margin around the content in 64
 * bits and saturate only the final 32-bit result. Walks up the tree follow m_parent, and walks
 * down use explicit stacks instead of recursion.
 */
#include "MoxWIXO/Display/Layout/LayoutElement.h"

#include "common/Saturate.h"

#include <array>
#include <utility>

namespace MoxWixo
{

const CBackgroundSettings& GetDefaultBackground()
{
    // A function-local static, built on the first call; every caller gets a reference to this one
    // object.
    static const CBackgroundSettings background;
    return background;
}

CLayoutElement::CLayoutElement(std::int32_t type, std::int32_t id) : m_type(type), m_id(id) {}

CLayoutElement::~CLayoutElement() = default;

CLayoutElement* CLayoutElement::GetChild(std::uint32_t) const
{
    return nullptr;
}

std::unique_ptr<CLayoutElement> CLayoutElement::InsertChild(std::unique_ptr<CLayoutElement> child, std::uint32_t)
{
    // Handing the child back tells the caller it was not taken, so the caller still owns it.
    return child;
}

std::unique_ptr<CLayoutElement> CLayoutElement::AppendChild(std::unique_ptr<CLayoutElement> child)
{
    return child;
}

std::unique_ptr<CLayoutElement> CLayoutElement::RemoveChild(std::int32_t)
{
    return nullptr;
}

std::unique_ptr<CLayoutElement> CLayoutElement::RemoveChildAt(std::uint32_t)
{
    return nullptr;
}

void CLayoutElement::Layout(bool, LayoutElementSet*) {}

void CLayoutElement::ReplaceChildren(const Protobuf::LayoutElement&, OwnedLayoutElements&,
                                     std::vector<CLayoutElement*>&)
{}

const CBackgroundSettings& CLayoutElement::GetBorderBackground() const
{
    // An element without its own border fill reports the shared default, so callers never see
    // null.
    return m_borderBackground ? *m_borderBackground : GetDefaultBackground();
}

void CLayoutElement::SetBorderBackground(const CBackgroundSettings* background)
{
    // Keeps its own copy of the settings, so the caller's object need not outlive the call; null
    // drops any earlier fill.
    m_borderBackground = background ? std::make_unique<CBackgroundSettings>(*background) : nullptr;
}

bool CLayoutElement::IsBackgroundEmpty(std::int32_t which) const
{
    switch (which)
    {
    case 0:
        return true;
    case 1:
        return GetBorderBackground().kind == 0;
    case 2:
        return GetKindBackground().kind == 0;
    default:
        return false;
    }
}

CLayoutElement* CLayoutElement::FindChild(std::int32_t id) const
{
    const std::int32_t count = GetChildCount();
    for (std::int32_t i = 0; i < count; ++i)
    {
        // Relies on GetChild returning a child for every index below GetChildCount().
        CLayoutElement* child = GetChild(std::uint32_t(i));
        if (child->GetId() == id)
            return child;
    }
    return nullptr;
}

CLayoutElement* CLayoutElement::FindDescendant(std::int32_t id) const
{
    // Depth first without recursion: children are pushed last to first so the first is tested
    // first, and each child before its own descendants.
    std::vector<CLayoutElement*> pending;
    auto pushChildren = [&pending](const CLayoutElement& element) {
        for (std::int32_t i = element.GetChildCount(); i > 0; --i)
            pending.push_back(element.GetChild(std::uint32_t(i - 1)));
    };
    pushChildren(*this);
    while (!pending.empty())
    {
        CLayoutElement* element = pending.back();
        pending.pop_back();
        if (element->GetId() == id)
            return element;
        // The children land above the popped element's siblings on the stack, so its whole subtree
        // is searched before its next sibling.
        pushChildren(*element);
    }
    return nullptr;
}

std::int64_t CLayoutElement::GetBoxWidth64(std::int32_t kind) const
{
    // Each step adds one ring, and a kind that matches none of the checks (MarginBox or any other
    // number) gets all three. Example: width 100, padding 5+5, border 1+1, margin 10+10 gives 100,
    // 110, 112 and 132.
    std::int64_t width = m_width;
    if (kind == ContentBox)
        return width;
    // The cast makes the whole sum 64-bit, so two large 32-bit sides cannot overflow before being
    // added.
    width += std::int64_t(m_padding.left) + m_padding.right;
    if (kind == PaddingBox)
        return width;
    width += std::int64_t(m_border.left) + m_border.right;
    if (kind == BorderBox)
        return width;
    return width + m_margin.left + m_margin.right;
}

std::int64_t CLayoutElement::GetBoxHeight64(std::int32_t kind) const
{
    std::int64_t height = m_height;
    if (kind == ContentBox)
        return height;
    height += std::int64_t(m_padding.top) + m_padding.bottom;
    if (kind == PaddingBox)
        return height;
    height += std::int64_t(m_border.top) + m_border.bottom;
    if (kind == BorderBox)
        return height;
    return height + m_margin.top + m_margin.bottom;
}

CSize CLayoutElement::GetBoxSize(std::int32_t kind) const
{
    // Saturation clamps each side that exceeds the 32-bit range to that range's limit instead of
    // letting it wrap.
    return CSize(SaturateToInt32(GetBoxWidth64(kind)), SaturateToInt32(GetBoxHeight64(kind)));
}

namespace
{

// The origin of a box kind inside the parent's content box, unsaturated.
std::pair<std::int64_t, std::int64_t> BoxOrigin64(std::int64_t x, std::int64_t y, const CSideSizes& margin,
                                                  const CSideSizes& border, const CSideSizes& padding,
                                                  std::int32_t kind)
{
    // x and y start at the margin box's origin; each inner kind falls through to add the rings
    // outside it, so ContentBox adds padding, border and margin, and MarginBox or an unknown kind
    // adds nothing.
    switch (kind)
    {
    case CLayoutElement::ContentBox:
        x += padding.left, y += padding.top;
        [[fallthrough]];
    case CLayoutElement::PaddingBox:
        x += border.left, y += border.top;
        [[fallthrough]];
    case CLayoutElement::BorderBox:
        x += margin.left, y += margin.top;
        break;
    default:
        break;
    }
    return {x, y};
}

} // namespace

std::int64_t CLayoutElement::ContentOffsetX() const
{
    // Equals BoxOrigin64's ContentBox result kept in 64 bits; the absolute walks add it once per
    // ancestor.
    return std::int64_t(m_x) + m_margin.left + m_border.left + m_padding.left;
}

std::int64_t CLayoutElement::ContentOffsetY() const
{
    return std::int64_t(m_y) + m_margin.top + m_border.top + m_padding.top;
}

CPoint CLayoutElement::GetBoxOrigin(std::int32_t kind) const
{
    auto [x, y] = BoxOrigin64(m_x, m_y, m_margin, m_border, m_padding, kind);
    return CPoint(SaturateToInt32(x), SaturateToInt32(y));
}

CPoint CLayoutElement::GetAbsoluteBoxOrigin(std::int32_t kind) const
{
    auto [x, y] = BoxOrigin64(m_x, m_y, m_margin, m_border, m_padding, kind);
    for (const CLayoutElement* ancestor = m_parent; ancestor != nullptr; ancestor = ancestor->m_parent)
    {
        x += ancestor->ContentOffsetX();
        y += ancestor->ContentOffsetY();
    }
    return CPoint(SaturateToInt32(x), SaturateToInt32(y));
}

CRectangle CLayoutElement::GetAbsoluteBoxRect(std::int32_t kind) const
{
    auto rectangle = [](std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
        return CRectangle::FromSides(SaturateToInt32(x), SaturateToInt32(y), SaturateToInt32(x + width),
                                     SaturateToInt32(y + height));
    };
    // Each ancestor's content rectangle is clipped by its own parent's first, so the clip is built
    // from the root down, the absolute content origins summed on the way (at most kMaxElementDepth
    // ancestors).
    std::array<const CLayoutElement*, kMaxElementDepth> ancestors{};
    std::size_t count = 0;
    // The count check keeps the array in bounds; index 0 is the parent and the last filled index
    // is the root.
    for (const CLayoutElement* a = m_parent; a != nullptr && count < ancestors.size(); a = a->m_parent)
        ancestors[count++] = a;
    std::int64_t originX = 0, originY = 0;
    CRectangle clip;
    // Counts down from count-1 to 0, visiting the root first and the direct parent last.
    for (std::size_t i = count; i-- > 0;)
    {
        const CLayoutElement& a = *ancestors[i];
        originX += a.ContentOffsetX();
        originY += a.ContentOffsetY();
        CRectangle content = rectangle(originX, originY, a.m_width, a.m_height);
        // Only the root's content rectangle is left unclipped; every later one is cut by the clip
        // built so far.
        if (i + 1 < count)
            content.Intersect(clip);
        clip = content;
    }
    auto [x, y] = BoxOrigin64(m_x, m_y, m_margin, m_border, m_padding, kind);
    // After the loop originX and originY hold the parent's absolute content origin, to which the
    // box's origin inside that parent is added.
    CRectangle rect = rectangle(originX + x, originY + y, GetBoxWidth64(kind), GetBoxHeight64(kind));
    // An element without a parent is returned at its own position, uncut.
    if (count > 0)
        rect.Intersect(clip);
    return rect;
}

std::int32_t CLayoutElement::GetAbsoluteLayer() const
{
    std::int64_t layer = 0;
    // Starts at the element itself, so its own z counts: z 2 under a parent of z 3 under a root of
    // z 0 gives 5.
    for (const CLayoutElement* e = this; e != nullptr; e = e->m_parent)
        layer += e->m_z;
    return SaturateToInt32(layer);
}

int CLayoutElement::GetDepth() const
{
    int depth = 0;
    // Counts the element itself, so a root gives 1 and its child 2.
    for (const CLayoutElement* e = this; e != nullptr; e = e->m_parent)
        ++depth;
    return depth;
}

int CLayoutElement::GetSubtreeHeight() const
{
    if (GetChildCount() == 0)
        return 1;
    int height = 0;
    // Each stack entry carries its element's level; the result is the deepest level popped.
    std::vector<std::pair<const CLayoutElement*, int>> pending{{this, 1}};
    while (!pending.empty())
    {
        auto [element, level] = pending.back();
        pending.pop_back();
        height = std::max(height, level);
        for (std::int32_t i = 0, n = element->GetChildCount(); i < n; ++i)
            pending.emplace_back(element->GetChild(std::uint32_t(i)), level + 1);
    }
    return height;
}

std::int64_t CLayoutElement::GetSubtreeSize() const
{
    if (GetChildCount() == 0)
        return 1;
    std::int64_t size = 0;
    // Each element is counted once, when it is popped, the starting element included.
    std::vector<const CLayoutElement*> pending{this};
    while (!pending.empty())
    {
        const CLayoutElement* element = pending.back();
        pending.pop_back();
        ++size;
        for (std::int32_t i = 0, n = element->GetChildCount(); i < n; ++i)
            pending.push_back(element->GetChild(std::uint32_t(i)));
    }
    return size;
}

bool CLayoutElement::IsInSubtreeOf(const CLayoutElement& ancestor) const
{
    // Starts at the element itself, so an element is in its own subtree.
    for (const CLayoutElement* e = this; e != nullptr; e = e->m_parent)
        if (e == &ancestor)
            return true;
    return false;
}

} // namespace MoxWixo
