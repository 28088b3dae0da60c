#include "MoxWIXO/Display/Regions/CompositorLayoutManager.h"

#include "MoxWIXO/Display/Layout/ImageElement.h"
#include "MoxWIXO/Display/Layout/TextElement.h"
#include "MoxWIXO/Display/Layout/TimerElement.h"
#include "MoxWIXO/Display/Regions/Compositor.h"
#include "MoxWIXO/Display/Regions/ImageRegion.h"
#include "MoxWIXO/Display/Regions/TextRegion.h"
#include "MoxWIXO/Display/Regions/TimerRegion.h"
#include "common/StringUtils.h"

#include <vector>

namespace MoxWixo
{

namespace
{

// Visits the element and its subtree, each element before its children, in child order. Trees
// are at most kMaxElementDepth deep, but the walk keeps its own stack all the same.
template <class Visit>
void ForSubtree(const CLayoutElement& element, Visit visit)
{
    std::vector<const CLayoutElement*> pending{&element};
    while (!pending.empty())
    {
        const CLayoutElement* next = pending.back();
        pending.pop_back();
        visit(*next);
        for (std::int32_t i = next->GetChildCount(); i > 0; --i)
            pending.push_back(next->GetChild(std::uint32_t(i - 1)));
    }
}

} // namespace

CCompositorLayoutManager::CCompositorLayoutManager(CCompositor* compositor, CWixoFontCache* fontCache,
                                                   CTickClock::TickSource tickSource)
    : m_compositor(compositor), m_fontCache(fontCache), m_tickSource(tickSource),
      m_tree(compositor ? compositor->GetId() : 0, this)
{}

// The tree goes with the manager; the regions are the compositor's to delete.
CCompositorLayoutManager::~CCompositorLayoutManager() = default;

std::unique_ptr<CLayoutElement> CCompositorLayoutManager::SetRoot(std::unique_ptr<CLayoutElement> root)
{
    return m_tree.SetRoot(std::move(root));
}

std::unique_ptr<CLayoutElement> CCompositorLayoutManager::AddElement(std::int32_t parentId, std::int32_t index,
                                                                     std::unique_ptr<CLayoutElement> element)
{
    return m_tree.AddElement(parentId, index, std::move(element));
}

void CCompositorLayoutManager::DeleteElement(std::int32_t id)
{
    m_tree.DeleteElement(id);
}

void CCompositorLayoutManager::UpdateElement(std::int32_t id, const Protobuf::LayoutElement& message)
{
    m_tree.UpdateElement(id, message);
}

void CCompositorLayoutManager::DeleteElementChildren(std::int32_t id)
{
    m_tree.DeleteElementChildren(id);
}

void CCompositorLayoutManager::MoveElementChildren(std::int32_t sourceId, std::int32_t destinationId,
                                                   std::int32_t index)
{
    m_tree.MoveElementChildren(sourceId, destinationId, index);
}

void CCompositorLayoutManager::OnElementUnregistered(CLayoutElement& element)
{
    m_shown.erase(&element);
    if (m_compositor)
        m_compositor->RemoveRegion(element.GetId());
}

void CCompositorLayoutManager::ApplyPendingChanges()
{
    m_tree.LayoutPendingBoxes();
    // Taken before the new elements: the moved set leaves out what is new.
    const LayoutElementSet moved = m_tree.TakeMovedElements();
    const LayoutElementSet added = m_tree.TakeNewElements();
    const LayoutElementSet changed = m_tree.TakeChangedElements();
    if (!m_compositor)
        return;
    for (const CLayoutElement* element : added)
        showSubtree(*element);
    // Only the element's own region is rebuilt; its children keep theirs.
    for (const CLayoutElement* element : changed)
    {
        std::unique_ptr<CRegion> region = CreateRegion(*element);
        m_compositor->RemoveRegion(element->GetId());
        m_shown.erase(element);
        if (m_compositor->AddRegion(std::move(region)))
            m_shown.insert(element);
    }
    for (const CLayoutElement* element : moved)
        showSubtree(*element);
}

void CCompositorLayoutManager::showSubtree(const CLayoutElement& element)
{
    // Within one pass's commands an element may leave a new subtree before its region was made
    // (moved out of it), and an element with a region may enter one (moved into it): whether an
    // element of a new or moved subtree needs a region made or only new bounds is its own.
    ForSubtree(element, [this](const CLayoutElement& next) {
        if (m_shown.count(&next) != 0)
            m_compositor->UpdateRegion(next.GetId(), next.GetAbsoluteBoxRect(CLayoutElement::BorderBox),
                                       next.GetAbsoluteLayer());
        else if (m_compositor->AddRegion(CreateRegion(next)))
            m_shown.insert(&next);
    });
}

std::unique_ptr<CRegion> CCompositorLayoutManager::CreateRegion(const CLayoutElement& element) const
{
    const std::int32_t id = element.GetId();
    const std::int32_t layer = element.GetAbsoluteLayer();
    const CRectangle bounds = element.GetAbsoluteBoxRect(CLayoutElement::BorderBox);
    std::unique_ptr<CRegion> region;
    switch (element.GetType())
    {
    case LayoutElementType::Box:
        // The box's fill covers its padding box.
        region = std::make_unique<CImageRegion>(id, layer, bounds, element.GetKindBackground(), true);
        break;
    case LayoutElementType::Image:
        // The picture goes into the content box, placed by its image mode.
        region = std::make_unique<CImageRegion>(id, layer, bounds,
                                                static_cast<const CImageElement&>(element).GetImage(), false);
        break;
    case LayoutElementType::Text:
    {
        const auto& text = static_cast<const CTextElement&>(element);
        auto textRegion = std::make_unique<CTextRegion>(id, layer, bounds, text.GetFont(), m_fontCache);
        textRegion->SetText(Utf8ToWide(text.GetText()));
        textRegion->SetHorizontalAlignment(text.GetHorizontalAlignment());
        textRegion->SetVerticalAlignment(text.GetVerticalAlignment());
        region = std::move(textRegion);
        break;
    }
    case LayoutElementType::Timer:
    {
        const auto& timer = static_cast<const CTimerElement&>(element);
        // On the element's clock: a region rebuilt for a change without a new current time goes
        // on counting where the one before it was.
        auto timerRegion = std::make_unique<CTimerRegion>(id, layer, bounds, timer.GetFont(), m_fontCache,
                                                          timer.GetTimerType(), timer.GetClock(m_tickSource),
                                                          timer.GetTargetTime(), Utf8ToWide(timer.GetFormat()));
        timerRegion->SetHorizontalAlignment(timer.GetHorizontalAlignment());
        timerRegion->SetVerticalAlignment(timer.GetVerticalAlignment());
        region = std::move(timerRegion);
        break;
    }
    default:
        return nullptr;
    }
    region->SetCornerRadius(element.GetCornerRadius());
    region->SetPadding(element.GetPadding());
    region->SetBorder(element.GetBorder());
    region->SetBackground(element.GetBorderBackground());
    return region;
}

} // namespace MoxWixo
