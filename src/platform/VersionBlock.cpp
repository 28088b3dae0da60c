/*
 * Reads, checks and queries the version block laid out in the header. WalkVersionBlock is the only
 * parser. IsValidVersionBlock runs it with a visitor that never stops it, so the whole block is
 * checked. QueryVersionValue validates first, then walks again with a visitor that stops at the
 * wanted string. ReadFileVersionBlock finds the block in an ELF note of a file through FindElfNote
 * and pread, and hands it out only when it passes the same check.
 */
#include "platform/VersionBlock.h"

#include "platform/ElfNoteReader.h"

#include <cerrno>
#include <cwchar>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MoxPlatform
{

namespace
{

bool IsScalarValue(uint32_t c)
{
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Walks the block; calls visit(translation, name, nameLength, value, valueLength) for each string
// until visit returns true. False when the block is not well formed.
template <typename Visit>
bool WalkVersionBlock(const uint8_t* block, size_t size, Visit&& visit)
{
    // The size must be a whole number of words within the bound and hold the 32-byte header, so
    // every later bound can count in words.
    if (block == nullptr || size < kVersionBlockHeaderSize || size > kVersionBlockMaxSize || size % 4 != 0)
        return false;
    if (ReadVersionWord(block) != kVersionBlockMagic || ReadVersionWord(block + 4) != kVersionBlockFormat)
        return false;
    // Here at and every limit count words, not bytes: a length read from the block is compared
    // with the words left before it is ever multiplied by four.
    const size_t words = size / 4;
    size_t at = kVersionBlockHeaderSize / 4;
    const uint64_t translations = ReadVersionWord(block + 24);
    const uint64_t strings = ReadVersionWord(block + 28);
    // at never passes words, since each advance is checked first, so words - at cannot wrap.
    if (translations > words - at)
        return false;
    at += static_cast<size_t>(translations);
    for (uint64_t i = 0; i < strings; ++i)
    {
        // Each string needs its three-word head: translation, name length, value length.
        if (words - at < 3)
            return false;
        const uint32_t translation = ReadVersionWord(block + 4 * at);
        const uint64_t nameLength = ReadVersionWord(block + 4 * at + 4);
        const uint64_t valueLength = ReadVersionWord(block + 4 * at + 8);
        at += 3;
        // The name is checked first so that words - at - nameLength cannot wrap; with 10 words
        // left, nameLength 4 leaves 6, and valueLength 7 fails.
        if (nameLength == 0 || nameLength > words - at || valueLength > words - at - nameLength)
            return false;
        const uint8_t* name = block + 4 * at;
        const uint8_t* value = name + 4 * nameLength;
        // Name and value lie back to back, so one loop checks both; k below nameLength is inside
        // the name, where NUL is refused.
        for (uint64_t k = 0; k < nameLength + valueLength; ++k)
        {
            const uint32_t c = ReadVersionWord(name + 4 * k);
            if (!IsScalarValue(c) || (k < nameLength && c == 0))
                return false;
        }
        at += static_cast<size_t>(nameLength + valueLength);
        // Lengths passed on count characters, one word each, not bytes.
        if (visit(translation, name, static_cast<uint32_t>(nameLength), value, static_cast<uint32_t>(valueLength)))
            return true;
    }
    // A full walk must end exactly on the last word, so bytes left over make the block invalid. A
    // walk that visit stops returns true before this check, which is why queries validate first.
    return at == words;
}

bool NameEquals(const uint8_t* name, uint32_t length, std::wstring_view wanted)
{
    // A word-by-word comparison, so names are case-sensitive.
    if (wanted.size() != length)
        return false;
    for (uint32_t i = 0; i < length; ++i)
    {
        if (ReadVersionWord(name + 4 * i) != static_cast<uint32_t>(wanted[i]))
            return false;
    }
    return true;
}

// Parses eight hexadecimal digits, as "%04x%04x" writes a language and a code page.
bool ParseTranslation(std::wstring_view text, uint32_t& translation)
{
    // Exactly eight digits: seven digits, or a character such as 'g', fails.
    if (text.size() != 8)
        return false;
    uint32_t v = 0;
    for (wchar_t c : text)
    {
        uint32_t digit;
        if (c >= L'0' && c <= L'9')
            digit = static_cast<uint32_t>(c - L'0');
        else if (c >= L'a' && c <= L'f')
            digit = static_cast<uint32_t>(c - L'a' + 10);
        else if (c >= L'A' && c <= L'F')
            digit = static_cast<uint32_t>(c - L'A' + 10);
        else
            return false;
        // Four bits per digit, first digit highest: "040904b0" gives v = 0x040904B0, and the swap
        // of halves below stores 0x04B00409.
        v = v << 4 | digit;
    }
    // The text holds the language first, the stored word has it in the low half.
    translation = (v >> 16) | (v << 16);
    return true;
}

} // namespace

uint32_t ReadVersionWord(const uint8_t* data)
{
    // Assembled byte by byte, so neither alignment nor host byte order matters.
    return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 | static_cast<uint32_t>(data[2]) << 16 |
           static_cast<uint32_t>(data[3]) << 24;
}

std::vector<uint8_t> MakeVersionBlock(const VersionFixedInfo& fixed, std::span<const uint32_t> translations,
                                      std::span<const VersionString> strings)
{
    std::vector<uint8_t> block;
    // The exact size is known up front, so the vector allocates once.
    block.reserve(VersionBlockSize(translations, strings));
    WriteVersionBlock(fixed, translations, strings, [&](uint32_t word) {
        // Each word goes out low byte first, as the layout requires.
        for (int i = 0; i < 4; ++i)
            block.push_back(static_cast<uint8_t>(word >> (8 * i)));
    });
    return block;
}

bool IsValidVersionBlock(const uint8_t* block, size_t size)
{
    // A visitor that never stops makes the walk check every string and the final no-bytes-left
    // rule.
    return WalkVersionBlock(block, size,
                            [](uint32_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t) { return false; });
}

bool QueryVersionValue(const uint8_t* block, size_t size, std::wstring_view path, const uint8_t*& data,
                       uint32_t& length)
{
    // Validation first lets the walks and fixed offsets below trust every length.
    if (!IsValidVersionBlock(block, size))
        return false;
    if (path == L"\\")
    {
        // The four fixed words follow magic and format at byte 8.
        data = block + 8;
        length = 16;
        return true;
    }
    if (path == L"\\VarFileInfo\\Translation")
    {
        // Word 24 is the translation count; the table starts right after the 32-byte header.
        const uint32_t count = ReadVersionWord(block + 24);
        if (count == 0)
            return false;
        data = block + kVersionBlockHeaderSize;
        length = 4 * count;
        return true;
    }
    constexpr std::wstring_view prefix = L"\\StringFileInfo\\";
    if (!path.starts_with(prefix))
        return false;
    path.remove_prefix(prefix.size());
    const size_t slash = path.find(L'\\');
    uint32_t translation = 0;
    // The segment after the prefix must be a translation followed by a backslash; everything after
    // that backslash is the name.
    if (slash == std::wstring_view::npos || !ParseTranslation(path.substr(0, slash), translation))
        return false;
    const std::wstring_view name = path.substr(slash + 1);
    bool found = false;
    // The walk stops at the first string whose translation and name both match, so a later
    // duplicate is never returned.
    WalkVersionBlock(block, size,
                     [&](uint32_t t, const uint8_t* n, uint32_t nLength, const uint8_t* v, uint32_t vLength) {
                         if (t != translation || !NameEquals(n, nLength, name))
                             return false;
                         data = v;
                         length = vLength;
                         found = true;
                         return true;
                     });
    return found;
}

bool ReadFileVersionBlock(const char* path, std::vector<uint8_t>& block, int& error)
{
    error = 0;
    if (path == nullptr)
    {
        error = EINVAL;
        return false;
    }
    // O_NONBLOCK: a FIFO given as the path must not block the open.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
    {
        error = errno;
        return false;
    }
    // Only regular files are read: a folder gives EISDIR, any other kind EINVAL.
    struct stat st
    {};
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (error != 0)
    {
        ::close(fd);
        return false;
    }
    // Reads exactly length bytes at offset, retrying after EINTR and after short reads; end of
    // file or an error yields false.
    const ElfReadAt read = [fd](uint64_t offset, void* buffer, size_t length) {
        auto* out = static_cast<uint8_t*>(buffer);
        while (length > 0)
        {
            const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            out += n;
            offset += static_cast<uint64_t>(n);
            length -= static_cast<size_t>(n);
        }
        return true;
    };
    std::vector<uint8_t> desc;
    // The file size bounds the note search and kVersionBlockMaxSize bounds the note's payload.
    const ElfNoteResult result = FindElfNote(read, static_cast<uint64_t>(st.st_size), kVersionNoteOwner,
                                             kVersionNoteType, kVersionBlockMaxSize, desc);
    ::close(fd);
    // Only a failed read sets an error; a missing or malformed note returns false with error 0.
    if (result == ElfNoteResult::ReadError)
    {
        error = EIO;
        return false;
    }
    if (result != ElfNoteResult::Found || !IsValidVersionBlock(desc.data(), desc.size()))
        return false;
    // block is replaced only on success, so on failure the caller's vector is left as it was.
    block = std::move(desc);
    return true;
}

} // namespace MoxPlatform
