#pragma once
// The log call: LogMessage formats a message with Boost.Format in wide characters and hands it to
// the process-wide log manager, which only queues it. MOX_LOG fills in the call site.
//
//   MOX_LOG(LogLevelCritical, L"GET %s request failed, error=%#x", target, error);
//
// Nothing is evaluated or formatted when no manager is running or the level is masked. Narrow
// texts (char strings and characters) are widened byte by byte as Latin-1: every byte becomes the
// character of the same number, so no byte is lost, whatever the process's locale. A formatting
// failure is logged as "error formatting message: " and the formatting library's description;
// the call never throws except on a failed allocation.

#include "MoxLogManager/FunctionName.h"
#include "MoxLogManager/LogCallGate.h"
#include "MoxLogManager/LogLevel.h"
#include "MoxLogManager/LogManager.h"

#include "common/StringUtils.h"

#include <boost/format.hpp>

#include <cstdint>
#include <exception>
#include <locale>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace MoxLogDetail
{

std::wstring WidenLatin1(std::string_view text);

// Shown for a null text argument, which a stream cannot print.
inline constexpr const wchar_t* kNullText = L"(null)";

// Arguments go to the formatter as they are, except narrow texts, which are widened first, and
// null text pointers.
template <class T>
const T& LogArgument(const T& value)
{
    return value;
}
inline std::wstring LogArgument(const char* text)
{
    return text != nullptr ? WidenLatin1(text) : std::wstring(kNullText);
}
inline std::wstring LogArgument(char* text)
{
    return LogArgument(static_cast<const char*>(text));
}
template <std::size_t N>
std::wstring LogArgument(const char (&text)[N])
{
    return WidenLatin1(std::string_view(text));
}
inline std::wstring LogArgument(const std::string& text)
{
    return WidenLatin1(text);
}
inline std::wstring LogArgument(std::string_view text)
{
    return WidenLatin1(text);
}
inline wchar_t LogArgument(char c)
{
    return static_cast<wchar_t>(static_cast<unsigned char>(c));
}
inline const wchar_t* LogArgument(const wchar_t* text)
{
    return text != nullptr ? text : kNullText;
}
inline const wchar_t* LogArgument(wchar_t* text)
{
    return LogArgument(static_cast<const wchar_t*>(text));
}

// A parsed formatter for one format text, lent from a small per-thread cache: parsing the
// format is a good part of the cost of formatting, and a site logs the same format again and
// again. A formatter goes back to the cache only after it formatted without error; one still in
// use (an argument whose output operator logs) is never lent twice.
class CFormatLease
{
public:
    explicit CFormatLease(const wchar_t* format);
    ~CFormatLease();
    CFormatLease(const CFormatLease&) = delete;
    CFormatLease& operator=(const CFormatLease&) = delete;

    boost::wformat& Get() { return *m_formatter; }
    void Keep() { m_keep = true; }

    struct Slot;

private:
    Slot* m_slot = nullptr;
    std::unique_ptr<boost::wformat> m_own;
    boost::wformat* m_formatter = nullptr;
    bool m_keep = false;
};

} // namespace MoxLogDetail

// Formats without catching: a formatting error reaches the caller as Boost.Format's exception.
// Numbers use the classic "C" conventions whatever the global locale is.
template <class... Args>
std::wstring FormatString(const wchar_t* format, const Args&... args)
{
    MoxLogDetail::CFormatLease lease(format);
    boost::wformat& formatter = lease.Get();
    static_cast<void>((formatter % ... % MoxLogDetail::LogArgument(args)));
    std::wstring text = formatter.str();
    lease.Keep();
    return text;
}

// The formatted text, true; or, when formatting throws a std::exception, its description and
// false.
template <class... Args>
bool FormatLogMessage(const wchar_t* format, std::wstring& output, const Args&... args)
{
    try
    {
        output = FormatString(format, args...);
        return true;
    }
    catch (const std::exception& error)
    {
        output = Utf8ToUtf16(error.what());
        return false;
    }
}

template <class... Args>
void LogMessage(const char* file, int line, const char* function, std::uint32_t level, const wchar_t* format,
                const Args&... args)
{
    if (!CLogCallGate::IsEnabled(level))
        return;
    CLogCallGate::CScope scope;
    CLogManager* manager = scope.GetManager();
    if (manager == nullptr)
        return;
    std::wstring text;
    if (!FormatLogMessage(format, text, args...))
        text.insert(0, L"error formatting message: ");
    manager->AddEntry(file, line, function, level, std::move(text));
}

template <class... Args>
void LogMessage(const char* file, int line, const char* function, std::uint32_t level, const std::wstring& format,
                const Args&... args)
{
    LogMessage(file, line, function, level, format.c_str(), args...);
}

// Logs from the current source line and function; the arguments are not evaluated when the
// level is off.
#define MOX_LOG(level, ...)                                                                                            \
    do                                                                                                                 \
    {                                                                                                                  \
        if (::CLogCallGate::IsEnabled(level))                                                                          \
            ::LogMessage(__FILE__, __LINE__, MOX_FUNCTION_NAME, (level), __VA_ARGS__);                                 \
    } while (false)
