#include "common/CommandLine.h"

#include "common/Process.h"
#include "common/StringUtils.h"

#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace
{

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// Reads arguments from text[at...] by the rules of everything after the program.
void SplitArguments(const std::wstring& text, size_t at, std::vector<std::wstring>& arguments)
{
    const size_t size = text.size();
    while (true)
    {
        while (at < size && IsBlank(text[at]))
            ++at;
        if (at >= size)
            return;
        std::wstring argument;
        bool quoted = false;
        while (at < size && (quoted || !IsBlank(text[at])))
        {
            if (text[at] == L'\\')
            {
                size_t backslashes = 0;
                while (at < size && text[at] == L'\\')
                {
                    ++backslashes;
                    ++at;
                }
                if (at < size && text[at] == L'"')
                {
                    argument.append(backslashes / 2, L'\\');
                    if (backslashes % 2 == 1)
                    {
                        argument += L'"';
                        ++at;
                    }
                    // An even count leaves the quote to the code below, which toggles quoting.
                }
                else
                {
                    argument.append(backslashes, L'\\');
                }
            }
            else if (text[at] == L'"')
            {
                if (quoted && at + 1 < size && text[at + 1] == L'"')
                {
                    argument += L'"';
                    at += 2;
                }
                else
                {
                    quoted = !quoted;
                    ++at;
                }
            }
            else
            {
                argument += text[at++];
            }
        }
        arguments.push_back(std::move(argument));
    }
}

// The bytes of /proc/self/cmdline: the arguments, each ended by a NUL. Bounded: the kernel
// limits the argument space, and we read no more than this in any case.
constexpr size_t kMaxCommandLineBytes = 4 * 1024 * 1024;

std::string ReadOwnCommandLine()
{
    std::string bytes;
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[4096];
    while (bytes.size() < kMaxCommandLineBytes)
    {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

} // namespace

std::vector<std::wstring> GetCommandLineArguments()
{
    std::vector<std::wstring> arguments;
    const std::string bytes = ReadOwnCommandLine();
    size_t at = 0;
    while (at < bytes.size())
    {
        size_t end = bytes.find('\0', at);
        if (end == std::string::npos)
            end = bytes.size();
        arguments.push_back(Utf8ToWide(std::string_view(bytes).substr(at, end - at)));
        at = end + 1;
    }
    return arguments;
}

std::vector<std::wstring> SplitCommandLine(const wchar_t* line)
{
    std::vector<std::wstring> arguments;
    if (line == nullptr || *line == L'\0')
    {
        std::unique_ptr<wchar_t[]> path(GetOwnImagePath());
        arguments.emplace_back(path ? path.get() : L"");
        return arguments;
    }
    const std::wstring text(line);
    size_t at = 0;
    std::wstring program;
    if (text[0] == L'"')
    {
        const size_t close = text.find(L'"', 1);
        program = text.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
        at = close == std::wstring::npos ? text.size() : close + 1;
    }
    // Text right after a closing quote still belongs to the program, up to a blank.
    while (at < text.size() && !IsBlank(text[at]))
        program += text[at++];
    arguments.push_back(std::move(program));
    SplitArguments(text, at, arguments);
    return arguments;
}

std::vector<std::wstring> SplitArgumentText(const std::wstring& text)
{
    std::vector<std::wstring> arguments;
    SplitArguments(text, 0, arguments);
    return arguments;
}

std::wstring QuoteCommandLineArgument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument)
    {
        if (c == L'\\')
        {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and one more escapes the quote itself.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Backslashes before the closing quote are doubled so that it stays a closing quote.
    quoted.append(2 * backslashes, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring GetCommandLineText()
{
    const std::vector<std::wstring> arguments = GetCommandLineArguments();
    std::wstring line;
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        if (i == 0)
        {
            // The program is read up to the next quote, without escapes.
            const bool blank = arguments[0].empty() || arguments[0].find_first_of(L" \t") != std::wstring::npos;
            line = blank ? L"\"" + arguments[0] + L"\"" : arguments[0];
        }
        else
        {
            line += L' ';
            line += QuoteCommandLineArgument(arguments[i]);
        }
    }
    return line;
}
