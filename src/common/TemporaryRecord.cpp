#include "common/TemporaryRecord.h"

#include "common/FileReport.h"
#include "common/StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <random>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace
{

// The lock of a record is asked for again after a pause that grows from the first to the last:
// another instance holds it only for a few reads and writes, and a waiter that looked seldom
// (every 5 ms) found it taken again and again while other instances came and went, for up to a
// second.
constexpr std::chrono::microseconds kLockFirstPause(50);
constexpr std::chrono::microseconds kLockLongestPause(1000);
// What is set aside from the record's name keeps this after it ("<record>.aside"), or where
// that is taken, this, a hyphen and six letters or digits ("<record>.aside-XXXXXX").
constexpr const char* kAsideSuffix = ".aside";
// A record made by name is written under its name, a hyphen and this many letters or digits
// ("<record>-XXXXXX") before it is put in place.
constexpr std::size_t kMadeSuffixLength = 6;
// The name libfuse gives a file that is removed while open, until it is closed
// (".fuse_hidden" and 16 hexadecimal digits).
constexpr const char* kFuseHiddenPrefix = ".fuse_hidden";
// The checksum before each entry: 16 hexadecimal digits and a blank.
constexpr std::size_t kChecksumLength = 16;
// The header of the previous form of records (see TemporaryRecord.h).
constexpr const char* kPreviousRecordHeader = "MoxDisplayClient temporaries 1\n";

// FNV-1a, 64 bits, of the record's header and then the entry: enough to tell a line a killed
// rewrite cut or mixed from a whole one, and a line of the previous form (whose checksum covered
// the entry alone) from one of this form.
std::uint64_t Checksum(const char* text, std::size_t length)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const auto add = [&hash](const char* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
        {
            hash ^= static_cast<unsigned char>(bytes[i]);
            hash *= 0x100000001b3ull;
        }
    };
    add(kRecordHeader, std::strlen(kRecordHeader));
    add(text, length);
    return hash;
}

bool IsEntryName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\n") == std::string::npos;
}

// "<checksum> <device> <inode> <birth seconds> <birth nanoseconds> <tell-apart> <name>\n", where
// tell-apart is 'g' and the generation, or 'm' and the mark.
std::string FormatEntry(const CTemporaryEntry& entry)
{
    char fields[96];
    std::snprintf(fields, sizeof fields, "%" PRIu64 " %" PRIu64 " %" PRId64 " %" PRIu32 " ", entry.Identity.Device,
                  entry.Identity.Inode, entry.Identity.BirthSeconds, entry.Identity.BirthNanoseconds);
    const std::string tellApart =
        entry.Identity.Generation != 0 ? "g" + std::to_string(entry.Identity.Generation) : "m" + entry.Identity.Mark;
    const std::string body = fields + tellApart + ' ' + entry.Name;
    char checksum[kChecksumLength + 2];
    std::snprintf(checksum, sizeof checksum, "%016" PRIx64 " ", Checksum(body.data(), body.size()));
    return checksum + body + '\n';
}

// A decimal number of the line, followed by one blank; digits only, no sign unless allowed.
template <typename Number>
bool ReadField(const std::string& line, std::size_t& at, Number& out)
{
    const std::size_t blank = line.find(' ', at);
    if (blank == std::string::npos || blank == at)
        return false;
    const std::string text = line.substr(at, blank - at);
    const bool negative = text[0] == '-';
    if (negative && !std::is_signed_v<Number>)
        return false;
    if (text.find_first_not_of("0123456789", negative ? 1 : 0) != std::string::npos || text.size() > 20)
        return false;
    errno = 0;
    char* end = nullptr;
    if constexpr (std::is_signed_v<Number>)
    {
        const long long value = std::strtoll(text.c_str(), &end, 10);
        if (errno != 0 || value < std::numeric_limits<Number>::min() || value > std::numeric_limits<Number>::max())
            return false;
        out = static_cast<Number>(value);
    }
    else
    {
        const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
        if (errno != 0 || value > std::numeric_limits<Number>::max())
            return false;
        out = static_cast<Number>(value);
    }
    at = blank + 1;
    return true;
}

std::optional<CTemporaryEntry> ParseEntry(const std::string& line)
{
    if (line.size() <= kChecksumLength + 1 || line[kChecksumLength] != ' ')
        return std::nullopt;
    const std::string digits = line.substr(0, kChecksumLength);
    if (digits.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    const char* body = line.data() + kChecksumLength + 1;
    const std::size_t bodyLength = line.size() - kChecksumLength - 1;
    if (std::strtoull(digits.c_str(), nullptr, 16) != Checksum(body, bodyLength))
        return std::nullopt;
    CTemporaryEntry entry;
    std::size_t at = kChecksumLength + 1;
    if (!ReadField(line, at, entry.Identity.Device) || !ReadField(line, at, entry.Identity.Inode) ||
        !ReadField(line, at, entry.Identity.BirthSeconds) || !ReadField(line, at, entry.Identity.BirthNanoseconds))
        return std::nullopt;
    if (line.compare(at, 1, "g") == 0)
    {
        ++at;
        if (!ReadField(line, at, entry.Identity.Generation))
            return std::nullopt;
    }
    else if (line.compare(at, 1, "m") == 0 && line.size() > at + 1 + kFileMarkLength &&
             line[at + 1 + kFileMarkLength] == ' ')
    {
        entry.Identity.Mark = line.substr(at + 1, kFileMarkLength);
        at += 2 + kFileMarkLength;
    }
    entry.Name = line.substr(at);
    if (!entry.Identity.TellsApart() || !IsEntryName(entry.Name))
        return std::nullopt;
    return entry;
}

bool WriteAt(int fd, const std::string& bytes, off_t offset)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool LockBy(int fd, std::chrono::steady_clock::time_point deadline)
{
    auto pause = kLockFirstPause;
    for (;;)
    {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
        {
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::duration_cast<std::chrono::microseconds>(kLockLongestPause));
    }
}

void CloseKeepingErrno(int fd)
{
    const int error = errno;
    ::close(fd);
    errno = error;
}

// Puts the file's written bytes (and its size) on the disk: false (errno set) when it cannot.
bool SyncData(int fd)
{
    int result;
    while ((result = ::fdatasync(fd)) != 0 && errno == EINTR)
    {}
    return result == 0;
}

// Puts the names made, renamed or removed in the folder on the disk. A failure is not told: the
// file system puts them there with its own next flush, and nothing is undone for it.
void SyncFolder(int folder)
{
    const int error = errno;
    (void)::fsync(folder);
    errno = error;
}

// A new record holding just its header, made unnamed and linked in under the name, so that
// nobody ever sees it without its header, not even after a power cut (the header is on the disk
// before the name, and the name before the record is used): its descriptor, or -1 with errno set
// (EEXIST when the name was taken meanwhile, EOPNOTSUPP when it cannot be made so).
int CreateUnnamedRecord(int folder, const std::string& name)
{
    const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        // A file system without unnamed files answers EOPNOTSUPP; a kernel that predates them
        // takes the flag for O_DIRECTORY and answers EISDIR.
        if (errno == EISDIR)
            errno = EOPNOTSUPP;
        return -1;
    }
    if (!WriteAt(fd, kRecordHeader, 0) || !SyncData(fd))
    {
        CloseKeepingErrno(fd);
        return -1;
    }
    // Linking a descriptor needs a capability; through /proc any process may.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0 ||
        (errno != EEXIST && ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0))
    {
        SyncFolder(folder);
        return fd;
    }
    const int error = errno == EEXIST ? EEXIST : EOPNOTSUPP;
    ::close(fd);
    errno = error;
    return -1;
}

// Six random letters and digits, for the name of a record being made.
std::string UniqueSuffix()
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bits[6] = {};
    if (::getrandom(bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
    {
        std::random_device device;
        for (unsigned char& bit : bits)
            bit = static_cast<unsigned char>(device());
    }
    std::string suffix;
    for (const unsigned char bit : bits)
        suffix.push_back(kLetters[bit % (sizeof kLetters - 1)]);
    return suffix;
}

// Puts the complete file "from" in place under the name unless something is there already
// (EEXIST): renamed without replacing, or where the file system cannot rename so (a FUSE file
// system such as bindfs), linked and its first name removed. A kill between the link and the
// removal leaves the record with that second name, which the next use of the record removes
// (HasOnlyOurNames). -1 (errno set) when it can do neither.
int PlaceWithoutReplacing(int folder, const std::string& from, const std::string& name)
{
    if (::renameat2(folder, from.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    if (::linkat(folder, from.c_str(), folder, name.c_str(), 0) != 0)
        return -1;
    ::unlinkat(folder, from.c_str(), 0);
    return 0;
}

// A new record holding just its header, under the name: its descriptor, or -1 with errno set
// (EEXIST when the name was taken meanwhile, EAGAIN when it was put in place by name and is to be
// opened as any record is, anything else when it cannot be made). Where no unnamed file can be
// linked in, it is written whole under a name of its own ("<record>-XXXXXX"), put on the disk,
// closed and then put in place: nobody ever finds a record without its header at the name,
// whatever cuts its making short (a full disk, a kill, a power cut). It is closed before it is put
// in place because libfuse keeps a file that is removed while open under a hidden name, a second
// name of the record, until it is closed.
int CreateRecord(int folder, const std::string& name)
{
    int fd = CreateUnnamedRecord(folder, name);
    if (fd >= 0 || errno != EOPNOTSUPP)
        return fd;
    std::string made;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt)
    {
        made = name + "-" + UniqueSuffix();
        fd = ::openat(folder, made.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return -1;
    }
    if (fd < 0)
        return -1;
    bool written = WriteAt(fd, kRecordHeader, 0) && SyncData(fd);
    written = ::close(fd) == 0 && written;
    if (written && PlaceWithoutReplacing(folder, made, name) == 0)
    {
        SyncFolder(folder);
        errno = EAGAIN;
        return -1;
    }
    const int error = errno;
    ::unlinkat(folder, made.c_str(), 0);
    errno = error;
    return -1;
}

// The path of an open folder, for what is reported.
std::string FolderPath(int folder)
{
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string(".");
}

std::wstring RecordPath(int folder, const std::string& name)
{
    return Utf8ToWide(FolderPath(folder) + "/" + name);
}

// Renames what stands at the name to a name of its own beside it that nothing holds yet:
// "<name>.aside", else "<name>.aside-XXXXXX". Never over anything: an earlier set-aside stays,
// and a folder there takes no part. Where the file system cannot rename without replacing (a FUSE
// file system such as bindfs), only to a name found free, under the lock the caller holds. The
// name it took, or nullopt (errno set).
std::optional<std::string> RenameAside(int folder, const std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::string aside = name + kAsideSuffix + (attempt == 0 ? std::string() : "-" + UniqueSuffix());
        if (::renameat2(folder, name.c_str(), folder, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return std::nullopt;
        struct stat taken
        {};
        if (::fstatat(folder, aside.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        if (errno != ENOENT)
            return std::nullopt;
        if (::renameat(folder, name.c_str(), folder, aside.c_str()) == 0)
            return aside;
        return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

// Moves what stands at the record's name (the record of its folder and name) out of the way, to a
// name of its own beside it (RenameAside), so that a new record can be made: nothing there is
// read, written or removed, and the station's owner finds it beside, as each earlier one. Each
// set-aside is reported, once; one that cannot be done is reported once for each record. False
// when it cannot be moved.
bool SetAside(int folder, const std::string& name, const std::string& what)
{
    const std::optional<std::string> aside = RenameAside(folder, name);
    const int error = errno;
    const std::wstring path = RecordPath(folder, name);
    if (aside)
        ReportFileProblem(L"Temporaries' record '" + path + L"' " + Utf8ToWide(what) + L"; set aside as '" +
                          RecordPath(folder, *aside) + L"', a new one is made");
    else
        ReportFileProblemOnce(WideToUtf8(path) + "\ncannot be set aside",
                              L"Temporaries' record '" + path + L"' " + Utf8ToWide(what) +
                                  L" and cannot be set aside (" + Utf8ToWide(std::strerror(error)) +
                                  L"); temporaries beside it are not noted");
    errno = error;
    return aside.has_value();
}

// Sets aside what is at the name that is not a regular file (a FIFO, a folder, a link): under the
// folder's lock, and only while the name still leads to what was found, so that a record that
// another instance put there meanwhile is never taken for it (a record is put in place only where
// nothing stands, and never removed but by its lock's holder).
bool SetAsideOther(int folder, const std::string& name, const struct stat& found,
                   std::chrono::steady_clock::time_point deadline)
{
    if (!LockBy(folder, deadline))
        return false;
    struct stat now
    {};
    bool moved = false;
    if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        moved = errno == ENOENT; // gone meanwhile: the name is free
    else if (now.st_dev != found.st_dev || now.st_ino != found.st_ino)
        moved = true; // another thing there now: looked at again
    else
        moved = SetAside(folder, name,
                         S_ISDIR(found.st_mode)    ? "is a folder"
                         : S_ISLNK(found.st_mode)  ? "is a symbolic link"
                         : S_ISFIFO(found.st_mode) ? "is a FIFO"
                                                   : "is not a regular file");
    const int error = errno;
    ::flock(folder, LOCK_UN);
    errno = error;
    return moved;
}

// Whether the entry of the folder is a name a record of that name was made under before it was
// put in place (CreateRecord): the record's name, a hyphen and six letters or digits.
bool IsMadeName(const std::string& entry, const std::string& name)
{
    if (entry.size() != name.size() + 1 + kMadeSuffixLength || entry.compare(0, name.size(), name) != 0 ||
        entry[name.size()] != '-')
        return false;
    return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(name.size()) + 1, entry.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// The open file's count of names, asked of the file system itself: the kernel of a FUSE file
// system keeps the count it was last told for a while (a second), also after a name went.
nlink_t FreshLinkCount(int fd, nlink_t cached)
{
    struct statx sx
    {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_NLINK, &sx) == 0 && (sx.stx_mask & STATX_NLINK) != 0)
        return sx.stx_nlink;
    return cached;
}

// Whether every name of the open (and locked) record but its own is one of ours, beside it: a name
// it was made under (CreateRecord), left by a kill between its link and the removal of that name,
// which is removed now; or libfuse's hidden name of a made name removed while still open, which
// goes once that is closed. Any other name (in another folder, or another's in this one) makes
// the record another's, and nothing is removed then.
bool HasOnlyOurNames(int folder, const std::string& name, int fd, const struct stat& opened)
{
    const nlink_t links = FreshLinkCount(fd, opened.st_nlink);
    if (links == 1)
        return true;
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* const dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (dir == nullptr)
    {
        if (listed >= 0)
            ::close(listed);
        return false;
    }
    nlink_t ours = 1;
    std::vector<std::string> made;
    while (const dirent* entry = ::readdir(dir))
    {
        const std::string other = entry->d_name;
        const bool isMade = IsMadeName(other, name);
        if (!isMade && other.compare(0, std::strlen(kFuseHiddenPrefix), kFuseHiddenPrefix) != 0)
            continue;
        struct stat st
        {};
        if (::fstatat(folder, other.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != opened.st_dev ||
            st.st_ino != opened.st_ino)
            continue;
        ++ours;
        if (isMade)
            made.push_back(other);
    }
    ::closedir(dir);
    if (ours != links)
        return false;
    for (const std::string& other : made)
        ::unlinkat(folder, other.c_str(), 0);
    return true;
}

} // namespace

std::string TemporaryRecordName(const std::string& fileName, const std::string& infix)
{
    return "." + fileName + infix + "record";
}

CTemporaryRecord CTemporaryRecord::Open(int folder, const std::string& name, bool create,
                                        std::chrono::milliseconds wait)
{
    if (!IsEntryName(name))
        return Failed(ERecordFailure::NotOurs);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Looked at again, until the deadline, whenever another instance removed the record or made it
    // anew while we waited for it, after something was set aside, and while a lease on the record
    // (another program's) keeps it from being opened for writing: each time after a pause, which
    // grows as for the lock, so that the wait sleeps whatever holds the record.
    auto pause = kLockFirstPause;
    for (bool first = true;; first = false)
    {
        if (!first)
        {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::duration_cast<std::chrono::microseconds>(kLockLongestPause));
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return Failed(ERecordFailure::Busy);
        // Nothing but a regular file is even opened: opening a device may act on it.
        struct stat found
        {};
        if (::fstatat(folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(found.st_mode))
        {
            if (!SetAsideOther(folder, name, found, deadline))
                return Failed(errno == EWOULDBLOCK ? ERecordFailure::Busy : ERecordFailure::CannotMake);
            if (!create)
                return Failed(ERecordFailure::NoFailure);
            continue;
        }
        int fd = ::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
        {
            if (errno == ELOOP || errno == ENXIO || errno == EISDIR)
                continue; // something else there since it was looked at
            if (errno == EWOULDBLOCK)
                continue; // a lease on it, being broken
            if (errno != ENOENT)
                return Failed(errno == EACCES || errno == EPERM ? ERecordFailure::NotOurs : ERecordFailure::CannotRead);
            if (!create)
                return Failed(ERecordFailure::NoFailure);
            fd = CreateRecord(folder, name);
            if (fd < 0 && (errno == EEXIST || errno == EAGAIN))
                continue; // made by another meanwhile, or put in place by name: opened as any
            if (fd < 0)
                return Failed(ERecordFailure::CannotMake);
        }
        struct stat opened
        {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        {
            ::close(fd);
            continue;
        }
        if (opened.st_uid != ::geteuid())
        {
            ::close(fd);
            return Failed(ERecordFailure::NotOurs);
        }
        if (!LockBy(fd, deadline))
        {
            const int error = errno;
            ::close(fd);
            return Failed(error == EWOULDBLOCK ? ERecordFailure::Busy : ERecordFailure::CannotRead);
        }
        // Removed by the instance that took its last entry out, or made anew, while we waited for
        // its lock: look again.
        struct stat named
        {};
        if (::fstat(fd, &opened) != 0 || opened.st_nlink == 0 ||
            ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
            named.st_ino != opened.st_ino)
        {
            ::close(fd);
            continue;
        }
        if (opened.st_nlink != 1 && !HasOnlyOurNames(folder, name, fd, opened))
        {
            ::close(fd);
            return Failed(ERecordFailure::NotOurs);
        }
        CTemporaryRecord record(folder, name, fd);
        const ERead read = record.read();
        if (read == ERead::Whole)
            return record;
        if (read == ERead::Failed)
            return Failed(ERecordFailure::CannotRead);
        // Ours, and locked: set aside while no other instance can use it, which finds it gone once
        // it has the lock.
        if (!SetAside(folder, name, opened.st_size == 0 ? "is empty" : "is damaged (no record's header)"))
            return Failed(ERecordFailure::CannotMake);
        record.close();
        if (!create)
            return Failed(ERecordFailure::NoFailure);
    }
}

CTemporaryRecord CTemporaryRecord::Failed(ERecordFailure failure)
{
    CTemporaryRecord record;
    record.m_failure = failure;
    return record;
}

CTemporaryRecord::CTemporaryRecord(CTemporaryRecord&& other) noexcept
    : m_folder(other.m_folder), m_name(std::move(other.m_name)), m_fd(std::exchange(other.m_fd, -1)),
      m_size(other.m_size), m_entries(std::move(other.m_entries)), m_failure(other.m_failure)
{}

CTemporaryRecord& CTemporaryRecord::operator=(CTemporaryRecord&& other) noexcept
{
    if (this != &other)
    {
        close();
        m_folder = other.m_folder;
        m_name = std::move(other.m_name);
        m_fd = std::exchange(other.m_fd, -1);
        m_size = other.m_size;
        m_entries = std::move(other.m_entries);
        m_failure = other.m_failure;
    }
    return *this;
}

CTemporaryRecord::~CTemporaryRecord()
{
    close();
}

void CTemporaryRecord::close()
{
    if (m_fd >= 0)
        CloseKeepingErrno(m_fd);
    m_fd = -1;
}

CTemporaryRecord::ERead CTemporaryRecord::read()
{
    struct stat st
    {};
    if (::fstat(m_fd, &st) != 0)
    {
        close();
        return ERead::Failed;
    }
    m_size = static_cast<std::size_t>(st.st_size);
    std::string text(std::min(m_size, kRecordMaxSize), '\0');
    std::size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = ::pread(m_fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            close(); // not read: neither taken for damaged nor written
            return ERead::Failed;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    const std::size_t header = std::strlen(kRecordHeader);
    if (text.compare(0, std::strlen(kPreviousRecordHeader), kPreviousRecordHeader) == 0)
    {
        // Of the previous form: taken over without its entries, which cannot tell their files
        // from others (TemporaryRecord.h). The header is rewritten first: a rewrite cut short
        // leaves lines whose checksums this form does not take.
        const std::string empty = kRecordHeader;
        if (!WriteAt(m_fd, empty, 0) || ::ftruncate(m_fd, static_cast<off_t>(empty.size())) != 0 || !SyncData(m_fd))
        {
            close();
            return ERead::Failed;
        }
        m_size = empty.size();
        return ERead::Whole;
    }
    if (text.compare(0, header, kRecordHeader) != 0)
        return ERead::NotARecord; // neither read nor written: set aside
    for (std::size_t at = header, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (std::optional<CTemporaryEntry> entry = ParseEntry(text.substr(at, end - at)))
            m_entries.push_back(std::move(*entry));
    return ERead::Whole;
}

bool CTemporaryRecord::Add(const CTemporaryEntry& entry)
{
    if (m_fd < 0 || !IsEntryName(entry.Name) || !entry.Identity.TellsApart())
        return false;
    std::string line = FormatEntry(entry);
    // After a line a killed writer cut, the entry starts a line of its own.
    char last = '\n';
    if (m_size > 0 && ::pread(m_fd, &last, 1, static_cast<off_t>(m_size - 1)) == 1 && last != '\n')
        line.insert(line.begin(), '\n');
    if (m_size + line.size() > kRecordMaxSize)
        return false;
    // On the disk before the temporary it notes is written, so that a power cut leaves no
    // temporary that its record does not name.
    if (!WriteAt(m_fd, line, static_cast<off_t>(m_size)) || !SyncData(m_fd))
    {
        // A full disk: no cut line stays behind.
        const int error = errno;
        (void)::ftruncate(m_fd, static_cast<off_t>(m_size));
        errno = error;
        return false;
    }
    m_size += line.size();
    m_entries.push_back(entry);
    return true;
}

void CTemporaryRecord::Keep(const std::vector<CTemporaryEntry>& entries)
{
    if (m_fd < 0)
        return;
    std::string text = kRecordHeader;
    std::vector<CTemporaryEntry> kept;
    for (const CTemporaryEntry& entry : entries)
        if (IsEntryName(entry.Name) && entry.Identity.TellsApart())
        {
            text += FormatEntry(entry);
            kept.push_back(entry);
        }
    if (kept.empty())
    {
        // Still locked: an instance waiting for the record sees it gone and makes a new one.
        if (::unlinkat(m_folder, m_name.c_str(), 0) == 0)
            SyncFolder(m_folder);
        m_entries.clear();
        close();
        return;
    }
    // As it stands (a start that found every temporary still held): not written again, nor synced,
    // which would hold the record from the writers for as long.
    if (kept == m_entries && text.size() == m_size)
        return;
    if (WriteAt(m_fd, text, 0) && ::ftruncate(m_fd, static_cast<off_t>(text.size())) == 0 && SyncData(m_fd))
    {
        m_size = text.size();
        m_entries = std::move(kept);
    }
}

std::wstring DescribeRecordFailure(ERecordFailure failure)
{
    switch (failure)
    {
    case ERecordFailure::NoFailure:
        return L"not there";
    case ERecordFailure::Busy:
        return L"held by another instance past the wait";
    case ERecordFailure::NotOurs:
        return L"another user's, or a file with a second name";
    case ERecordFailure::CannotMake:
        return L"it cannot be made";
    case ERecordFailure::CannotRead:
        return L"it cannot be read";
    }
    return L"unknown";
}
