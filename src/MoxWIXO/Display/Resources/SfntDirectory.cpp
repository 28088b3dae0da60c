#include "MoxWIXO/Display/Resources/SfntDirectory.h"

#include "common/StringUtils.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MoxWixo
{
namespace
{

constexpr std::uint32_t Tag(const char (&text)[5])
{
    return std::uint32_t(std::uint8_t(text[0])) << 24 | std::uint32_t(std::uint8_t(text[1])) << 16 |
           std::uint32_t(std::uint8_t(text[2])) << 8 | std::uint32_t(std::uint8_t(text[3]));
}

// The offset table's sfntVersion: TrueType outlines (1.0, and Apple's 'true'), CFF outlines
// ('OTTO') and Apple's Type 1 wrapper ('typ1').
constexpr std::uint32_t kTrueType = 0x00010000;
constexpr std::uint32_t kAppleTrueType = Tag("true");
constexpr std::uint32_t kOpenTypeCff = Tag("OTTO");
constexpr std::uint32_t kAppleType1 = Tag("typ1");
constexpr std::uint32_t kCollection = Tag("ttcf");

constexpr std::uint64_t kOffsetTableSize = 12;
constexpr std::uint64_t kTableRecordSize = 16;
constexpr std::uint64_t kCollectionHeaderSize = 12;
// Collections hold a handful of fonts; a header claiming more is no font worth keeping, and the
// bound keeps the walk over a crafted file short.
constexpr std::uint32_t kMaxCollectionFonts = 1024;

class CBytes
{
public:
    CBytes(const std::uint8_t* bytes, std::size_t size) : m_bytes(bytes), m_size(size) {}
    std::uint64_t Size() const { return m_size; }
    // Big-endian values at an offset the caller has checked to lie within.
    std::uint16_t U16(std::uint64_t at) const { return std::uint16_t(m_bytes[at] << 8 | m_bytes[at + 1]); }
    std::uint32_t U32(std::uint64_t at) const { return std::uint32_t(U16(at)) << 16 | U16(at + 2); }
    bool Within(std::uint64_t offset, std::uint64_t length) const
    {
        return offset <= m_size && length <= m_size - offset;
    }

private:
    const std::uint8_t* m_bytes;
    std::uint64_t m_size;
};

// One font's offset table at `at`, its table records and the tables they name.
bool FontHoldsTogether(const CBytes& bytes, std::uint64_t at)
{
    if (!bytes.Within(at, kOffsetTableSize))
        return false;
    const std::uint32_t version = bytes.U32(at);
    if (version != kTrueType && version != kAppleTrueType && version != kOpenTypeCff && version != kAppleType1)
        return false;
    const std::uint16_t tables = bytes.U16(at + 4);
    const std::uint64_t records = at + kOffsetTableSize;
    if (tables == 0 || !bytes.Within(records, tables * kTableRecordSize))
        return false;
    for (std::uint64_t i = 0; i < tables; ++i)
    {
        const std::uint64_t record = records + i * kTableRecordSize;
        if (!bytes.Within(bytes.U32(record + 8), bytes.U32(record + 12)))
            return false;
    }
    return true;
}

} // namespace

bool IsWholeSfnt(const std::uint8_t* bytes, std::size_t size)
{
    if (bytes == nullptr)
        return false;
    const CBytes file(bytes, size);
    if (!file.Within(0, 4) || file.U32(0) != kCollection)
        return FontHoldsTogether(file, 0);
    // The collection's header: tag, version, the number of fonts and their offsets (a version 2
    // header's signature fields follow the offsets and are not needed here).
    if (!file.Within(0, kCollectionHeaderSize))
        return false;
    const std::uint32_t fonts = file.U32(8);
    if (fonts == 0 || fonts > kMaxCollectionFonts || !file.Within(kCollectionHeaderSize, std::uint64_t(fonts) * 4))
        return false;
    for (std::uint64_t i = 0; i < fonts; ++i)
    {
        if (!FontHoldsTogether(file, file.U32(kCollectionHeaderSize + i * 4)))
            return false;
    }
    return true;
}

bool IsWholeSfntFile(const std::wstring& path)
{
    const int fd = ::open(WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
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
            whole = IsWholeSfnt(static_cast<const std::uint8_t*>(mapped), size);
            ::munmap(mapped, size);
        }
    }
    ::close(fd);
    return whole;
}

} // namespace MoxWixo
