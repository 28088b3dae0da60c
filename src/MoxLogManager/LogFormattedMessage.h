#pragma once
// The printf-style log call, beside LogMessage's Boost.Format one:
//
//   MOX_LOG_FORMATTED(LogLevelNetwork, L"%ls:%u refused, error=%#x", host, port, error);
//
// It formats with the C library's wide printf rules into at most 1023 characters (longer text is
// cut there) and queues the entry like LogMessage: nothing is formatted when no manager runs or
// the level is masked, and the call counts itself in flight so that shut-down waits for it.
//
// The format is a constant text checked against the arguments when the call is compiled
// (PrintfFormat.h): %ls for wide text, %s for narrow text, %d/%u/%x for 32-bit integers,
// %ld/%lu/%lx for 64-bit ones. Narrow text is converted as the process's locale says; the
// client runs in the "C" locale, where only ASCII converts. A text that cannot be converted is
// logged as "error formatting message: " followed by the C library's description.

#include "MoxLogManager/FunctionName.h"
#include "MoxLogManager/LogCallGate.h"
#include "MoxLogManager/LogLevel.h"
#include "MoxLogManager/PrintfFormat.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// The longest message the printf-style log call queues, in characters.
inline constexpr std::size_t kFormattedMessageLimit = 1023;

namespace MoxLogDetail
{
// The unchecked call behind LogFormattedMessage.
void LogFormattedMessageUnchecked(const char* file, int line, const char* function, std::uint32_t level,
                                  const wchar_t* format, ...);
} // namespace MoxLogDetail

template <class... Args>
void LogFormattedMessage(const char* file, int line, const char* function, std::uint32_t level,
                         CWidePrintfFormat<std::type_identity_t<Args>...> format, Args... args)
{
    MoxLogDetail::LogFormattedMessageUnchecked(file, line, function, level, format.Get(), args...);
}

// The whole text of a format and its arguments by the same rules, without a length limit. On
// failure (a narrow text the locale cannot convert, a directive the C library refuses) the text
// is empty and errno holds the cause. The format is not checked: pass only constant formats.
std::wstring FormatMessageV(const wchar_t* format, va_list arguments);

// Logs from the current source line and function; the arguments are not evaluated when the
// level is off.
#define MOX_LOG_FORMATTED(level, ...)                                                                                  \
    do                                                                                                                 \
    {                                                                                                                  \
        if (::CLogCallGate::IsEnabled(level))                                                                          \
            ::LogFormattedMessage(__FILE__, __LINE__, MOX_FUNCTION_NAME, (level), __VA_ARGS__);                        \
    } while (false)
