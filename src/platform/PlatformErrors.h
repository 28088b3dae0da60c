#pragma once
// The window layer's thread-local last error (Win32 error numbers, which the window code reports)
// and the process-wide callback through which the layer reports what goes wrong with the X server.

#include <cstdint>
#include <string>

#include "platform/Win32Error.h"

namespace Platform
{

std::uint32_t GetLastError();
void SetLastError(std::uint32_t code);

// Receives one text per failure (an X protocol error, a lost connection). Without a callback the
// texts are dropped. The callback may run on any thread that owns windows.
using LogCallback = void (*)(const std::wstring& text);
void SetLogCallback(LogCallback callback);
void ReportPlatformError(const std::wstring& text);

} // namespace Platform
