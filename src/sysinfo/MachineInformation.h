#pragma once
// The process-wide description of the machine the station runs on: platform, computer name,
// maker and model, operating system, the program's own version, disk and memory figures and the
// hardware address of the primary network adapter. Everything is gathered at creation; later
// only the disk and free-memory figures are refreshed.
#include "common/Version.h"

#include <cstdint>
#include <string>

struct CMachineIdentity
{
    std::wstring Manufacturer;
    std::wstring Model;
    std::wstring Version;
    std::wstring Family;
    std::wstring SerialNumber;
    std::wstring SKU;
};

struct COperatingSystemInfo
{
    std::wstring Name;
    CVersion Version;
    std::wstring Architecture;
    std::wstring ServicePack;
};

// The platform codes.
enum : std::uint32_t
{
    PlatformMoxCE = 0x1000,
    PlatformMoxOrloCE = 0x1001,
    PlatformMoxTanikCE = 0x1002,
    PlatformMoxWin32 = 0x2000,
    PlatformMoxCorvaneWin32 = 0x2001,
    PlatformMoxVorneWin32 = 0x2002,
    PlatformMoxKestorWin32 = 0x2003,
    PlatformMoxCorvaneRQ430 = 0x2004,
    PlatformMoxKestorVelt4 = 0x2005,
    PlatformMoxZR5 = 0x2006,
    PlatformMoxKestorT31 = 0x2007,
    PlatformMoxKestorT33 = 0x2008,
    PlatformMoxKestorT35 = 0x2009,
    PlatformMoxFarneKestor = 0x200A,
    PlatformMoxBrantSolace = 0x200B,
    PlatformMoxBrantSlimnode = 0x200C,
    PlatformVendorCE = 0x3001,
    PlatformVendorWin32 = 0x4002,
};

std::wstring GetPlatformName(std::uint32_t code);
// Whether the SMBIOS system information names the maker and the model of the code.
bool SmbiosMatchesPlatform(std::uint32_t code);
// Whether the value of the embedded-OS identification key contains text (case-sensitive).
bool RunTimeIdValueContains(const wchar_t* valueName, const wchar_t* text);
std::string FormatVersionNarrow(const CVersion& version);

// The device-identification library's entry point: fills a 512-byte buffer, 0 for success.
using GetDeviceIdentificationFunction = int (*)(unsigned char* buffer, int length);

class CMachineInformation
{
public:
    static void CreateInstance(bool legacyCodes, bool identificationOnly);
    static CMachineInformation* GetInstance();
    static void DestroyInstance();

    std::string GetOSName() const;
    std::string GetOSArchitecture() const;
    std::string GetOSVersionText() const;
    std::wstring GetPlatformDescription() const;
    std::uint64_t GetDiskFreeSpaceMB() const { return DiskFreeBytesAvailable >> 20; }
    std::uint64_t GetDiskSpaceMB() const { return DiskTotalBytes >> 20; }
    std::uint64_t GetPhysicalMemoryFreeMB() const { return AvailablePhysicalMemory >> 20; }
    std::uint64_t GetPhysicalMemoryMB() const { return TotalPhysicalMemory >> 20; }
    // Re-reads the disk figures and, with them, the memory figures.
    void RefreshDiskSpace();

    void SetAdapterStartIndex(int index);
    void RefreshMacAddress();
    void readComputerNames();
    void readFileVersion();
    bool identifyPlatform();
    void ReidentifyPlatform();
    bool LoadDeviceIdentificationLibrary();
    void FreeDeviceIdentificationLibrary();
    bool ReadDeviceIdentification();
    static std::uint32_t MapToLegacyPlatformCode(std::uint32_t code);
    static std::uint32_t PlatformClassOf(std::uint32_t code, std::uint32_t osMajorVersion);

    std::uint64_t MacAddress = 0;
    std::uint32_t PlatformCode = 0;
    wchar_t* ComputerName = nullptr;
    wchar_t* ServerComment = nullptr;
    wchar_t* FileVersion = nullptr;
    CMachineIdentity Identity;
    int AdapterStartIndex = 0;
    bool IsMakerHardware = false;
    std::uint32_t PlatformClass = 0;
    COperatingSystemInfo OperatingSystem;
    std::uint64_t DiskFreeBytesAvailable = 0;
    std::uint64_t DiskTotalBytes = 0;
    std::uint32_t MemoryLoad = 0;
    std::uint64_t TotalPhysicalMemory = 0;
    std::uint64_t AvailablePhysicalMemory = 0;
    std::uint64_t TotalPageFile = 0;
    std::uint64_t AvailablePageFile = 0;
    std::uint64_t TotalVirtualMemory = 0;
    std::uint64_t AvailableVirtualMemory = 0;
    void* DeviceIdentificationModule = nullptr;
    GetDeviceIdentificationFunction GetDeviceIdentification = nullptr;

private:
    CMachineInformation(bool legacyCodes, bool identificationOnly);
    ~CMachineInformation();
    CMachineInformation(const CMachineInformation&) = delete;
    CMachineInformation& operator=(const CMachineInformation&) = delete;

    void readOperatingSystem();
    void readMemory();
    void determinePlatform(bool legacyCodes, bool identificationOnly);
    void askComputerSystem();
};

// The folder whose volume the disk figures measure: the product's "Common" folder under the
// common application-data folder ($PROGRAMDATA, else /var/lib).
std::wstring ProductCommonFolder();
