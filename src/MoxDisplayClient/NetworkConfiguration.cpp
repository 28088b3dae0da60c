/*
 * Maps kitchen product names to roles, keeps role-and-address entries in a locked, owning list,
 * and moves that list to and from XML. Each public list method takes the list's lock, and the
 * helper lookups run under a lock already held. ReadXml hands its entries to Add, and equality
 * copies the other list before locking this one.
 */
#include "MoxDisplayClient/NetworkConfiguration.h"

#include "MoxDisplayClient/XmlFileElements.h"
#include "common/XmlValues.h"

#include <utility>

namespace
{

// Only A to Z are folded, so non-ASCII letters must match exactly.
wchar_t FoldAscii(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool EqualsIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

// The caller must hold the list's lock. Role 0 is never found, even when an entry has it, and
// among duplicates the first in list order wins.
const CNetworkConfiguration* FindLocked(const std::vector<std::unique_ptr<CNetworkConfiguration>>& entries,
                                        std::int32_t role)
{
    if (role == NetworkProduct_None)
        return nullptr;
    for (const auto& entry : entries)
    {
        if (entry->Role == role)
            return entry.get();
    }
    return nullptr;
}

} // namespace

// Tries each kitchen role's own name, so the two functions stay in step: "pRIMARYkITCHEN" gives 1,
// while "PrimaryKitchen " with a trailing space gives None.
std::int32_t ParseNetworkProduct(const std::wstring& name)
{
    for (std::int32_t role : {NetworkProduct_PrimaryKitchen, NetworkProduct_SecondaryKitchen})
    {
        if (EqualsIgnoringCase(name, NetworkProductName(role)))
            return role;
    }
    return NetworkProduct_None;
}

std::wstring NetworkProductName(std::int32_t role)
{
    switch (role)
    {
    case NetworkProduct_PrimaryKitchen:
        return L"PrimaryKitchen";
    case NetworkProduct_SecondaryKitchen:
        return L"SecondaryKitchen";
    default:
        return {};
    }
}

CNetworkConfiguration::CNetworkConfiguration(const CNetworkConfiguration* other)
{
    if (other != nullptr)
    {
        IpAddress = other->IpAddress;
        Role = other->Role;
    }
}

bool CNetworkConfiguration::operator==(const CNetworkConfiguration* other) const
{
    return other != nullptr && Role == other->Role && IpAddress == other->IpAddress;
}

CNetworkConfigurationList::CNetworkConfigurationList(const CNetworkConfigurationList* other)
{
    if (other == nullptr)
        return;
    // Only the source is locked; the new list is not yet reachable from any other thread.
    CScopedLock lock(other->m_lock);
    m_entries.reserve(other->m_entries.size());
    for (const auto& entry : other->m_entries)
        m_entries.push_back(std::make_unique<CNetworkConfiguration>(entry.get()));
}

CNetworkConfigurationList::~CNetworkConfigurationList()
{
    Clear();
}

const CNetworkConfiguration* CNetworkConfigurationList::Find(std::int32_t role) const
{
    CScopedLock lock(m_lock);
    return FindLocked(m_entries, role);
}

bool CNetworkConfigurationList::ReadXml(const TiXmlElement* element)
{
    if (element == nullptr)
        return false;
    bool appended = false;
    // Every item is appended: a missing or unknown Product leaves role 0, and a missing IPAddress
    // leaves an empty address.
    for (const TiXmlElement* item = element->FirstChildElement("NetworkConfiguration"); item != nullptr;
         item = item->NextSiblingElement("NetworkConfiguration"))
    {
        auto entry = std::make_unique<CNetworkConfiguration>();
        std::wstring text;
        if (const TiXmlElement* product = item->FirstChildElement("Product"); product != nullptr)
        {
            GetXmlElementText(product, text);
            entry->Role = ParseNetworkProduct(text);
        }
        if (const TiXmlElement* address = item->FirstChildElement("IPAddress"); address != nullptr)
            GetXmlElementText(address, entry->IpAddress);
        // release hands ownership to Add, which wraps the entry again under the lock.
        Add(entry.release());
        appended = true;
    }
    return appended;
}

TiXmlElement* CNetworkConfigurationList::WriteXml() const
{
    // Allocated before locking; the caller owns it and must delete it.
    auto* list = new TiXmlElement("NetworkConfigurations");
    CScopedLock lock(m_lock);
    for (const auto& entry : m_entries)
    {
        TiXmlElement* item = AddChildElement(list, "NetworkConfiguration");
        TiXmlElement* product = AddChildElement(item, "Product");
        const std::wstring name = NetworkProductName(entry->Role);
        // A role without a name still gets an empty Product element, which reads back as role 0.
        if (!name.empty())
            SetXmlElementText(product, name);
        AddChildTextElement(item, "IPAddress", entry->IpAddress);
    }
    return list;
}

void CNetworkConfigurationList::Add(CNetworkConfiguration* entry)
{
    if (entry == nullptr)
        return;
    std::unique_ptr<CNetworkConfiguration> owned(entry);
    CScopedLock lock(m_lock);
    m_entries.push_back(std::move(owned));
}

void CNetworkConfigurationList::Clear()
{
    CScopedLock lock(m_lock);
    // First to last, as the entries were added.
    for (auto& entry : m_entries)
        entry.reset();
    m_entries.clear();
}

void CNetworkConfigurationList::Remove(std::int32_t role)
{
    CScopedLock lock(m_lock);
    // Erasing the unique_ptrs deletes the entries, so pointers to them from Find or GetAt dangle
    // afterwards.
    std::erase_if(m_entries, [role](const auto& entry) { return entry->Role == role; });
}

std::size_t CNetworkConfigurationList::GetCount() const
{
    CScopedLock lock(m_lock);
    return m_entries.size();
}

const CNetworkConfiguration* CNetworkConfigurationList::GetAt(std::ptrdiff_t index) const
{
    CScopedLock lock(m_lock);
    if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size())
        return nullptr;
    return m_entries[static_cast<std::size_t>(index)].get();
}

bool CNetworkConfigurationList::operator==(const CNetworkConfigurationList* other) const
{
    if (other == nullptr)
        return false;
    // The other list's entries are copied under its own lock first, so that no thread ever holds
    // both locks (two comparisons in opposite directions would otherwise deadlock).
    std::vector<CNetworkConfiguration> wanted;
    {
        CScopedLock lock(other->m_lock);
        for (const auto& entry : other->m_entries)
            wanted.emplace_back(entry.get());
    }
    CScopedLock lock(m_lock);
    if (wanted.size() != m_entries.size())
        return false;
    // Each wanted entry is checked against the first entry of its role. Wanted {1,x},{1,y} finds x
    // for both, so y fails and the lists are unequal.
    for (const CNetworkConfiguration& entry : wanted)
    {
        const CNetworkConfiguration* found = FindLocked(m_entries, entry.Role);
        if (found == nullptr || found->IpAddress != entry.IpAddress)
            return false;
    }
    return true;
}
