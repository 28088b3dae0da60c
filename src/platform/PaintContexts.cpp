// The device contexts of the thread's windows: each draws into its window's surface, and giving it
// back shows what was drawn. Contexts stay valid until given back, even when their window goes
// first (they then draw into a surface that is no longer shown).
#include "platform/PaintContexts.h"

#include "platform/PlatformErrors.h"
#include "platform/WindowTree.h"
#include "platform/XConnection.h"

#include <algorithm>

namespace Platform::Detail
{

PaintContexts::PaintContexts(XConnection& connection, WindowTree& windows)
    : m_connection(connection), m_windows(windows)
{}

void PaintContexts::release(WindowSurface& surface)
{
    surface.Release(m_connection.Existing(), m_connection.Usable());
}

void PaintContexts::ReleaseSurface(WindowHandle window)
{
    // Owner-thread only, as are the other members here.
    MOX_CHECK_SEQUENCE(m_ownerThread);
    auto it = m_surfaces.find(window.Id());
    // A window that never opened a context has no surface and nothing to release.
    if (it == m_surfaces.end())
        return;
    release(*it->second);
    m_surfaces.erase(it);
}

void PaintContexts::Clear()
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    for (auto& entry : m_surfaces)
        release(*entry.second);
    m_surfaces.clear();
    // Every handed-out context is destroyed, so IsOpenContext reports false for all of them
    // afterwards.
    m_contexts.clear();
}

DeviceContext* PaintContexts::OpenContext(WindowHandle window, const std::optional<Rect>& clip)
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    auto context = std::make_unique<DeviceContext>();
    // A null window gets a context with no bitmap and no clip.
    if (window)
    {
        WindowRecord* record = m_windows.Find(window);
        if (!record)
            return nullptr;
        if (PresentationFormat* format = m_connection.Presentation())
        {
            // One surface per window id, made on first use and reused. Without a presentation
            // format, the context gets no bitmap.
            std::unique_ptr<WindowSurface>& surface = m_surfaces[window.Id()];
            if (!surface)
                surface = std::make_unique<WindowSurface>();
            context->SelectBitmap(surface->Acquire(m_connection.Existing(), *format, record->width, record->height));
        }
        context->SetClipRect(clip);
    }
    DeviceContext* handedOut = context.get();
    // The context stays owned here. The caller's pointer lives until CloseContext or Clear.
    m_contexts.push_back(WindowContext{std::move(context), window});
    return handedOut;
}

bool PaintContexts::CloseContext(DeviceContext* context, const std::optional<Rect>& shown)
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    auto it = std::find_if(m_contexts.begin(), m_contexts.end(),
                           [context](const WindowContext& entry) { return entry.context.get() == context; });
    if (it == m_contexts.end())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Moved out before erasing, so the context lives on for the bitmap comparison below.
    WindowContext entry = std::move(*it);
    m_contexts.erase(it);
    if (!entry.window)
        return true;
    WindowRecord* record = m_windows.Lookup(entry.window);
    // A context whose window has gone is accepted but shows nothing.
    if (!record)
        return true;
    auto found = m_surfaces.find(entry.window.Id());
    WindowSurface* surface = found == m_surfaces.end() ? nullptr : found->second.get();
    PresentationFormat* format = m_connection.Presentation();
    // A context opened before the window changed size holds a bitmap that is no longer shown.
    if (shown && surface && format && surface->Current() && surface->Current() == entry.context->GetBitmap())
        surface->Present(m_connection.Existing(), record->xwindow, *format, *shown);
    return true;
}

bool PaintContexts::IsOpenContext(const DeviceContext* context) const
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    return std::any_of(m_contexts.begin(), m_contexts.end(),
                       [context](const WindowContext& entry) { return entry.context.get() == context; });
}

bool PaintContexts::NoteCompletion(WindowHandle window, const XEvent& event)
{
    MOX_CHECK_SEQUENCE(m_ownerThread);
    const PresentationFormat* format = m_connection.KnownPresentation();
    // True means only that the event is of the completion type, whether or not the window has a
    // surface.
    if (!format || event.type != format->completionType)
        return false;
    if (auto it = m_surfaces.find(window.Id()); it != m_surfaces.end())
        it->second->NoteCompletion(event, *format);
    return true;
}

} // namespace Platform::Detail
