#pragma once
// The SMBIOS structure table (DMTF SMBIOS reference, DSP0134): read once
// through WMI, then structures found by type and their fields copied into fixed records.
#include <cstdint>

constexpr int SmbiosTableCapacity = 64000;
constexpr int SmbiosMaxTableLength = SmbiosTableCapacity - 1;
constexpr int SmbiosMaxStringLength = 999;

struct SmbiosSystemInformation // type 1
{
    std::uint32_t Header;
    wchar_t Manufacturer[2000];
    wchar_t ProductName[2000];
    wchar_t Version[2000];
    wchar_t SerialNumber[2000];
    std::uint8_t UUID[16];
    std::uint8_t WakeUpType;
    wchar_t SKUNumber[2000];
    wchar_t Family[2000];
};

struct SmbiosBaseboardInformation // type 2
{
    std::uint32_t Header;
    wchar_t Manufacturer[2000];
    wchar_t Product[2000];
    wchar_t Version[2000];
    wchar_t SerialNumber[2000];
    wchar_t AssetTag[2000];
    std::uint8_t FeatureFlags;
    wchar_t LocationInChassis[2000];
    std::uint8_t BoardType;
};

struct SmbiosChassisInformation // type 3
{
    std::uint32_t Header;
    wchar_t Manufacturer[2000];
    std::uint8_t Type;
    wchar_t Version[2000];
    wchar_t SerialNumber[2000];
    wchar_t AssetTag[2000];
    std::uint8_t BootUpState;
    std::uint8_t PowerSupplyState;
    std::uint8_t ThermalState;
    std::uint8_t SecurityStatus;
    std::uint32_t OemDefined;
    std::uint8_t Height;
    std::uint8_t NumberOfPowerCords;
    std::uint8_t ContainedElementCount;
    std::uint8_t ContainedElementRecordLength;
};

struct SmbiosProcessorInformation // type 4
{
    std::uint32_t Header;
    wchar_t SocketDesignation[1000];
    std::uint8_t ProcessorType;
    std::uint8_t ProcessorFamily;
    wchar_t ProcessorManufacturer[1000];
    std::uint32_t ProcessorId[2];
    wchar_t ProcessorVersion[1000];
    std::uint8_t Voltage;
    std::uint16_t ExternalClock;
    std::uint16_t MaxSpeed;
    std::uint16_t CurrentSpeed;
    std::uint8_t Status;
    std::uint8_t ProcessorUpgrade;
    std::uint16_t L1CacheHandle;
    std::uint16_t L2CacheHandle;
    std::uint16_t L3CacheHandle;
    wchar_t SerialNumber[1000];
    wchar_t AssetTag[1000];
    wchar_t PartNumber[1000];
    std::uint8_t CoreCount;
    std::uint8_t CoreEnabled;
    std::uint8_t ThreadCount;
    std::uint16_t ProcessorCharacteristics;
    std::uint16_t ProcessorFamily2;
};

// The wide text of string number `number` of a structure (its formatted area and string area,
// `length` bytes in all), at most 999 characters, into destination (room for 1000 characters).
// Number 0, a number past the last string or a malformed structure give an empty text.
void GetStructureString(int number, const std::uint8_t* structure, int length, wchar_t* destination);

class CSMBIOS
{
public:
    CSMBIOS();
    virtual ~CSMBIOS() = default;

    // Fills versions and table through WMI; true when table bytes were copied.
    bool Read();
    // Takes a table given directly (what Read does with the WMI answer).
    bool SetTable(std::uint8_t major, std::uint8_t minor, const std::uint8_t* data, std::size_t length);

    std::uint8_t GetMajorVersion() const { return m_majorVersion; }
    std::uint8_t GetMinorVersion() const { return m_minorVersion; }
    int GetTableLength() const { return m_tableLength; }

    // Copies the first structure of the type into destination; *capacity is its size in, the
    // copied length out (0 on failure). A structure as large as the capacity is not copied.
    bool FindStructure(std::uint8_t type, std::uint8_t* destination, int* capacity) const;

    bool GetSystemInformation(SmbiosSystemInformation* record) const;
    bool GetBaseboardInformation(SmbiosBaseboardInformation* record) const;
    bool GetChassisInformation(SmbiosChassisInformation* record) const;
    bool GetProcessorInformation(SmbiosProcessorInformation* record) const;

    // The formatted length of the structure at position, and the length of its string area
    // through the closing double NUL; 0 when the structure is malformed or runs past the table.
    int GetFormattedLength(int position) const;
    int GetStringAreaLength(int position) const;

private:
    std::uint8_t m_majorVersion;
    std::uint8_t m_minorVersion;
    int m_tableLength;
    std::uint8_t m_table[SmbiosTableCapacity];
};
