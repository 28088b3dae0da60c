// The test a downloaded client installation passes before it may replace our executable: any
// bytes the server sends are refused or accepted without a crash, and only an ELF file whose
// version note names our program is ever accepted.
#include "FuzzCheck.h"

#include "MoxDisplayClient/ClientInstallation.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::wstring name;
    const ClientInstallationCheck result = CheckClientInstallation(body, &name, 64 * 1024);
    if (result == ClientInstallationCheck::Accepted)
    {
        check(size <= 64 * 1024);
        check(body.compare(0, 4,
                           "\x7F"
                           "ELF") == 0);
        check(name == L"MoxDisplayClient");
    }
    check(!DescribeClientInstallationCheck(result).empty());
    return 0;
}
