#pragma once
// MoxWixo::CCompositorLayoutManager: the layout-element tree of one compositor and the work that
// turns its elements into the compositor's regions. Element commands only record what changed
// (CLayoutElementTree, which also keeps the tree within its bounds on every path); one pass after
// a whole queue of commands lays out the boxes that wait for it and then creates, rebuilds and
// moves regions, so a batch of commands costs one layout of each affected box and one region
// operation per affected element. An element leaving the tree takes its region with it at once.
//
// A region's id is its element's id, its layer the element's absolute layer and its bounds the
// element's absolute border box, cut to its ancestors' content boxes. Window thread only; no lock.

#include "MoxWIXO/Display/Layout/LayoutElementTree.h"
#include "MoxWIXO/Display/Regions/Region.h"
#include "common/TickClock.h"

#include <cstdint>
#include <memory>
#include <unordered_set>

namespace MoxWixo
{

class CCompositor;
class CWixoFontCache;

class CCompositorLayoutManager : private ILayoutElementTreeObserver
{
public:
    // Neither is owned; the font cache serves every text and timer region and may be null (text is
    // then not drawn). tickSource is the timers' millisecond counter (GetTickCount unless given).
    CCompositorLayoutManager(CCompositor* compositor, CWixoFontCache* fontCache,
                             CTickClock::TickSource tickSource = nullptr);
    ~CCompositorLayoutManager() override;
    CCompositorLayoutManager(const CCompositorLayoutManager&) = delete;
    CCompositorLayoutManager& operator=(const CCompositorLayoutManager&) = delete;

    // The element commands (LayoutElementTree.h). SetRoot and AddElement hand back an element
    // that was not taken, for the caller to discard.
    std::unique_ptr<CLayoutElement> SetRoot(std::unique_ptr<CLayoutElement> root);
    std::unique_ptr<CLayoutElement> AddElement(std::int32_t parentId, std::int32_t index,
                                               std::unique_ptr<CLayoutElement> element);
    void DeleteElement(std::int32_t id);
    void UpdateElement(std::int32_t id, const Protobuf::LayoutElement& message);
    void DeleteElementChildren(std::int32_t id);
    void MoveElementChildren(std::int32_t sourceId, std::int32_t destinationId, std::int32_t index);
    CLayoutElement* FindElement(std::int32_t id) const { return m_tree.FindElement(id); }
    CLayoutElement* GetRoot() const { return m_tree.GetRoot(); }
    const CLayoutElementTree& GetTree() const { return m_tree; }

    // The pass: lays out the waiting boxes, creates the regions of new subtrees, rebuilds the
    // regions of changed elements and gives moved subtrees their new bounds and layers.
    void ApplyPendingChanges();

    // The region that shows the element now; null for a kind outside box, image, text and timer.
    std::unique_ptr<CRegion> CreateRegion(const CLayoutElement& element) const;

private:
    void OnElementUnregistered(CLayoutElement& element) override;
    // Makes the region of every element of the subtree that has none, and gives the others their
    // new bounds and layers.
    void showSubtree(const CLayoutElement& element);

    CCompositor* m_compositor;
    CWixoFontCache* m_fontCache;
    CTickClock::TickSource m_tickSource;
    CLayoutElementTree m_tree;
    // The elements whose region the compositor holds.
    std::unordered_set<const CLayoutElement*> m_shown;
};

} // namespace MoxWixo
