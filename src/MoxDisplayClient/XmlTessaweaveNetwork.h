#pragma once
// The station network file, "TessaweaveNetwork.xml" in the data root's Data/ folder: the
// station's id, its own IPv4 address, the base port of the servers and the server roles. The
// display client only reads it; the writer exists for tools and tests.
//
//   <TessaweaveNetwork.xml>
//     <Header><FileVersion>1.0</FileVersion></Header>      not read
//     <DetailData>
//       <StationId>7</StationId>
//       <IPAddress>10.0.0.20</IPAddress>                   or, when absent, <IpAddress>
//       <BasePort>8080</BasePort>
//       <NetworkConfigurations> ... </NetworkConfigurations>
//     </DetailData>
//   </TessaweaveNetwork.xml>

#include "MoxDisplayClient/NetworkConfiguration.h"

#include <cstdint>
#include <memory>
#include <string>

inline constexpr const wchar_t* kNetworkFileName = L"TessaweaveNetwork.xml";

class CXmlTessaweaveNetwork
{
public:
    // Station id 0, base port 0, no address, no server roles.
    CXmlTessaweaveNetwork();
    // A copy of other's values and server roles; the defaults for none. The copy writes the
    // station's address as "IPAddress" whatever other read it from.
    explicit CXmlTessaweaveNetwork(const CXmlTessaweaveNetwork* other);
    // The values given; the roles copied from configurations (none for null).
    CXmlTessaweaveNetwork(std::int32_t stationId, std::int32_t basePort, const std::wstring& ipAddress,
                          const CNetworkConfigurationList* configurations);
    virtual ~CXmlTessaweaveNetwork();
    CXmlTessaweaveNetwork(const CXmlTessaweaveNetwork&) = delete;
    CXmlTessaweaveNetwork& operator=(const CXmlTessaweaveNetwork&) = delete;

    // True whenever the file loads as XML, even when it holds none of the values. Missing values
    // keep their defaults; numbers are read as the C library's _wtoi does (digits up to the first
    // other character, 0 without any, held at the int limits), an empty number keeps its value.
    // Server roles are appended to those already held. False for an empty path and a file that
    // does not load; nothing is logged here.
    bool LoadFile(const std::wstring& path);
    // Writes the record in the file's format (temporary file, sync, rename: a failed save leaves
    // the old file); the result is that of the save.
    [[nodiscard]] bool SaveFile(const std::wstring& path) const;

    std::int32_t GetStationId() const { return m_stationId; }
    std::int32_t GetBasePort() const { return m_basePort; }
    // The station's own address as the file writes it (not checked here).
    const std::wstring& GetIpAddress() const { return m_ipAddress; }
    const CNetworkConfigurationList& GetConfigurations() const { return *m_configurations; }
    // True when the address was found only under the element name "IpAddress".
    bool HasIpAddressForm() const { return m_ipAddressForm; }

private:
    bool m_ipAddressForm = false;
    std::unique_ptr<CNetworkConfigurationList> m_configurations;
    std::wstring m_ipAddress;
    std::int32_t m_stationId = 0;
    std::int32_t m_basePort = 0;
};
