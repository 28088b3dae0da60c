#include "MoxWIXO/Display/Resources/SfntDirectory.h"

#include "common/StringUtils.h"
#include "platform/FontTables.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MoxWixo
{

bool IsWholeSfntFile(const std::wstring& path)
{
    // Without waiting: a named pipe in the folder is no font and must not hold the start up.
    const int fd = ::open(WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info
    {};
    bool whole = false;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    {
        // Mapped, so only the pages of the directories are read.
        const auto size = static_cast<std::size_t>(info.st_size);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED)
        {
            whole = Platform::FontTables::IsWholeSfnt(static_cast<const std::uint8_t*>(mapped), size);
            ::munmap(mapped, size);
        }
    }
    ::close(fd);
    return whole;
}

} // namespace MoxWixo
