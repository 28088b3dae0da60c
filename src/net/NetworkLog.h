#pragma once

#include <string>

// The process-wide network log callback. The socket, stream and completion layers report every
// failure as one sentence through it; the application connects it to its log at the "Network"
// level. It may be called from any thread at once, so the installed function must be thread-safe.
using NetworkLogCallback = void (*)(std::wstring text);

// Installs `callback` in place of any earlier one; null switches reporting off.
void SetNetworkLogCallback(NetworkLogCallback callback);

// Hands a copy of `text` to the installed callback; without one the text is dropped.
void ReportNetworkError(const std::wstring& text);
