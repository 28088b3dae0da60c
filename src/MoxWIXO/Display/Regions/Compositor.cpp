/*
 * Keeps one compositor's regions three ways at once: maps by layer then id that own them, a set of
 * (id, layer) pairs that finds an id's lowest layer, and a position index for painting and hit
 * tests. Every add, remove and layer move updates all three together. Element commands only reach
 * the layout manager and set a pending mark. ApplyPendingChanges runs the manager's pass, which
 * calls back into AddRegion, UpdateRegion and RemoveRegion. Each region change queues the region
 * for Update and raises its rectangle, offset by the compositor's left and top; AddToPaint runs
 * the queued updates before adding regions to the plan.
 */
#include "MoxWIXO/Display/Regions/Compositor.h"

#include "MoxWIXO/Display/Layout/LayoutElement.h"
#include "MoxWIXO/Display/Regions/CompositorLayoutManager.h"
#include "MoxWIXO/Display/Regions/PaintPlan.h"
#include "MoxWIXO/Display/Regions/TimerRegion.h"

#include <algorithm>
#include <limits>

namespace MoxWixo
{

namespace
{

// Exact float comparison: only a scale of exactly 1 on both axes skips the multiplication in
// AddRegion and UpdateRegion, and any other value, however near, scales.
bool IsUnitScale(const CScale& scale)
{
    return scale.x == 1.0f && scale.y == 1.0f;
}

} // namespace

CCompositor::CCompositor(std::int32_t id, const CRectangle& bounds, std::int32_t zOrder, const CScale& windowScale,
                         const CScale& scale)
    : m_id(id), m_scale(scale), m_windowScale(windowScale), m_bounds(bounds), m_zOrder(zOrder)
{}

CCompositor::~CCompositor()
{
    // Regions first, layer by layer and id by id, then the layout manager with the element tree.
    m_index.Clear();
    m_layersById.clear();
    for (auto& [layer, regions] : m_regions)
        for (auto& entry : regions)
            entry.second.region.reset();
    m_regions.clear();
    // With m_regions and m_layersById already empty, a RemoveRegion reached while the layout
    // manager is destroyed finds no layer and returns false.
    m_layoutManager.reset();
}

void CCompositor::SetLayoutManager(std::unique_ptr<CCompositorLayoutManager> layoutManager)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    m_layoutManager = std::move(layoutManager);
    // Marked so the next ApplyPendingChanges runs the new manager's pass even if no element
    // command follows.
    m_hasPendingChanges = true;
}

std::unique_ptr<CLayoutElement> CCompositor::SetRoot(std::unique_ptr<CLayoutElement> root)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    // Without a layout manager the root goes back to the caller untouched and nothing is marked
    // pending.
    if (!m_layoutManager)
        return root;
    m_hasPendingChanges = true;
    return m_layoutManager->SetRoot(std::move(root));
}

std::unique_ptr<CLayoutElement> CCompositor::AddElement(std::int32_t parentId, std::int32_t index,
                                                        std::unique_ptr<CLayoutElement> element)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    if (!m_layoutManager)
        return element;
    m_hasPendingChanges = true;
    return m_layoutManager->AddElement(parentId, index, std::move(element));
}

void CCompositor::DeleteElement(std::int32_t id)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    if (!m_layoutManager)
        return;
    m_hasPendingChanges = true;
    m_layoutManager->DeleteElement(id);
}

void CCompositor::UpdateElement(std::int32_t id, const Protobuf::LayoutElement& message)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    if (!m_layoutManager)
        return;
    m_hasPendingChanges = true;
    m_layoutManager->UpdateElement(id, message);
}

void CCompositor::DeleteElementChildren(std::int32_t id)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    if (!m_layoutManager)
        return;
    m_hasPendingChanges = true;
    m_layoutManager->DeleteElementChildren(id);
}

void CCompositor::MoveElementChildren(std::int32_t sourceId, std::int32_t destinationId, std::int32_t index)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    if (!m_layoutManager)
        return;
    m_hasPendingChanges = true;
    m_layoutManager->MoveElementChildren(sourceId, destinationId, index);
}

void CCompositor::ApplyPendingChanges()
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    // Any number of commands between two calls costs one layout pass, since they only set the
    // mark.
    if (!m_hasPendingChanges)
        return;
    if (m_layoutManager)
        m_layoutManager->ApplyPendingChanges();
    // Cleared also without a layout manager, so HasPendingChanges reports false afterwards in
    // either case.
    m_hasPendingChanges = false;
}

const std::int32_t* CCompositor::lowestLayerOf(std::int32_t id) const
{
    // The set is ordered by id, then layer, so the first pair at or after (id, INT_MIN) holds the
    // lowest layer; with pairs (4,-2), (4,5), (6,0), id 4 gives -2 and id 5 lands on (6,0), whose
    // id differs, giving null.
    auto place = m_layersById.lower_bound({id, std::numeric_limits<std::int32_t>::min()});
    return place != m_layersById.end() && place->first == id ? &place->second : nullptr;
}

std::pair<std::map<std::int32_t, CCompositor::Layer>::iterator, CCompositor::Layer::iterator>
CCompositor::find(std::int32_t id)
{
    const std::int32_t* layerValue = lowestLayerOf(id);
    if (!layerValue)
        return {m_regions.end(), {}};
    // A pair is in m_layersById only while that layer's map holds the id, so this layer exists and
    // the entry is found.
    auto layer = m_regions.find(*layerValue);
    return {layer, layer->second.find(id)};
}

CCompositor::Layer& CCompositor::layerMap(std::int32_t layer)
{
    auto found = m_regions.find(layer);
    if (found != m_regions.end())
        return found->second;
    // Reached only when the layer has no map, whether it never had one or releaseIfEmpty let it
    // go.
    m_layersSeen.Insert(layer);
    return m_regions[layer];
}

void CCompositor::releaseIfEmpty(std::map<std::int32_t, Layer>::iterator layer)
{
    // Keeps m_regions to occupied layers only, so GetLayerCount counts layers that hold regions.
    if (layer != m_regions.end() && layer->second.empty())
        m_regions.erase(layer);
}

bool CCompositor::AddRegion(std::unique_ptr<CRegion> region)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    if (!region)
        return false;
    const std::int32_t id = region->GetId();
    // The duplicate test is per layer: the same id in another layer is accepted as a second
    // region.
    Layer& layer = layerMap(region->GetZOrder());
    if (layer.count(id) != 0)
        return false; // the refused region goes with `region`
    CRegion* added = region.get();
    Held& held = layer.emplace(id, Held{std::move(region)}).first->second;
    m_layersById.emplace(id, added->GetZOrder());
    ++m_regionCount;
    m_regionsToUpdate.emplace(id, added);
    // Scaled once here, before indexing, so the index stores scaled compositor-relative bounds.
    if (!IsUnitScale(m_scale))
        added->Scale(m_scale.x, m_scale.y);
    indexRegion(held);
    if (added->GetType() == RegionTypeTimer)
        if (auto* timer = dynamic_cast<CTimerRegion*>(added))
            m_timerRegions.insert(timer);
    // Bound to the region the compositor holds: a text or timer region raises its invalidation
    // through an embedded region, whose address must not be taken for the held one.
    added->AddInvalidatedHandler(
        RegionInvalidatedHandler([this, added](void*, CRegion*) { onRegionInvalidated(added); }));
    invalidateRegion(*added);
    return true;
}

bool CCompositor::RemoveRegion(std::int32_t id)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    auto [layer, entry] = find(id);
    if (layer == m_regions.end())
        return false;
    // Ownership leaves the entry before the entry is erased, so the region outlives the erase and
    // is still read for the update set, the timer set and the final invalidation.
    std::unique_ptr<CRegion> region = std::move(entry->second.region);
    m_index.Erase(entry->second.place);
    m_layersById.erase({id, layer->first});
    layer->second.erase(entry);
    releaseIfEmpty(layer);
    --m_regionCount;
    // Only this region's pair is dropped; a region of the same id in another layer stays queued.
    m_regionsToUpdate.erase({id, region.get()});
    if (region->GetType() == RegionTypeTimer)
        m_timerRegions.erase(dynamic_cast<CTimerRegion*>(region.get()));
    // Repaints the area it covered, now without it; the region is destroyed when this function
    // returns.
    invalidateRegion(*region);
    return true;
}

bool CCompositor::UpdateRegion(std::int32_t id, const CRectangle& bounds, std::int32_t layer)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    auto [layerEntry, entry] = find(id);
    if (layerEntry == m_regions.end())
        return false;
    Held* held = &entry->second;
    CRegion* region = held->region.get();
    // Rebuilt and repainted whatever changed: a region looks as it is drawn now, which may differ
    // from what the screen shows although its geometry did not change (a picture replaced in the
    // image cache under the name it shows).
    m_regionsToUpdate.emplace(id, region);
    const std::int32_t oldLayer = region->GetZOrder();
    if (region->GetZOrder() != layer)
    {
        // A region keeps its layer when the new one holds its id already (two elements of one
        // id): taking the place would destroy the other region.
        Layer& target = layerMap(layer);
        if (target.count(id) == 0)
        {
            // Moved out first: erasing the entry would otherwise destroy the region.
            Held moving = std::move(entry->second);
            m_layersById.erase({id, layerEntry->first});
            m_layersById.emplace(id, layer);
            layerEntry->second.erase(entry);
            releaseIfEmpty(layerEntry);
            region->SetZOrder(layer);
            // Pointed at the new entry, since the old one no longer exists.
            held = &target.emplace(id, std::move(moving)).first->second;
        }
    }
    const CRectangle scaled = IsUnitScale(m_scale) ? bounds : m_scale.ScaleRectangle(bounds);
    const CRectangle old = region->GetBounds();
    // A layer change reindexes even with unchanged bounds, because the index records each entry's
    // layer.
    if (scaled != old || region->GetZOrder() != oldLayer)
    {
        region->SetBounds(scaled);
        indexRegion(*held);
    }
    // A region whose left moves from 0 to 20 in a compositor at left 100 invalidates its old
    // rectangle starting at 100 and its new one starting at 120; when the bounds stay, only the
    // new one is raised, so a changed look still repaints.
    if (scaled != old)
    {
        CRectangle previous = old;
        previous.Offset(m_bounds.left, m_bounds.top);
        raiseInvalidated(previous);
    }
    CRectangle moved = scaled;
    moved.Offset(m_bounds.left, m_bounds.top);
    raiseInvalidated(moved);
    return true;
}

void CCompositor::indexRegion(Held& held)
{
    // The old index entry goes before the new one is made from the region's current layer, id and
    // bounds; the returned handle lets the next move or removal find it.
    m_index.Erase(held.place);
    CRegion& region = *held.region;
    held.place = m_index.Insert(region, region.GetZOrder(), region.GetId(), region.GetBounds());
}

void CCompositor::onRegionInvalidated(CRegion* region)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    // The set absorbs repeats, so many invalidations before a paint cost one Update.
    m_regionsToUpdate.emplace(region->GetId(), region);
    invalidateRegion(*region);
}

void CCompositor::invalidateRegion(const CRegion& region)
{
    CRectangle rectangle = region.GetBounds();
    rectangle.Offset(m_bounds.left, m_bounds.top);
    raiseInvalidated(rectangle);
}

void CCompositor::raiseInvalidated(CRectangle rectangle)
{
    InvalidatedEventArgs args(this, rectangle);
    m_invalidated.Raise(this, &args);
}

void CCompositor::SetScale(float x, float y)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    // Regions keep their coordinates, which carry only the compositor's scale; the window scale
    // reaches the paint plan in Paint and AddToPaint.
    m_windowScale = CScale(x, y);
    // m_bounds is already in design coordinates, so it is raised without an offset.
    raiseInvalidated(m_bounds);
}

void CCompositor::InvalidateAll()
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    for (auto& [layer, regions] : m_regions)
        for (auto& [id, held] : regions)
            m_regionsToUpdate.emplace(id, held.region.get());
    raiseInvalidated(m_bounds);
}

void CCompositor::Paint(Platform::DeviceContext& dc, const CRectangle& clip)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    CPaintPlan plan(dc, clip, m_windowScale);
    AddToPaint(dc, plan);
    plan.Paint(std::nullopt);
    // Statistics are overwritten on every Paint and describe only the last one.
    m_lastPaintRegionCount = plan.GetDrawnCount();
    m_lastPaintArea = plan.GetPaintedArea();
}

void CCompositor::AddToPaint(Platform::DeviceContext& dc, CPaintPlan& plan)
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    CRectangle area = plan.GetClip();
    area.Intersect(m_bounds);
    if (!area.HasArea())
        return; // regions awaiting an update keep waiting
    // Runs before any region joins the plan, so each draws with resources matching its current
    // state; the queue empties only here.
    for (const auto& [id, region] : m_regionsToUpdate)
        region->Update(dc);
    m_regionsToUpdate.clear();
    // To compositor-relative coordinates: with bounds at left 100, top 50, a clip from (120, 60)
    // starts at (20, 10).
    area.Offset(-m_bounds.left, -m_bounds.top);
    // In layer order, then id order, as they paint: a few hundred regions are looked at in turn,
    // more are found by position.
    if (m_regionCount <= CRegionIndex::kMostLookedAt)
    {
        for (auto& [layer, regions] : m_regions)
            for (auto& [id, held] : regions)
                if (SharesPixels(held.region->GetBounds(), area))
                    plan.AddRegion(*held.region, area, m_bounds.left, m_bounds.top, m_windowScale, m_skipHiddenRegions);
        return;
    }
    // m_found is refilled on each search and keeps its capacity; results are tested with
    // SharesPixels like the walk above, so both paths add the same regions.
    m_index.FindMeeting(area, m_found);
    for (const CRegionIndex::Found& found : m_found)
        if (SharesPixels(found.region->GetBounds(), area))
            plan.AddRegion(*found.region, area, m_bounds.left, m_bounds.top, m_windowScale, m_skipHiddenRegions);
}

void CCompositor::RefreshTimers()
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    // Refreshing raises invalidations, whose handlers may reach back into the compositor; the set
    // is walked over a copy.
    const std::vector<CTimerRegion*> timers(m_timerRegions.begin(), m_timerRegions.end());
    for (CTimerRegion* timer : timers)
        if (m_timerRegions.count(timer) != 0)
            timer->Refresh();
}

CRegion* CCompositor::RegionAt(std::int32_t x, std::int32_t y) const
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    // The highest layer holding the point, and in it the lowest id: the first of its layer in the
    // index's order.
    std::vector<CRegionIndex::Found> found;
    m_index.FindAt(x, y, found);
    CRegion* hit = nullptr;
    std::int32_t hitLayer = 0;
    // The first candidate is taken whatever its layer, so negative layers work despite hitLayer
    // starting at 0; after that only a strictly higher layer replaces it. With (layer 0, id 2),
    // (3, 7), (3, 9) all holding the point, the result is the region of id 7.
    for (const CRegionIndex::Found& next : found)
        if ((hit == nullptr || next.layer > hitLayer) && next.region->GetBounds().Contains(x, y))
        {
            hit = next.region;
            hitLayer = next.layer;
        }
    return hit;
}

CRegion* CCompositor::FindRegion(std::int32_t id) const
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    const std::int32_t* layer = lowestLayerOf(id);
    // The at() calls find their entries, as a pair exists only while its layer's map holds the id.
    return layer ? m_regions.at(*layer).at(id).region.get() : nullptr;
}

CRegion* CCompositor::RegionAtLayer(std::int32_t x, std::int32_t y, std::int32_t layer) const
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    // The value is compared with the number of layers that have held a region, not with the
    // layers' own numbers.
    if (layer < 0 || std::uint64_t(layer) >= m_layersSeen.GetCount())
        return nullptr;
    std::vector<CRegionIndex::Found> found;
    m_index.FindAt(x, y, found);
    for (const CRegionIndex::Found& next : found)
        if (next.layer == layer && next.region->GetBounds().Contains(x, y))
            return next.region;
    return nullptr;
}

CRectangle CCompositor::GetScaledBounds() const
{
    return m_windowScale.ScaleRectangle(m_bounds);
}

void CCompositor::AddInvalidatedHandler(const InvalidatedHandler& handler)
{
    // An empty handler is never stored, so Raise calls only real ones.
    if (!handler.IsEmpty())
        m_invalidated.AddHandler(handler);
}

void CCompositor::RemoveInvalidatedHandler(const InvalidatedHandler& handler)
{
    m_invalidated.RemoveHandler(handler);
}

std::vector<const CRegion*> CCompositor::GetRegions() const
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    std::vector<const CRegion*> all;
    // m_regionCount counts every region in every layer, so one allocation suffices.
    all.reserve(m_regionCount);
    for (const auto& [layer, regions] : m_regions)
        for (const auto& [id, held] : regions)
            all.push_back(held.region.get());
    return all;
}

std::vector<std::int32_t> CCompositor::GetRegionsToUpdate() const
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    std::vector<std::int32_t> ids;
    // Ascending because the set orders by id first; an id queued in two layers appears twice.
    for (const auto& [id, region] : m_regionsToUpdate)
        ids.push_back(id);
    return ids;
}

} // namespace MoxWixo
