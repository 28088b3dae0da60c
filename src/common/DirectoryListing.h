#pragma once
// Directory listings and drives: a one-shot search of a folder by a wildcard pattern, split into
// folders and files, each entry with its name, size, attributes and local times; deleting or
// moving every listed entry; the fixed drives with their sizes.
//
// Linux has no hidden or system attributes: a name that begins with '.' is hidden (except the
// entries "." and ".."), and entries that are neither files nor folders (devices, pipes,
// sockets) count as system entries. Both are left out of listings, as Windows leaves out hidden
// and system entries. Nothing here logs; failures are empty lists and false results.

#include "common/ArrayList.h"
#include "platform/WinTime.h"

#include <cstdint>
#include <string>

inline constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr std::uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr std::uint32_t FILE_ATTRIBUTE_SPARSE_FILE = 0x200;
inline constexpr std::uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400; // a symbolic link

class CFileInformation
{
public:
    // An empty entry: no name, zeros.
    CFileInformation();
    // The entry of a path: name := a copy of the path, the rest from the file (a symbolic link
    // is followed); when the file cannot be read only the name is set. A null path gives an
    // empty entry.
    explicit CFileInformation(const wchar_t* path);
    ~CFileInformation();
    CFileInformation(const CFileInformation&) = delete;
    CFileInformation& operator=(const CFileInformation&) = delete;

    wchar_t* name = nullptr; // new[] text, owned
    std::uint64_t size = 0;
    std::uint32_t attributes = 0;
    // Local times (converted as FileTimeToLocalFileTime does).
    FILETIME creation{};
    FILETIME lastAccess{};
    FILETIME lastWrite{};

private:
    friend class CDirectoryListing;
    // Fills size, attributes and times from the entry name of an open folder; false when the
    // entry cannot be read.
    bool readFrom(int folderFd, const char* entryName);
};

class CFileInfoList : public COwningArrayList<CFileInformation>
{};

class CDirectoryListing
{
public:
    // pattern unchanged; folder := the pattern up to its last '/', the whole pattern without
    // one (such a pattern searches the current folder, where DeleteAll and MoveAll then act).
    // Both lists empty; no search.
    explicit CDirectoryListing(const std::wstring& pattern);

    // Deletes every listed folder (as DeleteDirectoryTree does) and then every listed file. The
    // entries "." and ".." name the listed folder and its parent and are never deleted. True
    // when every deletion succeeded (also with nothing listed).
    bool DeleteAll();
    // Moves every listed file, then every listed folder, to destination/name (never replacing
    // an entry there). "." and ".." are never moved. True when every move succeeded.
    bool MoveAll(const std::wstring& destination);

    std::wstring pattern;
    std::wstring folder;
    CFileInfoList folders;
    CFileInfoList files;

private:
    friend CDirectoryListing* ListDirectory(const wchar_t* pattern);
    void search();
    std::wstring entryPath(const wchar_t* name) const;
};

// Lists the folder of the pattern: entries whose names match the pattern's final component
// (wildcards as MatchesWildcard), in name order without regard to case, hidden and system
// entries left out. Never null (a null pattern lists nothing); the caller deletes it.
CDirectoryListing* ListDirectory(const wchar_t* pattern);

class CDriveInformation
{
public:
    // Copies of the four values; a null root stays null.
    CDriveInformation(const wchar_t* root, std::uint64_t totalBytes, std::uint64_t freeBytes,
                      std::uint64_t availableBytes);
    ~CDriveInformation();
    CDriveInformation(const CDriveInformation&) = delete;
    CDriveInformation& operator=(const CDriveInformation&) = delete;

    wchar_t* root = nullptr; // new[] text, owned; a mount point ending with '/'
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
    std::uint64_t availableBytes = 0; // to the calling user
};

class CDriveInformationList : public COwningArrayList<CDriveInformation>
{};

// The fixed drives (GetFixedDriveList); the caller deletes the list.
CDriveInformationList* GetDriveList();
// The local disk file systems of the mount table (/proc/self/mounts): mounts of a block device
// and the root file system, leaving out network, optical and memory file systems, with their
// sizes from statvfs; a mount point listed twice counts once, and one whose sizes cannot be read
// or whose total is 0 is left out.
CDriveInformationList* GetFixedDriveList();
// The same from a mount table in the format of /proc/self/mounts.
CDriveInformationList* GetFixedDriveListFrom(const std::wstring& mountTable);
// Storage cards that appear as folders of the file-system root with a volume device exist only on
// Windows CE: always an empty list.
CDriveInformationList* GetStorageCardList();
