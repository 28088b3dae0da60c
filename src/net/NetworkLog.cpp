#include "net/NetworkLog.h"

#include <atomic>

namespace
{
// Installed once at start-up but read from every thread that reports, so it is atomic.
std::atomic<NetworkLogCallback> g_networkLogCallback{nullptr};
} // namespace

void SetNetworkLogCallback(NetworkLogCallback callback)
{
    g_networkLogCallback.store(callback, std::memory_order_release);
}

void ReportNetworkError(const std::wstring& text)
{
    if (NetworkLogCallback callback = g_networkLogCallback.load(std::memory_order_acquire))
        callback(text);
}
