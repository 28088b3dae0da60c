// Walks an arbitrary SMBIOS structure table: every search, every typed reader and the strings
// of every structure found must stay inside the table and the records.
#include "sysinfo/Smbios.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto smbios = std::make_unique<CSMBIOS>();
    if (!smbios->SetTable(3, 0, data, size))
    {
        return 0;
    }
    std::vector<std::uint8_t> structure(SmbiosTableCapacity);
    wchar_t text[1000];
    for (int type : {0, 1, 2, 3, 4, 17, 127})
    {
        int length = static_cast<int>(structure.size());
        if (smbios->FindStructure(static_cast<std::uint8_t>(type), structure.data(), &length))
        {
            for (int number = 0; number < 8; ++number)
            {
                GetStructureString(number, structure.data(), length, text);
            }
        }
    }
    auto system = std::make_unique<SmbiosSystemInformation>();
    auto board = std::make_unique<SmbiosBaseboardInformation>();
    auto chassis = std::make_unique<SmbiosChassisInformation>();
    auto processor = std::make_unique<SmbiosProcessorInformation>();
    smbios->GetSystemInformation(system.get());
    smbios->GetBaseboardInformation(board.get());
    smbios->GetChassisInformation(chassis.get());
    smbios->GetProcessorInformation(processor.get());
    // A tiny destination: the copy must respect the capacity.
    int small = 8;
    smbios->FindStructure(data[0], structure.data(), &small);
    return 0;
}
