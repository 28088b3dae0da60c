#include "MoxDisplayClient/BrowserMachineFacts.h"

#include "common/StringUtils.h"
#include "sysinfo/MachineInformation.h"

MoxWixo::CWebBrowserWindow::CMachineFacts GetBrowserMachineFacts(const CMachineInformation& machine)
{
    MoxWixo::CWebBrowserWindow::CMachineFacts facts;
    facts.DeviceType = WideToUtf8(GetPlatformName(machine.PlatformCode));
    facts.IsMakerDevice = machine.IsMakerHardware;
    facts.Platform = WideToUtf8(machine.GetPlatformDescription());
    facts.SerialNumber = WideToUtf8(machine.Identity.SerialNumber);
    return facts;
}
