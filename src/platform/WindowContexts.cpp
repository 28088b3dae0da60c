// The device contexts of the thread's windows: each draws into its window's surface, and giving it
// back shows what was drawn. Contexts stay valid until given back, even when their window goes
// first (they then draw into a surface that is no longer shown).
#include "platform/ThreadQueue.h"

#include "platform/PlatformErrors.h"

#include <algorithm>

namespace Platform::Detail
{

PresentationFormat* ThreadQueue::presentationFormat()
{
    if (!m_display || m_displayBroken)
        return nullptr;
    if (!m_format)
        m_format = DescribeScreen(m_display);
    return &*m_format;
}

void ThreadQueue::releaseSurface(WindowRecord& record)
{
    if (!record.surface)
        return;
    record.surface->Release(m_display, m_display && !m_displayBroken);
    record.surface.reset();
}

DeviceContext* ThreadQueue::OpenContext(WindowHandle window, const std::optional<Rect>& clip)
{
    auto context = std::make_unique<DeviceContext>();
    if (window)
    {
        WindowRecord* record = Find(window);
        if (!record)
            return nullptr;
        if (PresentationFormat* format = presentationFormat())
        {
            if (!record->surface)
                record->surface = std::make_unique<WindowSurface>();
            context->SelectBitmap(record->surface->Acquire(m_display, *format, record->width, record->height));
        }
        context->SetClipRect(clip);
    }
    DeviceContext* handedOut = context.get();
    m_contexts.push_back(WindowContext{std::move(context), window});
    return handedOut;
}

bool ThreadQueue::CloseContext(DeviceContext* context, const std::optional<Rect>& shown)
{
    auto it = std::find_if(m_contexts.begin(), m_contexts.end(),
                           [context](const WindowContext& entry) { return entry.context.get() == context; });
    if (it == m_contexts.end())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    WindowContext entry = std::move(*it);
    m_contexts.erase(it);
    if (!entry.window)
        return true;
    auto record = m_windows.find(entry.window.Id());
    if (record == m_windows.end())
        return true;
    WindowSurface* surface = record->second->surface.get();
    PresentationFormat* format = presentationFormat();
    // A context opened before the window changed size holds a bitmap that is no longer shown.
    if (shown && surface && format && surface->Current() && surface->Current() == entry.context->GetBitmap())
        surface->Present(m_display, record->second->xwindow, *format, *shown);
    return true;
}

bool ThreadQueue::IsOpenContext(const DeviceContext* context) const
{
    return std::any_of(m_contexts.begin(), m_contexts.end(),
                       [context](const WindowContext& entry) { return entry.context.get() == context; });
}

void ThreadQueue::DiscardMessages(WindowHandle window)
{
    auto ofWindow = [window](const Message& message) { return message.window == window; };
    {
        std::lock_guard guard(m_postLock);
        std::erase_if(m_posted, ofWindow);
    }
    std::erase_if(m_input, ofWindow);
}

} // namespace Platform::Detail
