// Reads the version note of an arbitrary file image, then every value of the block it finds.
#include "platform/ElfNoteReader.h"
#include "platform/VersionBlock.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace MoxPlatform;
    std::vector<uint8_t> desc;
    const ElfNoteResult result =
        FindElfNoteInMemory(data, size, kVersionNoteOwner, kVersionNoteType, kVersionBlockMaxSize, desc);
    // Inputs that are no ELF file exercise the block checks directly.
    const uint8_t* block = result == ElfNoteResult::Found ? desc.data() : data;
    const size_t blockSize = result == ElfNoteResult::Found ? desc.size() : size;
    const uint8_t* value = nullptr;
    uint32_t length = 0;
    for (const wchar_t* path : {L"\\", L"\\VarFileInfo\\Translation", L"\\StringFileInfo\\040904b0\\ProductName",
                                L"\\StringFileInfo\\00000000\\A"})
    {
        if (QueryVersionValue(block, blockSize, path, value, length))
        {
            volatile uint8_t sink = 0;
            const size_t bytes = path[1] == L'S' ? 4 * size_t{length} : length;
            for (size_t i = 0; i < bytes; ++i)
                sink = sink ^ value[i];
        }
    }
    return 0;
}
