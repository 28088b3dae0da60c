/*
 * Builds answers for the few WMI classes the program asks about from Linux files, reading those
 * files again on every GetWmiInstances call. Small helpers wrap UTF-8 text and bytes into
 * VARIANTs. operatingSystem reads os-release and the kernel release, computerSystem reads two DMI
 * attributes, and rawSmbiosTables passes the firmware table through. CWmiInstance keeps its
 * properties in insertion order, and GetWmiInstances dispatches on namespace and then class,
 * returning an empty vector for anything else.
 */
#include "sysinfo/WmiAnswers.h"

#include "common/StringUtils.h"
#include "sysinfo/SmbiosFirmware.h"
#include "sysinfo/SystemFiles.h"

#include <boost/algorithm/string/predicate.hpp>
#include <sys/utsname.h>

namespace
{
VARIANT text(const std::string& utf8)
{
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = Utf8ToWide(utf8);
    return v;
}

VARIANT textOrNull(const std::optional<std::string>& utf8)
{
    // A missing value becomes VT_NULL rather than empty text; the tests see this as "<not text>".
    if (!utf8)
    {
        VARIANT v;
        v.vt = VT_NULL;
        return v;
    }
    return text(*utf8);
}

VARIANT byteValue(std::uint8_t value)
{
    VARIANT v;
    v.vt = VT_UI1;
    v.bVal = value;
    return v;
}

// The dotted numbers at the start of the kernel release: "6.1.0-18-amd64" gives "6.1.0".
std::string kernelVersion()
{
    auto release = ReadSystemAttribute(SystemPath("/proc/sys/kernel/osrelease"));
    if (!release)
    {
        return {};
    }
    // For "6.1.0-18-amd64" the first character that is neither a digit nor a dot is '-' at index
    // 5, giving "6.1.0"; an all-numeric release yields npos and is kept whole.
    std::size_t end = release->find_first_not_of("0123456789.");
    std::string version = release->substr(0, end);
    // Trailing dots are stripped, so "6.6." gives "6.6"; a release that starts with a letter
    // yields an empty version.
    while (!version.empty() && version.back() == '.')
    {
        version.pop_back();
    }
    return version;
}

std::vector<CWmiInstance> operatingSystem()
{
    CWmiInstance os;
    // os-release(5): /etc/os-release, or /usr/lib/os-release when that one is missing.
    auto osRelease = ReadFileLimited(SystemPath("/etc/os-release"), 64 * 1024);
    if (!osRelease)
    {
        osRelease = ReadFileLimited(SystemPath("/usr/lib/os-release"), 64 * 1024);
    }
    std::optional<std::string> name;
    if (osRelease)
    {
        // PRETTY_NAME is preferred and NAME comes second; the Caption is "Linux" when neither is
        // present or no file could be read.
        name = ReadAssignment(*osRelease, "PRETTY_NAME");
        if (!name)
        {
            name = ReadAssignment(*osRelease, "NAME");
        }
    }
    os.Set(L"Caption", text(name.value_or("Linux")));
    os.Set(L"CSDVersion", text(""));
    utsname uts{};
    // If uname fails, machine is empty and the answer below is "32-bit".
    std::string machine = uname(&uts) == 0 ? uts.machine : "";
    // This is a substring test: "x86_64" and "aarch64" give "64-bit", while "armv7l" or "i686"
    // give "32-bit".
    os.Set(L"OSArchitecture", text(machine.find("64") != std::string::npos ? "64-bit" : "32-bit"));
    os.Set(L"Version", text(kernelVersion()));
    return {os};
}

std::vector<CWmiInstance> computerSystem()
{
    CWmiInstance cs;
    // Each attribute is read on its own, so a missing file turns only that property into VT_NULL.
    cs.Set(L"Manufacturer", textOrNull(ReadSystemAttribute(SystemPath("/sys/class/dmi/id/sys_vendor"))));
    cs.Set(L"Model", textOrNull(ReadSystemAttribute(SystemPath("/sys/class/dmi/id/product_name"))));
    return {cs};
}

std::vector<CWmiInstance> rawSmbiosTables()
{
    // Without a firmware table there are no instances, and the query returns an empty list.
    auto table = ReadFirmwareSmbiosTable();
    if (!table)
    {
        return {};
    }
    CWmiInstance raw;
    raw.Set(L"SmbiosMajorVersion", byteValue(table->MajorVersion));
    raw.Set(L"SmbiosMinorVersion", byteValue(table->MinorVersion));
    VARIANT data;
    data.vt = VT_ARRAY | VT_UI1;
    // The bytes are moved out, since the table is not used after this point.
    data.byteArray = std::move(table->Data);
    raw.Set(L"SMBiosData", std::move(data));
    raw.Set(L"Active", [] {
        VARIANT v;
        v.vt = VT_I4;
        v.lVal = 1;
        return v;
    }());
    return {raw};
}
} // namespace

void CWmiInstance::Set(const std::wstring& name, VARIANT value)
{
    // Appends without replacing, so a repeated name is kept twice and Find returns the earlier
    // one.
    m_properties.emplace_back(name, std::move(value));
}

const VARIANT* CWmiInstance::Find(const std::wstring& name) const
{
    for (const auto& [key, value] : m_properties)
    {
        if (boost::algorithm::iequals(key, name))
        {
            return &value;
        }
    }
    return nullptr;
}

bool IsKnownWmiNamespace(const std::wstring& wmiNamespace)
{
    return boost::algorithm::iequals(wmiNamespace, L"ROOT\\CIMV2") ||
           boost::algorithm::iequals(wmiNamespace, L"ROOT\\WMI");
}

std::vector<CWmiInstance> GetWmiInstances(const std::wstring& wmiNamespace, const std::wstring& className)
{
    using boost::algorithm::iequals;
    // Class names are checked only inside the matching namespace; Win32_OperatingSystem asked
    // under ROOT\WMI has no instances.
    if (iequals(wmiNamespace, L"ROOT\\CIMV2"))
    {
        if (iequals(className, L"Win32_OperatingSystem"))
        {
            return operatingSystem();
        }
        if (iequals(className, L"Win32_ComputerSystem"))
        {
            return computerSystem();
        }
    }
    else if (iequals(wmiNamespace, L"ROOT\\WMI") && iequals(className, L"MSSMBios_RawSMBiosTables"))
    {
        return rawSmbiosTables();
    }
    return {};
}
