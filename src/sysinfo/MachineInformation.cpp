/*
 * Gathers facts about the machine into one process-wide CMachineInformation: host name and server
 * comment, the program's file version, the operating system, the primary adapter's MAC address,
 * disk and memory figures, and a platform code and class. The constructor runs these steps in a
 * fixed order. Platform identification must come last because it reads the OS major version and
 * the MAC address set before it. It tries SMBIOS names, values under the RunTimeID registry key
 * and MAC prefixes, then falls back to WMI or to the maker's device-identification library, whose
 * AES-enciphered answer is decrypted here.
 */
#include "sysinfo/MachineInformation.h"

#include "common/FileVersionInfo.h"
#include "common/Process.h"
#include "common/StringUtils.h"
#include "sysinfo/AesCipher.h"
#include "sysinfo/DeviceIdentificationKeys.h"
#include "sysinfo/MakerLibrary.h"
#include "sysinfo/NetworkAdapter.h"
#include "sysinfo/OrloDiagLibrary.h"
#include "sysinfo/OwnedText.h"
#include "sysinfo/Registry.h"
#include "sysinfo/Smbios.h"
#include "sysinfo/SystemFiles.h"
#include "sysinfo/Wmi.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace
{
// The single instance, owned through CreateInstance and DestroyInstance; a second CreateInstance
// keeps the existing instance and ignores the new flags.
CMachineInformation* g_machineInformation = nullptr;

const wchar_t* const RunTimeIdKey =
    L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\WindowsEmbedded\\RunTimeID";
const wchar_t* const ServerParametersKey =
    L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\lanmanserver\\parameters";

// The product identifiers of the maker's two embedded-OS images.
const wchar_t* const FirstStoredProductId = L"MOXK1-T4E7Q-9WZ2R-PL8VC-3HNJD";
const wchar_t* const SecondStoredProductId = L"MOXV2-88QJT-RC4XM-ZB7KF-61YWP";

// A case-sensitive substring test.
bool contains(const std::wstring& text, const wchar_t* word)
{
    return text.find(word) != std::wstring::npos;
}

// Each record is allocated up front, so its pointer is valid even when the table cannot be read.
// HasSystem tracks only the system record; the board and chassis records stay default-constructed
// when they are absent.
struct SmbiosRecords
{
    std::unique_ptr<SmbiosSystemInformation> System = std::make_unique<SmbiosSystemInformation>();
    std::unique_ptr<SmbiosBaseboardInformation> Board = std::make_unique<SmbiosBaseboardInformation>();
    std::unique_ptr<SmbiosChassisInformation> Chassis = std::make_unique<SmbiosChassisInformation>();
    bool HasSystem = false;
};

// One fresh read of the table, as each identification step makes.
SmbiosRecords readSmbios()
{
    SmbiosRecords records;
    auto smbios = std::make_unique<CSMBIOS>();
    if (smbios->Read())
    {
        records.HasSystem = smbios->GetSystemInformation(records.System.get());
        smbios->GetBaseboardInformation(records.Board.get());
        smbios->GetChassisInformation(records.Chassis.get());
    }
    return records;
}

// Reads four bytes at `at` as a little-endian value; the caller must ensure the four bytes exist.
std::uint32_t littleEndian32(const unsigned char* at)
{
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// Finds the first line starting with the key followed by a colon and converts its kB figure to
// bytes, so "MemTotal:  16384 kB" gives 16777216. The result is empty when the key is absent or
// its value is not numeric. The same format serves /proc/self/status.
std::optional<std::uint64_t> meminfoBytes(const std::string& text, const std::string& key)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.compare(0, key.size() + 1, key + ":") == 0)
        {
            std::istringstream fields(line.substr(key.size() + 1));
            std::uint64_t kib = 0;
            if (fields >> kib)
            {
                return kib * 1024;
            }
        }
    }
    return std::nullopt;
}
} // namespace

// Uses PROGRAMDATA, or /var/lib when it is unset or empty, and makes sure a slash comes before the
// product's subfolder.
std::wstring ProductCommonFolder()
{
    std::wstring data;
    if (!GetEnvironmentValue(L"PROGRAMDATA", data) || data.empty())
    {
        data = L"/var/lib";
    }
    if (data.back() != L'/')
    {
        data += L'/';
    }
    return data + L"Velmora/Tessaweave/Common/";
}

// Each known code maps to a name, and every other code gives "Unknown".
std::wstring GetPlatformName(std::uint32_t code)
{
    switch (code)
    {
    case 0x1000:
        return L"MOX_CE";
    case 0x1001:
        return L"MOX_ORLO_CE";
    case 0x1002:
        return L"MOX_TANIK_CE";
    case 0x2000:
        return L"MOX_Win32";
    case 0x2001:
        return L"MOX_Corvane_Win32";
    case 0x2002:
        return L"MOX_VORNE_Win32";
    case 0x2003:
        return L"MOX_KESTOR_Win32";
    case 0x2004:
        return L"MOX_Corvane_RQ430";
    case 0x2005:
        return L"MOX_KESTOR_VELT4";
    case 0x2006:
        return L"MOX_ZR5";
    case 0x2007:
        return L"MOX_KESTOR_T31";
    case 0x2008:
        return L"MOX_KESTOR_T33";
    case 0x2009:
        return L"MOX_KESTOR_T35";
    case 0x200A:
        return L"MOX_FARNE_KESTOR";
    case 0x200B:
        return L"MOX_Brant_Solace";
    case 0x200C:
        return L"MOX_Brant_Slimnode";
    case 0x3001:
        return L"Vendor_CE";
    case 0x4002:
        return L"Vendor_Win32";
    default:
        return L"Unknown";
    }
}

// Only the codes listed have product words; any other code returns false without reading SMBIOS.
// The manufacturer must contain the maker's tag, and the product name must contain one of the
// words. Codes 0x2003 and 0x2005 share the same word, and each call reads the table afresh.
bool SmbiosMatchesPlatform(std::uint32_t code)
{
    std::vector<const wchar_t*> words;
    switch (code)
    {
    case 0x2002:
        words = {L"VORNE", L"Vorne"};
        break;
    case 0x2003:
    case 0x2005:
        words = {L"T39"};
        break;
    case 0x2004:
        words = {L"Orlo 5"};
        break;
    case 0x2007:
        words = {L"T31"};
        break;
    case 0x2008:
        words = {L"T33"};
        break;
    case 0x2009:
        words = {L"T35"};
        break;
    default:
        return false;
    }
    SmbiosRecords smbios = readSmbios();
    if (!smbios.HasSystem || !contains(smbios.System->Manufacturer, L"MOX"))
    {
        return false;
    }
    for (const wchar_t* word : words)
    {
        if (contains(smbios.System->ProductName, word))
        {
            return true;
        }
    }
    return false;
}

// The result is false for null arguments or a missing value; otherwise it is a substring test on
// the value's text.
bool RunTimeIdValueContains(const wchar_t* valueName, const wchar_t* text)
{
    if (!valueName || !text)
    {
        return false;
    }
    std::unique_ptr<CRegistryValue> value(ReadRegistryValue(RunTimeIdKey, valueName));
    return value && contains(value->GetString(), text);
}

std::string FormatVersionNarrow(const CVersion& version)
{
    return std::to_string(version.GetMajor()) + "." + std::to_string(version.GetMinor()) + "." +
           std::to_string(version.GetBuild()) + "." + std::to_string(version.GetRevision());
}

// ----- lifecycle -----

void CMachineInformation::CreateInstance(bool legacyCodes, bool identificationOnly)
{
    if (!g_machineInformation)
    {
        g_machineInformation = new CMachineInformation(legacyCodes, identificationOnly);
    }
}

CMachineInformation* CMachineInformation::GetInstance()
{
    return g_machineInformation;
}

void CMachineInformation::DestroyInstance()
{
    delete g_machineInformation;
    g_machineInformation = nullptr;
}

// The order matters: determinePlatform reads OperatingSystem.Version and MacAddress, which the
// earlier steps fill in.
CMachineInformation::CMachineInformation(bool legacyCodes, bool identificationOnly)
{
    CreateOrloDiagLibrary();
    readComputerNames();
    readFileVersion();
    readOperatingSystem();
    RefreshMacAddress();
    RefreshDiskSpace();
    determinePlatform(legacyCodes, identificationOnly);
}

// The three texts are arrays from NewWideText, hence delete[]; the diagnostic library and the
// identification library are also released.
CMachineInformation::~CMachineInformation()
{
    delete[] ComputerName;
    delete[] ServerComment;
    delete[] FileVersion;
    DestroyOrloDiagLibrary();
    FreeDeviceIdentificationLibrary();
}

// ----- the gathering steps -----

void CMachineInformation::readComputerNames()
{
    // Any previous texts are freed first, so this can run again without leaking.
    delete[] ComputerName;
    delete[] ServerComment;
    ComputerName = nullptr;
    ServerComment = nullptr;
    // The whole host name: names longer than NetBIOS's 15 characters are common on Linux.
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0])
    {
        ComputerName = NewWideText(Utf8ToWide(host));
    }
    std::unique_ptr<CRegistryValue> comment(ReadRegistryValue(ServerParametersKey, L"srvcomment"));
    if (comment)
    {
        ServerComment = NewWideText(comment->GetString());
    }
    // A failed lookup leaves the text "Unknown" rather than null, so both texts are always set
    // after this runs.
    if (!ComputerName)
    {
        ComputerName = NewWideText(L"Unknown");
    }
    if (!ServerComment)
    {
        ServerComment = NewWideText(L"Unknown");
    }
}

void CMachineInformation::readFileVersion()
{
    delete[] FileVersion;
    FileVersion = nullptr;
    // FileVersion stays null when the program's image path cannot be found.
    std::unique_ptr<wchar_t[]> path(GetProcessImagePath(static_cast<std::uint32_t>(getpid())));
    if (path)
    {
        CFileVersionInfo info(path.get());
        FileVersion = info.FormatVersion(0);
    }
}

void CMachineInformation::readOperatingSystem()
{
    CWmiConnection connection;
    std::unique_ptr<CWmiObjectList> list(connection.ExecQuery(L"SELECT * FROM Win32_OperatingSystem"));
    // Exactly one operating-system object is required; otherwise the uname fallback below is used.
    // Each property is copied only when it comes back as a BSTR.
    if (list && list->GetCount() == 1)
    {
        const CWmiObject* os = list->GetAt(0);
        VARIANT value;
        if (os->GetProperty(L"Caption", &value) && value.vt == VT_BSTR)
        {
            OperatingSystem.Name = value.bstrVal;
        }
        if (os->GetProperty(L"CSDVersion", &value) && value.vt == VT_BSTR)
        {
            OperatingSystem.ServicePack = value.bstrVal;
        }
        if (os->GetProperty(L"OSArchitecture", &value) && value.vt == VT_BSTR)
        {
            OperatingSystem.Architecture = value.bstrVal;
        }
        if (os->GetProperty(L"Version", &value) && value.vt == VT_BSTR)
        {
            OperatingSystem.Version = CVersion(value.bstrVal);
        }
        return;
    }
    // The fallback fixes the name and takes the version from the kernel release, with the revision
    // forced to 0.
    OperatingSystem.Name = L"Windows (unknown)";
    OperatingSystem.ServicePack.clear();
    OperatingSystem.Architecture.clear();
    OperatingSystem.Version = CVersion();
    utsname uts{};
    if (uname(&uts) == 0)
    {
        CVersion kernel(Utf8ToWide(uts.release));
        OperatingSystem.Version = CVersion(kernel.GetMajor(), kernel.GetMinor(), kernel.GetBuild(), 0);
    }
}

void CMachineInformation::SetAdapterStartIndex(int index)
{
    // Changing the start index refreshes the MAC address right away.
    AdapterStartIndex = index;
    RefreshMacAddress();
}

void CMachineInformation::RefreshMacAddress()
{
    // Virtual adapters are skipped; when no adapter is found, MacAddress keeps its previous value.
    CPrimaryAdapterQuery query;
    query.StartIndex = AdapterStartIndex;
    query.SkipVirtual = true;
    std::unique_ptr<CNetworkAdapter> adapter(GetPrimaryNetworkAdapter(query));
    if (adapter)
    {
        MacAddress = adapter->GetMacAddress();
    }
}

void CMachineInformation::RefreshDiskSpace()
{
    struct statvfs volume
    {};
    if (statvfs(WideToUtf8(ProductCommonFolder()).c_str(), &volume) == 0)
    {
        // f_bavail counts the blocks free to unprivileged users and f_blocks the whole volume,
        // both in units of f_frsize. A failed statvfs reports 0 for both.
        DiskFreeBytesAvailable = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
        DiskTotalBytes = static_cast<std::uint64_t>(volume.f_blocks) * volume.f_frsize;
    }
    else
    {
        DiskFreeBytesAvailable = 0;
        DiskTotalBytes = 0;
    }
    readMemory();
}

// /proc/meminfo in place of GlobalMemoryStatusEx: the available memory is MemAvailable (what
// can be given to programs without swapping), the page file is memory and swap together.
void CMachineInformation::readMemory()
{
    // When meminfo cannot be read, every memory figure keeps its previous value.
    auto meminfo = ReadFileLimited(SystemPath("/proc/meminfo"), 1024 * 1024);
    if (!meminfo)
    {
        return;
    }
    std::uint64_t total = meminfoBytes(*meminfo, "MemTotal").value_or(0);
    // MemFree is used when MemAvailable is absent. The result is then clamped to the total.
    std::uint64_t available =
        meminfoBytes(*meminfo, "MemAvailable").value_or(meminfoBytes(*meminfo, "MemFree").value_or(0));
    std::uint64_t swapTotal = meminfoBytes(*meminfo, "SwapTotal").value_or(0);
    std::uint64_t swapFree = meminfoBytes(*meminfo, "SwapFree").value_or(0);
    TotalPhysicalMemory = total;
    AvailablePhysicalMemory = available < total ? available : total;
    // The share of memory in use, in percent: 8 GiB in total with 2 GiB available gives 75. A zero
    // total gives 0 instead of dividing by zero.
    MemoryLoad = total ? static_cast<std::uint32_t>((total - AvailablePhysicalMemory) * 100 / total) : 0;
    TotalPageFile = total + swapTotal;
    AvailablePageFile = AvailablePhysicalMemory + swapFree;
    // The user part of the x86-64 address space, as Windows reports it for a 64-bit process.
    TotalVirtualMemory = 0x7FFFFFFE0000ull;
    AvailableVirtualMemory = TotalVirtualMemory;
    if (auto status = ReadFileLimited("/proc/self/status", 64 * 1024))
    {
        // This process's VmSize is taken from the fixed total, and the result stops at 0 rather
        // than wrapping.
        std::uint64_t used = meminfoBytes(*status, "VmSize").value_or(0);
        AvailableVirtualMemory = used < TotalVirtualMemory ? TotalVirtualMemory - used : 0;
    }
}

// ----- platform -----

std::uint32_t CMachineInformation::PlatformClassOf(std::uint32_t code, std::uint32_t osMajorVersion)
{
    // For example, 0x1001 gives 1, 0x2002 with OS major 5 gives 2 but with major 6 gives 3, and
    // 0x4002 gives 3.
    if ((code >= 0x1000 && code <= 0x1002) || code == 0x3001)
    {
        return 1;
    }
    if (code == 0x2001 || code == 0x2003 || (code == 0x2002 && osMajorVersion < 6))
    {
        return 2;
    }
    return 3;
}

std::uint32_t CMachineInformation::MapToLegacyPlatformCode(std::uint32_t code)
{
    // Codes outside 0x2000–0x200C become 0x4002. Inside the range, 0x2006 gives 0x2001, and 0x2009
    // or 0x200A fall to 0x2003.
    if (code < 0x2000 || code > 0x200C)
    {
        return 0x4002;
    }
    switch (code)
    {
    case 0x2000:
    case 0x2001:
    case 0x2004:
    case 0x2006:
    case 0x200B:
    case 0x200C:
        return 0x2001;
    case 0x2002:
        return 0x2002;
    default:
        return 0x2003;
    }
}

bool CMachineInformation::identifyPlatform()
{
    std::uint32_t code = 0;
    const std::uint32_t major = OperatingSystem.Version.GetMajor();
    // The three lowest bytes of MacAddress, compared against each prefix below.
    const unsigned mac0 = MacAddress & 0xFF;
    const unsigned mac1 = (MacAddress >> 8) & 0xFF;
    const unsigned mac2 = (MacAddress >> 16) & 0xFF;
    auto identify = [this, &code](std::uint32_t found, const wchar_t* model, const wchar_t* family) {
        code = found;
        Identity.Model = model;
        Identity.Family = family;
    };
    auto macIs = [&](unsigned a, unsigned b, unsigned c) { return mac0 == a && mac1 == b && mac2 == c; };

    // A matching MAC prefix clears searchOn, so the asset-tag search below is skipped even when
    // that branch identified nothing.
    bool searchOn = true;
    if (SmbiosMatchesPlatform(0x2007) && RunTimeIdValueContains(L"MOX_OS_Build", L"MOX T31"))
    {
        identify(0x2007, L"T31", L"Kestor");
    }
    else if (SmbiosMatchesPlatform(0x2008) && RunTimeIdValueContains(L"MOX_OS_Build", L"MOX T33"))
    {
        identify(0x2008, L"T33", L"Kestor");
    }
    else if (SmbiosMatchesPlatform(0x2009) && RunTimeIdValueContains(L"MOX_OS_Build", L"MOX T35"))
    {
        identify(0x2009, L"T35", L"Kestor");
    }
    else if (macIs(0x08, 0x00, 0x53))
    {
        if (RunTimeIdValueContains(L"RuntimePID", FirstStoredProductId))
        {
            // An empty service pack selects the first model name and any service pack selects the
            // second.
            identify(0x2001, OperatingSystem.ServicePack.empty() ? L"RQ-410" : L"RQ-420", L"cOrvane");
        }
        searchOn = false;
    }
    else if (macIs(0x80, 0xD7, 0x33))
    {
        if (major >= 6 && SmbiosMatchesPlatform(0x2004))
        {
            identify(0x2004, L"RQ-430", L"cOrvane");
        }
        else
        {
            // The SMBIOS fields are copied into Identity even when no code results. If code stays
            // 0, askComputerSystem later replaces Manufacturer and Model, while Version, Family,
            // SerialNumber and SKU are kept.
            SmbiosRecords smbios = readSmbios();
            if (smbios.HasSystem)
            {
                Identity.Manufacturer = smbios.System->Manufacturer;
                Identity.Model = smbios.System->ProductName;
                Identity.Version = smbios.System->Version;
                Identity.Family = smbios.System->Family;
                Identity.SerialNumber = smbios.System->SerialNumber;
                Identity.SKU = smbios.System->SKUNumber;
                if (contains(Identity.Manufacturer, L"MOX"))
                {
                    code = Identity.Family == L"cOrvane"  ? 0x2001
                           : Identity.Family == L"Kestor" ? 0x2003
                           : Identity.Family == L"Vorne"  ? 0x2002
                                                          : 0;
                }
            }
        }
        searchOn = false;
    }
    else if (macIs(0x00, 0x60, 0xEF))
    {
        if (major >= 6 && SmbiosMatchesPlatform(0x2005) && RunTimeIdValueContains(L"MOX_OS_Build", L"MOX KST VELT4"))
        {
            identify(0x2005, L"VELT4", L"Kestor");
        }
        else if (SmbiosMatchesPlatform(0x2003) || RunTimeIdValueContains(L"RuntimePID", SecondStoredProductId))
        {
            identify(0x2003, L"Win32", L"Kestor");
        }
        else if (SmbiosMatchesPlatform(0x2002))
        {
            identify(0x2002, major >= 6 ? L"VELT4" : L"Win32", L"Vorne");
        }
        searchOn = false;
    }

    if (searchOn && code == 0)
    {
        SmbiosRecords smbios = readSmbios();
        const std::wstring chassisTag = smbios.Chassis->AssetTag;
        const std::wstring boardTag = smbios.Board->AssetTag;
        // The ZR5 check needs an exact asset-tag match, while the Q610 check below accepts the tag
        // anywhere in the text.
        if (major >= 6 && RunTimeIdValueContains(L"MOX_OS_Build", L"MOX ZR5") &&
            (chassisTag == L"MOXZR5" || boardTag == L"MOXZR5"))
        {
            identify(0x2006, L"ZR5", L"Brant");
        }
        else if (RunTimeIdValueContains(L"MOX_OS_Build", L"MOX Q610") &&
                 (contains(chassisTag, L"MOXQ610") || contains(boardTag, L"MOXQ610")))
        {
            identify(0x200A, L"Farne Q610", L"Kestor");
        }
    }

    // On success the manufacturer text is fixed. On failure the code is 0x4002 and WMI supplies
    // the manufacturer and model.
    if (code != 0)
    {
        PlatformCode = code;
        Identity.Manufacturer = L"Velmora, Inc.";
        return true;
    }
    PlatformCode = 0x4002;
    askComputerSystem();
    return false;
}

void CMachineInformation::askComputerSystem()
{
    // Both fields are cleared first, so a failed WMI query leaves them empty rather than stale.
    Identity.Manufacturer.clear();
    Identity.Model.clear();
    CWmiConnection connection;
    std::unique_ptr<CWmiObjectList> list(connection.ExecQuery(L"SELECT Manufacturer, Model FROM Win32_ComputerSystem"));
    if (!list || list->GetCount() != 1)
    {
        return;
    }
    VARIANT value;
    if (list->GetAt(0)->GetProperty(L"Model", &value) && value.vt == VT_BSTR)
    {
        Identity.Model = value.bstrVal;
    }
    if (list->GetAt(0)->GetProperty(L"Manufacturer", &value) && value.vt == VT_BSTR)
    {
        Identity.Manufacturer = value.bstrVal;
    }
}

void CMachineInformation::ReidentifyPlatform()
{
    // Unlike the constructor, this applies no legacy mapping and never consults the identification
    // library.
    identifyPlatform();
    PlatformClass = PlatformClassOf(PlatformCode, OperatingSystem.Version.GetMajor());
}

bool CMachineInformation::LoadDeviceIdentificationLibrary()
{
    // The module is loaded only once, but the export is looked up again on each call. The result
    // is true only when both are found.
    if (!DeviceIdentificationModule)
    {
        DeviceIdentificationModule = LoadMakerLibrary("libMoxDeviceIdentification.so");
    }
    GetDeviceIdentification = reinterpret_cast<GetDeviceIdentificationFunction>(
        FindMakerLibraryExport(DeviceIdentificationModule, "GetDeviceIdentification"));
    return DeviceIdentificationModule && GetDeviceIdentification;
}

void CMachineInformation::FreeDeviceIdentificationLibrary()
{
    GetDeviceIdentification = nullptr;
    FreeMakerLibrary(DeviceIdentificationModule);
    DeviceIdentificationModule = nullptr;
}

bool CMachineInformation::ReadDeviceIdentification()
{
    if (!GetDeviceIdentification)
    {
        return false;
    }
    // The answer is 512 bytes, a multiple of 16, so it decrypts without padding. It is accepted
    // only when the check value at its offset matches; the code and class are then read as
    // little-endian values.
    std::vector<unsigned char> answer(DeviceIdentificationAnswerLength, 0);
    if (GetDeviceIdentification(answer.data(), DeviceIdentificationAnswerLength) != 0)
    {
        return false;
    }
    CByteBuffer cipher(answer.data(), DeviceIdentificationAnswerLength);
    std::unique_ptr<CByteBuffer> plain(
        AesDecryptBuffer(&cipher, DeviceIdentificationKey, DeviceIdentificationIV, AesPaddingNone));
    if (!plain || plain->GetLength() != DeviceIdentificationAnswerLength ||
        littleEndian32(plain->GetData() + DeviceIdentificationCheckOffset) != DeviceIdentificationCheckValue)
    {
        return false;
    }
    const unsigned char* bytes = plain->GetData();
    IsMakerHardware = bytes[DeviceIdentificationFlagOffset] != 0;
    PlatformClass = littleEndian32(bytes + DeviceIdentificationClassOffset);
    PlatformCode = littleEndian32(bytes + DeviceIdentificationCodeOffset);
    // When the flag is set, a code outside 0x2001–0x200C becomes 0x2000.
    if (bytes[DeviceIdentificationFlagOffset] != 0 && (PlatformCode < 0x2001 || PlatformCode > 0x200C))
    {
        PlatformCode = 0x2000;
    }
    return true;
}

void CMachineInformation::determinePlatform(bool legacyCodes, bool identificationOnly)
{
    bool identified = identifyPlatform();
    // The library is tried only when identification failed and identificationOnly is false. On
    // that path, legacy mapping is not applied and PlatformClass comes from the answer; it is not
    // set here when the library cannot be loaded.
    if (identificationOnly || identified)
    {
        PlatformClass = PlatformClassOf(PlatformCode, OperatingSystem.Version.GetMajor());
        if (legacyCodes)
        {
            PlatformCode = MapToLegacyPlatformCode(PlatformCode);
        }
    }
    else if (LoadDeviceIdentificationLibrary())
    {
        ReadDeviceIdentification();
    }
    // Recomputed from the final code, which overrides the flag set by ReadDeviceIdentification; 0,
    // 0x3001 and 0x4002 give false.
    IsMakerHardware = PlatformCode != 0 && PlatformCode != 0x3001 && PlatformCode != 0x4002;
}

// ----- texts -----

std::string CMachineInformation::GetOSName() const
{
    return WideToUtf8(OperatingSystem.Name);
}

std::string CMachineInformation::GetOSArchitecture() const
{
    return WideToUtf8(OperatingSystem.Architecture);
}

std::string CMachineInformation::GetOSVersionText() const
{
    // For example, "10.0.19045.0", with " (text)" appended when a service pack is recorded.
    std::string text = FormatVersionNarrow(OperatingSystem.Version);
    if (!OperatingSystem.ServicePack.empty())
    {
        text += " (" + WideToUtf8(OperatingSystem.ServicePack) + ")";
    }
    return text;
}

std::wstring CMachineInformation::GetPlatformDescription() const
{
    std::wstring text = OperatingSystem.Name + L" - " + OperatingSystem.Architecture + L" (" +
                        Utf8ToWide(FormatVersionNarrow(OperatingSystem.Version)) + L")";
    if (!OperatingSystem.ServicePack.empty())
    {
        text += L" " + OperatingSystem.ServicePack;
    }
    return text;
}
