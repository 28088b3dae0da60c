#pragma once
// MoxWixo::CCompositor: one drawing surface of a tab, a rectangle of the window with its own layer
// among the tab's compositors. It holds the regions its layout manager made from its layout
// elements, by layer and id; scales them; tells its subscribers (tab, tab control, window) which
// rectangles need repainting; paints its regions in layer order into a dirty rectangle; refreshes
// its timers; and finds the region under a point. It lives on the window thread, which its calls
// assert (SequenceChecker.h); only its subscriber list is guarded (by the event's own lock), so a
// handler may subscribe or unsubscribe.
//
// Region coordinates are relative to the compositor's top-left corner and already multiplied by
// the compositor's own scale; invalidated rectangles add the compositor's left and top, and are in
// the window's design coordinates.
//
// Painting a dirty rectangle draws only the regions that meet it, each only where no opaque
// region above it covers it (PaintPlan.h): the ground of a screen is not painted under its
// tickets. The main window paints all its compositors through one such plan. The regions that
// meet a dirty rectangle, or hold a point, are found by position (RegionIndex.h), so their cost
// follows what changed, not how many regions the compositor holds (a paint of a compositor of a
// few hundred regions still looks at each: that costs less than the search). One index serves
// every layer: its finds come in layer order, so a server that gives each element a z value of
// its own costs no more than one that puts them all in one layer. For the same reason a region is
// found by its id through an index of the layers that hold each id (RemoveRegion, UpdateRegion and
// FindRegion cost the same with one layer or with one layer per region).

#include "MoxWIXO/Display/Regions/InvalidatedEventArgs.h"
#include "MoxWIXO/Display/Regions/LayerValueSet.h"
#include "MoxWIXO/Display/Regions/Region.h"
#include "MoxWIXO/Display/Regions/RegionIndex.h"
#include "common/Event.h"
#include "platform/DeviceContext.h"
#include "platform/SequenceChecker.h"
#include "window/Rectangle.h"
#include "window/Scale.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace MoxWixo
{

namespace Protobuf
{
class LayoutElement;
}

class CCompositorLayoutManager;
class CLayoutElement;
class CPaintPlan;
class CTimerRegion;

class CCompositor
{
public:
    using InvalidatedEventArgs = CInvalidatedEventArgs<CCompositor>;
    using InvalidatedHandler = CEvent<InvalidatedEventArgs>::Handler;

    // Without regions, subscribers or layout manager, and with no changes pending.
    CCompositor(std::int32_t id, const CRectangle& bounds, std::int32_t zOrder, const CScale& windowScale,
                const CScale& scale);
    ~CCompositor();
    CCompositor(const CCompositor&) = delete;
    CCompositor& operator=(const CCompositor&) = delete;

    // Replaces (and deletes) the layout manager and marks the layout pending.
    void SetLayoutManager(std::unique_ptr<CCompositorLayoutManager> layoutManager);
    CCompositorLayoutManager* GetLayoutManager() const { return m_layoutManager.get(); }

    // The element commands, forwarded to the layout manager, each marking the layout pending;
    // without a layout manager they do nothing. SetRoot and AddElement hand back an element that
    // was not taken, for the caller to discard.
    std::unique_ptr<CLayoutElement> SetRoot(std::unique_ptr<CLayoutElement> root);
    std::unique_ptr<CLayoutElement> AddElement(std::int32_t parentId, std::int32_t index,
                                               std::unique_ptr<CLayoutElement> element);
    void DeleteElement(std::int32_t id);
    void UpdateElement(std::int32_t id, const Protobuf::LayoutElement& message);
    void DeleteElementChildren(std::int32_t id);
    void MoveElementChildren(std::int32_t sourceId, std::int32_t destinationId, std::int32_t index);

    bool HasPendingChanges() const { return m_hasPendingChanges; }
    // Runs the layout manager's pass when changes are pending, and clears the mark.
    void ApplyPendingChanges();

    // Takes the region into the map of its layer; false (and the region destroyed) for a region
    // whose id that layer holds already, false for null.
    bool AddRegion(std::unique_ptr<CRegion> region);
    // The region with the id in the lowest layer holding one; false when there is none.
    bool RemoveRegion(std::int32_t id);
    // New bounds (before the compositor's scale) and layer for that region; false when absent.
    bool UpdateRegion(std::int32_t id, const CRectangle& bounds, std::int32_t layer);

    // The window's new scale; invalidates the whole compositor.
    void SetScale(float x, float y);
    // Every region rebuilds its drawing resources before the next paint; invalidates the whole
    // compositor.
    void InvalidateAll();
    // Paints the regions inside the clip (design coordinates) into the context, in layer order.
    void Paint(Platform::DeviceContext& dc, const CRectangle& clip);
    // Paint's first steps for a plan that paints several compositors at once: when the plan's clip
    // meets the compositor, the regions waiting for it rebuild their drawing resources and those
    // that meet the clip join the plan, in layer order, above what it holds.
    void AddToPaint(Platform::DeviceContext& dc, CPaintPlan& plan);
    // Each timer whose text for the present moment differs from the one it shows takes the new
    // text and invalidates itself.
    void RefreshTimers();

    // Compositor-relative point; highest layer first, within a layer ascending id; edges count.
    CRegion* RegionAt(std::int32_t x, std::int32_t y) const;
    // The region with the id in the lowest layer holding one, or null.
    CRegion* FindRegion(std::int32_t id) const;
    // Null for a layer value below 0 or not below the number of layers that have held a region
    // (the layer maps of a compositor that never lets one go); otherwise the first region of that
    // layer, ascending id, that contains the point.
    CRegion* RegionAtLayer(std::int32_t x, std::int32_t y, std::int32_t layer) const;
    // The bounds in device pixels (times the window's scale).
    CRectangle GetScaledBounds() const;

    void AddInvalidatedHandler(const InvalidatedHandler& handler);
    void RemoveInvalidatedHandler(const InvalidatedHandler& handler);

    std::int32_t GetId() const { return m_id; }
    const CRectangle& GetBounds() const { return m_bounds; }
    std::int32_t GetZOrder() const { return m_zOrder; }
    const CScale& GetScale() const { return m_scale; }
    const CScale& GetWindowScale() const { return m_windowScale; }

    // Every region in painting order (ascending layer, then ascending id).
    std::vector<const CRegion*> GetRegions() const;
    std::size_t GetRegionCount() const { return m_regionCount; }
    // Layers holding at least one region: a layer is let go once its last region leaves it, so a
    // server that walks through many z values leaves nothing behind for painting and finding.
    std::size_t GetLayerCount() const
    {
        MOX_CHECK_SEQUENCE(m_windowThread);
        return m_regions.size();
    }
    // Ids of the regions waiting to rebuild their drawing resources, ascending.
    std::vector<std::int32_t> GetRegionsToUpdate() const;
    // With false, Paint draws every region that meets the clip, also those an opaque region
    // hides: for checks that the skipping changes no pixel.
    void SetSkipHiddenRegions(bool skip) { m_skipHiddenRegions = skip; }
    // The regions the last Paint drew (in whole or in part, or filled with their colour).
    std::size_t GetLastPaintRegionCount() const { return m_lastPaintRegionCount; }
    // The pixels the last Paint filled or drew, counted once for each time.
    std::int64_t GetLastPaintArea() const { return m_lastPaintArea; }

private:
    // A region and what the index gave it.
    struct Held
    {
        std::unique_ptr<CRegion> region;
        CRegionIndex::Handle place = CRegionIndex::kNone;
    };
    using Layer = std::map<std::int32_t, Held>;

    // The layer map and the entry of the region with the id in the lowest layer holding one.
    std::pair<std::map<std::int32_t, Layer>::iterator, Layer::iterator> find(std::int32_t id) REQUIRES(m_windowThread);
    // The lowest layer holding a region of the id, or null.
    const std::int32_t* lowestLayerOf(std::int32_t id) const REQUIRES(m_windowThread);
    // The map of the layer, made when there is none yet.
    Layer& layerMap(std::int32_t layer) REQUIRES(m_windowThread);
    // Lets the layer's map go when it holds no region any more.
    void releaseIfEmpty(std::map<std::int32_t, Layer>::iterator layer) REQUIRES(m_windowThread);
    // Tells the index where the region is now.
    void indexRegion(Held& held) REQUIRES(m_windowThread);
    void onRegionInvalidated(CRegion* region);
    void invalidateRegion(const CRegion& region) REQUIRES(m_windowThread);
    void raiseInvalidated(CRectangle rectangle);

    // The window thread, first met by a call that changes, paints or searches the regions.
    CSequenceChecker m_windowThread;
    std::int32_t m_id;
    std::map<std::int32_t, Layer> m_regions GUARDED_BY(m_windowThread);
    // (id, layer) of every region: the layers holding an id, ascending, found without walking the
    // layers. Two regions share an id only in different layers, so each pair is there once.
    std::set<std::pair<std::int32_t, std::int32_t>> m_layersById GUARDED_BY(m_windowThread);
    std::size_t m_regionCount = 0;
    CRegionIndex m_index GUARDED_BY(m_windowThread);
    // The regions a paint found, kept for the next paint's memory.
    std::vector<CRegionIndex::Found> m_found GUARDED_BY(m_windowThread);
    // Every layer value that has held a region: their number is what RegionAtLayer compares with.
    CLayerValueSet m_layersSeen GUARDED_BY(m_windowThread);
    CScale m_scale;
    CScale m_windowScale;
    CRectangle m_bounds;
    std::int32_t m_zOrder;
    std::set<CTimerRegion*> m_timerRegions GUARDED_BY(m_windowThread);
    // Keyed by id and region: two regions of one id (in different layers) both get rebuilt.
    std::set<std::pair<std::int32_t, CRegion*>> m_regionsToUpdate GUARDED_BY(m_windowThread);
    CEvent<InvalidatedEventArgs> m_invalidated;
    bool m_hasPendingChanges = false;
    bool m_skipHiddenRegions = true;
    std::size_t m_lastPaintRegionCount = 0;
    std::int64_t m_lastPaintArea = 0;
    std::unique_ptr<CCompositorLayoutManager> m_layoutManager;
};

} // namespace MoxWixo
