/*
 * Picks the machine's primary network adapter and wraps it in a CNetworkAdapter that owns wide
 * copies of its names and addresses. The adapter list comes from ReadAdapters, and the registry's
 * NetBT bind list names the preferred adapter. Each bind entry's GUID is checked for TCP/IP
 * parameters and, on request, for a physical PnP instance id. The matching adapter is then copied
 * with that id and given its first DNS server. Every wchar_t* returned here is allocated with
 * new[] and owned by the caller, as the unique_ptr<wchar_t[]> holders show.
 */
#include "sysinfo/NetworkAdapter.h"

#include "common/StringUtils.h"
#include "sysinfo/OwnedText.h"
#include "sysinfo/Registry.h"
#include "sysinfo/RegistrySources.h"

#include <boost/algorithm/string/predicate.hpp>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

namespace
{
// Two nulls count as equal; a null and a text never do.
bool sameText(const wchar_t* a, const wchar_t* b)
{
    return (!a && !b) || (a && b && std::wcscmp(a, b) == 0);
}

std::wstring connectionKey(const std::wstring& classGuid, const std::wstring& adapter)
{
    return L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Network\\" + classGuid + L"\\" + adapter +
           L"\\Connection";
}

std::unique_ptr<CRegistryValue> pnpInstanceValue(const std::wstring& classGuid, const std::wstring& adapter)
{
    return std::unique_ptr<CRegistryValue>(
        ReadRegistryValue(connectionKey(classGuid, adapter).c_str(), L"PnpInstanceID"));
}

bool isPassedOver(const std::wstring& pnpId)
{
    for (const wchar_t* prefix : {L"ROOT\\", L"BTH\\", L"USB\\", L"SWD\\", L"{"})
    {
        if (boost::algorithm::istarts_with(pnpId, prefix))
        {
            return true;
        }
    }
    return false;
}

// Adapter names are cut to 63 characters and compared without regard to case. A bound adapter with
// no PnpInstanceID value does not end the search; if no adapter matches, the first listed adapter
// is used with no id.
CNetworkAdapter* selectPrimaryAdapter(const std::vector<AdapterInfo>& adapters, const CPrimaryAdapterQuery& query)
{
    std::unique_ptr<wchar_t[]> classGuid(GetNetworkClassGuidText());
    std::unique_ptr<wchar_t[]> binding(classGuid ? FindPrimaryAdapterBinding(query, classGuid.get()) : nullptr);
    if (binding)
    {
        for (const auto& adapter : adapters)
        {
            std::wstring name = Utf8ToWide(adapter.AdapterName).substr(0, 63);
            if (!boost::algorithm::iequals(name, binding.get()))
            {
                continue;
            }
            auto value = pnpInstanceValue(classGuid.get(), name);
            if (value)
            {
                std::wstring id = value->GetString();
                // An empty registry value yields a null id rather than an empty string.
                return new CNetworkAdapter(adapter, value->GetDataLength() > 0 ? id.c_str() : nullptr);
            }
        }
    }
    return adapters.empty() ? nullptr : new CNetworkAdapter(adapters.front(), nullptr);
}
} // namespace

CNetworkAdapter::CNetworkAdapter(const AdapterInfo& adapter, const wchar_t* pnpInstanceId)
    : m_adapterName(NarrowToNewWide(adapter.AdapterName.c_str())),
      m_description(NarrowToNewWide(adapter.Description.c_str())), m_dhcpEnabled(adapter.DhcpEnabled),
      m_ipAddress(NarrowToNewWide(adapter.IpAddress.c_str())), m_subnetMask(NarrowToNewWide(adapter.IpMask.c_str())),
      m_gateway(NarrowToNewWide(adapter.Gateway.c_str())), m_pnpInstanceId(NewWideText(pnpInstanceId))
{
    m_addressLength = static_cast<int>(adapter.Address.size());
    if (m_addressLength > 0)
    {
        m_addressBytes = new unsigned char[adapter.Address.size()];
        std::memcpy(m_addressBytes, adapter.Address.data(), adapter.Address.size());
    }
    // A 64-bit number holds eight bytes; InfiniBand's 20-byte addresses are cut there.
    for (std::size_t i = 0; i < adapter.Address.size() && i < 8; ++i)
    {
        // Byte i lands in bits 8i to 8i+7, so 00:1a:2b:3c:4d:5e becomes 0x5E4D3C2B1A00.
        m_macAddress |= static_cast<std::uint64_t>(adapter.Address[i]) << (8 * i);
    }
}

CNetworkAdapter::~CNetworkAdapter()
{
    delete[] m_adapterName;
    delete[] m_description;
    delete[] m_addressBytes;
    delete[] m_ipAddress;
    delete[] m_subnetMask;
    delete[] m_gateway;
    delete[] m_dnsServer;
    delete[] m_pnpInstanceId;
}

// Unpacks the low six bytes, lowest first, as uppercase hex pairs joined by hyphens:
// 0x5E4D3C2B1A00 gives 00-1A-2B-3C-4D-5E. The pair array holds two digits and the terminator.
wchar_t* CNetworkAdapter::FormatMacAddress() const
{
    std::wstring text;
    for (int i = 0; i < 6; ++i)
    {
        wchar_t pair[4];
        std::swprintf(pair, 4, L"%02X", static_cast<unsigned>((m_macAddress >> (8 * i)) & 0xFF));
        text += (i ? L"-" : L"") + std::wstring(pair);
    }
    return NewWideText(text);
}

// Only the first server is kept, and an empty list clears any earlier one.
void CNetworkAdapter::SetDnsServer(const std::vector<std::string>& dnsServers)
{
    delete[] m_dnsServer;
    m_dnsServer = dnsServers.empty() ? nullptr : NarrowToNewWide(dnsServers.front().c_str());
}

// Compares addressing only: the DHCP flag, IP address, mask, gateway and DNS server, not the name,
// description or hardware address.
bool CNetworkAdapter::HasSameConfiguration(const CNetworkAdapter& other) const
{
    return m_dhcpEnabled == other.m_dhcpEnabled && sameText(m_ipAddress, other.m_ipAddress) &&
           sameText(m_subnetMask, other.m_subnetMask) && sameText(m_gateway, other.m_gateway) &&
           sameText(m_dnsServer, other.m_dnsServer);
}

// Null, empty text and text whose conversion comes out empty all give null, so callers test for
// null rather than for empty text.
wchar_t* NarrowToNewWide(const char* text)
{
    if (!text || !*text)
    {
        return nullptr;
    }
    std::wstring wide = Utf8ToWide(text);
    return wide.empty() ? nullptr : NewWideText(wide);
}

wchar_t* GetNetworkClassGuidText()
{
    return NewWideText(NetworkClassGuidText);
}

// Returns a caller-owned copy of the chosen bind entry's GUID, the text after its first
// underscore. It returns null when the Bind value is missing or empty, or when no entry qualifies.
wchar_t* FindPrimaryAdapterBinding(const CPrimaryAdapterQuery& query, const wchar_t* classGuid)
{
    std::unique_ptr<CRegistryValue> bind(
        ReadRegistryValue(L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\NetBT\\Linkage", L"Bind"));
    std::unique_ptr<std::vector<wchar_t*>> entries(bind ? bind->GetMultiString() : nullptr);
    if (!entries)
    {
        return nullptr;
    }
    // The multi-string entries are owned here, so they are copied into wstrings and freed at once.
    std::vector<std::wstring> texts(entries->begin(), entries->end());
    for (wchar_t* entry : *entries)
    {
        delete[] entry;
    }
    if (texts.empty())
    {
        return nullptr;
    }
    // StartIndex is clamped into the list: with three entries, -1 becomes 0 and 7 becomes 2.
    int start = query.StartIndex < 0 ? 0 : query.StartIndex;
    if (start > static_cast<int>(texts.size()) - 1)
    {
        start = static_cast<int>(texts.size()) - 1;
    }
    std::wstring candidate;
    for (int index = 0; index < static_cast<int>(texts.size()); ++index)
    {
        std::size_t underscore = texts[index].find(L'_');
        if (underscore == std::wstring::npos || underscore + 1 >= texts[index].size())
        {
            continue;
        }
        std::wstring guid = texts[index].substr(underscore + 1);
        if (query.SkipVirtual)
        {
            // Entries with no PnpInstanceID are skipped, as are those whose id is passed over.
            auto pnp = pnpInstanceValue(classGuid ? classGuid : L"", guid);
            if (!pnp || isPassedOver(pnp->GetString()))
            {
                continue;
            }
        }
        if (RegistryKeyExists(
                (L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + guid + L"\\Parameters\\Tcpip")
                    .c_str()) ||
            RegistryKeyExists(
                (L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + guid)
                    .c_str()))
        {
            // The candidate follows the latest qualifying entry, and the loop stops at or after
            // start once a candidate exists. The result is therefore the last qualifying entry up
            // to start, else the first one after it. With A qualifying, B not and C qualifying,
            // start 1 returns A.
            candidate = guid;
        }
        if (index >= start && !candidate.empty())
        {
            break;
        }
    }
    return candidate.empty() ? nullptr : NewWideText(candidate);
}

CNetworkAdapter* GetPrimaryNetworkAdapter(const CPrimaryAdapterQuery& query)
{
    std::vector<AdapterInfo> adapters = ReadAdapters();
    if (adapters.empty())
    {
        return nullptr;
    }
    CNetworkAdapter* adapter = selectPrimaryAdapter(adapters, query);
    if (adapter)
    {
        // DNS servers are read only for the adapter actually chosen.
        adapter->SetDnsServer(ReadDnsServers());
    }
    return adapter;
}

CNetworkAdapter* FindFirstPhysicalAdapter()
{
    std::unique_ptr<wchar_t[]> classGuid(GetNetworkClassGuidText());
    for (const auto& adapter : ReadAdapters())
    {
        auto value = pnpInstanceValue(classGuid.get(), Utf8ToWide(adapter.AdapterName).substr(0, 63));
        if (value && !boost::algorithm::istarts_with(value->GetString(), L"ROOT\\"))
        {
            std::wstring id = value->GetString();
            return new CNetworkAdapter(adapter, id.c_str());
        }
    }
    return nullptr;
}
