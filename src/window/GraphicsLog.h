#pragma once
// The graphics log: the one process-wide callback through which the window code reports its
// failures upward (the application connects it to its log). Without a callback nothing is
// reported. Any thread may report.

#include <cstddef>
#include <cstdio>
#include <string>
#include <type_traits>

using GraphicsLogCallback = void (*)(const std::wstring& text);

void SetGraphicsLogCallback(GraphicsLogCallback callback);

// Passes a text to the callback as it is.
void ReportGraphicsText(const std::wstring& text);

// Formats printf-style into a text of at most 127 characters and reports it. The format is a
// literal of this program (an array, not a pointer that outside text could reach) and the
// arguments are numbers, so nothing from outside can steer the formatting.
template <std::size_t N, typename... Args>
void ReportGraphicsError(const wchar_t (&format)[N], Args... args)
{
    static_assert((std::is_arithmetic_v<Args> && ...), "graphics log texts take numbers only");
    wchar_t text[512];
    if (std::swprintf(text, 512, format, args...) < 0)
        text[0] = L'\0';
    text[127] = L'\0';
    ReportGraphicsText(text);
}
