#include "MoxDisplayClient/ClientInstallation.h"

#include "platform/ElfNoteReader.h"
#include "platform/VersionBlock.h"

#include <cstdint>
#include <cwchar>
#include <vector>

namespace
{

// ELF header fields (System V ABI, ELF-64 object file format).
constexpr size_t kElfHeaderSize = 64;
constexpr uint8_t kElfClass64 = 2;
constexpr uint8_t kElfDataLittleEndian = 1;
constexpr uint16_t kElfTypeExecutable = 2;
constexpr uint16_t kElfTypeShared = 3; // also every position-independent executable
constexpr uint16_t kElfMachineX86_64 = 62;
constexpr uint32_t kProgramHeaderInterpreter = 3; // PT_INTERP
constexpr size_t kProgramHeaderSize = 56;

uint16_t Read16(const std::string& bytes, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

uint32_t Read32(const std::string& bytes, size_t at)
{
    return static_cast<uint32_t>(Read16(bytes, at)) | static_cast<uint32_t>(Read16(bytes, at + 2)) << 16;
}

uint64_t Read64(const std::string& bytes, size_t at)
{
    return static_cast<uint64_t>(Read32(bytes, at)) | static_cast<uint64_t>(Read32(bytes, at + 4)) << 32;
}

// A shared object is a program only when it asks for a program interpreter; a library does not.
bool HasInterpreter(const std::string& bytes)
{
    const uint64_t offset = Read64(bytes, 32);
    const uint16_t entrySize = Read16(bytes, 54);
    const uint16_t count = Read16(bytes, 56);
    if (entrySize < kProgramHeaderSize || offset > bytes.size() ||
        static_cast<uint64_t>(entrySize) * count > bytes.size() - offset)
        return false;
    for (uint16_t i = 0; i < count; ++i)
    {
        if (Read32(bytes, static_cast<size_t>(offset) + static_cast<size_t>(i) * entrySize) ==
            kProgramHeaderInterpreter)
            return true;
    }
    return false;
}

// Every segment the loader would read, and the section header table, lie inside the file: a body
// cut short fails here even when its headers and note survived.
bool IsComplete(const std::string& bytes)
{
    const uint64_t size = bytes.size();
    const uint64_t offset = Read64(bytes, 32);
    const uint16_t entrySize = Read16(bytes, 54);
    const uint16_t count = Read16(bytes, 56);
    if (entrySize < kProgramHeaderSize || offset > size || static_cast<uint64_t>(entrySize) * count > size - offset)
        return false;
    for (uint16_t i = 0; i < count; ++i)
    {
        const size_t entry = static_cast<size_t>(offset) + static_cast<size_t>(i) * entrySize;
        const uint64_t segmentOffset = Read64(bytes, entry + 8);
        const uint64_t segmentSize = Read64(bytes, entry + 32);
        if (segmentOffset > size || segmentSize > size - segmentOffset)
            return false;
    }
    const uint64_t sections = Read64(bytes, 40);
    const uint16_t sectionEntrySize = Read16(bytes, 58);
    const uint16_t sectionCount = Read16(bytes, 60);
    return sections == 0 ||
           (sections <= size && static_cast<uint64_t>(sectionEntrySize) * sectionCount <= size - sections);
}

bool ReadInternalName(const std::vector<uint8_t>& block, std::wstring& name)
{
    using MoxPlatform::QueryVersionValue;
    using MoxPlatform::ReadVersionWord;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!MoxPlatform::IsValidVersionBlock(block.data(), block.size()) ||
        !QueryVersionValue(block.data(), block.size(), L"\\VarFileInfo\\Translation", data, length) || length < 4)
        return false;
    const uint32_t translation = ReadVersionWord(data);
    wchar_t path[64];
    std::swprintf(path, 64, L"\\StringFileInfo\\%04x%04x\\InternalName", translation & 0xFFFF, translation >> 16);
    if (!QueryVersionValue(block.data(), block.size(), path, data, length))
        return false;
    name.clear();
    for (uint32_t i = 0; i < length; ++i)
        name.push_back(static_cast<wchar_t>(ReadVersionWord(data + 4 * i)));
    name.resize(std::wcslen(name.c_str()));
    return true;
}

} // namespace

ClientInstallationCheck CheckClientInstallation(const std::string& body, std::wstring* internalName, size_t maxSize)
{
    if (body.empty())
        return ClientInstallationCheck::Empty;
    if (body.size() > maxSize)
        return ClientInstallationCheck::TooLarge;
    if (body.size() < kElfHeaderSize ||
        body.compare(0, 4,
                     "\x7F"
                     "ELF") != 0 ||
        static_cast<uint8_t>(body[4]) != kElfClass64 || static_cast<uint8_t>(body[5]) != kElfDataLittleEndian ||
        body[6] != 1)
        return ClientInstallationCheck::NotElf;
    const uint16_t type = Read16(body, 16);
    if (Read16(body, 18) != kElfMachineX86_64 ||
        !(type == kElfTypeExecutable || (type == kElfTypeShared && HasInterpreter(body))))
        return ClientInstallationCheck::NotX86_64Program;
    if (!IsComplete(body))
        return ClientInstallationCheck::Incomplete;

    std::vector<uint8_t> block;
    std::wstring name;
    if (MoxPlatform::FindElfNoteInMemory(reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                                         MoxPlatform::kVersionNoteOwner, MoxPlatform::kVersionNoteType,
                                         MoxPlatform::kVersionBlockMaxSize,
                                         block) != MoxPlatform::ElfNoteResult::Found ||
        !ReadInternalName(block, name))
        return ClientInstallationCheck::NoVersionNote;
    if (internalName != nullptr)
        *internalName = name;
    return name == L"MoxDisplayClient" ? ClientInstallationCheck::Accepted : ClientInstallationCheck::OtherProgram;
}

std::wstring DescribeClientInstallationCheck(ClientInstallationCheck check)
{
    switch (check)
    {
    case ClientInstallationCheck::Accepted:
        return L"accepted";
    case ClientInstallationCheck::Empty:
        return L"the body is empty";
    case ClientInstallationCheck::TooLarge:
        return L"the body is larger than the limit";
    case ClientInstallationCheck::NotElf:
        return L"not a 64-bit little-endian ELF file";
    case ClientInstallationCheck::NotX86_64Program:
        return L"not an x86-64 program";
    case ClientInstallationCheck::Incomplete:
        return L"the file ends before its contents do";
    case ClientInstallationCheck::NoVersionNote:
        return L"no version note";
    case ClientInstallationCheck::OtherProgram:
        return L"the version note names another program";
    }
    return L"unknown";
}
