#pragma once
// A file on disk for bytes that a cache would rather not keep in memory: byte strings are written
// to pieces of one unlinked file and read back when needed. The file has no name from the moment
// it is made (O_TMPFILE; where the file system refuses that, a named file removed at once), so
// nothing is left behind however the process ends, and its descriptor is closed on exec.
//
// A piece holds its place in the file for as long as someone holds the piece: reading a piece
// that a cache has just let go of still reads its own bytes. Places let go are handed back to the
// file system (holes punched) and used again for later pieces, so the file holds about what its
// pieces hold. A write that would leave less than kFreeSpaceReserve free on the file system is
// refused, as one that fails: the disk stays usable for the logs and files of the station.
//
// Threads: any thread may write, read and let pieces go. The lock guards only the file's books of
// places (the free places, the end, what the pieces hold); writing, reading and punching happen
// outside it.

#include "platform/Mutex.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class CSpillFile : public std::enable_shared_from_this<CSpillFile>
{
public:
    // What a write leaves free on the file system at least.
    static constexpr std::uint64_t kFreeSpaceReserve = std::uint64_t(256) << 20;

    // One string's bytes in the file.
    class CPiece
    {
    public:
        ~CPiece();
        CPiece(const CPiece&) = delete;
        CPiece& operator=(const CPiece&) = delete;

        std::size_t Size() const { return m_size; }
        // The bytes as written; false, with the errno value in error, when the file cannot be read.
        [[nodiscard]] bool Read(std::string& bytes, int& error) const;

    private:
        friend class CSpillFile;
        CPiece(std::shared_ptr<CSpillFile> file, std::uint64_t offset, std::size_t size)
            : m_file(std::move(file)), m_offset(offset), m_size(size)
        {}

        const std::shared_ptr<CSpillFile> m_file;
        const std::uint64_t m_offset;
        const std::size_t m_size;
    };

    enum class ENaming
    {
        Unnamed,           // O_TMPFILE, or NamedThenUnlinked where the file system refuses that
        NamedThenUnlinked, // a named file in the folder, removed as soon as it is open
    };

    // A new file in the folder; null, with the errno value in error, when the folder refuses one
    // (missing, not writable, read-only).
    [[nodiscard]] static std::shared_ptr<CSpillFile> Open(const std::string& folder, int& error,
                                                          ENaming naming = ENaming::Unnamed);
    // Whether the folder lies on a file system held in memory (tmpfs, ramfs), where a file would
    // save no memory at all.
    static bool IsHeldInMemory(const std::string& folder);

    ~CSpillFile();
    CSpillFile(const CSpillFile&) = delete;
    CSpillFile& operator=(const CSpillFile&) = delete;

    // The bytes written to a piece of the file; null, with the errno value in error, when they
    // could not all be written (ENOSPC also when the reserve would not stay free).
    [[nodiscard]] std::shared_ptr<const CPiece> Write(std::string_view bytes, int& error);
    // What the pieces hold together, and the length up to which the file is in use.
    std::uint64_t GetHeldBytes() EXCLUDES(m_lock);
    std::uint64_t GetUsedLength() EXCLUDES(m_lock);

private:
    explicit CSpillFile(int fd) : m_fd(fd) {}
    std::uint64_t allocate(std::size_t size) EXCLUDES(m_lock);
    void release(std::uint64_t offset, std::size_t size) EXCLUDES(m_lock);

    const int m_fd;
    CMutex m_lock;
    // The free places below m_end (offset to length, none touching another), the end of the last
    // place in use and what the pieces hold.
    std::map<std::uint64_t, std::uint64_t> m_free GUARDED_BY(m_lock);
    std::uint64_t m_end GUARDED_BY(m_lock) = 0;
    std::uint64_t m_held GUARDED_BY(m_lock) = 0;
};
