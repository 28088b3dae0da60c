#include "MoxDisplayClient/StartFailure.h"

#include "common/StringUtils.h"
#include "platform/Win32Error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Why the process cannot create files in an existing path: empty when it can.
std::string AccessProblem(const std::string& path)
{
    struct stat st
    {};
    if (::stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return "not a folder";
    // The effective user's rights, as the client will use them; a read-only mount answers EROFS.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return std::strerror(errno);
    return {};
}

// The folder's path without its trailing slashes, which would make a file's path fail as "Not a
// directory" before it could be seen as a file.
std::string FolderPath(const std::wstring& folder)
{
    std::string path = WideToUtf8(folder);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string FolderProblem(const std::wstring& folder)
{
    const std::string path = FolderPath(folder);
    struct stat st
    {};
    if (::stat(path.c_str(), &st) == 0 || errno != ENOENT)
        return AccessProblem(path);
    // Missing: the nearest ancestor that exists tells why it could not be made.
    std::string ancestor = path;
    do
    {
        const size_t slash = ancestor.rfind('/');
        ancestor = slash == std::string::npos ? "." : ancestor.substr(0, slash == 0 ? 1 : slash);
    } while (ancestor != "." && ancestor != "/" && ::stat(ancestor.c_str(), &st) != 0 && errno == ENOENT);
    const std::string problem = AccessProblem(ancestor);
    return problem.empty() ? std::strerror(ENOENT) : problem;
}

std::wstring FolderFailure(const std::wstring& name, const std::wstring& folder)
{
    const std::string problem = FolderProblem(folder);
    if (problem.empty())
        return {};
    struct stat st
    {};
    const bool exists = ::stat(FolderPath(folder).c_str(), &st) == 0;
    return (exists ? L"cannot write to " : L"cannot create ") + name + L" " + folder + L" (" + Utf8ToWide(problem) +
           L")";
}

std::wstring MainWindowFailure(std::uint32_t error)
{
    if (error == ERROR_NOT_CONNECTED_TO_DISPLAY)
    {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            return L"cannot open the main window: no X display (DISPLAY is not set)";
        return L"cannot open the main window: cannot connect to the X display \"" + Utf8ToWide(display) + L"\"";
    }
    return L"cannot open the main window (error " + std::to_wstring(error) + L")";
}

std::string StartFailureLine(const std::wstring& program, const std::wstring& failure, const std::wstring& logFile)
{
    std::wstring line = program + L": " + failure;
    line += logFile.empty() ? L"; nothing was logged" : L"; see " + logFile;
    // One line whatever the texts hold.
    for (wchar_t& c : line)
        if (c == L'\n' || c == L'\r')
            c = L' ';
    return WideToUtf8(line) + "\n";
}

void ReportStartFailure(const std::wstring& program, const std::wstring& failure, const std::wstring& logFile)
{
    const std::string line = StartFailureLine(program, failure, logFile);
    size_t done = 0;
    while (done < line.size())
    {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}
