#pragma once
// Replacing a file by a complete new one: the new contents go to a temporary file beside it,
// named "<file><infix>XXXXXX", which is synced and renamed over the file, and the folder synced.
// Three things make that safe on a station:
//
//  - A file that is a symbolic link is replaced where the link leads (FinalLinkTarget): renaming
//    over the link itself would put a plain file in its place and cut the managed file off.
//  - The writer holds an exclusive flock on its temporary from its creation until the rename
//    (CreateLockedTemporary). The kernel drops the lock when the writer ends, however it ends, so
//    an unlocked temporary is one that nobody writes any more, and a locked one is never taken.
//  - Only what a writer made is ever removed as its leftover: each temporary is noted, with the
//    identity of the file made, in the record of the file's temporaries (TemporaryRecord.h) as
//    soon as it is locked, on the disk before the save goes on, and taken out again once renamed
//    (the rename on the disk first) or removed. RemoveAbandonedTemporaries
//    removes only what that record names and still is the file that was made, and no writer holds.
//    A name is no proof: the owner's "settings.xml.save-backup" has the form of a temporary's.
//
// Paths are the system's (UTF-8). Failures leave errno set; what the station's owner must hear of
// (a temporary that goes unnoted, a record set aside) is reported through FileReport.h.

#include "common/TemporaryRecord.h"

#include <optional>
#include <string>
#include <utility>

#include <chrono>
#include <functional>

// Linux follows at most this many links in one path (ELOOP past it).
inline constexpr int kMaxLinkHops = 40;

// How long a writer waits for its file's record to note its temporary, and to take it out again:
// the record is held only for a few reads and writes, but by as many instances as save or start
// at once, and on a busy machine a waiter may find it taken for a second or more. Past it the
// temporary goes unnoted (reported), and the save goes on.
inline constexpr std::chrono::milliseconds kWriterRecordWait(10000);
// How long a start waits for a record: past it the leftovers wait for the next start.
inline constexpr std::chrono::milliseconds kStartRecordWait(2000);

// The file a save of the path must replace: the path itself when it is not a symbolic link (or
// does not exist), else the end of its chain of links, each relative link read from the folder of
// the link. A link whose end does not exist (dangling) gives that end, so the save creates the
// file where the link points, as opening the link for writing would; the link is never replaced,
// and no folder is created on its way. nullopt for a chain longer than kMaxLinkHops (a loop,
// ELOOP), and for a link the kernel would not follow either (EACCES): one in a sticky folder that
// others may write, owned neither by us nor by the folder's owner (fs.protected_symlinks).
std::optional<std::string> FinalLinkTarget(const std::string& path);

// A temporary made by CreateLockedTemporary: its path, the descriptor it is written through, and
// the lock, held on a second descriptor so that the first can be closed (and its close checked)
// before the rename while the temporary stays locked. The lock lasts until the object goes; a
// temporary that was not renamed over its file by then is removed with it, and in either case
// taken out of its record.
class CLockedTemporary
{
public:
    CLockedTemporary() = default;
    CLockedTemporary(CLockedTemporary&& other) noexcept;
    CLockedTemporary& operator=(CLockedTemporary&& other) noexcept;
    ~CLockedTemporary();

    // False when none was made (errno set then).
    bool IsOpen() const { return m_lock >= 0; }
    const std::string& Path() const { return m_path; }
    // The descriptor to write through; -1 once closed.
    int Descriptor() const { return m_fd; }
    // Whether it is noted in its record, so that the next start removes it should this process be
    // killed before the rename. A temporary goes unnoted when the record is not ours (see
    // TemporaryRecord.h) or cannot be written, or when nothing tells it from a file made later
    // under its name (FileIdentity.h): its save goes on, and a leftover of it stays.
    bool IsRecorded() const { return m_recorded; }
    // Closes the descriptor written through, keeping the lock; false (errno set) when the close
    // reports a failure.
    [[nodiscard]] bool Close();
    // Renames the temporary over the file, puts the rename on the disk (its folder synced) and
    // then takes it out of its record. False (errno set) when the rename fails: the temporary is
    // then removed with the object.
    [[nodiscard]] bool RenameOver(const std::string& file);

private:
    friend CLockedTemporary CreateLockedTemporary(const std::string& file, const std::string& infix,
                                                  const std::function<bool(int fd)>& prepare);
    CLockedTemporary(std::string path, int fd, int lock) : m_path(std::move(path)), m_fd(fd), m_lock(lock) {}
    void release();
    void forget();

    std::string m_path;
    int m_fd = -1;
    int m_lock = -1;
    // Still under its own name (not yet renamed over the file).
    bool m_named = false;
    bool m_recorded = false;
    std::string m_recordName;
    CTemporaryEntry m_entry;
};

// Creates a new temporary "<file><infix>XXXXXX" beside the file, with O_CLOEXEC, locks it
// exclusively and notes it in the record of the file's temporaries. prepare, when given, runs on
// the new temporary's descriptor before anything of ours is set on it: what it gives the file (the
// owner's extended attributes) has the room first, and the mark that may tell the temporary apart
// (FileIdentity.h) is set only where room is left. A temporary that goes unnoted is reported
// (FileReport.h), once for each record and reason, and each time its record was busy. Not open,
// with errno set, when it cannot be made and locked, or prepare returned false.
[[nodiscard]] CLockedTemporary CreateLockedTemporary(const std::string& file, const std::string& infix,
                                                     const std::function<bool(int fd)>& prepare = {});

// Removes the leftovers of writers killed before their rename: the temporaries that the record
// of the file's "<file><infix>XXXXXX" names, that still are the files that were made (regular,
// and the same file by FileIdentity.h's rule: never one made later under the name) and that no
// writer holds. Entries stay for a temporary that a running writer holds, that cannot be looked
// at, or whose removal failed (an immutable file): a later start tries again. The others are
// taken out, once the removals are on the disk. Nothing else beside the file is touched, except
// what stands at the record's name and can never be a record in use, which is set aside, and the
// record's own second name (TemporaryRecord.h). Failures are ignored; a record that is another
// user's, cannot be read, or is held past the wait is reported once.
void RemoveAbandonedTemporaries(const std::string& file, const std::string& infix);

// Syncs the folder that holds the file, which makes a rename into it durable: 0, or the errno of
// the failure.
[[nodiscard]] int SyncFolderOf(const std::string& file);
