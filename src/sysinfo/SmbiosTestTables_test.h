#pragma once
// SMBIOS structures for the tests, byte by byte as firmware lays them out.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// A structure: formatted area of `length` bytes (type, length, handle, then the given bytes at
// their offsets, zero elsewhere), then the strings, each NUL-terminated, and the closing NUL
// (two NULs when there are no strings).
inline Bytes SmbiosStructure(std::uint8_t type, std::uint8_t length, std::vector<std::pair<int, std::uint8_t>> fields,
                             std::vector<std::string> strings, std::uint16_t handle = 0x1234)
{
    Bytes bytes(length, 0);
    bytes[0] = type;
    if (length > 1)
    {
        bytes[1] = length;
    }
    if (length > 3)
    {
        bytes[2] = static_cast<std::uint8_t>(handle & 0xFF);
        bytes[3] = static_cast<std::uint8_t>(handle >> 8);
    }
    for (auto [offset, value] : fields)
    {
        bytes[static_cast<std::size_t>(offset)] = value;
    }
    for (const auto& s : strings)
    {
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
    }
    if (strings.empty())
    {
        bytes.push_back(0);
    }
    bytes.push_back(0);
    return bytes;
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts)
    {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// System information (type 1): manufacturer 1, product 2, version 3, serial 4, SKU 5, family 6.
inline Bytes SmbiosSystem(const std::string& maker, const std::string& product, const std::string& family = "Family",
                          const std::string& serial = "SN-1")
{
    std::vector<std::pair<int, std::uint8_t>> fields = {{4, 1}, {5, 2}, {6, 3}, {7, 4}, {24, 6}, {25, 5}, {26, 6}};
    for (int i = 0; i < 16; ++i)
    {
        fields.emplace_back(8 + i, static_cast<std::uint8_t>(0xA0 + i));
    }
    return SmbiosStructure(1, 27, fields, {maker, product, "V1", serial, "SKU-9", family});
}

// Baseboard (type 2) and chassis (type 3) with an asset tag as string 2 (none when empty).
inline Bytes SmbiosBaseboard(const std::string& assetTag)
{
    if (assetTag.empty())
    {
        return SmbiosStructure(2, 15, {{4, 1}, {13, 0x0A}}, {"Board maker"});
    }
    return SmbiosStructure(2, 15, {{4, 1}, {8, 2}, {13, 0x0A}}, {"Board maker", assetTag});
}

inline Bytes SmbiosChassis(const std::string& assetTag)
{
    if (assetTag.empty())
    {
        return SmbiosStructure(3, 21, {{4, 1}, {5, 3}}, {"Chassis maker"});
    }
    return SmbiosStructure(3, 21, {{4, 1}, {5, 3}, {8, 2}}, {"Chassis maker", assetTag});
}

inline Bytes SmbiosEnd()
{
    return SmbiosStructure(127, 4, {}, {});
}

// An SMBIOS 3.x entry point naming the version.
inline Bytes SmbiosEntryPoint3(std::uint8_t major, std::uint8_t minor)
{
    Bytes entry(24, 0);
    const char anchor[] = "_SM3_";
    std::copy(anchor, anchor + 5, entry.begin());
    entry[6] = 24;
    entry[7] = major;
    entry[8] = minor;
    return entry;
}
