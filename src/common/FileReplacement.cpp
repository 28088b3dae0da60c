#include "common/FileReplacement.h"

#include "common/FileReport.h"
#include "common/StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// mkostemp fills its six places from these.
constexpr std::size_t kUniqueLength = 6;

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string(1, '.');
    return slash == 0 ? std::string(1, '/') : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int OpenFolder(const std::string& folder)
{
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

// "<prefix>" and the six characters mkostemp put in place of "XXXXXX".
bool IsTemporaryName(const std::string& name, const std::string& prefix)
{
    return name.size() == prefix.size() + kUniqueLength && name.compare(0, prefix.size(), prefix) == 0 &&
           IsUnique(name.c_str() + prefix.size());
}

int LockWaiting(int fd)
{
    int result;
    while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR)
    {}
    return result;
}

enum class ELeftover
{
    Removed,
    Held,    // a running writer's: its entry stays
    NotOurs, // gone, or another file under the name now: left alone, its entry taken out
    Unknown, // could not be looked at, or not removed: its entry stays for the next start
};

// Removes the recorded temporary when it still is the file that was made and no writer holds it:
// opened without following a link, compared, locked without waiting, and removed only while the
// name still leads to the file that was locked. A leftover that cannot be removed now (one made
// immutable, a folder mounted read-only) is removed at a later start.
ELeftover RemoveWhenAbandoned(int folder, const CTemporaryEntry& entry)
{
    // Nothing but a regular file is even opened: opening a device may act on it.
    struct stat before
    {};
    if (::fstatat(folder, entry.Name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? ELeftover::NotOurs : ELeftover::Unknown;
    if (!S_ISREG(before.st_mode))
        return ELeftover::NotOurs;
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(folder, entry.Name.c_str(), O_RDONLY | flags);
    if (fd < 0 && errno == EACCES)
        fd = ::openat(folder, entry.Name.c_str(), O_WRONLY | flags);
    if (fd < 0)
        return errno == ENOENT || errno == ELOOP ? ELeftover::NotOurs : ELeftover::Unknown;
    ELeftover result = ELeftover::NotOurs;
    struct stat opened
    {
    }, named{};
    const EFileMatch match = ::fstat(fd, &opened) != 0 ? EFileMatch::CannotTell
                             : S_ISREG(opened.st_mode) ? MatchFile(fd, entry.Identity)
                                                       : EFileMatch::Other;
    if (match == EFileMatch::CannotTell)
        result = ELeftover::Unknown;
    else if (match == EFileMatch::Other)
        result = ELeftover::NotOurs;
    else if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        result = errno == EWOULDBLOCK ? ELeftover::Held : ELeftover::Unknown;
    else if (::fstatat(folder, entry.Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        result = errno == ENOENT ? ELeftover::NotOurs : ELeftover::Unknown;
    else if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        result = ELeftover::NotOurs; // another file under the name since it was opened
    else if (::unlinkat(folder, entry.Name.c_str(), 0) == 0)
        result = ELeftover::Removed;
    else
        result = errno == ENOENT ? ELeftover::NotOurs : ELeftover::Unknown;
    ::close(fd);
    return result;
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
        {
            errno = EACCES; // as the kernel refuses to follow it
            return std::nullopt;
        }
        const std::optional<std::string> target = ReadLink(current, static_cast<std::size_t>(st.st_size));
        if (!target)
            return std::nullopt;
        if (target->empty())
        {
            errno = ENOENT;
            return std::nullopt;
        }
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

namespace
{

// Reports a temporary that goes unnoted: should its writer be killed before the rename, its
// leftover stays. Once for each record and reason, except a busy record, which is told each time.
void ReportUnnoted(const std::string& temporary, const std::string& record, const std::wstring& why, bool always)
{
    const std::wstring text = L"Temporary '" + Utf8ToWide(temporary) + L"' is not noted in '" + Utf8ToWide(record) +
                              L"' (" + why + L"); should its writer be cut short, it stays";
    if (always)
        ReportFileProblem(text);
    else
        ReportFileProblemOnce(record + "\nunnoted\n" + WideToUtf8(why), text);
}

} // namespace

CLockedTemporary CreateLockedTemporary(const std::string& file, const std::string& infix,
                                       const std::function<bool(int fd)>& prepare)
{
    std::string path = file + infix + std::string(kUniqueLength, 'X');
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        return {};
    // Nobody takes a temporary before it is recorded, and it is recorded only once locked: the
    // lock is had at once.
    const int lock = LockWaiting(fd) == 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (lock < 0 || (prepare && !prepare(fd)))
    {
        const int error = errno;
        ::close(fd);
        if (lock >= 0)
            ::close(lock);
        ::unlink(path.c_str());
        errno = error;
        return {};
    }
    const int error = errno;
    // Where the file system gives no generation, this marks the temporary. Where it takes no mark
    // either (or has no room left for one), nothing tells this temporary from a file made later
    // under its name: it goes unrecorded, and should this writer be killed, its leftover stays.
    const std::optional<CFileIdentity> identity = IdentifyNewFile(fd);
    const int identityError = errno;
    CLockedTemporary temporary(std::move(path), fd, lock);
    temporary.m_named = true;
    temporary.m_recordName = TemporaryRecordName(NameOf(file), infix);
    const std::string folderPath = FolderOf(file);
    const std::string recordPath = (folderPath == "/" ? folderPath : folderPath + "/") + temporary.m_recordName;
    if (!identity)
    {
        ReportUnnoted(temporary.m_path, recordPath,
                      L"nothing tells it from a file made later under its name: " +
                          Utf8ToWide(std::strerror(identityError)),
                      false);
        errno = error;
        return temporary;
    }
    temporary.m_entry = CTemporaryEntry{NameOf(temporary.m_path), *identity};
    if (const int folder = OpenFolder(folderPath); folder >= 0)
    {
        CTemporaryRecord record = CTemporaryRecord::Open(folder, temporary.m_recordName, true, kWriterRecordWait);
        temporary.m_recorded = record.IsOpen() && record.Add(temporary.m_entry);
        if (!record.IsOpen())
            ReportUnnoted(temporary.m_path, recordPath, DescribeRecordFailure(record.Failure()),
                          record.Failure() == ERecordFailure::Busy);
        else if (!temporary.m_recorded)
            ReportUnnoted(temporary.m_path, recordPath, L"the record is full or cannot be written", false);
        if (!temporary.m_recorded && record.IsOpen() && record.Entries().empty())
            record.Keep({}); // made for this one: not left behind empty
        ::close(folder);
    }
    else
    {
        ReportUnnoted(temporary.m_path, recordPath, L"its folder cannot be opened", false);
    }
    errno = error;
    return temporary;
}

CLockedTemporary::CLockedTemporary(CLockedTemporary&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)), m_lock(std::exchange(other.m_lock, -1)),
      m_named(std::exchange(other.m_named, false)), m_recorded(std::exchange(other.m_recorded, false)),
      m_recordName(std::move(other.m_recordName)), m_entry(std::move(other.m_entry))
{}

CLockedTemporary& CLockedTemporary::operator=(CLockedTemporary&& other) noexcept
{
    if (this != &other)
    {
        release();
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
        m_lock = std::exchange(other.m_lock, -1);
        m_named = std::exchange(other.m_named, false);
        m_recorded = std::exchange(other.m_recorded, false);
        m_recordName = std::move(other.m_recordName);
        m_entry = std::move(other.m_entry);
    }
    return *this;
}

CLockedTemporary::~CLockedTemporary()
{
    release();
}

// Removes the temporary when it was not renamed (while its name still leads to it), takes it out
// of its record, and lets the lock go last: until then no other instance could take it.
void CLockedTemporary::release()
{
    const int error = errno;
    if (m_named && m_lock >= 0)
    {
        struct stat locked
        {
        }, named{};
        if (::fstat(m_lock, &locked) == 0 && ::lstat(m_path.c_str(), &named) == 0 && named.st_dev == locked.st_dev &&
            named.st_ino == locked.st_ino && ::unlink(m_path.c_str()) == 0 && m_recorded)
            (void)SyncFolderOf(m_path); // gone from the disk before it goes from its record
        m_named = false;
    }
    forget();
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_lock >= 0)
        ::close(m_lock);
    m_fd = m_lock = -1;
    errno = error;
}

void CLockedTemporary::forget()
{
    if (!m_recorded)
        return;
    m_recorded = false;
    const int folder = OpenFolder(FolderOf(m_path));
    if (folder < 0)
        return;
    if (CTemporaryRecord record = CTemporaryRecord::Open(folder, m_recordName, false, kWriterRecordWait);
        record.IsOpen())
    {
        std::vector<CTemporaryEntry> entries;
        for (const CTemporaryEntry& entry : record.Entries())
            if (entry != m_entry)
                entries.push_back(entry);
        record.Keep(entries);
    }
    ::close(folder);
}

bool CLockedTemporary::Close()
{
    const int fd = std::exchange(m_fd, -1);
    return fd < 0 || ::close(fd) == 0;
}

bool CLockedTemporary::RenameOver(const std::string& file)
{
    if (!m_named)
        return false;
    // Once renamed it is the station's file, which keeps nothing of ours. Should this writer be
    // killed between the two, its leftover no longer matches its entry, and stays.
    if (!m_entry.Identity.Mark.empty())
        RemoveFileMark(m_lock);
    if (::rename(m_path.c_str(), file.c_str()) != 0)
        return false;
    m_named = false;
    const int error = errno;
    // The rename on the disk before the entry goes from it: a power cut in between leaves the
    // temporary noted, never unnoted under its own name.
    (void)SyncFolderOf(m_path);
    forget();
    errno = error;
    return true;
}

void RemoveAbandonedTemporaries(const std::string& file, const std::string& infix)
{
    const std::string prefix = NameOf(file) + infix;
    const int folder = OpenFolder(FolderOf(file));
    if (folder < 0)
        return;
    if (CTemporaryRecord record =
            CTemporaryRecord::Open(folder, TemporaryRecordName(NameOf(file), infix), false, kStartRecordWait);
        record.IsOpen())
    {
        std::vector<CTemporaryEntry> kept;
        bool removed = false;
        for (const CTemporaryEntry& entry : record.Entries())
        {
            // Only temporaries of this file, in the record's own folder.
            if (!IsTemporaryName(entry.Name, prefix) || std::find(kept.begin(), kept.end(), entry) != kept.end())
                continue;
            const ELeftover leftover = RemoveWhenAbandoned(folder, entry);
            removed = removed || leftover == ELeftover::Removed;
            if (leftover == ELeftover::Held || leftover == ELeftover::Unknown)
                kept.push_back(entry);
        }
        // The leftovers gone from the disk before their entries: a power cut in between leaves
        // entries of files that are gone, never a leftover that its record no longer names.
        if (removed)
            ::fsync(folder);
        record.Keep(kept);
    }
    else if (record.Failure() == ERecordFailure::NotOurs || record.Failure() == ERecordFailure::CannotRead)
    {
        const std::string recordPath = FolderOf(file) + "/" + TemporaryRecordName(NameOf(file), infix);
        ReportFileProblemOnce(recordPath + "\nnot used",
                              L"Temporaries' record '" + Utf8ToWide(recordPath) + L"' is not used (" +
                                  DescribeRecordFailure(record.Failure()) + L"); what it names stays");
    }
    else if (record.Failure() == ERecordFailure::Busy)
    {
        const std::string recordPath = FolderOf(file) + "/" + TemporaryRecordName(NameOf(file), infix);
        ReportFileProblemOnce(recordPath + "\nbusy", L"Temporaries' record '" + Utf8ToWide(recordPath) +
                                                         L"' is not used (" + DescribeRecordFailure(record.Failure()) +
                                                         L"); what it names waits for a later start");
    }
    ::close(folder);
}

int SyncFolderOf(const std::string& file)
{
    const int fd = OpenFolder(FolderOf(file));
    if (fd < 0)
        return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}
