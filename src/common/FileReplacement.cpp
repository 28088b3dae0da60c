#include "common/FileReplacement.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// mkostemp fills its six places from these.
constexpr std::size_t kUniqueLength = 6;
// Tries before a writer gives up on temporaries that starting instances keep taking away.
constexpr int kCreateAttempts = 8;

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string(1, '.');
    return slash == 0 ? std::string(1, '/') : path.substr(0, slash);
}

// The text of a link; nullopt when it cannot be read.
std::optional<std::string> ReadLink(const std::string& link, std::size_t size)
{
    std::string target(size + 1, '\0');
    for (;;)
    {
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
        if (n < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size())
        {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2); // the link changed since it was measured
    }
}

// Whether the kernel's protection of links in shared folders (fs.protected_symlinks) lets this
// process follow the link: in a sticky folder that others may write (/tmp), only links of its own
// or of the folder's owner are followed.
bool MayFollow(const std::string& link, const struct stat& linkStat)
{
    struct stat folder
    {};
    if (::stat(FolderOf(link).c_str(), &folder) != 0)
        return false;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || linkStat.st_uid == ::geteuid() || linkStat.st_uid == folder.st_uid;
}

// The six characters mkostemp put in place of its pattern's "XXXXXX".
bool IsUnique(const char* text)
{
    for (std::size_t i = 0; i < kUniqueLength; ++i)
    {
        const char c = text[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

int LockWaiting(int fd)
{
    int result;
    while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR)
    {}
    return result;
}

// Removes the named temporary when no writer holds it: opened without following a link, locked
// without waiting, and removed only while the name still leads to the file that was locked.
void RemoveWhenAbandoned(int folder, const char* name)
{
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(folder, name, O_RDONLY | flags);
    if (fd < 0 && errno == EACCES)
        fd = ::openat(folder, name, O_WRONLY | flags);
    if (fd < 0)
        return;
    struct stat opened
    {
    }, named{};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
        ::unlinkat(folder, name, 0);
    ::close(fd);
}

} // namespace

std::optional<std::string> FinalLinkTarget(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop)
    {
        struct stat st
        {};
        // Missing, or not to be looked at: the save itself meets what is wrong there.
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        if (!MayFollow(current, st))
            return std::nullopt;
        const std::optional<std::string> target = ReadLink(current, static_cast<std::size_t>(st.st_size));
        if (!target || target->empty())
            return std::nullopt;
        if (target->front() == '/')
            current = *target;
        else
        {
            const std::string folder = FolderOf(current);
            current = (folder.back() == '/' ? folder : folder + '/') + *target;
        }
    }
    errno = ELOOP;
    return std::nullopt;
}

CLockedTemporary CreateLockedTemporary(const std::string& file, const std::string& infix)
{
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt)
    {
        std::string temporary = file + infix + std::string(kUniqueLength, 'X');
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0)
            return {};
        struct stat st
        {};
        const int lock = LockWaiting(fd) == 0 && ::fstat(fd, &st) == 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (lock < 0)
        {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            errno = error;
            return {};
        }
        if (st.st_nlink > 0)
            return CLockedTemporary(std::move(temporary), fd, lock);
        // Removed by a starting instance before the lock was ours: a file without a name.
        ::close(lock);
        ::close(fd);
    }
    errno = EAGAIN;
    return {};
}

CLockedTemporary::CLockedTemporary(CLockedTemporary&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)), m_lock(std::exchange(other.m_lock, -1))
{}

CLockedTemporary& CLockedTemporary::operator=(CLockedTemporary&& other) noexcept
{
    if (this != &other)
    {
        closeAll();
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
        m_lock = std::exchange(other.m_lock, -1);
    }
    return *this;
}

CLockedTemporary::~CLockedTemporary()
{
    closeAll();
}

void CLockedTemporary::closeAll()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_lock >= 0)
        ::close(m_lock);
    m_fd = m_lock = -1;
}

bool CLockedTemporary::Close()
{
    const int fd = std::exchange(m_fd, -1);
    return fd < 0 || ::close(fd) == 0;
}

void RemoveAbandonedTemporaries(const std::string& file, const std::string& infix)
{
    const std::size_t slash = file.rfind('/');
    const std::string prefix = (slash == std::string::npos ? file : file.substr(slash + 1)) + infix;
    const int fd = ::open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr)
    {
        ::close(fd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 &&
            std::strlen(entry->d_name) == prefix.size() + kUniqueLength && IsUnique(entry->d_name + prefix.size()))
            names.emplace_back(entry->d_name);
    for (const std::string& name : names)
        RemoveWhenAbandoned(::dirfd(dir), name.c_str());
    ::closedir(dir);
}

int SyncFolderOf(const std::string& file)
{
    const int fd = ::open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}
