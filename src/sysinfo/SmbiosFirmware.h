#pragma once
// The raw SMBIOS structure table as the firmware hands it to Linux. This is what the WMI class
// "MSSMBios_RawSMBiosTables" answers with.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

struct SmbiosRawTable
{
    std::uint8_t MajorVersion = 0;
    std::uint8_t MinorVersion = 0;
    std::vector<std::uint8_t> Data;
};

// The largest table we take from the firmware; larger files are refused as not an SMBIOS table.
constexpr std::size_t MaxFirmwareSmbiosTableBytes = 1024 * 1024;

// /sys/firmware/dmi/tables/DMI with the version from smbios_entry_point. Both are readable by
// root only; for anyone else the system (type 1), baseboard (type 2) and chassis (type 3)
// structures are rebuilt from the world-readable files of /sys/class/dmi/id (the serial
// numbers and the UUID there are root-only too and stay empty). Nothing when neither exists.
std::optional<SmbiosRawTable> ReadFirmwareSmbiosTable();

// The SMBIOS version in an entry-point structure ("_SM3_", "_SM_" or the legacy "_DMI_").
std::optional<std::pair<std::uint8_t, std::uint8_t>>
ParseSmbiosEntryPointVersion(const std::vector<std::uint8_t>& entryPoint);
