// Finds one note (owner name and type) in an ELF file of either class and byte order, through the
// program headers (PT_NOTE) and then the section headers (SHT_NOTE). Every size and offset read from
// the file is checked against the file's size and against fixed bounds before anything is read or
// allocated, because the files we read may come from the network (downloaded updates).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace MoxPlatform
{

enum class ElfNoteResult
{
    Found,
    NotFound,  // a well-formed ELF file without the note
    NotElf,    // no ELF identification
    Malformed, // headers or note regions outside the file or past our bounds
    ReadError,
};

// Reads length bytes at offset into buffer; false when it cannot.
using ElfReadAt = std::function<bool(uint64_t offset, void* buffer, size_t length)>;

inline constexpr size_t kElfNoteRegionMaxSize = 1024 * 1024;

// Looks for the note; on Found, desc holds its descriptor (at most maxDesc bytes: a larger
// descriptor of the right owner and type counts as Malformed).
ElfNoteResult FindElfNote(const ElfReadAt& read, uint64_t fileSize, std::string_view owner, uint32_t type,
                          size_t maxDesc, std::vector<uint8_t>& desc);

// The same over bytes in memory.
ElfNoteResult FindElfNoteInMemory(const uint8_t* data, size_t size, std::string_view owner, uint32_t type,
                                  size_t maxDesc, std::vector<uint8_t>& desc);

} // namespace MoxPlatform
