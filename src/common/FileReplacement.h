#pragma once
// Replacing a file by a complete new one: the new contents go to a temporary file beside it,
// named "<file><infix>XXXXXX", which is synced and renamed over the file, and the folder synced. Three things make that
// safe on a station:
//
//  - A file that is a symbolic link is replaced where the link leads (FinalLinkTarget): renaming
//    over the link itself would put a plain file in its place and cut the managed file off.
//  - The writer holds an exclusive flock on its temporary from its creation until the rename
//    (CreateLockedTemporary). The kernel drops the lock when the writer ends, however it ends, so
//    an unlocked temporary is one that nobody writes any more: RemoveAbandonedTemporaries takes
//    those away at start and keeps every temporary a running writer still holds. A lock is not
//    fooled by a process id used again, and needs no file of its own.
//  - Only names of exactly that form are looked at (mkostemp's six letters and digits after the
//    prefix), only regular files, never through a link.
//
// Paths are the system's (UTF-8). Nothing is logged; failures leave errno set.

#include <optional>
#include <string>

// Linux follows at most this many links in one path (ELOOP past it).
inline constexpr int kMaxLinkHops = 40;

// The file a save of the path must replace: the path itself when it is not a symbolic link (or
// does not exist), else the end of its chain of links, each relative link read from the folder of
// the link. A link whose end does not exist (dangling) gives that end, so the save creates the
// file where the link points, as opening the link for writing would; the link is never replaced,
// and no folder is created on its way. nullopt for a chain longer than kMaxLinkHops (a loop), and
// for a link the kernel would not follow either: one in a sticky folder that others may write,
// owned neither by us nor by the folder's owner (fs.protected_symlinks).
std::optional<std::string> FinalLinkTarget(const std::string& path);

// Creates a new temporary "<file><infix>XXXXXX" beside the file, with O_CLOEXEC, and locks it
// exclusively before anyone may take it for abandoned: a temporary that a starting instance
// removed in the moment between its creation and its lock is given up and another one made.
// temporary := its path. The descriptor, or -1 with errno set. The lock lasts as long as the
// descriptor (or a duplicate of it) stays open: keep one open until the temporary is renamed.
[[nodiscard]] int CreateLockedTemporary(const std::string& file, const std::string& infix, std::string& temporary);

// Keeps a temporary locked while the descriptor it was made from is closed (and the close
// checked) before the rename: it holds a duplicate of the descriptor until it is destroyed.
class CTemporaryLock
{
public:
    explicit CTemporaryLock(int fd);
    ~CTemporaryLock();
    CTemporaryLock(const CTemporaryLock&) = delete;
    CTemporaryLock& operator=(const CTemporaryLock&) = delete;

    // False when the descriptor could not be duplicated (errno set then).
    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Removes the temporaries "<file><infix>XXXXXX" beside the file that no writer holds any more
// (the leftovers of a writer killed before its rename). Failures are ignored.
void RemoveAbandonedTemporaries(const std::string& file, const std::string& infix);

// Syncs the folder that holds the file, which makes a rename into it durable: 0, or the errno of
// the failure.
[[nodiscard]] int SyncFolderOf(const std::string& file);
