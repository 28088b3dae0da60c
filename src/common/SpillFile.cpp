/*
 * Keeps byte strings in one unlinked file, each at its own place. Open makes the descriptor, Write
 * reserves a place through allocate and fills it, and the returned CPiece reads it back. When the
 * last holder drops a piece, its destructor calls release, which punches a hole and merges the
 * place into m_free. Because each piece holds the file by shared pointer, the descriptor stays
 * open until the last piece is gone.
 */
#include "common/SpillFile.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

std::shared_ptr<CSpillFile> CSpillFile::Open(const std::string& folder, int& error, ENaming naming)
{
    error = 0;
    int fd = -1;
    if (naming == ENaming::Unnamed)
    {
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        // A file system without unnamed files answers EOPNOTSUPP; a kernel that predates them
        // takes the flag for O_DIRECTORY and answers EISDIR.
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR)
        {
            error = errno;
            return nullptr;
        }
    }
    if (fd < 0)
    {
        // mkostemp fills in the XXXXXX of name in place, so the unlink below removes the generated
        // name.
        std::string name = folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + ".spill-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
        {
            error = errno;
            return nullptr;
        }
        if (::unlink(name.c_str()) != 0)
        {
            error = errno;
            ::close(fd);
            return nullptr;
        }
    }
    return std::shared_ptr<CSpillFile>(new CSpillFile(fd));
}

bool CSpillFile::IsHeldInMemory(const std::string& folder)
{
    struct statfs system
    {};
    return ::statfs(folder.c_str(), &system) == 0 &&
           (system.f_type == TMPFS_MAGIC || system.f_type == static_cast<decltype(system.f_type)>(RAMFS_MAGIC));
}

CSpillFile::~CSpillFile()
{
    ::close(m_fd);
}

std::uint64_t CSpillFile::allocate(std::size_t size)
{
    CMutexLock lock(m_lock);
    // Counted even when the place reuses a free one, so m_held is always the sum of the live
    // pieces' sizes.
    m_held += size;
    // The first free place that fits, else the end of the file.
    for (auto place = m_free.begin(); place != m_free.end(); ++place)
    {
        if (place->second < size)
            continue;
        // Example: with m_free holding {1000: 500}, a 200-byte request returns 1000 and leaves
        // {1200: 300}.
        const std::uint64_t offset = place->first, left = place->second - size;
        m_free.erase(place);
        if (left > 0)
            m_free.emplace(offset + size, left);
        return offset;
    }
    const std::uint64_t offset = m_end;
    m_end += size;
    return offset;
}

void CSpillFile::release(std::uint64_t offset, std::size_t size)
{
    if (size == 0)
        return;
    // The blocks go back to the file system while the place is still this piece's alone; a file
    // system that cannot punch holes keeps them for the next piece put there.
    (void)::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(size));
    CMutexLock lock(m_lock);
    m_held -= size;
    std::uint64_t start = offset, length = size;
    // A free place that starts exactly where this one ends is merged into it. The one before is
    // then merged too when it ends at start. Example: freeing 100 bytes at 100, with free {50: 50}
    // and {200: 50}, gives one place {50: 200}.
    auto next = m_free.lower_bound(offset);
    if (next != m_free.end() && next->first == start + length)
    {
        length += next->second;
        next = m_free.erase(next);
    }
    if (next != m_free.begin())
    {
        auto previous = std::prev(next);
        if (previous->first + previous->second == start)
        {
            start = previous->first;
            length += previous->second;
            m_free.erase(previous);
        }
    }
    // A merged run that reaches the end shortens the file's used length instead of being listed,
    // so every place in m_free lies below m_end.
    if (start + length == m_end)
        m_end = start;
    else
        m_free.emplace(start, length);
}

std::shared_ptr<const CSpillFile::CPiece> CSpillFile::Write(std::string_view bytes, int& error)
{
    error = 0;
    struct statvfs system
    {};
    // f_bavail times f_frsize is the space left for unprivileged writers. The write is refused
    // when that would drop below kFreeSpaceReserve plus these bytes.
    if (::fstatvfs(m_fd, &system) == 0 &&
        std::uint64_t(system.f_bavail) * system.f_frsize < kFreeSpaceReserve + bytes.size())
    {
        error = ENOSPC;
        return nullptr;
    }
    // Made before the write, so that a failed write hands its place back as the piece goes.
    std::shared_ptr<const CPiece> piece(new CPiece(shared_from_this(), allocate(bytes.size()), bytes.size()));
    for (std::size_t done = 0; done < bytes.size();)
    {
        // pwrite works at an explicit offset, so concurrent writers never share a file position.
        const ssize_t written = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, off_t(piece->m_offset + done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            // A write of zero bytes makes no progress, so it is reported as EIO rather than
            // retried forever.
            error = written < 0 ? errno : EIO;
            return nullptr;
        }
        done += std::size_t(written);
    }
    return piece;
}

std::uint64_t CSpillFile::GetHeldBytes()
{
    CMutexLock lock(m_lock);
    return m_held;
}

std::uint64_t CSpillFile::GetUsedLength()
{
    CMutexLock lock(m_lock);
    return m_end;
}

CSpillFile::CPiece::~CPiece()
{
    m_file->release(m_offset, m_size);
}

bool CSpillFile::CPiece::Read(std::string& bytes, int& error) const
{
    error = 0;
    bytes.resize(m_size);
    for (std::size_t done = 0; done < m_size;)
    {
        const ssize_t read = ::pread(m_file->m_fd, bytes.data() + done, m_size - done, off_t(m_offset + done));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
        {
            error = read < 0 ? errno : EIO;
            bytes.clear();
            return false;
        }
        done += std::size_t(read);
    }
    return true;
}
