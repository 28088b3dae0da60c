/*
 * Keeps the one report callback in an atomic, so any thread may set it or report through it.
 */
#include "window/GraphicsLog.h"

#include <atomic>

namespace
{
std::atomic<GraphicsLogCallback> g_callback{nullptr};
} // namespace

void SetGraphicsLogCallback(GraphicsLogCallback callback)
{
    g_callback.store(callback);
}

void ReportGraphicsText(const std::wstring& text)
{
    // Loaded once, so a callback set meanwhile cannot change between the test and the call; while
    // none is set, the text is dropped.
    if (GraphicsLogCallback callback = g_callback.load())
        callback(text);
}
