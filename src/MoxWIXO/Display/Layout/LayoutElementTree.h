#pragma once
// MoxWixo::CLayoutElementTree: the element tree of one compositor, its elements registered by id,
// and the element commands applied to it. Each command only records what changed in four sets;
// the compositor's layout manager runs one pass over them after a whole queue of commands (lays
// out the boxes, then creates, rebuilds and moves regions), so a batch of commands costs one layout
// of each affected box.
//
// The tree comes from the display server, so every operation that adds or moves elements keeps it
// within kMaxElementDepth levels and kMaxElementsPerTree elements, and refuses to put children
// under a text, timer or image, or a box into its own subtree. Refusals are checked before
// anything is registered, detached or changed, and logged as the manager's other refusals are
// (level Critical, with the compositor's id); the tree then stays as it was.

#include "MoxWIXO/Display/Layout/LayoutElement.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace MoxWixo
{

// Told of every element that leaves the registry, before the element is destroyed: its region
// goes with it.
class ILayoutElementTreeObserver
{
public:
    virtual void OnElementUnregistered(CLayoutElement& element) = 0;
    virtual ~ILayoutElementTreeObserver() = default;
};

class CLayoutElementTree
{
public:
    explicit CLayoutElementTree(std::int32_t compositorId, ILayoutElementTreeObserver* observer = nullptr);
    ~CLayoutElementTree();
    CLayoutElementTree(const CLayoutElementTree&) = delete;
    CLayoutElementTree& operator=(const CLayoutElementTree&) = delete;

    // The first root only; returns the element when it is not taken (null, a root already there, a
    // tree too large), and the caller discards it.
    std::unique_ptr<CLayoutElement> SetRoot(std::unique_ptr<CLayoutElement> root);
    // Adds the element (with its subtree) under the parent: a negative index appends, any other up
    // to the child count inserts before that child. Returns the element when refused.
    std::unique_ptr<CLayoutElement> AddElement(std::int32_t parentId, std::int32_t index,
                                               std::unique_ptr<CLayoutElement> element);
    void DeleteElement(std::int32_t id);
    void UpdateElement(std::int32_t id, const Protobuf::LayoutElement& message);
    void DeleteElementChildren(std::int32_t id);
    // Moves every child of the source in front of the destination's child at `index`, in their
    // order; a negative index counts as 0.
    void MoveElementChildren(std::int32_t sourceId, std::int32_t destinationId, std::int32_t index);

    CLayoutElement* FindElement(std::int32_t id) const;
    CLayoutElement* GetRoot() const { return m_root.get(); }
    // Elements in the tree, those whose id another element had taken first included.
    std::int64_t GetElementCount() const { return m_elementCount; }
    std::int32_t GetCompositorId() const { return m_compositorId; }

    // The sets the pass works through. New elements still need regions; changed ones need theirs
    // rebuilt; boxes wait for a layout; moved elements (and their descendants) need new bounds.
    const LayoutElementSet& GetNewElements() const { return m_newElements; }
    const LayoutElementSet& GetChangedElements() const { return m_changedElements; }
    const LayoutElementSet& GetLayoutBoxes() const { return m_layoutBoxes; }
    const LayoutElementSet& GetMovedElements() const { return m_movedElements; }

    // The pass, step by step: lay out every waiting box, adding the children it moved to the moved
    // set; then take the moved elements that are not new, the new elements, and the changed
    // elements, each set emptied as it is taken. The first two come reduced to their top-most
    // members, since region work recurses into descendants anyway.
    void LayoutPendingBoxes();
    LayoutElementSet TakeMovedElements();
    LayoutElementSet TakeNewElements();
    LayoutElementSet TakeChangedElements();

    // Each member replaced by the highest ancestor reached through parents that are members too.
    static LayoutElementSet ReduceToTopmost(const LayoutElementSet& elements);

private:
    void registerElement(CLayoutElement& element);
    void unregisterElement(CLayoutElement& element);
    // Unregisters and destroys an element that has left the tree.
    void discard(std::unique_ptr<CLayoutElement> element);

    std::int32_t m_compositorId;
    ILayoutElementTreeObserver* m_observer;
    std::unique_ptr<CLayoutElement> m_root;
    std::unordered_map<std::int32_t, CLayoutElement*> m_elements;
    std::int64_t m_elementCount = 0;
    LayoutElementSet m_newElements;
    LayoutElementSet m_changedElements;
    LayoutElementSet m_layoutBoxes;
    LayoutElementSet m_movedElements;
};

} // namespace MoxWixo
