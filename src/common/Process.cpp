#include "common/Process.h"

#include "common/CommandLine.h"
#include "common/StringUtils.h"
#include "common/Thread.h"
#include "platform/Win32Error.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

wchar_t* NewText(const wchar_t* text)
{
    if (text == nullptr)
        return nullptr;
    const size_t length = std::wcslen(text);
    auto* copy = new wchar_t[length + 1];
    std::wmemcpy(copy, text, length + 1);
    return copy;
}

wchar_t* NewText(const std::wstring& text)
{
    return NewText(text.c_str());
}

// The target of a symbolic link such as /proc/<pid>/exe; empty when it cannot be read.
std::string ReadLink(const std::string& link)
{
    for (size_t size = 256; size <= 64 * 1024; size *= 2)
    {
        std::string target(size, '\0');
        const ssize_t n = ::readlink(link.c_str(), target.data(), size);
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < size)
        {
            target.resize(static_cast<size_t>(n));
            return target;
        }
    }
    return {};
}

// Read once, at start: the file at this path may be replaced by an update while we run.
const std::string g_ownImagePath = ReadLink("/proc/self/exe");

bool EqualsIgnoringAsciiCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Waits for the child on a thread of its own, so that it leaves no zombie behind, whenever it ends.
// Returns once that thread runs (CThread::Start): a caller that ends the process right after
// starting a program (an instance that starts its updated file) never ends it while the thread
// is still being set up, which the C library's and the sanitizers' start of a thread allocate
// for and do not expect to be cut short.
void ReapWhenDone(pid_t pid)
{
    CThread reaper;
    if (!reaper.Start(CThread::Body([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
            {}
        })))
    {
        // No thread to spare: the child is reaped by init once we exit.
    }
}

class SpawnSettings
{
public:
    SpawnSettings()
    {
        m_ok = ::posix_spawn_file_actions_init(&m_actions) == 0;
        m_ok = ::posix_spawnattr_init(&m_attributes) == 0 && m_ok;
    }
    ~SpawnSettings()
    {
        ::posix_spawn_file_actions_destroy(&m_actions);
        ::posix_spawnattr_destroy(&m_attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    // Standard output into the given descriptor, standard input and error from and to /dev/null.
    // Added before Prepare, whose closing of every higher descriptor then also closes the pipe's
    // own ends in the child.
    int RedirectOutput(int outputFd)
    {
        if (!m_ok)
            return ENOMEM;
        int rc = ::posix_spawn_file_actions_addopen(&m_actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (rc == 0)
            rc = ::posix_spawn_file_actions_adddup2(&m_actions, outputFd, STDOUT_FILENO);
        if (rc == 0)
            rc = ::posix_spawn_file_actions_addopen(&m_actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        return rc;
    }

    // Only 0 to 2 reach the child: a restarted instance must not inherit our lock file or sockets.
    // The child starts with no signal blocked and every signal at its default action.
    int Prepare(const std::string* folder)
    {
        if (!m_ok)
            return ENOMEM;
        int rc = ::posix_spawn_file_actions_addclosefrom_np(&m_actions, 3);
        if (rc == 0 && folder != nullptr)
            rc = ::posix_spawn_file_actions_addchdir_np(&m_actions, folder->c_str());
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        if (rc == 0)
            rc = ::posix_spawnattr_setsigmask(&m_attributes, &none);
        if (rc == 0)
            rc = ::posix_spawnattr_setsigdefault(&m_attributes, &all);
        if (rc == 0)
            rc = ::posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        return rc;
    }

    int Spawn(const std::string& file, const std::vector<std::string>& arguments, pid_t& pid)
    {
        std::vector<char*> argv;
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        return ::posix_spawnp(&pid, file.c_str(), &m_actions, &m_attributes, argv.data(), environ);
    }

private:
    bool m_ok = false;
    posix_spawn_file_actions_t m_actions{};
    posix_spawnattr_t m_attributes{};
};

} // namespace

CProcessEntry::CProcessEntry(uint32_t processId, const wchar_t* exeName, const wchar_t* exePath)
    : m_processId(processId), m_exeName(NewText(exeName)), m_exePath(NewText(exePath))
{}

CProcessEntry::~CProcessEntry()
{
    delete[] m_exeName;
    delete[] m_exePath;
}

CProcessEntryList::~CProcessEntryList()
{
    for (CProcessEntry* entry : m_entries)
        delete entry;
}

bool RunProgram(const wchar_t* path, const wchar_t* parameters, uint32_t& error, int /*show*/)
{
    error = ERROR_SUCCESS;
    if (path == nullptr || *path == L'\0')
    {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    std::string file = WideToUtf8(std::wstring_view(path));
    std::vector<std::string> arguments{file};
    for (const std::wstring& p : SplitArgumentText(parameters != nullptr ? parameters : L""))
        arguments.push_back(WideToUtf8(p));

    // A program given by path runs in its own folder; a relative path is first made absolute,
    // since the child changes folder before it runs the file.
    std::string folder;
    const size_t slash = file.rfind('/');
    if (slash != std::string::npos)
    {
        if (file[0] != '/')
        {
            const std::wstring current = GetCurrentFolder();
            if (current.empty())
            {
                error = Win32ErrorFromErrno(errno);
                return false;
            }
            file = WideToUtf8(current) + "/" + file;
        }
        folder = file.substr(0, file.rfind('/'));
        if (folder.empty())
            folder = '/';
    }

    SpawnSettings settings;
    int rc = settings.Prepare(slash != std::string::npos ? &folder : nullptr);
    pid_t pid = 0;
    if (rc == 0)
        rc = settings.Spawn(file, arguments, pid);
    if (rc != 0)
    {
        error = Win32ErrorFromErrno(rc);
        return false;
    }
    ReapWhenDone(pid);
    return true;
}

bool RunProgramArguments(const std::string& file, const std::vector<std::string>& arguments, uint32_t& error,
                         int32_t* processId)
{
    error = ERROR_SUCCESS;
    if (file.empty() || file.find('\0') != std::string::npos)
    {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    SpawnSettings settings;
    int rc = settings.Prepare(nullptr);
    pid_t pid = 0;
    if (rc == 0)
        rc = settings.Spawn(file, arguments.empty() ? std::vector<std::string>{file} : arguments, pid);
    if (rc != 0)
    {
        error = Win32ErrorFromErrno(rc);
        return false;
    }
    if (processId != nullptr)
        *processId = static_cast<int32_t>(pid);
    ReapWhenDone(pid);
    return true;
}

bool RunProgramAndWait(const std::vector<std::string>& arguments, std::string& output, int& exitStatus, uint32_t& error,
                       size_t maxOutput)
{
    error = ERROR_SUCCESS;
    exitStatus = -1;
    output.clear();
    if (arguments.empty() || arguments[0].empty())
    {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        error = Win32ErrorFromErrno(errno);
        return false;
    }
    pid_t pid = 0;
    int rc = 0;
    {
        SpawnSettings settings;
        rc = settings.RedirectOutput(pipeFds[1]);
        if (rc == 0)
            rc = settings.Prepare(nullptr);
        if (rc == 0)
            rc = settings.Spawn(arguments[0], arguments, pid);
    }
    ::close(pipeFds[1]);
    if (rc != 0)
    {
        ::close(pipeFds[0]);
        error = Win32ErrorFromErrno(rc);
        return false;
    }
    char buffer[4096];
    for (;;)
    {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const size_t room = maxOutput - output.size();
        output.append(buffer, std::min(room, static_cast<size_t>(n)));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
            return true; // reaped elsewhere: the status is unknown
    }
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

wchar_t* GetProcessImagePath(uint32_t processId)
{
    if (processId == 0 || processId > static_cast<uint32_t>(INT_MAX))
        return nullptr;
    const std::string path = static_cast<pid_t>(processId) == ::getpid()
                                 ? g_ownImagePath
                                 : ReadLink("/proc/" + std::to_string(processId) + "/exe");
    if (path.empty())
        return nullptr;
    return NewText(Utf8ToWide(path));
}

wchar_t* GetOwnImagePath()
{
    return GetProcessImagePath(static_cast<uint32_t>(::getpid()));
}

CProcessEntryList* GetProcessList(const wchar_t* name)
{
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    if (!proc)
        return nullptr;
    auto list = std::make_unique<CProcessEntryList>();
    const std::wstring wanted = name != nullptr ? name : L"";
    while (const dirent* entry = ::readdir(proc.get()))
    {
        char* end = nullptr;
        errno = 0;
        const unsigned long id = std::strtoul(entry->d_name, &end, 10);
        if (*entry->d_name < '1' || *entry->d_name > '9' || *end != '\0' || errno != 0 || id > INT_MAX)
            continue;
        std::unique_ptr<wchar_t[]> path(GetProcessImagePath(static_cast<uint32_t>(id)));
        if (!path)
            continue; // processes whose executable we may not read are left out
        const std::wstring fullPath(path.get());
        const std::wstring fileName = fullPath.substr(fullPath.rfind(L'/') + 1);
        if (name != nullptr && !EqualsIgnoringAsciiCase(wanted, fileName))
            continue;
        list->Append(new CProcessEntry(static_cast<uint32_t>(id), fileName.c_str(), fullPath.c_str()));
    }
    return list.release();
}

bool TerminateProcessById(uint32_t processId, uint32_t& error)
{
    error = ERROR_SUCCESS;
    // Ids above INT_MAX would be negative pids, which kill() takes as process groups.
    if (processId == 0 || processId > static_cast<uint32_t>(INT_MAX))
        return false;
    return ::kill(static_cast<pid_t>(processId), SIGKILL) == 0;
}

bool TerminateProcessesByName(const wchar_t* name, uint32_t& error, bool matchFullPath)
{
    error = ERROR_SUCCESS;
    if (name == nullptr)
        return true;
    std::wstring search = name;
    if (matchFullPath)
        search = search.substr(search.rfind(L'/') + 1);
    std::unique_ptr<CProcessEntryList> list(GetProcessList(search.c_str()));
    if (!list)
        return true;
    bool allTerminated = true;
    for (size_t i = 0; i < list->GetCount(); ++i)
    {
        const CProcessEntry* entry = list->GetAt(i);
        if (matchFullPath && std::wcscmp(entry->GetExePath(), name) != 0)
            continue;
        allTerminated = TerminateProcessById(entry->GetProcessId(), error) && allTerminated;
    }
    return allTerminated;
}

std::wstring GetCurrentFolder()
{
    for (size_t size = 256; size <= 1024 * 1024; size *= 2)
    {
        std::string folder(size, '\0');
        if (::getcwd(folder.data(), size) != nullptr)
        {
            folder.resize(std::strlen(folder.c_str()));
            return Utf8ToWide(folder);
        }
        if (errno != ERANGE)
            return {};
    }
    return {};
}

bool SetCurrentFolder(const std::wstring& path)
{
    if (path.find(L'\0') != std::wstring::npos)
        return false;
    return ::chdir(WideToUtf8(path).c_str()) == 0;
}

bool GetEnvironmentValue(const std::wstring& name, std::wstring& value)
{
    if (name.find(L'\0') != std::wstring::npos)
        return true; // no variable has such a name
    const char* found = std::getenv(WideToUtf8(name).c_str());
    if (found != nullptr)
        value = Utf8ToUtf16(found);
    return true;
}

bool SetEnvironmentValue(const std::wstring& name, const std::wstring& value)
{
    if (name.find(L'\0') != std::wstring::npos || value.find(L'\0') != std::wstring::npos)
        return false;
    return ::setenv(WideToUtf8(name).c_str(), WideToUtf8(value).c_str(), 1) == 0;
}
