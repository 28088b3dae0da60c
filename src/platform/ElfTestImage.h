// Builds small ELF files in memory for tests: a header, optionally a program header table with
// one PT_NOTE segment and a section header table with one SHT_NOTE section, both over the same
// note bytes. Header only, used by the tests of the note and version readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace MoxPlatform::Testing
{

// Notes turns one of these into a record: namesz is owner.size() + 1 and descsz is desc.size(),
// and both fields are padded to the spec's align.
struct ElfNoteSpec
{
    std::string owner; // written with its terminating NUL
    uint32_t type = 0;
    std::vector<uint8_t> desc;
};

// The defaults give a 64-bit little-endian file with both tables and 4-byte note alignment. The
// tests also fill it by position, in field order.
struct ElfImageSpec
{
    bool is64 = true;
    bool bigEndian = false;
    bool programHeader = true;
    bool sectionHeader = true;
    uint32_t align = 4;
};

class ElfImageWriter
{
public:
    explicit ElfImageWriter(const ElfImageSpec& spec) : m_spec(spec) {}

    // Lays the notes end to end. Each has namesz, descsz and type as 4-byte words in the spec's
    // byte order, then the owner with its NUL, then the descriptor, each padded. For example, with
    // align 4, owner "GNU" gives namesz 4 and needs no padding, while a 5-byte descriptor gets 3
    // zero bytes.
    std::vector<uint8_t> Notes(const std::vector<ElfNoteSpec>& notes) const
    {
        std::vector<uint8_t> out;
        for (const ElfNoteSpec& n : notes)
        {
            put(out, static_cast<uint32_t>(n.owner.size() + 1), 4);
            put(out, static_cast<uint32_t>(n.desc.size()), 4);
            put(out, n.type, 4);
            out.insert(out.end(), n.owner.begin(), n.owner.end());
            out.push_back(0);
            pad(out);
            out.insert(out.end(), n.desc.begin(), n.desc.end());
            pad(out);
        }
        return out;
    }

    std::vector<uint8_t> Image(const std::vector<ElfNoteSpec>& notes) const
    {
        const std::vector<uint8_t> noteBytes = Notes(notes);
        const bool is64 = m_spec.is64;
        // Header, program entry and section entry sizes of the two classes: 64, 56 and 64 bytes
        // for 64-bit files, 52, 32 and 40 for 32-bit files.
        const uint32_t ehsize = is64 ? 64 : 52, phentsize = is64 ? 56 : 32, shentsize = is64 ? 64 : 40;
        const uint64_t phoff = m_spec.programHeader ? ehsize : 0;
        // Notes follow the header and, when present, the single program header. In a 64-bit file
        // that puts them at 120 with the program header and at 64 without it.
        const uint64_t noteOffset = ehsize + (m_spec.programHeader ? phentsize : 0);
        // The section table starts at the next multiple of 8 after the notes; notes ending at 157
        // put it at 160. An offset of 0 marks the table as absent.
        const uint64_t shoff = m_spec.sectionHeader ? (noteOffset + noteBytes.size() + 7) / 8 * 8 : 0;

        // e_ident: magic, class, data, version, then zeros to its 16 bytes.
        std::vector<uint8_t> out{0x7f,
                                 'E',
                                 'L',
                                 'F',
                                 static_cast<uint8_t>(is64 ? 2 : 1),
                                 static_cast<uint8_t>(m_spec.bigEndian ? 2 : 1),
                                 1,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0};
        put(out, 2, 2);  // ET_EXEC
        put(out, 62, 2); // EM_X86_64
        put(out, 1, 4);
        put(out, 0, is64 ? 8 : 4); // entry
        put(out, phoff, is64 ? 8 : 4);
        put(out, shoff, is64 ? 8 : 4);
        put(out, 0, 4);
        put(out, ehsize, 2);
        put(out, phentsize, 2);
        put(out, m_spec.programHeader ? 1 : 0, 2);
        put(out, shentsize, 2);
        put(out, m_spec.sectionHeader ? 2 : 0, 2); // the null section and the note section
        put(out, 0, 2);
        if (m_spec.programHeader)
        {
            put(out, 4, 4); // PT_NOTE
            // The 64-bit program header places p_flags (4, readable) right after p_type, while the
            // 32-bit one places it after p_memsz, so the two field orders differ.
            if (is64)
            {
                put(out, 4, 4);
                put(out, noteOffset, 8);
                put(out, 0, 8);
                put(out, 0, 8);
                put(out, noteBytes.size(), 8);
                put(out, noteBytes.size(), 8);
                put(out, m_spec.align, 8);
            }
            else
            {
                put(out, noteOffset, 4);
                put(out, 0, 4);
                put(out, 0, 4);
                put(out, noteBytes.size(), 4);
                put(out, noteBytes.size(), 4);
                put(out, 4, 4);
                put(out, m_spec.align, 4);
            }
        }
        out.insert(out.end(), noteBytes.begin(), noteBytes.end());
        if (m_spec.sectionHeader)
        {
            // Zero-fills from the end of the notes up to shoff before the table is written.
            out.resize(shoff, 0);
            out.resize(out.size() + shentsize, 0); // section 0 is all zero
            const int w = is64 ? 8 : 4;
            put(out, 0, 4); // name
            put(out, 7, 4); // SHT_NOTE
            put(out, 2, w); // SHF_ALLOC
            put(out, 0, w);
            put(out, noteOffset, w);
            put(out, noteBytes.size(), w);
            put(out, 0, 4);
            put(out, 0, 4);
            // The note alignment is also written as the section's address alignment.
            put(out, m_spec.align, w);
            put(out, 0, w);
        }
        return out;
    }

private:
    // Writes the low `bytes` bytes of value, most significant first when big-endian. For example,
    // 0x0102 in 2 bytes is 02 01 little-endian and 01 02 big-endian.
    void put(std::vector<uint8_t>& out, uint64_t value, int bytes) const
    {
        for (int i = 0; i < bytes; ++i)
        {
            const int shift = m_spec.bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
            out.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    // Padding is counted from the start of out. Notes starts from an empty vector, so the padding
    // is relative to the first note, not to the file.
    void pad(std::vector<uint8_t>& out) const
    {
        while (out.size() % m_spec.align != 0)
            out.push_back(0);
    }

    ElfImageSpec m_spec;
};

} // namespace MoxPlatform::Testing
