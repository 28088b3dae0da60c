#pragma once
// What tells a file from another that later gets its name. Device, inode and birth time alone
// cannot: ext4 gives a file made right after another was removed the removed one's inode number,
// and reads birth times from a clock that advances in ticks of a few milliseconds, so the new
// file has the old one's device, inode and birth time. What does tell them apart:
//  - the inode generation (FS_IOC_GETVERSION), which ext4, XFS, btrfs and f2fs give each new use
//    of an inode number;
//  - where the file system gives none (tmpfs answers ENOTTY), a random mark that the maker of the
//    file sets on it in an extended attribute (kFileMarkAttribute): a file that anyone else makes
//    under the name does not carry it.
// A file that has neither cannot be told apart, and is never taken for the file that was made.
// The device number is not the file's own: btrfs and overlayfs give their file system a new one at
// each mount, so that after a reboot the same file has another. It is kept with the identity but
// never compared: what is identified lies in a folder that is looked at again later, and the file
// found there is on that folder's file system, whatever number it has by then.
// Nothing is logged; failures leave errno set.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr const char* kFileMarkAttribute = "user.MoxDisplayClient.mark";
// A mark is 128 random bits, written as this many lower-case hexadecimal digits.
inline constexpr std::size_t kFileMarkLength = 32;

struct CFileIdentity
{
    // Noted (records keep it), never compared: see above.
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t BirthSeconds = 0; // 0 where the file system keeps no birth time
    std::uint32_t BirthNanoseconds = 0;
    // The inode generation; 0 where the file system gives none (one that happens to be 0 is
    // taken for none, and the file gets a mark instead).
    std::uint32_t Generation = 0;
    // The mark set on the file where it has no generation; empty otherwise.
    std::string Mark;

    bool operator==(const CFileIdentity&) const = default;

    // Whether it tells the file from any file made later under its name.
    bool TellsApart() const;
};

// Whether the text is a mark (kFileMarkLength lower-case hexadecimal digits).
bool IsFileMark(const std::string& text);

// The device, inode, birth time and generation of an open file (no mark); nullopt (errno set)
// when its status cannot be read.
std::optional<CFileIdentity> IdentifyOpenFile(int fd);

// The identity of a file just made through the descriptor, one that tells it apart from any file
// made later under its name: its generation, or where the file system gives none, a new mark set
// on it. nullopt (errno set) when neither can be had.
std::optional<CFileIdentity> IdentifyNewFile(int fd);

// Takes a mark off the file, before it becomes a file the station keeps: a later save of it copies
// the user's attributes, and nothing of ours is to stay on the station's own files.
void RemoveFileMark(int fd);

enum class EFileMatch
{
    Same,       // the file that was made
    Other,      // another file: its inode, birth time, generation or mark differ
    CannotTell, // what is needed could not be read, or the recorded identity tells nothing apart
};

// Whether the open file is the one the recorded identity was taken of, by what the file itself
// keeps across a mount (its inode number, birth time and generation or mark), not by the device
// number, which a remount changes.
EFileMatch MatchFile(int fd, const CFileIdentity& recorded);
