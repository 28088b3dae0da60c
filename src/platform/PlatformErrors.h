#pragma once
// The window layer's thread-local last error (Win32 error numbers, which the window code reports)
// and the process-wide callback through which the layer reports what goes wrong with the X server.

#include <cstdint>
#include <string>

inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr std::uint32_t ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr std::uint32_t ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr std::uint32_t ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr std::uint32_t ERROR_NOT_CONNECTED_TO_DISPLAY = 1459;  // no X server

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
