#include "common/FileIdentity.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

namespace
{

// The generation of an open file; 0 (errno set) where the file system gives none. The kernel's
// handlers write an int through the pointer the command's type calls a long: a zeroed long takes
// either, and on this little-endian machine its low 32 bits are the generation.
std::uint32_t Generation(int fd)
{
    long value = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &value) != 0)
        return 0;
    if (value == 0)
        errno = ENODATA;
    return static_cast<std::uint32_t>(static_cast<unsigned long>(value));
}

std::optional<std::string> NewMark()
{
    unsigned char bits[kFileMarkLength / 2];
    std::size_t done = 0;
    while (done < sizeof bits)
    {
        const ssize_t n = ::getrandom(bits + done, sizeof bits - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string mark;
    for (const unsigned char bit : bits)
    {
        mark.push_back(kDigits[bit >> 4]);
        mark.push_back(kDigits[bit & 0x0F]);
    }
    return mark;
}

} // namespace

bool CFileIdentity::TellsApart() const
{
    return Generation != 0 || IsFileMark(Mark);
}

bool IsFileMark(const std::string& text)
{
    return text.size() == kFileMarkLength && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::optional<CFileIdentity> IdentifyOpenFile(int fd)
{
    struct statx sx
    {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    CFileIdentity identity;
    identity.Device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    identity.Inode = sx.stx_ino;
    if ((sx.stx_mask & STATX_BTIME) != 0)
    {
        identity.BirthSeconds = sx.stx_btime.tv_sec;
        identity.BirthNanoseconds = sx.stx_btime.tv_nsec;
    }
    identity.Generation = Generation(fd);
    return identity;
}

std::optional<CFileIdentity> IdentifyNewFile(int fd)
{
    std::optional<CFileIdentity> identity = IdentifyOpenFile(fd);
    if (!identity || identity->Generation != 0)
        return identity;
    std::optional<std::string> mark = NewMark();
    if (!mark)
        return std::nullopt;
    // XATTR_CREATE: a new file has no mark yet; one that has is not the file just made.
    if (::fsetxattr(fd, kFileMarkAttribute, mark->data(), mark->size(), XATTR_CREATE) != 0)
        return std::nullopt;
    identity->Mark = std::move(*mark);
    return identity;
}

void RemoveFileMark(int fd)
{
    const int error = errno;
    (void)::fremovexattr(fd, kFileMarkAttribute);
    errno = error;
}

EFileMatch MatchFile(int fd, const CFileIdentity& recorded)
{
    if (!recorded.TellsApart())
        return EFileMatch::CannotTell;
    struct statx sx
    {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0)
        return EFileMatch::CannotTell;
    const bool hasBirth = (sx.stx_mask & STATX_BTIME) != 0;
    if (sx.stx_ino != recorded.Inode || (hasBirth ? sx.stx_btime.tv_sec : 0) != recorded.BirthSeconds ||
        (hasBirth ? sx.stx_btime.tv_nsec : 0) != recorded.BirthNanoseconds)
        return EFileMatch::Other;
    if (recorded.Generation != 0)
    {
        const std::uint32_t generation = Generation(fd);
        if (generation == 0)
            return EFileMatch::CannotTell;
        return generation == recorded.Generation ? EFileMatch::Same : EFileMatch::Other;
    }
    char mark[kFileMarkLength];
    const ssize_t size = ::fgetxattr(fd, kFileMarkAttribute, mark, sizeof mark);
    if (size < 0)
        // No mark, or a value longer than any mark: not the file that was marked.
        return errno == ENODATA || errno == ERANGE ? EFileMatch::Other : EFileMatch::CannotTell;
    return recorded.Mark.compare(0, std::string::npos, mark, static_cast<std::size_t>(size)) == 0 ? EFileMatch::Same
                                                                                                  : EFileMatch::Other;
}
