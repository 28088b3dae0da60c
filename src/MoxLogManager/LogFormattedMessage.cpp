/*
 * Implements both printf-style paths. The log call formats into a stack buffer of
 * kFormattedMessageLimit + 1 characters and hands the text to the published manager.
 * FormatMessageV writes to a growing wide memory stream with no limit.
 */
#include "MoxLogManager/LogFormattedMessage.h"

#include "MoxLogManager/LogManager.h"
#include "common/StringUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

namespace
{

std::wstring FormattingErrorText(int error)
{
    // errno 0 is replaced by EINVAL so that a failure which set no errno still gets an error
    // description.
    return L"error formatting message: " + Utf8ToWide(std::strerror(error != 0 ? error : EINVAL));
}

} // namespace

namespace MoxLogDetail
{

void LogFormattedMessageUnchecked(const char* file, int line, const char* function, std::uint32_t level,
                                  const wchar_t* format, ...)
{
    if (!CLogCallGate::IsEnabled(level))
        return;
    // Counted in flight before the manager is read, so Shutdown cannot delete it while the text is
    // formatted and queued.
    CLogCallGate::CScope scope;
    CLogManager* manager = scope.GetManager();
    if (manager == nullptr)
        return;
    wchar_t buffer[kFormattedMessageLimit + 1];
    buffer[0] = L'\0';
    va_list arguments;
    va_start(arguments, format);
    // Cleared so a failure that sets errno is told apart from one that does not; a negative result
    // with errno 0 and a full buffer is taken as a cut text.
    errno = 0;
    const int written = std::vswprintf(buffer, kFormattedMessageLimit + 1, format, arguments);
    const int error = errno;
    va_end(arguments);
    std::wstring text;
    if (written >= 0)
        text.assign(buffer, static_cast<std::size_t>(written));
    else if (error == 0 && std::wcslen(buffer) == kFormattedMessageLimit)
        text.assign(buffer, kFormattedMessageLimit); // the C library cuts a longer text here
    else
        text = FormattingErrorText(error);
    manager->AddEntry(file, line, function, level, std::move(text));
}

} // namespace MoxLogDetail

std::wstring FormatMessageV(const wchar_t* format, va_list arguments)
{
    if (format == nullptr)
    {
        errno = EINVAL;
        return std::wstring();
    }
    wchar_t* bytes = nullptr;
    std::size_t length = 0;
    FILE* stream = open_wmemstream(&bytes, &length);
    if (stream == nullptr)
        return std::wstring();
    va_list copy;
    // A copy is consumed, so the caller's va_list stays usable for its own va_end.
    va_copy(copy, arguments);
    const int written = std::vfwprintf(stream, format, copy);
    const int error = errno;
    va_end(copy);
    std::fclose(stream);
    // The stream's buffer is complete only after fclose and is released with free on both paths
    // below.
    std::unique_ptr<wchar_t, decltype(&std::free)> owned(bytes, &std::free);
    if (written < 0)
    {
        errno = error;
        return std::wstring();
    }
    return std::wstring(bytes, length);
}
