#pragma once
// The network adapters: one adapter's record, and the choice of the primary adapter through the
// NetBIOS-over-TCP/IP binding order of the registry, passing over virtual, Bluetooth and USB
// adapters.
#include "sysinfo/AdapterSource.h"

#include <cstdint>

class CNetworkAdapter
{
public:
    CNetworkAdapter(const AdapterInfo& adapter, const wchar_t* pnpInstanceId);
    ~CNetworkAdapter();
    CNetworkAdapter(const CNetworkAdapter&) = delete;
    CNetworkAdapter& operator=(const CNetworkAdapter&) = delete;

    // The first six address bytes as "00-1A-2B-3C-4D-5E" (missing bytes as "00"), new[] text.
    wchar_t* FormatMacAddress() const;
    void SetDnsServer(const std::vector<std::string>& dnsServers);
    bool HasSameConfiguration(const CNetworkAdapter& other) const;

    const wchar_t* GetAdapterName() const { return m_adapterName; }
    const wchar_t* GetDescription() const { return m_description; }
    // Address byte i at bits 8i..8i+7; bytes past the eighth do not fit and are left out.
    std::uint64_t GetMacAddress() const { return m_macAddress; }
    const unsigned char* GetAddressBytes() const { return m_addressBytes; }
    int GetAddressLength() const { return m_addressLength; }
    bool IsDhcpEnabled() const { return m_dhcpEnabled; }
    const wchar_t* GetIpAddress() const { return m_ipAddress; }
    const wchar_t* GetSubnetMask() const { return m_subnetMask; }
    const wchar_t* GetGateway() const { return m_gateway; }
    const wchar_t* GetDnsServer() const { return m_dnsServer; }
    const wchar_t* GetPnpInstanceId() const { return m_pnpInstanceId; }

private:
    wchar_t* m_adapterName = nullptr;
    wchar_t* m_description = nullptr;
    std::uint64_t m_macAddress = 0;
    unsigned char* m_addressBytes = nullptr;
    int m_addressLength = 0;
    bool m_dhcpEnabled = false;
    wchar_t* m_ipAddress = nullptr;
    wchar_t* m_subnetMask = nullptr;
    wchar_t* m_gateway = nullptr;
    wchar_t* m_dnsServer = nullptr;
    wchar_t* m_pnpInstanceId = nullptr;
};

struct CPrimaryAdapterQuery
{
    int StartIndex = 0;
    bool SkipVirtual = true;
};

// The primary adapter (the caller deletes it), or null when there is no adapter at all.
CNetworkAdapter* GetPrimaryNetworkAdapter(const CPrimaryAdapterQuery& query);
// The first adapter whose PnP instance id does not begin with "ROOT\", with that id; or null.
CNetworkAdapter* FindFirstPhysicalAdapter();
// The interface name of the primary binding (new[] text), or null.
wchar_t* FindPrimaryAdapterBinding(const CPrimaryAdapterQuery& query, const wchar_t* classGuid);
// The setup class GUID of network adapters as new[] text.
wchar_t* GetNetworkClassGuidText();
// A narrow (UTF-8) text as new[] wide text; null for a null or empty text.
wchar_t* NarrowToNewWide(const char* text);
