#pragma once
// The server roles of the station network file: one entry per "NetworkConfiguration" element
// (a product name and a server address), and their ordered, owning list.
//
//   <NetworkConfigurations>
//     <NetworkConfiguration>
//       <Product>PrimaryKitchen</Product>
//       <IPAddress>10.0.0.1</IPAddress>
//     </NetworkConfiguration>
//   </NetworkConfigurations>

#include "common/CriticalSection.h"

#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Server roles. The display client uses the two kitchen servers; 3 to 11 are reserved for the
// maker's other server products, whose product names this program does not know, so a file never
// gives them and they are written without a name.
enum NetworkProduct : std::int32_t
{
    NetworkProduct_None = 0,
    NetworkProduct_PrimaryKitchen = 1,
    NetworkProduct_SecondaryKitchen = 2,
};

// The role of a product name, compared without regard to (ASCII) case; None when unknown.
std::int32_t ParseNetworkProduct(const std::wstring& name);
// The product name of a role as ParseNetworkProduct recognises it; empty for the others.
std::wstring NetworkProductName(std::int32_t role);

class CNetworkConfiguration
{
public:
    CNetworkConfiguration() = default;
    CNetworkConfiguration(std::int32_t role, std::wstring ipAddress) : IpAddress(std::move(ipAddress)), Role(role) {}
    // A copy of other; role 0 and an empty address for none.
    explicit CNetworkConfiguration(const CNetworkConfiguration* other);
    virtual ~CNetworkConfiguration() = default;

    // Same role and the same address text, character for character; false for none.
    bool operator==(const CNetworkConfiguration* other) const;

    // The server's address text as the file gives it.
    std::wstring IpAddress;
    std::int32_t Role = NetworkProduct_None;
};

// Entries in file order, owned by the list. The lock makes every operation safe to call from
// any thread; pointers handed out stay valid until the entry is removed or the list destroyed.
class CNetworkConfigurationList
{
public:
    CNetworkConfigurationList() = default;
    // A copy of every entry of other, in order; empty for none.
    explicit CNetworkConfigurationList(const CNetworkConfigurationList* other);
    virtual ~CNetworkConfigurationList();
    CNetworkConfigurationList(const CNetworkConfigurationList&) = delete;
    CNetworkConfigurationList& operator=(const CNetworkConfigurationList&) = delete;

    // The first entry of the role; null for role 0 and when there is none.
    const CNetworkConfiguration* Find(std::int32_t role) const;
    // Appends one entry per "NetworkConfiguration" child of element, whatever its role and
    // address; true when at least one was appended.
    bool ReadXml(const TiXmlElement* element);
    // A new "NetworkConfigurations" element, owned by the caller, that ReadXml reads back into
    // the same entries (roles without a product name come back as role 0).
    TiXmlElement* WriteXml() const;

    // Takes ownership; null is ignored.
    void Add(CNetworkConfiguration* entry);
    void Clear();
    // Removes and deletes every entry of the role; the others keep their order.
    void Remove(std::int32_t role);
    std::size_t GetCount() const;
    // Null when index is negative or not below the count.
    const CNetworkConfiguration* GetAt(std::ptrdiff_t index) const;

    // Same count and, for each entry of other, the first entry of this list with its role has its
    // address; an entry of role 0 in other makes the lists unequal. Entries are matched by role,
    // not by position. False for none.
    bool operator==(const CNetworkConfigurationList* other) const;

private:
    mutable CCriticalSection m_lock;
    std::vector<std::unique_ptr<CNetworkConfiguration>> m_entries GUARDED_BY(m_lock);
};
