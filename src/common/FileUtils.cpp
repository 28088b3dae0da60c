/*
 * Implements the program's path, folder, copy, move, time-stamp and byte-buffer helpers on POSIX
 * calls, and answers with Windows-style error codes and FILETIME values. Each public function
 * first turns its wide path into UTF-8 through nativePath, which refuses a path holding a NUL. The
 * work then goes through descriptors owned by FileDescriptor and DirectoryStream. A copy or move
 * is a single attempt, and withRetries repeats it only after a sharing violation. Listings and
 * deletions open the folder once and name entries relative to that descriptor.
 */
#include "common/FileUtils.h"

#include "common/Process.h"
#include "common/StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace
{

// The system's form of a path; nullopt for a path with a NUL, which no file can be named by.
std::optional<std::string> nativePath(const std::wstring& path)
{
    if (path.find(L'\0') != std::wstring::npos)
        return std::nullopt;
    return WideToUtf8(path);
}

std::wstring fromNative(const char* path)
{
    return Utf8ToWide(path, static_cast<std::ptrdiff_t>(std::strlen(path)));
}

// Owns one descriptor, with -1 meaning none. The destructor discards any close error, so a caller
// that needs the result calls close() first.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes and reports whether the close succeeded (a delayed write error shows up here).
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        // A descriptor that was never opened or is already closed counts as success, so a second
        // close is harmless.
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

struct DirectoryCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirectoryStream = std::unique_ptr<DIR, DirectoryCloser>;

// Opens a folder for listing; the stream owns the descriptor.
DirectoryStream openDirectory(int fd)
{
    // fdopendir leaves the descriptor open when it fails, so it is closed here. On success
    // closedir, run through DirectoryCloser, closes it with the stream.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr)
        ::close(fd);
    return DirectoryStream(dir);
}

// mkdir's ENOENT means a missing parent folder, which Windows reports as a path not found.
std::uint32_t folderCreationError(int cause)
{
    return cause == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(cause);
}

bool isDotOrDotDot(const char* name)
{
    // Compares bytes directly: only "." and ".." are skipped, so ".hidden" and "..x" pass.
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A FILETIME tick count of a time stamp; nullopt before 1601.
std::optional<std::uint64_t> fileTimeOf(std::int64_t seconds, std::int64_t nanoseconds)
{
    // kUnixEpochInFileTimeSeconds shifts Unix seconds to seconds since 1601. The upper bound keeps
    // the product with 10000000 (100-nanosecond ticks per second), plus the nanosecond part,
    // within 64 bits.
    const std::int64_t since1601 = seconds + kUnixEpochInFileTimeSeconds;
    if (since1601 < 0 || since1601 > std::int64_t(UINT64_MAX / 10000000 - 1))
        return std::nullopt;
    // For example, the Unix epoch plus 1500 nanoseconds gives kUnixEpochInFileTimeSeconds ×
    // 10000000 + 15 ticks.
    return std::uint64_t(since1601) * 10000000 + std::uint64_t(nanoseconds) / 100;
}

timespec timespecOf(const FILETIME& fileTime)
{
    // Reverses fileTimeOf. Whole seconds of ticks are shifted back by the 1601 offset, and the
    // leftover ticks times 100 give nanoseconds: 25 leftover ticks become 2500 ns. Ticks before
    // 1970 give a negative tv_sec.
    const std::uint64_t ticks = FileTimeToUInt64(fileTime);
    timespec ts;
    ts.tv_sec = static_cast<time_t>(std::int64_t(ticks / 10000000) - kUnixEpochInFileTimeSeconds);
    ts.tv_nsec = static_cast<long>(ticks % 10000000) * 100;
    return ts;
}

struct Times
{
    // Each field stays nullopt when statx did not report that time or the time lies before 1601.
    std::optional<std::uint64_t> creation, access, write;
};

// The times of a file, following symbolic links as opening the file would.
std::optional<Times> readTimes(const std::wstring& path)
{
    const auto native = nativePath(path);
    if (!native)
        return std::nullopt;
    struct statx sx;
    // Flags 0 follow a final symbolic link. statx may leave out any requested time, the birth time
    // above all, and stx_mask tells which times it filled.
    if (::statx(AT_FDCWD, native->c_str(), 0, STATX_ATIME | STATX_MTIME | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    Times times;
    if (sx.stx_mask & STATX_BTIME)
        times.creation = fileTimeOf(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    if (sx.stx_mask & STATX_ATIME)
        times.access = fileTimeOf(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    if (sx.stx_mask & STATX_MTIME)
        times.write = fileTimeOf(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    return times;
}

bool timeAsDateTime(const std::optional<std::uint64_t>& fileTime, CDateTime& out)
{
    if (!fileTime)
        return false;
    const CDateTime value(UInt64ToFileTime(*fileTime), CDateTime::Kind::Utc);
    // A tick count that CDateTime reports as its minimum value is treated like a missing time.
    if (value.IsMinValue())
        return false;
    out = value;
    return true;
}

// '*' matches any run of characters, '?' exactly one; letters compare without regard to case.
bool wildcardMatch(const std::wstring& pattern, const std::wstring& name)
{
    // Tries exact equality first, then towupper, which follows the current C locale.
    auto same = [](wchar_t a, wchar_t b) { return a == b || std::towupper(a) == std::towupper(b); };
    std::size_t p = 0, n = 0;
    // starP and starN remember the last '*' and the name position it was last resumed from. On a
    // mismatch, matching restarts just after that star with one more name character absorbed. For
    // "a*c" against "abbc", 'c' fails on both 'b's, the star absorbs "bb", and 'c' meets 'c'.
    std::size_t starP = std::wstring::npos, starN = 0;
    while (n < name.size())
    {
        if (p < pattern.size() && pattern[p] == L'*')
        {
            starP = p++;
            starN = n;
        }
        else if (p < pattern.size() && (pattern[p] == L'?' || same(pattern[p], name[n])))
        {
            ++p;
            ++n;
        }
        else if (starP != std::wstring::npos)
        {
            p = starP + 1;
            n = ++starN;
        }
        else
            return false;
    }
    // Stars left at the end of the pattern match the empty rest, so "abc*" matches "abc".
    while (p < pattern.size() && pattern[p] == L'*')
        ++p;
    return p == pattern.size();
}

// A search text (folder part and a final component that may hold wildcards) as Windows takes
// it: the folder to list and the pattern of names.
struct Search
{
    std::string folder;
    std::wstring pattern;
};

std::optional<Search> splitSearch(const std::wstring& path)
{
    const std::size_t slash = path.rfind(L'/');
    std::wstring folder = slash == std::wstring::npos ? L"." : slash == 0 ? L"/" : path.substr(0, slash);
    auto native = nativePath(folder);
    // nativePath checks only the folder part for NUL, so the whole path is checked as well, since
    // the pattern never passes through it.
    if (!native || path.find(L'\0') != std::wstring::npos)
        return std::nullopt;
    return Search{std::move(*native), GetFileName(path)};
}

bool hasWildcards(const std::wstring& text)
{
    return text.find_first_of(L"*?") != std::wstring::npos;
}

// Copies the contents of one open file to another; false with errno set on failure.
bool copyContents(int from, int to)
{
    // Starts with copy_file_range, which copies up to 1 GiB per call inside the kernel. It
    // switches for good to a read/write loop through a 64 KiB block when the file systems or the
    // kernel refuse that call.
    bool plainCopy = false;
    for (;;)
    {
        ssize_t n;
        if (!plainCopy)
        {
            n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            {
                plainCopy = true;
                continue;
            }
        }
        else
        {
            char block[65536];
            n = ::read(from, block, sizeof block);
            // Writes the whole block, resuming after short writes. EINTR on a write retries the
            // rest.
            for (ssize_t done = 0; n > 0 && done < n;)
            {
                const ssize_t w = ::write(to, block + done, static_cast<std::size_t>(n - done));
                if (w < 0)
                {
                    if (errno == EINTR)
                        continue;
                    return false;
                }
                done += w;
            }
        }
        // Zero bytes from either path means the end of the source. An interrupted read or copy
        // simply loops again.
        if (n == 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// One attempt of a copy: the code of the failure, or 0.
std::uint32_t copyFileOnce(const std::string& from, const std::string& to, bool overwrite)
{
    FileDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid())
        return Win32ErrorFromErrno(errno);
    struct stat sourceStat;
    if (::fstat(source.get(), &sourceStat) != 0)
        return Win32ErrorFromErrno(errno);
    // Only a regular file is copied; a folder or device is refused with ERROR_ACCESS_DENIED.
    if (!S_ISREG(sourceStat.st_mode))
        return ERROR_ACCESS_DENIED;

    const mode_t mode = sourceStat.st_mode & 07777;
    // The target gets the source's permission bits. Without overwrite, O_EXCL makes an existing
    // target fail with ERROR_FILE_EXISTS.
    FileDescriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? 0 : O_EXCL), mode));
    if (!target.valid())
        return errno == EEXIST ? ERROR_FILE_EXISTS : Win32ErrorFromErrno(errno);
    // Only a target that this call must have created is unlinked on failure; an overwritten target
    // is left in place.
    const bool created = !overwrite;
    auto fail = [&](std::uint32_t code) {
        target.close();
        if (created)
            ::unlink(to.c_str());
        return code;
    };

    struct stat targetStat;
    if (::fstat(target.get(), &targetStat) != 0)
        return fail(Win32ErrorFromErrno(errno));
    // Truncating the source itself would lose it.
    if (targetStat.st_dev == sourceStat.st_dev && targetStat.st_ino == sourceStat.st_ino)
        return ERROR_ACCESS_DENIED;
    // fchmod is needed because open's mode applies only when open creates the file. Truncating
    // first means a shorter source leaves no old tail.
    if (overwrite && (::ftruncate(target.get(), 0) != 0 || ::fchmod(target.get(), mode) != 0))
        return fail(Win32ErrorFromErrno(errno));
    if (!copyContents(source.get(), target.get()))
        return fail(Win32ErrorFromErrno(errno));
    // The target takes the source's access and modification times; a birth time cannot be set.
    const timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
    if (::futimens(target.get(), times) != 0)
        return fail(Win32ErrorFromErrno(errno));
    if (!target.close())
        return fail(Win32ErrorFromErrno(errno));
    return ERROR_SUCCESS;
}

// One attempt of a move: the code of the failure, or 0.
std::uint32_t moveFileOnce(const std::string& from, const std::string& to)
{
    // RENAME_NOREPLACE makes the rename fail with EEXIST, atomically, instead of replacing an
    // existing target.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return ERROR_SUCCESS;
    if (errno != EXDEV)
        return Win32ErrorFromErrno(errno);
    // Another file system: a regular file is copied (never over an existing target) and its
    // source deleted; a folder cannot move there.
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
        return Win32ErrorFromErrno(errno);
    if (!S_ISREG(st.st_mode))
        return ERROR_NOT_SAME_DEVICE;
    const std::uint32_t copied = copyFileOnce(from, to, false);
    // The copy's existing-target code reaches the move's caller as ERROR_ALREADY_EXISTS.
    if (copied == ERROR_FILE_EXISTS)
        return ERROR_ALREADY_EXISTS;
    if (copied != ERROR_SUCCESS)
        return copied;
    // If the source cannot be deleted, the copy is removed again so the file stays only at its
    // source, and the unlink's code is returned.
    if (::unlink(from.c_str()) != 0)
    {
        const std::uint32_t code = Win32ErrorFromErrno(errno);
        ::unlink(to.c_str());
        return code;
    }
    return ERROR_SUCCESS;
}

// Runs attempt once, then repeats it only while it fails with ERROR_SHARING_VIOLATION, up to
// retries more times with delayMs between attempts. With retries 2 that is at most three attempts
// and two sleeps. error holds the last attempt's code.
template <typename Attempt>
bool withRetries(Attempt attempt, std::uint32_t& error, unsigned retries, std::uint32_t delayMs)
{
    for (unsigned retry = 0;; ++retry)
    {
        error = attempt();
        if (error == ERROR_SUCCESS)
            return true;
        if (error != ERROR_SHARING_VIOLATION || retry >= retries)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
}

// Deletes everything inside the open folder dirFd; symbolic links are removed, never followed.
bool deleteContents(int dirFd)
{
    // The listing reads a duplicate, so closing the stream leaves dirFd open for the unlinkat
    // calls that follow.
    DirectoryStream dir = openDirectory(::dup(dirFd));
    if (!dir)
        return false;
    bool all = true;
    // Names are gathered first and deleted afterwards, so the deletions do not disturb the readdir
    // walk.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir.get()))
        if (!isDotOrDotDot(entry->d_name))
            names.emplace_back(entry->d_name);
    for (const std::string& name : names)
    {
        // A plain unlink comes first; a folder fails it with EISDIR or EPERM and is then emptied
        // and removed. ENOENT means the entry vanished meanwhile, which still counts as success.
        if (::unlinkat(dirFd, name.c_str(), 0) == 0)
            continue;
        if (errno != EISDIR && errno != EPERM)
        {
            all &= errno == ENOENT;
            continue;
        }
        // O_NOFOLLOW keeps a symbolic link put in the folder's place from being opened. The
        // recursion holds one descriptor per level of the tree.
        FileDescriptor sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.valid() || !deleteContents(sub.get()))
        {
            all = false;
            continue;
        }
        sub.close();
        if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0)
            all = false;
    }
    return all;
}

} // namespace

// An empty folder yields the name alone, and a folder ending in '/' gets no second separator:
// ("/tmp/", "a") gives "/tmp/a".
std::wstring CombinePath(const std::wstring& folder, const std::wstring& name)
{
    if (folder.empty() || folder.back() == L'/')
        return folder + name;
    return folder + L'/' + name;
}

std::wstring GetDirectoryName(const std::wstring& path)
{
    // A path without '/' has no folder and gives an empty string.
    const std::size_t slash = path.rfind(L'/');
    if (slash == std::wstring::npos)
        return {};
    // "/name" lies in the root folder, not in a folder without a name.
    return slash == 0 ? L"/" : path.substr(0, slash);
}

std::wstring GetFileName(const std::wstring& path)
{
    const std::size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The dot must lie in the final component: "/a.b/c" has no extension, and "/a/c.tar.gz" gives
// ".gz".
std::wstring GetExtension(const std::wstring& path)
{
    const std::size_t slash = path.rfind(L'/');
    const std::size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || dot < start)
        return {};
    return path.substr(dot);
}

std::wstring GetModuleFilePath(void* module)
{
    if (module == nullptr)
    {
        // The path the program started from (read once at start): the self-update moves the
        // running executable, and the old path is the one that matters.
        const std::unique_ptr<wchar_t[]> own(GetOwnImagePath());
        return own ? std::wstring(own.get()) : std::wstring();
    }
    // For a loaded library, dlinfo's link map gives the name the loader used, read as UTF-8. Any
    // failure gives an empty path.
    link_map* map = nullptr;
    if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return {};
    return fromNative(map->l_name);
}

wchar_t* GetCommonAppDataFolder()
{
    // PROGRAMDATA, when set and not empty, replaces /var/lib. The caller owns the returned array
    // and frees it with delete[].
    const char* programData = std::getenv("PROGRAMDATA");
    const std::wstring folder =
        programData != nullptr && programData[0] != '\0' ? fromNative(programData) : L"/var/lib";
    auto* text = new wchar_t[folder.size() + 1];
    std::wmemcpy(text, folder.c_str(), folder.size() + 1);
    return text;
}

std::wstring GetTempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::wstring folder = tmp != nullptr && tmp[0] != '\0' ? fromNative(tmp) : L"/tmp";
    // folder cannot be empty here, since an empty TMPDIR falls back to /tmp. The result always
    // ends in '/'.
    if (folder.back() != L'/')
        folder += L'/';
    return folder;
}

std::wstring CreateTempFileName(const std::wstring& folder, const std::wstring& prefix, unsigned unique)
{
    // A name is the prefix's first three characters, a hexadecimal number of at most four digits,
    // and ".tmp": prefix "log" with 0x1A2 gives "log1A2.tmp".
    auto nameFor = [&](unsigned number) {
        wchar_t hex[8];
        std::swprintf(hex, std::size(hex), L"%X", number & 0xFFFF);
        return CombinePath(folder, prefix.substr(0, 3) + hex + L".tmp");
    };
    // When the low 16 bits of unique are nonzero, the name is built from them without creating or
    // testing any file.
    if ((unique & 0xFFFF) != 0)
        return nameFor(unique);

    // Otherwise the search starts at a clock-seeded random number and steps upward, wrapping at 16
    // bits and skipping zero. O_EXCL makes the returned name one this call created. An empty
    // result means the numbers ran out or creation failed for another reason.
    std::minstd_rand numbers(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    unsigned number = numbers() & 0xFFFF;
    for (unsigned tries = 0; tries < 0xFFFF; ++tries, number = (number + 1) & 0xFFFF)
    {
        if (number == 0)
            continue;
        const std::wstring name = nameFor(number);
        const auto native = nativePath(name);
        if (!native)
            return {};
        // The created file stays on disk, empty and readable only by its owner (0600); the
        // descriptor closes when fd leaves scope.
        FileDescriptor fd(::open(native->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.valid())
            return name;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

bool FileExists(const std::wstring& path)
{
    // stat follows symbolic links, so a dangling link counts as absent, while a folder counts as
    // existing.
    const auto native = nativePath(path);
    struct stat st;
    return native && ::stat(native->c_str(), &st) == 0;
}

bool DirectoryExists(const std::wstring& path)
{
    const auto native = nativePath(path);
    struct stat st;
    return native && ::stat(native->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolder(const std::wstring& path, std::uint32_t& error)
{
    error = ERROR_SUCCESS;
    // An empty path fails with error left at ERROR_SUCCESS.
    if (path.empty())
        return false;
    const auto native = nativePath(path);
    if (!native)
    {
        error = ERROR_INVALID_NAME;
        return false;
    }
    if (::mkdir(native->c_str(), 0777) != 0)
    {
        error = folderCreationError(errno);
        return false;
    }
    return true;
}

// Walks the path one separator at a time and creates each missing prefix with mode 0777: "/a/b"
// checks "/a" and then "/a/b". A prefix that exists but is not a folder gives ERROR_DIRECTORY.
bool CreateDirectoryTree(const std::wstring& path, std::uint32_t& error)
{
    if (path.empty())
    {
        error = ERROR_SUCCESS;
        return false;
    }
    const auto native = nativePath(path);
    if (!native)
    {
        error = ERROR_INVALID_NAME;
        return false;
    }
    // The first search starts at index 1, so a leading '/' is never a step of its own.
    std::size_t position = 0;
    for (;;)
    {
        const std::size_t separator = native->find('/', position + 1);
        const std::string prefix = native->substr(0, separator);
        struct stat st;
        // When every prefix already exists, error is never written and keeps the caller's value.
        if (::stat(prefix.c_str(), &st) == 0)
        {
            if (!S_ISDIR(st.st_mode))
            {
                error = ERROR_DIRECTORY;
                return false;
            }
        }
        else
        {
            error = ERROR_SUCCESS;
            if (::mkdir(prefix.c_str(), 0777) != 0)
            {
                const int cause = errno;
                // Created by someone else between the test and the creation: what we wanted.
                if (!(cause == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
                {
                    // EEXIST with a prefix that is not a folder means a file took the name,
                    // reported as ERROR_DIRECTORY like the existing file above.
                    error = cause == EEXIST ? ERROR_DIRECTORY : folderCreationError(cause);
                    return false;
                }
            }
        }
        // A trailing separator ends the walk after the prefix before it.
        if (separator == std::string::npos || separator + 1 == native->size())
            return true;
        // The next search starts after this separator; a doubled separator only repeats a prefix
        // that already exists.
        position = separator;
    }
}

bool MoveFileWithRetry(const std::wstring& from, const std::wstring& to, std::uint32_t& error, unsigned retries,
                       std::uint32_t delayMs)
{
    // Both paths are converted before any attempt, so ERROR_INVALID_NAME never leads to a retry.
    const auto source = nativePath(from), target = nativePath(to);
    if (!source || !target)
    {
        error = ERROR_INVALID_NAME;
        return false;
    }
    return withRetries([&] { return moveFileOnce(*source, *target); }, error, retries, delayMs);
}

bool CopyFileWithRetry(const std::wstring& from, const std::wstring& to, bool overwrite, std::uint32_t& error,
                       unsigned retries, std::uint32_t delayMs)
{
    const auto source = nativePath(from), target = nativePath(to);
    if (!source || !target)
    {
        error = ERROR_INVALID_NAME;
        return false;
    }
    return withRetries([&] { return copyFileOnce(*source, *target, overwrite); }, error, retries, delayMs);
}

void DeleteFilesOlderThan(const std::wstring& folder, const CTimeSpan& age, const std::wstring& pattern)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Whole seconds of the age, in 64 bits; less than one second means "now".
    const std::int64_t seconds = age.Ticks() / CTimeSpan::TicksPerSecond;
    std::int64_t cutoff = static_cast<std::int64_t>(FileTimeToUInt64(now));
    // cutoff becomes now minus the age in ticks, and an age longer than the time since 1601 makes
    // it -1. Fractions are dropped, so an age of 90.7 seconds moves the cutoff back 90 ×
    // TicksPerSecond.
    if (seconds >= 1)
        cutoff = seconds > cutoff / CTimeSpan::TicksPerSecond ? -1 : cutoff - seconds * CTimeSpan::TicksPerSecond;
    if (cutoff < 0)
        return; // an age reaching back before 1601: no file is that old

    // folder and pattern are simply joined and split again at the last '/', so folder needs its
    // trailing '/' to name the listed folder.
    const auto search = splitSearch(folder + pattern);
    if (!search)
        return;
    FileDescriptor dirFd(::open(search->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.valid())
        return;
    // The stream lists a duplicate, which leaves dirFd free for fstatat and unlinkat by name.
    DirectoryStream dir = openDirectory(::dup(dirFd.get()));
    if (!dir)
        return;
    std::vector<std::string> doomed;
    while (dirent* entry = ::readdir(dir.get()))
    {
        if (isDotOrDotDot(entry->d_name) ||
            !wildcardMatch(search->pattern,
                           Utf8ToWide(entry->d_name, static_cast<std::ptrdiff_t>(std::strlen(entry->d_name)))))
            continue;
        // Only regular files, looked at where they are: a symbolic link is not followed.
        struct stat st;
        if (::fstatat(dirFd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A file stamped before 1601 is kept. The test is inclusive, so a file written exactly at
        // the cutoff is deleted. Failed deletions below are ignored.
        const auto written = fileTimeOf(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        if (written && static_cast<std::int64_t>(*written) <= cutoff)
            doomed.emplace_back(entry->d_name);
    }
    // Names relative to the open folder: whatever replaces an entry meanwhile, unlinkat removes
    // that entry of this folder and nothing a link points to.
    for (const std::string& name : doomed)
        ::unlinkat(dirFd.get(), name.c_str(), 0);
}

bool MatchesWildcard(const std::wstring& pattern, const std::wstring& name)
{
    return wildcardMatch(pattern, name);
}

// One trailing '/' is dropped, so "/" becomes empty and is refused. lstat means a symbolic link is
// unlinked itself, never its target. A folder is emptied through deleteContents and then removed
// with rmdir.
bool DeleteDirectoryTree(const std::wstring& path)
{
    if (path.empty())
        return false;
    std::wstring trimmed = path;
    if (trimmed.back() == L'/')
        trimmed.pop_back();
    const auto native = nativePath(trimmed);
    // Never the root folder, whatever a caller got wrong.
    if (!native || native->empty())
        return false;
    struct stat st;
    if (::lstat(native->c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(native->c_str()) == 0;
    // O_NOFOLLOW refuses a link put in the folder's place between lstat and open.
    FileDescriptor dirFd(::open(native->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dirFd.valid() || !deleteContents(dirFd.get()))
        return false;
    dirFd.close();
    return ::rmdir(native->c_str()) == 0;
}

// Fails when the file system reports no birth time for the file.
bool GetFileCreationTime(const std::wstring& path, CDateTime& out)
{
    const auto times = readTimes(path);
    return times && timeAsDateTime(times->creation, out);
}

bool GetFileLastAccessTime(const std::wstring& path, CDateTime& out)
{
    const auto times = readTimes(path);
    return times && timeAsDateTime(times->access, out);
}

bool GetFileLastWriteTime(const std::wstring& path, CDateTime& out)
{
    const auto times = readTimes(path);
    return times && timeAsDateTime(times->write, out);
}

bool SetFileCreationTime(const std::wstring&, const CDateTime&)
{
    return false; // no system call sets a birth time
}

bool SetFileLastAccessTime(const std::wstring& path, const CDateTime& value)
{
    // A value whose FILETIME form is zero is refused. The other times are passed as null, so
    // SetFileTimes leaves them unchanged.
    const std::uint64_t fileTime = value.ToUniversalTime().ToFileTime();
    if (fileTime == 0)
        return false;
    const FILETIME access = UInt64ToFileTime(fileTime);
    return SetFileTimes(path, nullptr, &access, nullptr);
}

bool SetFileLastWriteTime(const std::wstring& path, const CDateTime& value)
{
    const std::uint64_t fileTime = value.ToUniversalTime().ToFileTime();
    if (fileTime == 0)
        return false;
    const FILETIME write = UInt64ToFileTime(fileTime);
    return SetFileTimes(path, nullptr, nullptr, &write);
}

// Either every requested time is available and written, or nothing is written; a null pointer asks
// for no time.
bool GetFileTimes(const std::wstring& path, FILETIME* creation, FILETIME* access, FILETIME* write)
{
    const auto times = readTimes(path);
    if (!times || (creation && !times->creation) || (access && !times->access) || (write && !times->write))
        return false;
    if (creation)
        *creation = UInt64ToFileTime(*times->creation);
    if (access)
        *access = UInt64ToFileTime(*times->access);
    if (write)
        *write = UInt64ToFileTime(*times->write);
    return true;
}

bool SetFileTimes(const std::wstring& path, const FILETIME* creation, const FILETIME* access, const FILETIME* write)
{
    const auto native = nativePath(path);
    // Any creation time makes the call fail, since a birth time cannot be set. A missing access or
    // write time is kept through UTIME_OMIT, and flags 0 follow a final link.
    if (!native || creation != nullptr)
        return false;
    timespec times[2];
    times[0] = access ? timespecOf(*access) : timespec{0, UTIME_OMIT};
    times[1] = write ? timespecOf(*write) : timespec{0, UTIME_OMIT};
    return ::utimensat(AT_FDCWD, native->c_str(), times, 0) == 0;
}

// Without wildcards the path is stat'ed directly. With them, the folder is listed and the matching
// name that sorts first bytewise is measured, following links. A folder reports size 0.
bool GetFileSizeByName(const std::wstring& path, std::uint64_t& size)
{
    const auto search = splitSearch(path);
    if (!search)
        return false;
    struct stat st;
    if (!hasWildcards(search->pattern))
    {
        const auto native = nativePath(path);
        if (::stat(native->c_str(), &st) != 0)
            return false;
        size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
        return true;
    }
    FileDescriptor dirFd(::open(search->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.valid())
        return false;
    DirectoryStream dir = openDirectory(::dup(dirFd.get()));
    if (!dir)
        return false;
    std::optional<std::string> first;
    while (dirent* entry = ::readdir(dir.get()))
    {
        // Names that do not sort before the current pick are dropped before the wide conversion
        // and the wildcard match.
        if (!isDotOrDotDot(entry->d_name) && (!first || *first > entry->d_name) &&
            wildcardMatch(search->pattern,
                          Utf8ToWide(entry->d_name, static_cast<std::ptrdiff_t>(std::strlen(entry->d_name)))))
            first = entry->d_name;
    }
    if (!first || ::fstatat(dirFd.get(), first->c_str(), &st, 0) != 0)
        return false;
    size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    return true;
}

CByteBuffer* ReadFileToByteBuffer(const std::wstring& path)
{
    const auto native = nativePath(path);
    if (!native)
        return nullptr;
    // Non-blocking, so that a pipe or a device is refused below instead of waited on.
    FileDescriptor fd(::open(native->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid())
        return nullptr;
    struct stat st;
    // Only a regular file below kMaxByteBufferFileSize is read, and its size is taken once, before
    // reading.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) >= kMaxByteBufferFileSize)
        return nullptr;
    const auto size = static_cast<std::size_t>(st.st_size);
    std::unique_ptr<unsigned char[]> block(new unsigned char[size]);
    std::size_t done = 0;
    // A file that grew after fstat yields only its first size bytes.
    while (done < size)
    {
        const ssize_t n = ::read(fd.get(), block.get() + done, size - done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return nullptr;
        }
        if (n == 0)
            break; // the file shrank: the buffer holds what was still there
        done += static_cast<std::size_t>(n);
    }
    // release hands the array to the byte buffer, which then owns it.
    return NewOwningByteBuffer(block.release(), static_cast<int>(done));
}

bool WriteByteBufferToFile(const CByteBuffer* buffer, const wchar_t* path, std::uint32_t creationDisposition)
{
    if (buffer == nullptr || path == nullptr)
        return false;
    int flags;
    // CREATE_NEW fails on an existing file, and CREATE_ALWAYS and TRUNCATE_EXISTING empty it.
    // OPEN_EXISTING and OPEN_ALWAYS write over the start without truncating, so longer old content
    // remains past the new bytes.
    switch (creationDisposition)
    {
    case CREATE_NEW:
        flags = O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags = O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        flags = 0;
        break;
    case OPEN_ALWAYS:
        flags = O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        flags = O_TRUNC;
        break;
    default:
        return false;
    }
    const auto native = nativePath(path);
    if (!native)
        return false;
    // A new file gets mode 0666, reduced by the umask.
    FileDescriptor fd(::open(native->c_str(), O_WRONLY | O_CLOEXEC | flags, 0666));
    if (!fd.valid())
        return false;
    const unsigned char* data = buffer->GetData();
    // A non-positive length or null data writes nothing, but the file is still created or
    // truncated as the disposition asks.
    const std::size_t length =
        buffer->GetLength() > 0 && data != nullptr ? static_cast<std::size_t>(buffer->GetLength()) : 0;
    std::size_t done = 0;
    while (done < length)
    {
        const ssize_t n = ::write(fd.get(), data + done, length - done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The result is the close's, so the bytes count as written only if closing reports no error.
    return fd.close();
}
