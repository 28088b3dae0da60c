#pragma once
// MoxWixo::CBoxElement: the element that holds children. It owns them, draws and lays them out in
// child order, and places the automatic ones in lines along a main axis (BoxLayout.h); fixed
// children keep their own x, y and z.

#include "MoxWIXO/Display/Layout/LayoutChildList.h"
#include "MoxWIXO/Display/Layout/LayoutElement.h"

#include <algorithm>
#include <utility>

namespace MoxWixo
{

// The box settings, with the numbers of the protocol's enumerations.
namespace BoxDirection
{
inline constexpr std::int32_t Row = 1;
inline constexpr std::int32_t RowReverse = 2;
inline constexpr std::int32_t Column = 3;
inline constexpr std::int32_t ColumnReverse = 4;
} // namespace BoxDirection

namespace BoxWrap
{
inline constexpr std::int32_t NoWrap = 0;
inline constexpr std::int32_t Wrap = 1;
inline constexpr std::int32_t WrapReverse = 2;
} // namespace BoxWrap

// justify-content and align-content share their numbers.
namespace BoxJustify
{
inline constexpr std::int32_t Start = 1;
inline constexpr std::int32_t Center = 2;
inline constexpr std::int32_t End = 3;
inline constexpr std::int32_t SpaceBetween = 4;
inline constexpr std::int32_t SpaceAround = 5;
} // namespace BoxJustify

namespace BoxAlignItems
{
inline constexpr std::int32_t Start = 1;
inline constexpr std::int32_t Center = 2;
inline constexpr std::int32_t End = 3;
} // namespace BoxAlignItems

class CBoxElement : public CLayoutElement
{
public:
    CBoxElement(std::int32_t id, std::int32_t direction, std::int32_t wrap, std::int32_t justifyContent,
                std::int32_t alignItems, std::int32_t alignContent);
    ~CBoxElement() override;

    bool Accept(ILayoutElementVisitor& visitor) override;

    std::int32_t GetChildCount() const override;
    CLayoutElement* GetChild(std::uint32_t index) const override;
    // An index equal to the count appends; a greater one (a negative index read as unsigned
    // included) is refused. Also refused: null, an element that already has a parent, this box or
    // one of its ancestors (a cycle), and a child whose subtree would reach below
    // kMaxElementDepth.
    std::unique_ptr<CLayoutElement> InsertChild(std::unique_ptr<CLayoutElement> child, std::uint32_t index) override;
    std::unique_ptr<CLayoutElement> AppendChild(std::unique_ptr<CLayoutElement> child) override;
    std::unique_ptr<CLayoutElement> RemoveChild(std::int32_t id) override;
    std::unique_ptr<CLayoutElement> RemoveChildAt(std::uint32_t index) override;
    // Room for this many children without growing the child list step by step.
    void ReserveChildren(std::size_t count) { m_children.Reserve(count); }
    // Calls visit(CLayoutElement&) for each child in order, or for each from the one at `first`
    // on; the visit must not add or remove children of this box.
    template <class Visit>
    void ForEachChild(Visit&& visit) const
    {
        m_children.ForEach(std::forward<Visit>(visit));
    }
    template <class Visit>
    void ForEachChildFrom(std::size_t first, Visit&& visit) const
    {
        m_children.ForEach(std::forward<Visit>(visit), first);
    }
    // Whether InsertChild would take the element (at a valid index).
    bool CanTake(const CLayoutElement& child) const;
    // All children at once, detached, in child order; and a whole sequence inserted before the
    // child at `index` (an index above the count appends). Moving many children this way costs one
    // shift of the sequence instead of one per child. The caller has checked each with CanTake.
    OwnedLayoutElements TakeChildren();
    void InsertChildren(OwnedLayoutElements children, std::uint32_t index);

    void Layout(bool recursive, LayoutElementSet* changed) override;
    // Lays the children out again after the changes since the box's last layout, with the result
    // Layout gives. The box notes where its children were added, removed or moved, and is told
    // (NoteChildChanged) of a child whose size, layout mode or place changed; a box that packs to
    // the start goes on from the first child so reached (BoxFlow.h), its children before it
    // standing where they are. Any other box, and one whose size, direction or wrap changed since,
    // lays out all its children.
    void LayoutChanged(LayoutElementSet* changed);
    void NoteChildChanged(const CLayoutElement& child);

    const CBackgroundSettings& GetKindBackground() const override;
    void SetKindBackground(const CBackgroundSettings* background) override;

    // The children whose layout mode is AUTOMATIC, in child order: only these are laid out.
    std::vector<CLayoutElement*> GetAutomaticChildren() const;
    // The size the box's lines need: (main, cross) for a row, (cross, main) for a column, where main
    // is the longest line and cross the lines' cross sizes added up; (0, 0) without automatic
    // children.
    CSize GetContentSize() const;
    void SizeToContent();
    // 1 without wrapping, else the number of lines (0 without automatic children).
    std::int32_t GetLineCount() const;

    std::int32_t GetDirection() const { return m_direction; }
    std::int32_t GetWrap() const { return m_wrap; }
    std::int32_t GetJustifyContent() const { return m_justifyContent; }
    std::int32_t GetAlignItems() const { return m_alignItems; }
    std::int32_t GetAlignContent() const { return m_alignContent; }
    void SetDirection(std::int32_t value) { m_direction = value; }
    void SetWrap(std::int32_t value) { m_wrap = value; }
    void SetJustifyContent(std::int32_t value) { m_justifyContent = value; }
    void SetAlignItems(std::int32_t value) { m_alignItems = value; }
    void SetAlignContent(std::int32_t value) { m_alignContent = value; }

protected:
    void UpdateKind(const Protobuf::LayoutElement& message) override;
    void ReplaceChildren(const Protobuf::LayoutElement& message, OwnedLayoutElements& removed,
                         std::vector<CLayoutElement*>& added) override;

private:
    std::unique_ptr<CLayoutElement> detach(CLayoutElement& child, std::size_t index);
    void layoutFrom(std::size_t first, LayoutElementSet* changed);
    void noteChangedFrom(std::size_t first) { m_changedFrom = std::min(m_changedFrom, first); }

    // What a layout that goes on from a child depends on beyond the children: the box's size,
    // direction and wrap when the children's marks were left (BoxFlow.h); unset while the marks
    // are not the last layout's.
    struct CFlowKey
    {
        bool set = false;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t direction = 0;
        std::int32_t wrap = 0;
        bool operator==(const CFlowKey&) const = default;
    };

    CLayoutChildList m_children;
    CFlowKey m_flowKey;
    // The first child added, removed, moved or changed since the last layout; none past the end.
    std::size_t m_changedFrom = 0;
    std::int32_t m_direction;
    std::int32_t m_wrap;
    std::int32_t m_justifyContent;
    std::int32_t m_alignItems;
    std::int32_t m_alignContent;
    std::unique_ptr<CBackgroundSettings> m_background;
};

} // namespace MoxWixo
