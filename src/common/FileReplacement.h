#pragma once
// Replacing a file by a complete new one: the new contents go to a temporary file beside it,
// named "<file><infix>XXXXXX", which is synced and renamed over the file, and the folder synced.
// Three things make that safe on a station:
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
#include <utility>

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

// A temporary made by CreateLockedTemporary: its path, the descriptor it is written through, and
// the lock, held on a second descriptor so that the first can be closed (and its close checked)
// before the rename while the temporary stays locked. The lock lasts until the object goes: keep
// it until the temporary has been renamed.
class CLockedTemporary
{
public:
    CLockedTemporary() = default;
    CLockedTemporary(std::string path, int fd, int lock) : m_path(std::move(path)), m_fd(fd), m_lock(lock) {}
    CLockedTemporary(CLockedTemporary&& other) noexcept;
    CLockedTemporary& operator=(CLockedTemporary&& other) noexcept;
    ~CLockedTemporary();

    // False when none was made (errno set then).
    bool IsOpen() const { return m_lock >= 0; }
    const std::string& Path() const { return m_path; }
    // The descriptor to write through; -1 once closed.
    int Descriptor() const { return m_fd; }
    // Closes the descriptor written through, keeping the lock; false (errno set) when the close
    // reports a failure.
    [[nodiscard]] bool Close();

private:
    void closeAll();

    std::string m_path;
    int m_fd = -1;
    int m_lock = -1;
};

// Creates a new temporary "<file><infix>XXXXXX" beside the file, with O_CLOEXEC, and locks it
// exclusively before anyone may take it for abandoned: a temporary that a starting instance
// removed in the moment between its creation and its lock is given up and another one made. Not
// open, with errno set, when it cannot be made and locked.
[[nodiscard]] CLockedTemporary CreateLockedTemporary(const std::string& file, const std::string& infix);

// Removes the temporaries "<file><infix>XXXXXX" beside the file that no writer holds any more
// (the leftovers of a writer killed before its rename). Failures are ignored.
void RemoveAbandonedTemporaries(const std::string& file, const std::string& infix);

// Syncs the folder that holds the file, which makes a rename into it durable: 0, or the errno of
// the failure.
[[nodiscard]] int SyncFolderOf(const std::string& file);
