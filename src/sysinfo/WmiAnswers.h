#pragma once
// The WMI classes the machine-information code asks for, answered from Linux sources:
//   ROOT\CIMV2 Win32_OperatingSystem  Caption (PRETTY_NAME of os-release), CSDVersion (empty),
//                                     OSArchitecture ("64-bit"/"32-bit"), Version (kernel release)
//   ROOT\CIMV2 Win32_ComputerSystem   Manufacturer, Model (/sys/class/dmi/id)
//   ROOT\WMI   MSSMBios_RawSMBiosTables SmbiosMajorVersion, SmbiosMinorVersion, SMBiosData
// Any other class has no instances.
#include "platform/Variant.h"

#include <string>
#include <utility>
#include <vector>

// One instance: its properties by name (names compare without regard to case, as in WMI).
class CWmiInstance
{
public:
    void Set(const std::wstring& name, VARIANT value);
    const VARIANT* Find(const std::wstring& name) const;
    const std::vector<std::pair<std::wstring, VARIANT>>& Properties() const { return m_properties; }

private:
    std::vector<std::pair<std::wstring, VARIANT>> m_properties;
};

bool IsKnownWmiNamespace(const std::wstring& wmiNamespace);

// Every instance of the class in the namespace (both compared without regard to case).
std::vector<CWmiInstance> GetWmiInstances(const std::wstring& wmiNamespace, const std::wstring& className);
