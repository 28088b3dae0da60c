/*
 * Holds a copy of the SMBIOS structure table and pulls single structures out of it. Read fetches
 * the version bytes and table bytes from WMI and passes them to SetTable, which copies them into
 * the fixed m_table; every later lookup walks that copy. FindStructure steps from structure to
 * structure using GetFormattedLength and GetStringAreaLength, and it stops at the first malformed
 * structure. The typed Get*Information readers go through readStructure, which copies the first
 * structure of a type into a scratch buffer. A StructureView then reads its fields and strings,
 * treating every byte past the formatted area as zero.
 */
#include "sysinfo/Smbios.h"

#include "common/StringUtils.h"
#include "sysinfo/Wmi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// The SMBIOS header: type, formatted length and a 16-bit handle; a shorter formatted area is
// not a structure.
constexpr int HeaderLength = 4;

// Takes the low byte of a one-byte or four-byte integer VARIANT, and any other variant type reads
// as version 0. Example: VT_I4 with lVal 0x0103 gives 3.
std::uint8_t lowByte(const VARIANT& v)
{
    switch (v.vt)
    {
    case VT_UI1:
        return v.bVal;
    case VT_I4:
        return static_cast<std::uint8_t>(v.lVal & 0xFF);
    default:
        return 0;
    }
}

// A found structure with bounds-checked field access: fields beyond its formatted area read as
// zero, so a structure of an older SMBIOS version never lends bytes of the one after it.
class StructureView
{
public:
    // m_formatted is the structure's own formatted-length byte. FindStructure only copies
    // structures whose formatted length is at least 4 and lies inside the copy, so bytes[1] is
    // always within range here.
    StructureView(const std::uint8_t* bytes, int length) : m_bytes(bytes), m_length(length), m_formatted(bytes[1]) {}

    // Example: in an 8-byte SMBIOS 2.0 system structure, Byte(24) returns 0, not the first byte of
    // whatever follows it.
    std::uint8_t Byte(int offset) const { return offset < m_formatted ? m_bytes[offset] : 0; }
    // Fields are little-endian, so bytes 34 12 at offset 2 give 0x1234. A word straddling the end
    // of the formatted area gets 0 for its missing byte.
    std::uint16_t Word(int offset) const { return static_cast<std::uint16_t>(Byte(offset) | (Byte(offset + 1) << 8)); }
    std::uint32_t Dword(int offset) const
    {
        // Two little-endian words: a baseboard header of bytes 02 0F 34 12 gives 0x12340F02.
        return Word(offset) | (static_cast<std::uint32_t>(Word(offset + 2)) << 16);
    }

    // Bytes past the formatted area would number a string by chance: they name none.
    void String(int offset, wchar_t* destination) const
    {
        // The string number comes through Byte, so an offset past the formatted area gives number
        // 0 and an empty text. The whole copied length, string area included, bounds the search.
        GetStructureString(Byte(offset), m_bytes, m_length, destination);
    }

private:
    const std::uint8_t* m_bytes;
    int m_length;
    int m_formatted;
};

// Shared body of the typed readers. fill runs only after the structure is found, so on any failure
// the record is left exactly as the caller passed it.
template <typename Fill>
bool readStructure(const CSMBIOS& smbios, std::uint8_t type, void* record, Fill fill)
{
    if (!record)
    {
        return false;
    }
    // The scratch buffer has the full table capacity. SetTable keeps at most SmbiosMaxTableLength
    // bytes, so any structure found is smaller than the buffer and passes FindStructure's strict
    // size check.
    std::vector<std::uint8_t> work(SmbiosTableCapacity, 0);
    int length = SmbiosTableCapacity;
    if (!smbios.FindStructure(type, work.data(), &length))
    {
        return false;
    }
    StructureView view(work.data(), length);
    fill(view);
    return true;
}
} // namespace

// Walks the NUL-terminated strings that follow the formatted area, counting from 1, and converts
// the requested one from UTF-8 to wide text.
void GetStructureString(int number, const std::uint8_t* structure, int length, wchar_t* destination)
{
    // Cleared first so that every early return leaves an empty, terminated text.
    destination[0] = L'\0';
    // Rejects number 0 (no string), a null structure, a header shorter than 4 bytes, and a
    // formatted length below 4 or beyond the bytes given.
    if (number <= 0 || !structure || length < HeaderLength || structure[1] < HeaderLength || structure[1] > length)
    {
        return;
    }
    int position = structure[1];
    // A NUL at the start of a string ends the list. With no strings the area is just the double
    // NUL, so the loop never runs and the text stays empty; a number past the last string ends the
    // same way.
    for (int current = 1; position < length && structure[position] != 0; ++current)
    {
        const auto* start = structure + position;
        const auto* end =
            static_cast<const std::uint8_t*>(std::memchr(start, 0, static_cast<std::size_t>(length - position)));
        // A last string with no terminator inside length runs to the end of the bytes given.
        int stringLength = end ? static_cast<int>(end - start) : length - position;
        if (current == number)
        {
            std::wstring text = Utf8ToWide(
                std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(stringLength)));
            // Truncated to SmbiosMaxStringLength wide characters so the terminator still fits in a
            // 1000-character buffer: a 1500-byte string gives 999 characters.
            std::size_t count = std::min<std::size_t>(text.size(), SmbiosMaxStringLength);
            std::wmemcpy(destination, text.data(), count);
            destination[count] = L'\0';
            return;
        }
        // Skips the string and its NUL to reach the next string.
        position += stringLength + 1;
    }
}

CSMBIOS::CSMBIOS() : m_majorVersion(0), m_minorVersion(0), m_tableLength(0), m_table{} {}

bool CSMBIOS::Read()
{
    // Only the first table instance that the ROOT\WMI namespace enumerates is used; any further
    // instances are ignored.
    CWmiConnection connection(L"ROOT\\WMI");
    std::unique_ptr<CWmiObjectList> list(connection.EnumerateSmbiosTables());
    if (!list || list->GetCount() < 1)
    {
        return false;
    }
    const CWmiObject* first = list->GetAt(0);
    VARIANT major;
    VARIANT minor;
    VARIANT data;
    // The version reads are not checked, so missing versions come out as 0 through lowByte. A
    // missing table, or one that is not a byte array, fails Read.
    first->GetProperty(L"SmbiosMajorVersion", &major);
    first->GetProperty(L"SmbiosMinorVersion", &minor);
    if (!first->GetProperty(L"SMBiosData", &data) || data.vt != (VT_ARRAY | VT_UI1))
    {
        return false;
    }
    return SetTable(lowByte(major), lowByte(minor), data.byteArray.data(), data.byteArray.size());
}

bool CSMBIOS::SetTable(std::uint8_t major, std::uint8_t minor, const std::uint8_t* data, std::size_t length)
{
    m_majorVersion = major;
    m_minorVersion = minor;
    // Lengths above SmbiosMaxTableLength (63999) are refused and the table is emptied; the
    // versions stay set even then.
    if (length > static_cast<std::size_t>(SmbiosMaxTableLength) || (length > 0 && !data))
    {
        m_tableLength = 0;
        return false;
    }
    std::memcpy(m_table, data, length);
    // Zeroes the rest of the fixed buffer so no bytes of a previous table remain past the new
    // length.
    std::memset(m_table + length, 0, sizeof m_table - length);
    m_tableLength = static_cast<int>(length);
    // An empty table is stored but reported as failure.
    return m_tableLength > 0;
}

int CSMBIOS::GetFormattedLength(int position) const
{
    // The header's length byte sits at position + 1, so that byte must be inside the table.
    if (position < 0 || position + 1 >= m_tableLength)
    {
        return 0;
    }
    int formatted = m_table[position + 1];
    // Example: a structure at position 0 with formatted length 40 in a 6-byte table gives 0.
    if (formatted < HeaderLength || position + formatted > m_tableLength)
    {
        return 0;
    }
    return formatted;
}

int CSMBIOS::GetStringAreaLength(int position) const
{
    int formatted = GetFormattedLength(position);
    if (formatted == 0)
    {
        return 0;
    }
    int start = position + formatted;
    // Searches from the first byte after the formatted area for two NULs in a row. A structure
    // with no strings has exactly the double NUL, so its area is 2; strings "ab", NUL, then NUL
    // give 4.
    for (int i = start; i + 1 < m_tableLength; ++i)
    {
        if (m_table[i] == 0 && m_table[i + 1] == 0)
        {
            return i + 2 - start;
        }
    }
    return 0; // no closing double NUL inside the table: the structure is cut off
}

bool CSMBIOS::FindStructure(std::uint8_t type, std::uint8_t* destination, int* capacity) const
{
    if (!capacity)
    {
        return false;
    }
    // *capacity is cleared up front so that every failure reports 0.
    int room = *capacity;
    *capacity = 0;
    int position = 0;
    while (position < m_tableLength)
    {
        int formatted = GetFormattedLength(position);
        int strings = GetStringAreaLength(position);
        // The walk cannot step past a malformed structure, so a bad one hides every structure
        // behind it, even one of the wanted type.
        if (formatted == 0 || strings == 0)
        {
            return false;
        }
        int size = formatted + strings;
        if (m_table[position] == type)
        {
            // The structure must be strictly smaller than the room, so a capacity exactly equal to
            // its size fails.
            if (!destination || size >= room)
            {
                return false;
            }
            std::memcpy(destination, m_table + position, static_cast<std::size_t>(size));
            *capacity = size;
            return true;
        }
        // Only the first structure of the type is returned; later structures of that type are only
        // stepped over.
        position += size;
    }
    return false;
}

bool CSMBIOS::GetSystemInformation(SmbiosSystemInformation* record) const
{
    // Type 1. Fields from offset 8 on are absent in older, shorter structures and read as 0 or as
    // empty text.
    return readStructure(*this, 1, record, [record](const StructureView& s) {
        record->Header = s.Dword(0);
        s.String(4, record->Manufacturer);
        s.String(5, record->ProductName);
        s.String(6, record->Version);
        s.String(7, record->SerialNumber);
        for (int i = 0; i < 16; ++i)
        {
            record->UUID[i] = s.Byte(8 + i);
        }
        record->WakeUpType = s.Byte(24);
        s.String(25, record->SKUNumber);
        s.String(26, record->Family);
    });
}

bool CSMBIOS::GetBaseboardInformation(SmbiosBaseboardInformation* record) const
{
    // Type 2: offset 9 is a flags byte and offset 13 is the board type; offsets 11 and 12 are not
    // read.
    return readStructure(*this, 2, record, [record](const StructureView& s) {
        record->Header = s.Dword(0);
        s.String(4, record->Manufacturer);
        s.String(5, record->Product);
        s.String(6, record->Version);
        s.String(7, record->SerialNumber);
        s.String(8, record->AssetTag);
        record->FeatureFlags = s.Byte(9);
        s.String(10, record->LocationInChassis);
        record->BoardType = s.Byte(13);
    });
}

bool CSMBIOS::GetChassisInformation(SmbiosChassisInformation* record) const
{
    return readStructure(*this, 3, record, [record](const StructureView& s) {
        record->Header = s.Dword(0);
        s.String(4, record->Manufacturer);
        record->Type = s.Byte(5);
        s.String(6, record->Version);
        s.String(7, record->SerialNumber);
        s.String(8, record->AssetTag);
        record->BootUpState = s.Byte(9);
        record->PowerSupplyState = s.Byte(10);
        record->ThermalState = s.Byte(11);
        record->SecurityStatus = s.Byte(12);
        // Reads the four bytes at offsets 13 to 16 as one little-endian value.
        record->OemDefined = s.Dword(13);
        record->Height = s.Byte(17);
        record->NumberOfPowerCords = s.Byte(18);
        record->ContainedElementCount = s.Byte(19);
        record->ContainedElementRecordLength = s.Byte(20);
    });
}

bool CSMBIOS::GetProcessorInformation(SmbiosProcessorInformation* record) const
{
    // Type 4. ProcessorId takes the eight bytes from offset 8 as two little-endian dwords.
    // Example: bytes 0x10 0x0E at offset 20 give MaxSpeed 0x0E10.
    return readStructure(*this, 4, record, [record](const StructureView& s) {
        record->Header = s.Dword(0);
        s.String(4, record->SocketDesignation);
        record->ProcessorType = s.Byte(5);
        record->ProcessorFamily = s.Byte(6);
        s.String(7, record->ProcessorManufacturer);
        record->ProcessorId[0] = s.Dword(8);
        record->ProcessorId[1] = s.Dword(12);
        s.String(16, record->ProcessorVersion);
        record->Voltage = s.Byte(17);
        record->ExternalClock = s.Word(18);
        record->MaxSpeed = s.Word(20);
        record->CurrentSpeed = s.Word(22);
        record->Status = s.Byte(24);
        record->ProcessorUpgrade = s.Byte(25);
        record->L1CacheHandle = s.Word(26);
        record->L2CacheHandle = s.Word(28);
        record->L3CacheHandle = s.Word(30);
        s.String(32, record->SerialNumber);
        s.String(33, record->AssetTag);
        s.String(34, record->PartNumber);
        record->CoreCount = s.Byte(35);
        record->CoreEnabled = s.Byte(36);
        record->ThreadCount = s.Byte(37);
        record->ProcessorCharacteristics = s.Word(38);
        record->ProcessorFamily2 = s.Word(40);
    });
}
