#pragma once
// What the station reports about itself to the display server: posted as JSON before every
// bootstrap, and four of its values repeated in the periodic client-information update. The
// application fills it; the WIXO client keeps its own copy and refreshes the time stamp and the
// two free-space figures before each POST. A plain value without a lock: one holder at a time.

#include "common/DateTimeOffset.h"

#include <cstdint>
#include <string>

namespace MoxWixo
{

class CWixoClientInfo
{
public:
    CWixoClientInfo() = default;
    CWixoClientInfo(const CWixoClientInfo&) = default;
    // Member by member, in declared order; a self-assignment changes nothing.
    CWixoClientInfo& operator=(const CWixoClientInfo&) = default;

    // The member names are the JSON keys of the client-information document.
    std::int32_t StationID = 0;
    std::wstring IpAddress; // the station's own IPv4 address, empty when not configured
    bool IsMoxDevice = false;
    std::wstring DeviceType;
    std::wstring SoftwareName;
    std::string SoftwareVersion; // UTF-8
    std::string ProtocolName;    // "WIXO/1.1"
    CDateTimeOffset Timestamp;   // the minimum instant with offset 0 until set
    CDateTimeOffset ApplicationStartTime;
    std::string ClientID;
    std::string MachineID;
    std::string MachineName;
    std::string MachineManufacturer;
    std::string MachineModel;
    std::string OperatingSystemName;
    std::string OperatingSystemVersion;
    std::string OperatingSystemArchitecture;
    // Whole mebibytes (byte counts shifted right by 20) held as doubles.
    double HardDiskSpaceMB = 0;
    double HardDiskFreeSpaceMB = 0;
    double PhysicalMemoryMB = 0;
    double PhysicalMemoryFreeMB = 0;
    std::string ApplicationInstanceID;
};

} // namespace MoxWixo
