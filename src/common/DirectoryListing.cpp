/*
 * Lists a folder on Linux in the shape of a Windows directory search, and reports the local disk
 * file systems with their sizes. ListDirectory builds a CDirectoryListing whose search opens the
 * folder once, reads the names that match the wildcard, sorts them without regard to case, and
 * reads each entry's data through readFrom relative to that same open folder, sorting the results
 * into two owning lists. CFileInformation and CDriveInformation own their text as new[] copies
 * made by copyText and freed in their destructors. DeleteAll and MoveAll act on the listed names,
 * resolved against the pattern's folder by entryPath.
 */
#include "common/DirectoryListing.h"

#include "common/DateTime.h"
#include "common/FileUtils.h"
#include "common/StringUtils.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <memory>
#include <set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{

// Copies the text including its terminator into new[] storage owned by the caller, who frees it
// with delete[]. A null text stays null.
wchar_t* copyText(const wchar_t* text)
{
    if (text == nullptr)
        return nullptr;
    const std::size_t length = std::wcslen(text);
    wchar_t* copy = new wchar_t[length + 1];
    std::wmemcpy(copy, text, length + 1);
    return copy;
}

// A time stamp as a local FILETIME; zero before 1601.
FILETIME localFileTime(const timespec& ts)
{
    // Moves Unix seconds onto the 1601 epoch. A negative result means a time before 1601, which a
    // FILETIME cannot hold.
    const std::int64_t since1601 = std::int64_t(ts.tv_sec) + kUnixEpochInFileTimeSeconds;
    if (since1601 < 0)
        return FILETIME{};
    // FILETIME counts 100 ns units: 10,000,000 per second, and nanoseconds divided by 100. For
    // example, 250 ns adds 2 units, and the remainder is dropped.
    const std::uint64_t utc = std::uint64_t(since1601) * 10000000 + std::uint64_t(ts.tv_nsec) / 100;
    // The stamp is read as UTC, moved to local time through CDateTime, and turned back into a
    // FILETIME.
    return UInt64ToFileTime(CDateTime(UInt64ToFileTime(utc), CDateTime::Kind::Utc).ToLocalTime().ToFileTime());
}

bool isDotEntry(const wchar_t* name)
{
    // Accepts null, unlike the narrow overload below, because entry names in the lists may be
    // null.
    return name != nullptr && (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0);
}

bool isDotEntry(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

std::wstring wideOf(const char* text)
{
    return Utf8ToWide(text, static_cast<std::ptrdiff_t>(std::strlen(text)));
}

// Windows lists names in the order of their upper-case forms.
bool nameBefore(const std::wstring& a, const std::wstring& b)
{
    // Ties between names that are equal when upper-cased, such as "A" and "a", fall back to the
    // exact comparison. The order then stays strict and repeatable, and "A" sorts before "a".
    const auto upper = [](wchar_t c) { return std::towupper(static_cast<wint_t>(c)); };
    const bool less = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                   [&](wchar_t x, wchar_t y) { return upper(x) < upper(y); });
    const bool greater = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                                      [&](wchar_t x, wchar_t y) { return upper(x) < upper(y); });
    return less || (!greater && a < b);
}

} // namespace

CFileInformation::CFileInformation() = default;

CFileInformation::CFileInformation(const wchar_t* path)
{
    if (path == nullptr)
        return;
    // The name is set before the file is read, so an unreadable path still keeps its name.
    // readFrom's result is ignored.
    name = copyText(path);
    const std::wstring text(path);
    if (text.find(L'\0') != std::wstring::npos)
        return;
    const std::string native = WideToUtf8(text);
    // AT_FDCWD makes a relative path resolve against the current folder.
    readFrom(AT_FDCWD, native.c_str());
}

CFileInformation::~CFileInformation()
{
    delete[] name;
}

bool CFileInformation::readFrom(int folderFd, const char* entryName)
{
    struct stat link;
    // AT_SYMLINK_NOFOLLOW reads the entry itself, so a symbolic link can be recognised before it
    // is followed.
    if (::fstatat(folderFd, entryName, &link, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    struct stat st = link;
    std::uint32_t extra = 0;
    if (S_ISLNK(link.st_mode))
    {
        extra |= FILE_ATTRIBUTE_REPARSE_POINT;
        // A link is listed as what it points to; a dangling link as itself.
        if (::fstatat(folderFd, entryName, &st, 0) != 0)
            st = link;
    }
    attributes = extra;
    // A dangling link keeps its own link mode in st, so it counts as neither a directory nor a
    // system entry.
    if (S_ISDIR(st.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        attributes |= FILE_ATTRIBUTE_SYSTEM;
    // Only the last path component decides hiddenness, since the constructor passes whole paths.
    const char* base = std::strrchr(entryName, '/');
    base = base ? base + 1 : entryName;
    if (base[0] == '.' && !isDotEntry(base))
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    // Only the owner's write bit is checked.
    if ((st.st_mode & S_IWUSR) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    // Folders, links that stay links, and devices report size 0.
    size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    // Fewer blocks than the size needs: holes that read as zeros.
    if (S_ISREG(st.st_mode) && std::uint64_t(st.st_blocks) * 512 < size)
        attributes |= FILE_ATTRIBUTE_SPARSE_FILE;
    // NORMAL is used only when no other attribute applies, as a FILETIME-style listing expects.
    if (attributes == 0)
        attributes = FILE_ATTRIBUTE_NORMAL;
    // Linux keeps no creation time in struct stat; the last status change is the closest the
    // kernel always has.
    creation = localFileTime(st.st_ctim);
    lastAccess = localFileTime(st.st_atim);
    lastWrite = localFileTime(st.st_mtim);
    return true;
}

CDirectoryListing::CDirectoryListing(const std::wstring& pattern_) : pattern(pattern_)
{
    const std::size_t slash = pattern.rfind(L'/');
    folder = slash == std::wstring::npos ? pattern : pattern.substr(0, slash);
}

// A pattern without '/' was searched in the current folder, so the bare name already resolves
// there. A pattern "/x*" has an empty folder and gives "/name".
std::wstring CDirectoryListing::entryPath(const wchar_t* name) const
{
    if (pattern.find(L'/') == std::wstring::npos)
        return name; // the listing was of the current folder
    return folder + L'/' + name;
}

void CDirectoryListing::search()
{
    const std::size_t slash = pattern.rfind(L'/');
    // A pattern ending in '/' has an empty name pattern and lists nothing. A leading '/' searches
    // the root itself, because folder is then empty.
    const std::wstring searched = slash == std::wstring::npos ? L"." : slash == 0 ? L"/" : folder;
    const std::wstring namePattern = slash == std::wstring::npos ? pattern : pattern.substr(slash + 1);
    if (namePattern.empty() || (searched + namePattern).find(L'\0') != std::wstring::npos)
        return;
    const std::string native = WideToUtf8(searched);
    // The folder is opened once, and the same descriptor later reaches each entry with fstatat.
    // fdopendir takes ownership of the descriptor it is given and closedir closes it, hence the
    // dup: folderFd stays open for the loop below.
    const int folderFd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    DIR* dir = ::fdopendir(::dup(folderFd));
    if (dir == nullptr)
    {
        ::close(folderFd);
        return;
    }
    // Each pair keeps the wide name for sorting and storing, and the raw bytes from readdir for
    // reaching the entry again.
    std::vector<std::pair<std::wstring, std::string>> names;
    while (dirent* entry = ::readdir(dir))
    {
        std::wstring name = wideOf(entry->d_name);
        // "." and ".." are listed when the pattern matches them, for example "*". They are folders
        // and are exempt from hiddenness, which is why DeleteAll and MoveAll skip them.
        if (MatchesWildcard(namePattern, name))
            names.emplace_back(std::move(name), entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return nameBefore(a.first, b.first); });
    for (const auto& [name, entryName] : names)
    {
        // The unique_ptr frees entries that are skipped. release() hands the others to the owning
        // list.
        auto info = std::make_unique<CFileInformation>();
        if (!info->readFrom(folderFd, entryName.c_str()))
            continue; // gone since it was listed
        if (info->attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
            continue;
        info->name = copyText(name.c_str());
        const bool isFolder = (info->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        (isFolder ? folders : files).Add(info.release());
    }
    ::close(folderFd);
}

CDirectoryListing* ListDirectory(const wchar_t* pattern)
{
    // A null pattern gives an empty listing that was never searched, so the caller always has an
    // object to delete.
    auto* listing = new CDirectoryListing(pattern ? pattern : L"");
    if (pattern != nullptr)
        listing->search();
    return listing;
}

bool CDirectoryListing::DeleteAll()
{
    bool ok = true;
    for (const CFileInformation* entry : folders)
    {
        if (entry->name == nullptr || isDotEntry(entry->name))
            continue;
        // The call comes before && ok, so every folder is still attempted after an earlier
        // failure. Folders go before files.
        ok = DeleteDirectoryTree(entryPath(entry->name)) && ok;
    }
    for (const CFileInformation* entry : files)
    {
        if (entry->name == nullptr)
            continue;
        const std::wstring path = entryPath(entry->name);
        // A path with an embedded NUL cannot be passed to unlink and counts as a failure.
        ok = path.find(L'\0') == std::wstring::npos && ::unlink(WideToUtf8(path).c_str()) == 0 && ok;
    }
    return ok;
}

bool CDirectoryListing::MoveAll(const std::wstring& destination)
{
    // The names are copied out first; every file is then moved, then every folder, each to
    // destination/name. The error code is not inspected.
    std::vector<std::wstring> names;
    for (const CFileInfoList* list : {&files, &folders})
        for (const CFileInformation* entry : *list)
            if (entry->name != nullptr && !isDotEntry(entry->name))
                names.emplace_back(entry->name);
    bool ok = true;
    for (const std::wstring& name : names)
    {
        std::uint32_t error = 0;
        ok = MoveFileWithRetry(entryPath(name.c_str()), destination + L'/' + name, error, 0, 0) && ok;
    }
    return ok;
}

CDriveInformation::CDriveInformation(const wchar_t* root_, std::uint64_t total, std::uint64_t free,
                                     std::uint64_t available)
    : root(copyText(root_)), totalBytes(total), freeBytes(free), availableBytes(available)
{}

CDriveInformation::~CDriveInformation()
{
    delete[] root;
}

CDriveInformationList* GetDriveList()
{
    return GetFixedDriveList();
}

CDriveInformationList* GetFixedDriveList()
{
    return GetFixedDriveListFrom(L"/proc/self/mounts");
}

CDriveInformationList* GetFixedDriveListFrom(const std::wstring& mountTable)
{
    auto* drives = new CDriveInformationList;
    if (mountTable.find(L'\0') != std::wstring::npos)
        return drives;
    // The "e" mode opens the table close-on-exec.
    FILE* table = ::setmntent(WideToUtf8(mountTable).c_str(), "re");
    if (table == nullptr)
        return drives;
    // Not fixed disks: network shares, optical media and memory-backed file systems.
    static const std::set<std::string> excluded = {"nfs", "nfs4",  "cifs",      "smb3",       "smbfs",   "9p",
                                                   "afs", "ceph",  "glusterfs", "fuse.sshfs", "davfs",   "iso9660",
                                                   "udf", "tmpfs", "ramfs",     "devtmpfs",   "squashfs"};
    std::set<std::string> seen;
    mntent entry;
    char buffer[4096];
    while (::getmntent_r(table, &entry, buffer, sizeof buffer) != nullptr)
    {
        const std::string source = entry.mnt_fsname, type = entry.mnt_type, point = entry.mnt_dir;
        // A mount counts as a disk when its source is a device under /dev/ or it is the root file
        // system.
        const bool disk = source.rfind("/dev/", 0) == 0 || point == "/";
        // seen records a mount point only after it passes the other checks, so the first
        // qualifying line for a point is the one kept.
        if (!disk || excluded.count(type) != 0 || !seen.insert(point).second)
            continue;
        struct statvfs vfs;
        // A total of zero blocks marks a pseudo file system with no storage, which is left out.
        if (::statvfs(point.c_str(), &vfs) != 0 || vfs.f_blocks == 0)
            continue;
        // Sizes are block counts in f_frsize units. For example, 1000 blocks of 4096 bytes give
        // 4,096,000 bytes.
        const std::uint64_t unit = vfs.f_frsize;
        std::wstring root = wideOf(point.c_str());
        // The root is "/"-terminated: "/" stays "/", and "/home" becomes "/home/".
        if (root.back() != L'/')
            root += L'/';
        drives->Add(new CDriveInformation(root.c_str(), std::uint64_t(vfs.f_blocks) * unit,
                                          std::uint64_t(vfs.f_bfree) * unit, std::uint64_t(vfs.f_bavail) * unit));
    }
    ::endmntent(table);
    return drives;
}

CDriveInformationList* GetStorageCardList()
{
    return new CDriveInformationList;
}
