/*
 * Backs a named mutex shared across processes with an flock lock on a file chosen per name. The
 * name is hashed into a file name, the constructor opens that file, and lock takes or waits for
 * the lock on it until Release or destruction.
 */
#include "MoxDisplayClient/NamedMutex.h"

#include "common/FileUtils.h"
#include "common/StringUtils.h"
#include "platform/Win32Error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::wstring MakeInstanceMutexName(const std::wstring& executablePath)
{
    std::wstring name = L"Global\\" + executablePath;
    // Starts at 7, past the 7 characters of "Global\", so only the path's own backslashes become
    // slashes.
    for (size_t i = 7; i < name.size(); ++i)
    {
        if (name[i] == L'\\')
            name[i] = L'/';
    }
    return name;
}

std::string NamedMutexLockFilePath(const std::wstring& name)
{
    // 64-bit FNV-1a over the name's UTF-8 bytes: the offset basis is set here and the FNV prime is
    // used below.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : WideToUtf8(name))
    {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    char file[64];
    std::snprintf(file, sizeof file, "MoxDisplayClient-%016llx.lock", static_cast<unsigned long long>(hash));

    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info
    {};
    // The runtime folder is used only when it is absolute and an existing directory; otherwise the
    // temporary folder is used.
    if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode))
        folder = runtime;
    else
        folder = WideToUtf8(GetTempFolder());
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder + file;
}

CNamedMutex::CNamedMutex(const std::wstring& name) : m_path(NamedMutexLockFilePath(name))
{
    // O_NOFOLLOW: in a shared temporary folder another user's link must not lead us elsewhere.
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0)
        m_error = Win32ErrorFromErrno(errno);
}

CNamedMutex::~CNamedMutex()
{
    Release();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CNamedMutex::lock(bool wait)
{
    if (m_held)
        return true;
    if (m_fd < 0)
        return false;
    for (;;)
    {
        // Without wait, LOCK_NB makes a lock held elsewhere fail at once. A signal that interrupts
        // the call (EINTR) is retried, and any other error is recorded.
        if (::flock(m_fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0)
        {
            m_held = true;
            return true;
        }
        if (errno != EINTR)
        {
            m_error = Win32ErrorFromErrno(errno);
            return false;
        }
    }
}

bool CNamedMutex::Wait()
{
    return lock(true);
}

bool CNamedMutex::TryWait()
{
    return lock(false);
}

void CNamedMutex::Release()
{
    if (!m_held)
        return;
    ::flock(m_fd, LOCK_UN);
    m_held = false;
}
