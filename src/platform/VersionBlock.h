// The version resource of our executables: a small block of fixed version numbers, a translation
// table and a string table. It is compiled into each executable (so the program reads its own
// version without touching its file) and also stored as an ELF note (so the version of any of our
// executables, such as a downloaded update, can be read from the file).
//
// Layout, every field a little-endian 32-bit word, so every offset stays 4-aligned:
//   "MOXV", format (1),
//   file version MS, file version LS, product version MS, product version LS,
//   translation count, string count,
//   translations (language in the low 16 bits, code page in the high 16 bits),
//   strings: translation, name length, value length, name, value (code points, one word each).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace MoxPlatform
{

inline constexpr uint32_t kVersionBlockMagic = 0x56584F4D; // "MOXV" read as a little-endian word
inline constexpr uint32_t kVersionBlockFormat = 1;
inline constexpr size_t kVersionBlockHeaderSize = 32;
inline constexpr size_t kVersionBlockMaxSize = 64 * 1024;

// The ELF note that carries the block: owner "MoxVersion", type 1, in section ".note.mox.version".
inline constexpr char kVersionNoteOwner[] = "MoxVersion";
inline constexpr uint32_t kVersionNoteType = 1;

struct VersionFixedInfo
{
    uint32_t fileVersionMS = 0;
    uint32_t fileVersionLS = 0;
    uint32_t productVersionMS = 0;
    uint32_t productVersionLS = 0;
};

struct VersionString
{
    uint32_t translation;
    std::wstring_view name;
    std::wstring_view value;
};

// Size in bytes of the block BuildVersionBlock makes from these parts.
constexpr size_t VersionBlockSize(std::span<const uint32_t> translations, std::span<const VersionString> strings)
{
    size_t size = kVersionBlockHeaderSize + 4 * translations.size();
    for (const VersionString& s : strings)
        size += 12 + 4 * (s.name.size() + s.value.size());
    return size;
}

// Writes the block word by word through put(uint32_t); constexpr so that the executable's own
// block is built by the compiler.
template <typename Put>
constexpr void WriteVersionBlock(const VersionFixedInfo& fixed, std::span<const uint32_t> translations,
                                 std::span<const VersionString> strings, Put&& put)
{
    for (uint32_t w :
         {kVersionBlockMagic, kVersionBlockFormat, fixed.fileVersionMS, fixed.fileVersionLS, fixed.productVersionMS,
          fixed.productVersionLS, static_cast<uint32_t>(translations.size()), static_cast<uint32_t>(strings.size())})
        put(w);
    for (uint32_t t : translations)
        put(t);
    for (const VersionString& s : strings)
    {
        put(s.translation);
        put(static_cast<uint32_t>(s.name.size()));
        put(static_cast<uint32_t>(s.value.size()));
        for (wchar_t c : s.name)
            put(static_cast<uint32_t>(c));
        for (wchar_t c : s.value)
            put(static_cast<uint32_t>(c));
    }
}

// The block as a compile-time array of N = VersionBlockSize(...) bytes.
template <size_t N>
constexpr std::array<uint8_t, N> BuildVersionBlock(const VersionFixedInfo& fixed,
                                                   std::span<const uint32_t> translations,
                                                   std::span<const VersionString> strings)
{
    std::array<uint8_t, N> block{};
    size_t at = 0;
    WriteVersionBlock(fixed, translations, strings, [&](uint32_t word) {
        for (int i = 0; i < 4; ++i)
            block[at++] = static_cast<uint8_t>(word >> (8 * i));
    });
    return block;
}

// Run-time form of BuildVersionBlock.
std::vector<uint8_t> MakeVersionBlock(const VersionFixedInfo& fixed, std::span<const uint32_t> translations,
                                      std::span<const VersionString> strings);

// True when the block is well formed: magic, format, counts and lengths within the block, no
// bytes left over, names and values made of Unicode scalar values (no NUL in names).
bool IsValidVersionBlock(const uint8_t* block, size_t size);

// Looks up a value of a valid block by its path, as the Windows version API names them:
//   "\"                                the fixed information (16 bytes: the four words above)
//   "\VarFileInfo\Translation"         the translation table (4 bytes per entry)
//   "\StringFileInfo\llllcccc\Name"    a string (language and code page as eight hex digits)
// data points into the block; length is in bytes for the first two, in characters for strings.
// False when the block is not valid or the value is absent (also for an empty translation table).
bool QueryVersionValue(const uint8_t* block, size_t size, std::wstring_view path, const uint8_t*& data,
                       uint32_t& length);

// Reads the 32-bit little-endian word at data (data need not be aligned).
uint32_t ReadVersionWord(const uint8_t* data);

// Reads the version block of an executable file from its ELF note. False with error 0 when the file
// is readable but carries no (valid) note; false with the errno of a failed open or read otherwise.
bool ReadFileVersionBlock(const char* path, std::vector<uint8_t>& block, int& error);

} // namespace MoxPlatform
