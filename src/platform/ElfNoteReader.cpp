/*
 * Searches an ELF image for one note, reading only through a caller's callback whose every request
 * is first checked against the file size. FindElfNote reads the header, sets word size and byte
 * order in a Decoder, then asks CollectRegions for the note regions of the program header table
 * and then the section header table, and gives each region to SearchRegion, which walks its notes.
 * A found note or a read error ends the search at once. Malformed tables or regions are only
 * remembered, and are reported when nothing is found. FindElfNoteInMemory wraps a byte buffer in
 * such a callback.
 */
#include "platform/ElfNoteReader.h"

#include <cstring>

namespace MoxPlatform
{

namespace
{

// The ELF type values for note segments (p_type) and note sections (sh_type).
constexpr uint32_t kPtNote = 4;
constexpr uint32_t kShtNote = 7;
// Tables of up to 65535 entries of at most 64 bytes each: 4 MiB at most, read once.
constexpr size_t kMaxHeaderEntrySize = 64;

// Pairs the read callback with the file size so that no read goes past the end; it holds the
// callback by reference, so the callback must outlive it.
class ElfFile
{
public:
    ElfFile(const ElfReadAt& read, uint64_t size) : m_read(read), m_size(size) {}

    // Checks the range without adding offset and length, so a huge length cannot wrap: with size
    // 100, offset 10 and length 2^64−5 fail because length exceeds 90. A range failure sets
    // Malformed and a callback failure sets ReadError; a zero length succeeds with an empty vector
    // and no call.
    bool ReadRange(uint64_t offset, uint64_t length, std::vector<uint8_t>& out, ElfNoteResult& failure) const
    {
        if (offset > m_size || length > m_size - offset)
        {
            failure = ElfNoteResult::Malformed;
            return false;
        }
        out.resize(static_cast<size_t>(length));
        if (length != 0 && !m_read(offset, out.data(), out.size()))
        {
            failure = ElfNoteResult::ReadError;
            return false;
        }
        return true;
    }

    uint64_t Size() const { return m_size; }

private:
    const ElfReadAt& m_read;
    uint64_t m_size;
};

struct Decoder
{
    bool is64 = false;
    bool bigEndian = false;

    // Assembles the bytes in the header's byte order: bytes 01 02 read as U16 give 0x0201
    // little-endian and 0x0102 big-endian. The caller must have the bytes in hand.
    uint64_t Get(const uint8_t* p, int bytes) const
    {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
        {
            int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
            v |= static_cast<uint64_t>(p[i]) << shift;
        }
        return v;
    }
    uint32_t U16(const uint8_t* p) const { return static_cast<uint32_t>(Get(p, 2)); }
    uint32_t U32(const uint8_t* p) const { return static_cast<uint32_t>(Get(p, 4)); }
    // An address or offset: 8 bytes in ELF64, 4 in ELF32.
    uint64_t Word(const uint8_t* p) const { return Get(p, is64 ? 8 : 4); }
};

// Taken unchecked from a header entry; the read in SearchRegion rejects an offset or size outside
// the file.
struct NoteRegion
{
    uint64_t offset;
    uint64_t size;
    uint64_t align;
};

// Walks the notes of one region: namesz, descsz, type, then the name and the descriptor, each
// padded to the region's alignment (4, or 8 for regions aligned to 8).
ElfNoteResult SearchRegion(const ElfFile& file, const Decoder& d, const NoteRegion& region, std::string_view owner,
                           uint32_t type, size_t maxDesc, std::vector<uint8_t>& desc)
{
    // An empty region holds no notes, so it is NotFound. A region over the cap is refused before
    // anything is allocated.
    if (region.size == 0 || region.size > kElfNoteRegionMaxSize)
        return region.size == 0 ? ElfNoteResult::NotFound : ElfNoteResult::Malformed;
    std::vector<uint8_t> bytes;
    ElfNoteResult failure = ElfNoteResult::Malformed;
    if (!file.ReadRange(region.offset, region.size, bytes, failure))
        return failure;
    // Positions are padded from the start of the region (which the file places aligned): with
    // 8-byte alignment the descriptor starts at the next multiple of 8 after header and name.
    const uint64_t align = region.align == 8 ? 8 : 4;
    const uint64_t end = bytes.size();
    auto padded = [align](uint64_t n) { return (n + align - 1) / align * align; };
    uint64_t at = 0;
    // Each note needs a 12-byte header, and fewer trailing bytes are ignored. Padding can carry at
    // past end, so that is tested before the subtraction.
    while (at <= end && end - at >= 12)
    {
        const uint64_t nameSize = d.U32(&bytes[at]);
        const uint64_t descSize = d.U32(&bytes[at + 4]);
        const uint32_t noteType = d.U32(&bytes[at + 8]);
        const uint64_t nameAt = at + 12;
        if (nameSize > end - nameAt)
            return ElfNoteResult::Malformed;
        // With 4-byte alignment, a note at 0 with nameSize 5 has nameAt 12 and its descriptor at
        // padded(17) = 20; with 8-byte alignment it is at 24.
        const uint64_t descAt = padded(nameAt + nameSize);
        if (descAt > end || descSize > end - descAt)
            return ElfNoteResult::Malformed;
        const uint8_t* name = &bytes[nameAt];
        // The owner name is stored with its terminating NUL.
        const bool ownerMatches = nameSize == owner.size() + 1 && name[owner.size()] == 0 &&
                                  std::memcmp(name, owner.data(), owner.size()) == 0;
        if (ownerMatches && noteType == type)
        {
            // An oversized descriptor of the right owner and type ends the whole search as
            // Malformed instead of moving on to the next note.
            if (descSize > maxDesc)
                return ElfNoteResult::Malformed;
            desc.assign(bytes.begin() + static_cast<ptrdiff_t>(descAt),
                        bytes.begin() + static_cast<ptrdiff_t>(descAt + descSize));
            return ElfNoteResult::Found;
        }
        at = padded(descAt + descSize);
    }
    return ElfNoteResult::NotFound;
}

// Reads a header table (program or section headers) and collects its note regions.
ElfNoteResult CollectRegions(const ElfFile& file, const Decoder& d, uint64_t tableOffset, uint32_t count,
                             uint32_t entrySize, bool programHeaders, std::vector<NoteRegion>& regions)
{
    // A zero offset or a zero count means the table is absent, which is not a fault.
    if (tableOffset == 0 || count == 0)
        return ElfNoteResult::NotFound;
    // These are the Elf32 and Elf64 entry sizes; the upper cap keeps the table read below 65535 ×
    // 64 bytes, and this product cannot overflow.
    const uint32_t minimum = programHeaders ? (d.is64 ? 56u : 32u) : (d.is64 ? 64u : 40u);
    if (entrySize < minimum || entrySize > kMaxHeaderEntrySize)
        return ElfNoteResult::Malformed;
    std::vector<uint8_t> table;
    ElfNoteResult failure = ElfNoteResult::Malformed;
    if (!file.ReadRange(tableOffset, static_cast<uint64_t>(count) * entrySize, table, failure))
        return failure;
    for (uint32_t i = 0; i < count; ++i)
    {
        // Only fields within the minimum entry size are read, so any larger entry's extra bytes
        // are skipped.
        const uint8_t* e = &table[static_cast<size_t>(i) * entrySize];
        NoteRegion r{};
        if (programHeaders)
        {
            if (d.U32(e) != kPtNote)
                continue;
            r.offset = d.is64 ? d.Get(e + 8, 8) : d.U32(e + 4);
            r.size = d.is64 ? d.Get(e + 32, 8) : d.U32(e + 16);
            r.align = d.is64 ? d.Get(e + 48, 8) : d.U32(e + 28);
        }
        else
        {
            if (d.U32(e + 4) != kShtNote)
                continue;
            r.offset = d.is64 ? d.Get(e + 24, 8) : d.U32(e + 16);
            r.size = d.is64 ? d.Get(e + 32, 8) : d.U32(e + 20);
            r.align = d.is64 ? d.Get(e + 48, 8) : d.U32(e + 32);
        }
        regions.push_back(r);
    }
    // Found here means only that the table was read; regions may still be empty.
    return ElfNoteResult::Found;
}

} // namespace

ElfNoteResult FindElfNote(const ElfReadAt& read, uint64_t fileSize, std::string_view owner, uint32_t type,
                          size_t maxDesc, std::vector<uint8_t>& desc)
{
    const ElfFile file(read, fileSize);
    std::vector<uint8_t> ident;
    ElfNoteResult failure = ElfNoteResult::NotElf;
    // Reads 64 bytes when the file has them, else the 52 of an Elf32 header. A file under 52
    // bytes, or a failed range check, is NotElf; a callback failure stays ReadError.
    if (fileSize < 52 || !file.ReadRange(0, 64 <= fileSize ? 64 : 52, ident, failure))
        return failure == ElfNoteResult::ReadError ? failure : ElfNoteResult::NotElf;
    if (std::memcmp(ident.data(),
                    "\x7f"
                    "ELF",
                    4) != 0)
        return ElfNoteResult::NotElf;
    Decoder d;
    if (ident[4] != 1 && ident[4] != 2)
        return ElfNoteResult::Malformed;
    if (ident[5] != 1 && ident[5] != 2)
        return ElfNoteResult::Malformed;
    d.is64 = ident[4] == 2;
    d.bigEndian = ident[5] == 2;
    // An Elf64 header's fields reach to byte 64.
    if (d.is64 && ident.size() < 64)
        return ElfNoteResult::Malformed;
    const uint8_t* h = ident.data();
    const uint64_t phoff = d.Word(h + (d.is64 ? 32 : 28));
    const uint64_t shoff = d.Word(h + (d.is64 ? 40 : 32));
    const uint32_t phentsize = d.U16(h + (d.is64 ? 54 : 42));
    const uint32_t phnum = d.U16(h + (d.is64 ? 56 : 44));
    const uint32_t shentsize = d.U16(h + (d.is64 ? 58 : 46));
    // A section count of 0 with a table present means more than 0xff00 sections (the real count
    // sits in section 0); such files are searched through their program headers only.
    const uint32_t shnum = d.U16(h + (d.is64 ? 60 : 48));

    bool anyMalformed = false;
    // Program headers are searched first. A note that both a segment and a section describe may be
    // walked twice.
    for (bool programHeaders : {true, false})
    {
        std::vector<NoteRegion> regions;
        const ElfNoteResult collected = programHeaders
                                            ? CollectRegions(file, d, phoff, phnum, phentsize, true, regions)
                                            : CollectRegions(file, d, shoff, shnum, shentsize, false, regions);
        if (collected == ElfNoteResult::ReadError)
            return collected;
        anyMalformed |= collected == ElfNoteResult::Malformed;
        for (const NoteRegion& r : regions)
        {
            const ElfNoteResult found = SearchRegion(file, d, r, owner, type, maxDesc, desc);
            if (found == ElfNoteResult::Found || found == ElfNoteResult::ReadError)
                return found;
            anyMalformed |= found == ElfNoteResult::Malformed;
        }
    }
    // Malformed wins over NotFound only when no region anywhere held the note.
    return anyMalformed ? ElfNoteResult::Malformed : ElfNoteResult::NotFound;
}

ElfNoteResult FindElfNoteInMemory(const uint8_t* data, size_t size, std::string_view owner, uint32_t type,
                                  size_t maxDesc, std::vector<uint8_t>& desc)
{
    // Repeats the range check, so the buffer only has to hold size bytes and stay valid for the
    // call.
    const ElfReadAt read = [data, size](uint64_t offset, void* buffer, size_t length) {
        if (offset > size || length > size - offset)
            return false;
        std::memcpy(buffer, data + offset, length);
        return true;
    };
    return FindElfNote(read, size, owner, type, maxDesc, desc);
}

} // namespace MoxPlatform
