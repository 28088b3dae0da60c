#pragma once
// MoxWixo::CLayoutElement: one element of a compositor's element tree, with the box geometry of a
// style sheet: a content size, then padding, border and margin around it, and the position of its
// margin box inside its parent's content box. Boxes (BoxElement.h) hold children and place the
// automatic ones; texts, timers and images are leaves.
//
// Trees come from the display server, so every operation that adds an element keeps a tree within
// kMaxElementDepth levels and never lets an element become its own ancestor; the walks up and down
// a tree are therefore bounded. Geometry is summed in 64 bits and saturated into the 32-bit results.

#include "MoxWIXO/Display/Resources/BackgroundSettings.h"
#include "MoxWIXO/Display/Resources/SideSizes.h"
#include "window/Rectangle.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace MoxWixo
{

namespace Protobuf
{
class LayoutElement;
}

class ILayoutElementVisitor;
class CLayoutElement;
struct CLayoutChildBlock;

// Builds an element and its subtree from a message (LayoutElementMessages.h).
std::unique_ptr<CLayoutElement> CreateLayoutElement(const Protobuf::LayoutElement& message);

// Levels of one element tree, the root being level 1. A box refuses a child that would reach
// deeper, so recursion over a tree (visitors, destruction) stays within this many frames.
inline constexpr int kMaxElementDepth = 64;
// Elements one compositor's tree may hold (LayoutElementTree.h) and one message may describe.
inline constexpr std::int64_t kMaxElementsPerTree = 65536;

// The element kinds, with the numbers of the protocol's LayoutElement.Type.
namespace LayoutElementType
{
inline constexpr std::int32_t Box = 1;
inline constexpr std::int32_t Image = 2;
inline constexpr std::int32_t Text = 3;
inline constexpr std::int32_t Timer = 4;
} // namespace LayoutElementType

// LayoutElement.LayoutMode: FIXED elements keep their own x, y and z; AUTOMATIC ones are placed by
// their parent box.
namespace LayoutMode
{
inline constexpr std::int32_t Fixed = 1;
inline constexpr std::int32_t Automatic = 2;
} // namespace LayoutMode

// Where the layout of a box that packs everything to the start stood after one of its children
// (BoxFlow.h): how far the line had come along the main axis, where that line starts across and
// how thick it is so far. The box leaves it in each child, so that a later layout can go on from
// any child instead of from the first.
struct CFlowMark
{
    std::int64_t used = 0;
    std::int64_t lineStart = 0;
    std::int64_t lineCross = 0;
};

// Elements a layout pass changed, or that wait for work; ordered by address, which carries no
// meaning.
using LayoutElementSet = std::set<CLayoutElement*>;
using OwnedLayoutElements = std::vector<std::unique_ptr<CLayoutElement>>;

class CLayoutElement
{
public:
    enum BoxKind : std::int32_t
    {
        MarginBox = 0,
        BorderBox = 1,
        PaddingBox = 2,
        ContentBox = 3,
    };

    CLayoutElement(std::int32_t type, std::int32_t id);
    virtual ~CLayoutElement();
    CLayoutElement(const CLayoutElement&) = delete;
    CLayoutElement& operator=(const CLayoutElement&) = delete;

    // Calls the visitor's operation for this kind (a box walks its children between VisitEnter
    // and VisitLeave) and returns its result.
    virtual bool Accept(ILayoutElementVisitor& visitor) = 0;

    // Children; leaves have none and take none.
    virtual std::int32_t GetChildCount() const { return 0; }
    // Null for an index not below the count.
    virtual CLayoutElement* GetChild(std::uint32_t index) const;
    // Both return the element when it was not taken (a leaf, an index beyond the count, a tree that
    // would grow too deep or a cycle), null when the box took it.
    virtual std::unique_ptr<CLayoutElement> InsertChild(std::unique_ptr<CLayoutElement> child, std::uint32_t index);
    virtual std::unique_ptr<CLayoutElement> AppendChild(std::unique_ptr<CLayoutElement> child);
    // Detach and hand over the first child with that id, or the one at that index; null if none.
    virtual std::unique_ptr<CLayoutElement> RemoveChild(std::int32_t id);
    virtual std::unique_ptr<CLayoutElement> RemoveChildAt(std::uint32_t index);

    // A box places its automatic children (BoxLayout.h) and adds every child it moved to `changed`;
    // recursive lays out every box of the subtree, children before parents. Leaves do nothing.
    virtual void Layout(bool recursive, LayoutElementSet* changed);

    // Applies a later message to the element (LayoutElementMessages.cpp). Children the message
    // replaces move into `removed`; new children it took are listed in `added`. False, and nothing
    // changed, when the message's type is not the element's.
    bool Update(const Protobuf::LayoutElement& message, OwnedLayoutElements& removed,
                std::vector<CLayoutElement*>& added);

    // The content fill: a box's own background, the background part of a text's or timer's font,
    // and always the default background for an image.
    virtual const CBackgroundSettings& GetKindBackground() const = 0;
    // Null stands for no fill.
    virtual void SetKindBackground(const CBackgroundSettings* background) = 0;

    std::int32_t GetType() const { return m_type; }
    std::int32_t GetId() const { return m_id; }
    CLayoutElement* GetParent() const { return m_parent; }
    std::int32_t GetLayoutMode() const { return m_layoutMode; }
    void SetLayoutMode(std::int32_t mode) { m_layoutMode = mode; }
    std::int32_t GetZ() const { return m_z; }
    void SetZ(std::int32_t z) { m_z = z; }
    std::int32_t GetX() const { return m_x; }
    std::int32_t GetY() const { return m_y; }
    void SetX(std::int32_t x) { m_x = x; }
    void SetY(std::int32_t y) { m_y = y; }
    void SetPosition(std::int32_t x, std::int32_t y) { m_x = x, m_y = y; }
    std::int32_t GetWidth() const { return m_width; }
    std::int32_t GetHeight() const { return m_height; }
    void SetWidth(std::int32_t width) { m_width = width; }
    void SetHeight(std::int32_t height) { m_height = height; }
    void SetSize(const CSize& size) { SetSize(size.width, size.height); }
    void SetSize(std::int32_t width, std::int32_t height) { m_width = width, m_height = height; }
    std::int32_t GetCornerRadius() const { return m_cornerRadius; }
    void SetCornerRadius(std::int32_t radius) { m_cornerRadius = radius; }
    const CSideSizes& GetMargin() const { return m_margin; }
    const CSideSizes& GetBorder() const { return m_border; }
    const CSideSizes& GetPadding() const { return m_padding; }
    void SetMargin(const CSideSizes& sides) { m_margin = sides; }
    void SetBorder(const CSideSizes& sides) { m_border = sides; }
    void SetPadding(const CSideSizes& sides) { m_padding = sides; }

    // The border ring's fill; the default background while none is set. Null removes it.
    const CBackgroundSettings& GetBorderBackground() const;
    bool HasBorderBackground() const { return m_borderBackground != nullptr; }
    void SetBorderBackground(const CBackgroundSettings* background);
    // 0: true; 1: the border fill is of kind 0; 2: the content fill is of kind 0; else false.
    bool IsBackgroundEmpty(std::int32_t which) const;

    // The first direct child with the id; the first descendant in depth-first child order (each
    // child before its own descendants, the element itself not tested). Null when absent.
    CLayoutElement* FindChild(std::int32_t id) const;
    CLayoutElement* FindDescendant(std::int32_t id) const;

    // Geometry, computed from the current fields on every call (nothing is cached). Any kind
    // number other than the four gives the margin box.
    CSize GetBoxSize(std::int32_t kind) const;
    // The same unsaturated, for sums over many elements.
    std::int64_t GetBoxWidth64(std::int32_t kind) const;
    std::int64_t GetBoxHeight64(std::int32_t kind) const;
    // Inside the parent's content box.
    CPoint GetBoxOrigin(std::int32_t kind) const;
    // In compositor coordinates: the origin above plus every ancestor's content-box origin in its
    // own parent, the root's x and y included.
    CPoint GetAbsoluteBoxOrigin(std::int32_t kind) const;
    // The box at its absolute origin, cut to every ancestor's content box.
    CRectangle GetAbsoluteBoxRect(std::int32_t kind) const;
    // z of the element and of every ancestor.
    std::int32_t GetAbsoluteLayer() const;

    // The level of the element in its tree (1 for an element without parent) and the levels of its
    // own subtree (1 for an element without children). Both are bounded by kMaxElementDepth.
    int GetDepth() const;
    int GetSubtreeHeight() const;
    // Elements of the subtree, the element itself included.
    std::int64_t GetSubtreeSize() const;
    // Whether this element is `ancestor` or lies below it.
    bool IsInSubtreeOf(const CLayoutElement& ancestor) const;

protected:
    // The kind part of Update, run after the common part.
    virtual void UpdateKind(const Protobuf::LayoutElement& message) = 0;
    // Update's step that replaces the children; leaves take none.
    virtual void ReplaceChildren(const Protobuf::LayoutElement& message, OwnedLayoutElements& removed,
                                 std::vector<CLayoutElement*>& added);
    void SetParent(CLayoutElement* parent) { m_parent = parent; }

    // The content-box origin inside the parent, in 64 bits.
    std::int64_t ContentOffsetX() const;
    std::int64_t ContentOffsetY() const;

private:
    friend class CBoxElement;
    // A box's child list keeps, in each child, the block that holds it (LayoutChildList.h), and a
    // box's layout its mark (BoxFlow.h).
    friend class CLayoutChildList;
    friend class CBoxFlow;
    // The factory of LayoutElementMessages.cpp gives every element its id, also the kinds
    // constructed without one.
    friend class CLayoutElementBuilder;

    std::int32_t m_type;
    std::int32_t m_id;
    CLayoutElement* m_parent = nullptr;
    // Where the parent's child list holds the element; null while it has no parent.
    CLayoutChildBlock* m_childBlock = nullptr;
    std::int32_t m_layoutMode = LayoutMode::Automatic;
    std::int32_t m_z = 0;
    std::int32_t m_x = 0;
    std::int32_t m_y = 0;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::int32_t m_cornerRadius = 0;
    CSideSizes m_margin;
    CSideSizes m_border;
    CSideSizes m_padding;
    std::unique_ptr<CBackgroundSettings> m_borderBackground;
    CFlowMark m_flowMark;
};

// The process-wide default fill: kind 0, alpha 255, no image, no colours.
const CBackgroundSettings& GetDefaultBackground();

} // namespace MoxWixo
