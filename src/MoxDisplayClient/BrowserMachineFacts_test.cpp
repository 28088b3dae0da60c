// The browsers' machine headers as the application hands them over: from the machine record, each
// value as the record gives it, and a value that cannot be sent left out.
#include "MoxDisplayClient/BrowserMachineFacts.h"

#include "common/StringUtils.h"
#include "sysinfo/MachineInformation.h"

#include <gtest/gtest.h>

namespace
{

TEST(BrowserMachineFacts, TheBrowserHeadersDescribeTheMachineRecord)
{
    CMachineInformation::CreateInstance(false, false);
    CMachineInformation* machine = CMachineInformation::GetInstance();
    ASSERT_NE(machine, nullptr);
    MoxWixo::CWebBrowserWindow browser(7, CRectangle(10, 20, 300, 200), 1.0f, 1.0f, "kitchen.example", false,
                                       Platform::WindowHandle(), true);

    struct Case
    {
        std::wstring serial;
        bool maker;
        const char* expectedSerial; // null: no header
    };
    for (const Case& c : std::vector<Case>{{L"SN-0042", true, "SN-0042"},
                                           {L"", false, nullptr},
                                           {L"SN\r\nSet-Cookie: a=1", true, nullptr},
                                           {L"SN\x1b", false, nullptr},
                                           {L"S\u00e9rie 7", true, "S\xC3\xA9rie 7"}})
    {
        machine->Identity.SerialNumber = c.serial;
        machine->IsMakerHardware = c.maker;
        MoxWixo::CWebBrowserWindow::SetMachineFacts(GetBrowserMachineFacts(*machine));
        auto headers = browser.GetRequestHeaders();
        EXPECT_EQ(headers["x-mox-device-type"], WideToUtf8(GetPlatformName(machine->PlatformCode)));
        EXPECT_EQ(headers["x-mox-is-mox-device"], c.maker ? "true" : "false");
        EXPECT_EQ(headers["x-mox-platform"], WideToUtf8(machine->GetPlatformDescription()));
        if (c.expectedSerial)
            EXPECT_EQ(headers["x-mox-serial-number"], c.expectedSerial);
        else
            EXPECT_EQ(headers.count("x-mox-serial-number"), 0u) << WideToUtf8(c.serial);
    }
    MoxWixo::CWebBrowserWindow::SetMachineFacts(std::nullopt);
    CMachineInformation::DestroyInstance();
}

} // namespace
