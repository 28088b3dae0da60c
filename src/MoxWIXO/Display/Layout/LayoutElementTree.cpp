#include "MoxWIXO/Display/Layout/LayoutElementTree.h"

#include "MoxLogManager/LogMessage.h"
#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/LayoutElement.pb.h"

#include <algorithm>
#include <iterator>
#include <tuple>

// The tree is the element half of the compositor's layout manager, and its refusals are the
// manager's: they are logged under the manager's names.
#define MOX_TREE_LOG(operation, ...)                                                                                   \
    do                                                                                                                 \
    {                                                                                                                  \
        if (::CLogCallGate::IsEnabled(LogLevelCritical))                                                               \
            ::LogMessage("MoxWIXO/CompositorLayoutManager", __LINE__, "MoxWixo::CCompositorLayoutManager::" operation, \
                         LogLevelCritical, __VA_ARGS__);                                                               \
    } while (false)

namespace MoxWixo
{

namespace
{

// The levels and elements that building these children would add below their parent; children of
// leaves are never built and do not count. Stops counting once past the bounds.
std::pair<int, std::int64_t> MeasureChildren(const Protobuf::LayoutElement& message)
{
    int height = 0;
    std::int64_t count = 0;
    std::vector<std::pair<const Protobuf::LayoutElement*, int>> pending;
    for (const Protobuf::LayoutElement& child : message.children())
        pending.emplace_back(&child, 1);
    while (!pending.empty() && count <= kMaxElementsPerTree && height <= kMaxElementDepth)
    {
        auto [child, level] = pending.back();
        pending.pop_back();
        ++count;
        height = std::max(height, level);
        if (child->type() == Protobuf::LayoutElement::BOX)
            for (const Protobuf::LayoutElement& grandchild : child->children())
                pending.emplace_back(&grandchild, level + 1);
    }
    return {height, count};
}

// The content rectangle of an element in its parent, as sides in 64 bits.
std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t> ContentSides(const CLayoutElement& element)
{
    const std::int64_t left =
        std::int64_t(element.GetX()) + element.GetMargin().left + element.GetBorder().left + element.GetPadding().left;
    const std::int64_t top =
        std::int64_t(element.GetY()) + element.GetMargin().top + element.GetBorder().top + element.GetPadding().top;
    return {left, top, left + element.GetWidth(), top + element.GetHeight()};
}

} // namespace

CLayoutElementTree::CLayoutElementTree(std::int32_t compositorId, ILayoutElementTreeObserver* observer)
    : m_compositorId(compositorId), m_observer(observer)
{}

// The tree goes with its manager; regions are the compositor's to delete.
CLayoutElementTree::~CLayoutElementTree() = default;

CLayoutElement* CLayoutElementTree::FindElement(std::int32_t id) const
{
    auto found = m_elements.find(id);
    return found == m_elements.end() ? nullptr : found->second;
}

void CLayoutElementTree::registerElement(CLayoutElement& element)
{
    // Each element before its children, in child order.
    std::vector<CLayoutElement*> pending{&element};
    while (!pending.empty())
    {
        CLayoutElement* next = pending.back();
        pending.pop_back();
        // An id already taken keeps its element.
        CLayoutElement*& entry = m_elements[next->GetId()];
        if (entry == nullptr)
            entry = next;
        next->Layout(false, nullptr);
        for (std::int32_t i = next->GetChildCount(); i > 0; --i)
            pending.push_back(next->GetChild(std::uint32_t(i - 1)));
    }
}

void CLayoutElementTree::unregisterElement(CLayoutElement& element)
{
    std::vector<CLayoutElement*> pending{&element};
    while (!pending.empty())
    {
        CLayoutElement* next = pending.back();
        pending.pop_back();
        // The id's entry goes, whatever element it names.
        m_elements.erase(next->GetId());
        m_newElements.erase(next);
        m_changedElements.erase(next);
        m_layoutBoxes.erase(next);
        m_movedElements.erase(next);
        if (m_observer != nullptr)
            m_observer->OnElementUnregistered(*next);
        for (std::int32_t i = next->GetChildCount(); i > 0; --i)
            pending.push_back(next->GetChild(std::uint32_t(i - 1)));
    }
}

void CLayoutElementTree::discard(std::unique_ptr<CLayoutElement> element)
{
    m_elementCount -= element->GetSubtreeSize();
    unregisterElement(*element);
}

std::unique_ptr<CLayoutElement> CLayoutElementTree::SetRoot(std::unique_ptr<CLayoutElement> root)
{
    if (root == nullptr || m_root != nullptr)
        return root;
    // Trees built from messages are within the bounds already; one built in code may not be.
    const std::int64_t size = root->GetSubtreeSize();
    if (size > kMaxElementsPerTree || root->GetSubtreeHeight() > kMaxElementDepth)
    {
        MOX_TREE_LOG("SetRoot", L"Element tree too large, compositor ID=%d, ID=%d, num elements=%d", m_compositorId,
                     root->GetId(), size);
        return root;
    }
    registerElement(*root);
    m_elementCount = size;
    m_newElements.insert(root.get());
    m_root = std::move(root);
    return nullptr;
}

std::unique_ptr<CLayoutElement> CLayoutElementTree::AddElement(std::int32_t parentId, std::int32_t index,
                                                               std::unique_ptr<CLayoutElement> element)
{
    if (element == nullptr)
        return nullptr;
    const std::int32_t id = element->GetId();
    CLayoutElement* parent = FindElement(parentId);
    if (parent == nullptr)
    {
        MOX_TREE_LOG("AddElement",
                     L"Parent element not found, compositor ID=%d, parent ID=%d, child ID=%d, child index=%d",
                     m_compositorId, parentId, id, index);
        return element;
    }
    const std::int32_t count = parent->GetChildCount();
    if (index > count)
    {
        MOX_TREE_LOG(
            "AddElement",
            L"Index is out of range, compositor ID=%d, parent ID=%d, child ID=%d, child index=%d, num children=%d",
            m_compositorId, parentId, id, index, count);
        return element;
    }
    // Refused before anything is registered: a leaf takes no children, and the tree keeps its
    // bounds (and never takes an element that is in it already).
    if (parent->GetType() != LayoutElementType::Box)
    {
        MOX_TREE_LOG("AddElement",
                     L"Parent element takes no children, compositor ID=%d, parent ID=%d, child ID=%d, child index=%d, "
                     L"parent type=%d",
                     m_compositorId, parentId, id, index, parent->GetType());
        return element;
    }
    auto& box = static_cast<CBoxElement&>(*parent);
    if (!box.CanTake(*element))
    {
        MOX_TREE_LOG(
            "AddElement",
            L"Element tree too deep, compositor ID=%d, parent ID=%d, child ID=%d, child index=%d, parent depth=%d",
            m_compositorId, parentId, id, index, parent->GetDepth());
        return element;
    }
    const std::int64_t size = element->GetSubtreeSize();
    if (m_elementCount + size > kMaxElementsPerTree)
    {
        MOX_TREE_LOG("AddElement",
                     L"Too many elements, compositor ID=%d, parent ID=%d, child ID=%d, child index=%d, num elements=%d",
                     m_compositorId, parentId, id, index, m_elementCount + size);
        return element;
    }
    m_newElements.insert(element.get());
    registerElement(*element);
    m_elementCount += size;
    if (element->GetLayoutMode() == LayoutMode::Automatic)
        m_layoutBoxes.insert(parent);
    const std::uint32_t at = index < 0 ? std::uint32_t(count) : std::uint32_t(index);
    return box.InsertChild(std::move(element), at);
}

void CLayoutElementTree::DeleteElement(std::int32_t id)
{
    CLayoutElement* element = FindElement(id);
    if (element == nullptr)
    {
        MOX_TREE_LOG("DeleteElement", L"Element not found, compositor ID=%d, ID=%d", m_compositorId, id);
        return;
    }
    if (element == m_root.get())
    {
        MOX_TREE_LOG("DeleteElement", L"Root element cannot be deleted, compositor ID=%d, ID=%d", m_compositorId, id);
        return;
    }
    CLayoutElement* parent = element->GetParent();
    if (parent == nullptr)
        return;
    // The parent gives up its first child with the id, which is the registered one unless two
    // children share it.
    std::unique_ptr<CLayoutElement> removed = parent->RemoveChild(id);
    if (removed == nullptr)
        return;
    if (removed->GetLayoutMode() == LayoutMode::Automatic)
        m_layoutBoxes.insert(parent);
    discard(std::move(removed));
}

void CLayoutElementTree::UpdateElement(std::int32_t id, const Protobuf::LayoutElement& message)
{
    CLayoutElement* element = FindElement(id);
    if (element == nullptr)
    {
        MOX_TREE_LOG("UpdateElement", L"Element not found, compositor ID=%d, element ID=%d", m_compositorId, id);
        return;
    }
    // New children replace the old ones only in a box of the same type; check that they keep the
    // tree within its bounds before anything changes.
    if (message.children_size() > 0 && element->GetType() == LayoutElementType::Box &&
        message.type() == element->GetType())
    {
        const auto [height, count] = MeasureChildren(message);
        const std::int64_t total = m_elementCount - (element->GetSubtreeSize() - 1) + count;
        if (element->GetDepth() + height > kMaxElementDepth || total > kMaxElementsPerTree)
        {
            MOX_TREE_LOG(
                "UpdateElement",
                L"Element tree too deep or too large, compositor ID=%d, element ID=%d, depth=%d, num elements=%d",
                m_compositorId, id, element->GetDepth() + height, total);
            return;
        }
    }
    const std::int32_t oldMode = element->GetLayoutMode();
    const CPoint oldPosition(element->GetX(), element->GetY());
    const std::int64_t oldWidth = element->GetBoxWidth64(CLayoutElement::MarginBox);
    const std::int64_t oldHeight = element->GetBoxHeight64(CLayoutElement::MarginBox);
    const auto oldContent = ContentSides(*element);
    const std::int32_t oldZ = element->GetZ();

    OwnedLayoutElements removed;
    std::vector<CLayoutElement*> added;
    if (!element->Update(message, removed, added))
    {
        MOX_TREE_LOG("UpdateElement", L"Failed to update element, compositor ID=%d, element ID=%d", m_compositorId, id);
        return;
    }
    for (std::unique_ptr<CLayoutElement>& child : removed)
        discard(std::move(child));
    for (CLayoutElement* child : added)
    {
        registerElement(*child);
        m_elementCount += child->GetSubtreeSize();
        m_newElements.insert(child);
    }
    m_layoutBoxes.insert(element);
    m_changedElements.insert(element);
    CLayoutElement* parent = element->GetParent();
    const bool resized = element->GetBoxWidth64(CLayoutElement::MarginBox) != oldWidth ||
                         element->GetBoxHeight64(CLayoutElement::MarginBox) != oldHeight;
    // An automatic element's position and layer are its parent's to set: a message that wrote
    // them is undone by laying the parent out again, as building the tree anew would.
    const bool placed = CPoint(element->GetX(), element->GetY()) != oldPosition || element->GetZ() != oldZ;
    if (parent != nullptr && (element->GetLayoutMode() != oldMode ||
                              (element->GetLayoutMode() == LayoutMode::Automatic && (resized || placed))))
    {
        // Only boxes have children; the box's next layout goes on from this child.
        static_cast<CBoxElement*>(parent)->NoteChildChanged(*element);
        m_layoutBoxes.insert(parent);
    }
    if (ContentSides(*element) != oldContent || element->GetZ() != oldZ)
        for (std::int32_t i = 0; i < element->GetChildCount(); ++i)
            m_movedElements.insert(element->GetChild(std::uint32_t(i)));
}

void CLayoutElementTree::DeleteElementChildren(std::int32_t id)
{
    CLayoutElement* element = FindElement(id);
    if (element == nullptr)
    {
        MOX_TREE_LOG("DeleteElementChildren", L"Element not found, compositor ID=%d, ID=%d", m_compositorId, id);
        return;
    }
    const std::int32_t count = element->GetChildCount();
    if (count == 0)
        return;
    // Deleting each child by its id removes, in child order, exactly these children when every
    // child's id names that child and no sibling shares it: then all go at once instead of one
    // shift of the child list per child.
    std::vector<std::int32_t> ids;
    ids.reserve(std::size_t(count));
    std::unordered_map<std::int32_t, int> seen;
    bool plain = true;
    for (std::int32_t i = 0; i < count; ++i)
    {
        CLayoutElement* child = element->GetChild(std::uint32_t(i));
        ids.push_back(child->GetId());
        plain = plain && FindElement(child->GetId()) == child && seen[child->GetId()]++ == 0;
    }
    if (plain && element->GetType() == LayoutElementType::Box)
    {
        OwnedLayoutElements children = static_cast<CBoxElement*>(element)->TakeChildren();
        bool automatic = false;
        for (std::unique_ptr<CLayoutElement>& child : children)
        {
            automatic = automatic || child->GetLayoutMode() == LayoutMode::Automatic;
            discard(std::move(child));
        }
        if (automatic)
            m_layoutBoxes.insert(element);
        return;
    }
    for (std::int32_t childId : ids)
        DeleteElement(childId);
}

void CLayoutElementTree::MoveElementChildren(std::int32_t sourceId, std::int32_t destinationId, std::int32_t index)
{
    if (sourceId == destinationId)
    {
        MOX_TREE_LOG("MoveElementChildren",
                     L"Source and destination elements must be different, compositor ID=%d, ID=%d", m_compositorId,
                     sourceId);
        return;
    }
    CLayoutElement* source = FindElement(sourceId);
    if (source == nullptr)
    {
        MOX_TREE_LOG("MoveElementChildren", L"Source parent element not found, compositor ID=%d, ID=%d", m_compositorId,
                     sourceId);
        return;
    }
    CLayoutElement* destination = FindElement(destinationId);
    if (destination == nullptr)
    {
        MOX_TREE_LOG("MoveElementChildren", L"Destination parent element not found, compositor ID=%d, ID=%d",
                     m_compositorId, destinationId);
        return;
    }
    const std::int32_t count = destination->GetChildCount();
    if (index > count)
    {
        MOX_TREE_LOG("MoveElementChildren",
                     L"Index is out of range, compositor ID=%d, source parent ID=%d, dest parent ID=%d, dest child "
                     L"index=%d, num children=%d",
                     m_compositorId, sourceId, destinationId, index, count);
        return;
    }
    // Refused before anything is detached: a leaf takes no children, a box inside the source's
    // subtree would take its own ancestors, and the moved subtrees must fit below the destination.
    if (destination->GetType() != LayoutElementType::Box)
    {
        MOX_TREE_LOG("MoveElementChildren",
                     L"Destination element takes no children, compositor ID=%d, source parent ID=%d, dest parent "
                     L"ID=%d, dest child index=%d, dest type=%d",
                     m_compositorId, sourceId, destinationId, index, destination->GetType());
        return;
    }
    if (destination->IsInSubtreeOf(*source))
    {
        MOX_TREE_LOG("MoveElementChildren",
                     L"Destination lies inside the source's subtree, compositor ID=%d, source parent ID=%d, dest "
                     L"parent ID=%d, dest child index=%d",
                     m_compositorId, sourceId, destinationId, index);
        return;
    }
    const std::int32_t moving = source->GetChildCount();
    if (moving == 0)
        return;
    const int depth = destination->GetDepth();
    for (std::int32_t i = 0; i < moving; ++i)
    {
        const int reach = depth + source->GetChild(std::uint32_t(i))->GetSubtreeHeight();
        if (reach > kMaxElementDepth)
        {
            MOX_TREE_LOG("MoveElementChildren",
                         L"Element tree too deep, compositor ID=%d, source parent ID=%d, dest parent ID=%d, dest child "
                         L"index=%d, depth=%d",
                         m_compositorId, sourceId, destinationId, index, reach);
            return;
        }
    }
    // The children keep their order and their registrations; all go in one step.
    OwnedLayoutElements children = static_cast<CBoxElement*>(source)->TakeChildren();
    bool automatic = false;
    for (const std::unique_ptr<CLayoutElement>& child : children)
    {
        automatic = automatic || child->GetLayoutMode() == LayoutMode::Automatic;
        m_movedElements.insert(child.get());
    }
    static_cast<CBoxElement*>(destination)->InsertChildren(std::move(children), index < 0 ? 0u : std::uint32_t(index));
    if (automatic)
        m_layoutBoxes.insert(destination);
}

void CLayoutElementTree::LayoutPendingBoxes()
{
    // A box goes on from the first child that changed since its last layout (BoxElement.h); the
    // other elements have nothing to lay out.
    for (CLayoutElement* box : m_layoutBoxes)
        if (box->GetType() == LayoutElementType::Box)
            static_cast<CBoxElement*>(box)->LayoutChanged(&m_movedElements);
    m_layoutBoxes.clear();
}

LayoutElementSet CLayoutElementTree::TakeMovedElements()
{
    LayoutElementSet moved;
    std::set_difference(m_movedElements.begin(), m_movedElements.end(), m_newElements.begin(), m_newElements.end(),
                        std::inserter(moved, moved.end()));
    m_movedElements.clear();
    return ReduceToTopmost(moved);
}

LayoutElementSet CLayoutElementTree::TakeNewElements()
{
    LayoutElementSet topmost = ReduceToTopmost(m_newElements);
    m_newElements.clear();
    return topmost;
}

LayoutElementSet CLayoutElementTree::TakeChangedElements()
{
    LayoutElementSet changed;
    changed.swap(m_changedElements);
    return changed;
}

LayoutElementSet CLayoutElementTree::ReduceToTopmost(const LayoutElementSet& elements)
{
    LayoutElementSet topmost;
    for (CLayoutElement* element : elements)
    {
        CLayoutElement* top = element;
        while (top->GetParent() != nullptr && elements.count(top->GetParent()) != 0)
            top = top->GetParent();
        topmost.insert(top);
    }
    return topmost;
}

} // namespace MoxWixo
