/*
 * Implements the box element: it owns its children through the child list, keeps each child's
 * parent pointer in step on every insert and removal, and records in m_changedFrom the lowest
 * child index touched since the last layout. A layout either hands the subtree to a validator or
 * lays out this box's children. For children it picks the incremental CBoxFlow when the box packs
 * to the start, and the full CBoxLayout otherwise. m_flowKey records the size, direction and wrap
 * under which the children's flow marks were left; any mismatch makes the flow start again from
 * child 0.
 */
#include "MoxWIXO/Display/Layout/BoxElement.h"

#include "MoxWIXO/Display/Layout/BoxFlow.h"
#include "MoxWIXO/Display/Layout/BoxLayout.h"
#include "MoxWIXO/Display/Layout/LayoutElementVisitor.h"

#include <algorithm>
#include <cstdint>

namespace MoxWixo
{

CBoxElement::CBoxElement(std::int32_t id, std::int32_t direction, std::int32_t wrap, std::int32_t justifyContent,
                         std::int32_t alignItems, std::int32_t alignContent)
    : CLayoutElement(LayoutElementType::Box, id), m_direction(direction), m_wrap(wrap),
      m_justifyContent(justifyContent), m_alignItems(alignItems), m_alignContent(alignContent)
{}

CBoxElement::~CBoxElement()
{
    // Children first to last, then the background. The recursion this makes is bounded by
    // kMaxElementDepth, which InsertChild keeps.
    m_children.Clear();
    m_background.reset();
}

bool CBoxElement::Accept(ILayoutElementVisitor& visitor)
{
    // A false VisitEnter skips all children, and a child whose Accept returns false stops its
    // later siblings; VisitLeave runs in every case and gives the result.
    if (visitor.VisitEnter(*this))
    {
        for (std::size_t i = 0; i < m_children.Size(); ++i)
            if (!m_children.At(i)->Accept(visitor))
                break;
    }
    return visitor.VisitLeave(*this);
}

std::int32_t CBoxElement::GetChildCount() const
{
    return std::int32_t(m_children.Size());
}

CLayoutElement* CBoxElement::GetChild(std::uint32_t index) const
{
    return index < m_children.Size() ? m_children.At(index) : nullptr;
}

bool CBoxElement::CanTake(const CLayoutElement& child) const
{
    // An element that already has a parent, or whose subtree contains this box, would share a
    // child or make a cycle.
    if (child.GetParent() != nullptr || IsInSubtreeOf(child))
        return false;
    // For example, a box at depth 3 can take a child whose subtree height is 2 only if
    // kMaxElementDepth is at least 5.
    return GetDepth() + child.GetSubtreeHeight() <= kMaxElementDepth;
}

std::unique_ptr<CLayoutElement> CBoxElement::InsertChild(std::unique_ptr<CLayoutElement> child, std::uint32_t index)
{
    // A refused child is handed back so the caller keeps ownership; nullptr means the box took it.
    if (child == nullptr || index > m_children.Size() || !CanTake(*child))
        return child;
    // The parent is set before the move, since `child` is empty afterwards.
    child->SetParent(this);
    m_children.Insert(index, std::move(child));
    // Children from `index` on have shifted, so their flow marks no longer hold.
    noteChangedFrom(index);
    return nullptr;
}

std::unique_ptr<CLayoutElement> CBoxElement::AppendChild(std::unique_ptr<CLayoutElement> child)
{
    return InsertChild(std::move(child), std::uint32_t(m_children.Size()));
}

std::unique_ptr<CLayoutElement> CBoxElement::detach(CLayoutElement& child, std::size_t index)
{
    std::unique_ptr<CLayoutElement> removed = m_children.Remove(child);
    removed->SetParent(nullptr);
    // Later children shift back one place, so layout must go on from the removed child's index.
    noteChangedFrom(index);
    return removed;
}

OwnedLayoutElements CBoxElement::TakeChildren()
{
    OwnedLayoutElements children = m_children.TakeAll();
    for (std::unique_ptr<CLayoutElement>& child : children)
        child->SetParent(nullptr);
    // With no children left, the next incremental layout has to start from the beginning.
    noteChangedFrom(0);
    return children;
}

void CBoxElement::InsertChildren(OwnedLayoutElements children, std::uint32_t index)
{
    for (std::unique_ptr<CLayoutElement>& child : children)
        child->SetParent(this);
    // An index past the end is clamped, so the sequence is appended rather than refused.
    const std::size_t at = std::min<std::size_t>(index, m_children.Size());
    m_children.InsertRange(at, std::move(children));
    noteChangedFrom(at);
}

std::unique_ptr<CLayoutElement> CBoxElement::RemoveChild(std::int32_t id)
{
    CLayoutElement* found = m_children.FindFirst(id);
    // Only the first child with this id is removed; when none matches, nullptr is returned and
    // nothing is noted.
    return found == nullptr ? nullptr : detach(*found, m_children.IndexOf(*found));
}

std::unique_ptr<CLayoutElement> CBoxElement::RemoveChildAt(std::uint32_t index)
{
    if (index >= m_children.Size())
        return nullptr;
    return detach(*m_children.At(index), index);
}

void CBoxElement::Layout(bool recursive, LayoutElementSet* changed)
{
    // A recursive layout hands the whole subtree to the validator and does not lay out this box
    // here.
    if (recursive)
    {
        CLayoutValidator validator(changed);
        Accept(validator);
        return;
    }
    // A direct layout always starts from child 0, whatever was noted.
    layoutFrom(0, changed);
}

void CBoxElement::LayoutChanged(LayoutElementSet* changed)
{
    // When nothing was noted, m_changedFrom is SIZE_MAX, which layoutFrom clamps to the child
    // count so no child is placed, unless the box's key changed.
    layoutFrom(m_changedFrom, changed);
}

void CBoxElement::NoteChildChanged(const CLayoutElement& child)
{
    noteChangedFrom(m_children.IndexOf(child));
}

void CBoxElement::layoutFrom(std::size_t first, LayoutElementSet* changed)
{
    // The mark is cleared first, so changes made after this layout are counted afresh.
    m_changedFrom = SIZE_MAX;
    if (!CBoxFlow::IsStartPacked(*this))
    {
        // Clearing the key means that if the box later switches to start packing, its stale marks
        // are not trusted, because an unset key never equals a built one.
        m_flowKey = CFlowKey();
        CBoxLayout(*this).Arrange(changed);
        return;
    }
    const CFlowKey key{true, GetWidth(), GetHeight(), m_direction, m_wrap};
    // A change of size, direction or wrap moves every line, so all children are placed again.
    if (key != m_flowKey)
        first = 0;
    // For example, after removing the last of 5 children, first is 4 and the count is 4, so no
    // child is placed and the rest keep their places.
    CBoxFlow(*this).Arrange(std::min(first, m_children.Size()), changed);
    // The key is stored only after the marks are written, so it always describes the marks the
    // children now hold.
    m_flowKey = key;
}

const CBackgroundSettings& CBoxElement::GetKindBackground() const
{
    // Without its own settings the box reports the shared default background.
    return m_background ? *m_background : GetDefaultBackground();
}

void CBoxElement::SetKindBackground(const CBackgroundSettings* background)
{
    // The settings are copied, so the caller's object need not outlive the box; null clears them.
    m_background = background ? std::make_unique<CBackgroundSettings>(*background) : nullptr;
}

std::vector<CLayoutElement*> CBoxElement::GetAutomaticChildren() const
{
    std::vector<CLayoutElement*> automatic;
    m_children.ForEach([&automatic](CLayoutElement& child) {
        if (child.GetLayoutMode() == LayoutMode::Automatic)
            automatic.push_back(&child);
    });
    return automatic;
}

CSize CBoxElement::GetContentSize() const
{
    // Each call builds a full CBoxLayout, lines and distribution included, just to read the size.
    return CBoxLayout(*this).GetContentSize();
}

void CBoxElement::SizeToContent()
{
    SetSize(GetContentSize());
}

std::int32_t CBoxElement::GetLineCount() const
{
    // A box without wrapping reports 1 without building a layout, even when it has no automatic
    // children.
    if (m_wrap != BoxWrap::Wrap && m_wrap != BoxWrap::WrapReverse)
        return 1;
    return CBoxLayout(*this).GetLineCount();
}

} // namespace MoxWixo
