/*
 * Produces a raw SMBIOS table on Linux from sysfs. ReadFirmwareSmbiosTable takes the firmware's
 * table file together with the version parsed from the entry-point file. When either file is
 * missing or the entry point has no known anchor, rebuildFromDmiId builds the table instead: a
 * system, baseboard, chassis and end-of-table structure, filled from the text files of
 * /sys/class/dmi/id. StructureBuilder lays out each structure's formatted area and its string set
 * in firmware order.
 */
#include "sysinfo/SmbiosFirmware.h"

#include "sysinfo/SystemFiles.h"

#include <algorithm>
#include <string>

namespace
{
const char* const DmiIdFolder = "/sys/class/dmi/id/";

// Reads one dmi/id attribute. A missing or unreadable file gives an empty text, which SetString
// turns into "no string".
std::string dmiText(const char* name)
{
    auto text = ReadSystemAttribute(SystemPath(std::string(DmiIdFolder) + name));
    if (!text)
    {
        return {};
    }
    // SMBIOS strings cannot hold a NUL: it would end the string early.
    return text->substr(0, text->find('\0'));
}

// Builds one structure: formatted area of the given bytes, then its strings.
class StructureBuilder
{
public:
    // The formatted area starts zeroed, so any field never set reads as 0 and any string field as
    // no string. The handle is stored little-endian at offsets 2 and 3.
    StructureBuilder(std::uint8_t type, std::uint8_t formattedLength, std::uint16_t handle)
        : m_bytes(formattedLength, 0)
    {
        m_bytes[0] = type;
        m_bytes[1] = formattedLength;
        m_bytes[2] = static_cast<std::uint8_t>(handle & 0xFF);
        m_bytes[3] = static_cast<std::uint8_t>(handle >> 8);
    }

    // Offsets are not checked, so the caller must keep them below the formatted length given to
    // the constructor.
    void SetByte(std::size_t offset, std::uint8_t value) { m_bytes[offset] = value; }

    // Strings are numbered from 1; an empty text is "no string" (0).
    void SetString(std::size_t offset, const std::string& text)
    {
        // String numbers are single bytes, so at most 255 strings are kept. Further texts are
        // dropped, and their fields stay 0.
        if (text.empty() || m_strings.size() >= 255)
        {
            return;
        }
        m_strings.push_back(text);
        // Numbers follow the order of the calls, counting only non-empty texts. Skipped empty
        // texts leave no gaps: if the vendor is empty, the product name becomes string 1.
        m_bytes[offset] = static_cast<std::uint8_t>(m_strings.size());
    }

    void AppendTo(std::vector<std::uint8_t>& table) const
    {
        table.insert(table.end(), m_bytes.begin(), m_bytes.end());
        for (const auto& s : m_strings)
        {
            table.insert(table.end(), s.begin(), s.end());
            table.push_back(0);
        }
        // A structure without strings still needs the double NUL that ends its string area, so one
        // NUL is added before the closing one.
        if (m_strings.empty())
        {
            table.push_back(0);
        }
        table.push_back(0);
    }

private:
    std::vector<std::uint8_t> m_bytes;
    std::vector<std::string> m_strings;
};

// Builds the table only when at least one of the listed files can be read; otherwise it returns
// nothing.
std::optional<SmbiosRawTable> rebuildFromDmiId()
{
    const char* const names[] = {"sys_vendor",    "product_name",    "product_version", "product_serial",
                                 "product_sku",   "product_family",  "board_vendor",    "board_name",
                                 "board_version", "board_serial",    "board_asset_tag", "chassis_vendor",
                                 "chassis_type",  "chassis_version", "chassis_serial",  "chassis_asset_tag"};
    bool any = false;
    for (const char* name : names)
    {
        // Once one file has been read, the short-circuit skips reading the rest.
        any = any || ReadFileLimited(SystemPath(std::string(DmiIdFolder) + name), 4096).has_value();
    }
    if (!any)
    {
        return std::nullopt;
    }

    SmbiosRawTable table;
    // The rebuilt table always reports version 2.8.
    table.MajorVersion = 2;
    table.MinorVersion = 8;

    // Formatted length 0x1B (27) covers the fields through offset 26 that GetSystemInformation
    // reads. The UUID at offsets 8 to 23 stays zero.
    StructureBuilder system(1, 0x1B, 0x0001);
    system.SetString(4, dmiText("sys_vendor"));
    system.SetString(5, dmiText("product_name"));
    system.SetString(6, dmiText("product_version"));
    system.SetString(7, dmiText("product_serial"));
    system.SetByte(24, 6); // wake-up type: power switch
    system.SetString(25, dmiText("product_sku"));
    system.SetString(26, dmiText("product_family"));
    system.AppendTo(table.Data);

    // Length 0x0F (15) ends just after the board type at offset 13.
    StructureBuilder board(2, 0x0F, 0x0002);
    board.SetString(4, dmiText("board_vendor"));
    board.SetString(5, dmiText("board_name"));
    board.SetString(6, dmiText("board_version"));
    board.SetString(7, dmiText("board_serial"));
    board.SetString(8, dmiText("board_asset_tag"));
    // The word at offsets 11 and 12 gets handle 3, the chassis built below; only its low byte
    // needs setting.
    board.SetByte(11, 0x03); // chassis handle
    board.SetByte(13, 0x0A); // board type: motherboard
    board.AppendTo(table.Data);

    // Length 0x15 (21) covers the chassis fields through offset 20.
    StructureBuilder chassis(3, 0x15, 0x0003);
    chassis.SetString(4, dmiText("chassis_vendor"));
    std::string type = dmiText("chassis_type");
    unsigned long typeNumber = 2; // "unknown"
    // Accepts only one to three digits, so stoul neither throws nor sees a value above 999;
    // anything else keeps 2. Example: "35" gives chassis type 35.
    if (!type.empty() && type.find_first_not_of("0123456789") == std::string::npos && type.size() < 4)
    {
        typeNumber = std::stoul(type);
    }
    chassis.SetByte(5, static_cast<std::uint8_t>(typeNumber));
    chassis.SetString(6, dmiText("chassis_version"));
    chassis.SetString(7, dmiText("chassis_serial"));
    chassis.SetString(8, dmiText("chassis_asset_tag"));
    chassis.AppendTo(table.Data);

    // A type 127 structure with only its header closes the table.
    StructureBuilder end(127, 4, 0xFEFF);
    end.AppendTo(table.Data);
    return table;
}
} // namespace

std::optional<std::pair<std::uint8_t, std::uint8_t>>
ParseSmbiosEntryPointVersion(const std::vector<std::uint8_t>& entryPoint)
{
    auto startsWith = [&](const char* anchor, std::size_t length) {
        return entryPoint.size() >= length && std::equal(anchor, anchor + length, entryPoint.begin());
    };
    // A 3.x entry point needs 0x18 (24) bytes, and its major and minor version are bytes 7 and 8.
    if (startsWith("_SM3_", 5) && entryPoint.size() >= 0x18)
    {
        return std::make_pair(entryPoint[7], entryPoint[8]);
    }
    // A 2.x entry point needs 0x1F (31) bytes, with the version at bytes 6 and 7.
    if (startsWith("_SM_", 4) && entryPoint.size() >= 0x1F)
    {
        return std::make_pair(entryPoint[6], entryPoint[7]);
    }
    if (startsWith("_DMI_", 5) && entryPoint.size() >= 0x0F)
    {
        // The legacy entry point holds the version as BCD: 0x21 is 2.1.
        return std::make_pair(static_cast<std::uint8_t>(entryPoint[0x0E] >> 4),
                              static_cast<std::uint8_t>(entryPoint[0x0E] & 0x0F));
    }
    // A buffer shorter than its anchor's minimum, or one with no known anchor, gives no version.
    return std::nullopt;
}

std::optional<SmbiosRawTable> ReadFirmwareSmbiosTable()
{
    // The table file is read up to MaxFirmwareSmbiosTableBytes, and the entry point up to 64
    // bytes.
    auto data = ReadFileLimited(SystemPath("/sys/firmware/dmi/tables/DMI"), MaxFirmwareSmbiosTableBytes);
    auto entry = ReadFileLimited(SystemPath("/sys/firmware/dmi/tables/smbios_entry_point"), 64);
    // Both files must be present and the version must parse. Any failure falls through to the
    // rebuilt table rather than returning the table without a version.
    if (data && entry)
    {
        auto version = ParseSmbiosEntryPointVersion(std::vector<std::uint8_t>(entry->begin(), entry->end()));
        if (version)
        {
            SmbiosRawTable table;
            table.MajorVersion = version->first;
            table.MinorVersion = version->second;
            table.Data.assign(data->begin(), data->end());
            return table;
        }
    }
    return rebuildFromDmiId();
}
