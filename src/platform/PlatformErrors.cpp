/*
 * Keeps each thread's last error thread-local, so threads never see each other's codes. The log
 * callback lives in one atomic pointer that any thread may set or read.
 */
#include "platform/PlatformErrors.h"

#include <atomic>

namespace Platform
{
namespace
{
thread_local std::uint32_t t_lastError = 0;
std::atomic<LogCallback> g_logCallback{nullptr};
} // namespace

std::uint32_t GetLastError()
{
    return t_lastError;
}
void SetLastError(std::uint32_t code)
{
    t_lastError = code;
}

void SetLogCallback(LogCallback callback)
{
    g_logCallback.store(callback);
}

void ReportPlatformError(const std::wstring& text)
{
    // The pointer is loaded once, so a callback replaced meanwhile is either called whole or not
    // at all.
    if (LogCallback callback = g_logCallback.load())
        callback(text);
}

} // namespace Platform
