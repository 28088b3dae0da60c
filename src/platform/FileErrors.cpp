/*
 * Maps an errno value onto the Win32 file error numbers of FileErrors.h, with several errno values
 * sharing one code.
 */
#include "platform/FileErrors.h"

#include <cerrno>

std::uint32_t FileErrorFromErrno(int error)
{
    using namespace MoxFileError;
    switch (error)
    {
    case 0: return Success;
    case ENOENT: return FileNotFound;
    case ENOTDIR: return PathNotFound;
    case EMFILE:
    case ENFILE: return TooManyOpenFiles;
    case EACCES:
    case EPERM:
    // A folder met where a file was expected is reported as access denied, the same as a
    // permission failure.
    case EISDIR: return AccessDenied;
    case ENOMEM: return NotEnoughMemory;
    case EXDEV: return NotSameDevice;
    case EROFS: return WriteProtect;
    case EBUSY:
    case ETXTBSY: return SharingViolation;
    case EINVAL: return InvalidParameter;
    case ENOSPC:
    case EDQUOT: return DiskFull;
    case ENOTEMPTY: return DirNotEmpty;
    case EEXIST: return AlreadyExists;
    case ENAMETOOLONG: return FilenameTooLong;
    case ELOOP: return CantResolveFilename;
    // An errno with no mapping keeps its number above ErrnoBase: errno 71 becomes 0x20000047, and
    // subtracting ErrnoBase gives 71 back.
    default: return ErrnoBase + static_cast<std::uint32_t>(error);
    }
}
