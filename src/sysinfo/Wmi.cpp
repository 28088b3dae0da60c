/*
 * Implements the WMI query surface on top of GetWmiInstances. A connection stores its namespace
 * and is connected only when IsKnownWmiNamespace accepts it. ExecQuery parses a minimal SELECT ...
 * FROM statement, and both it and EnumerateSmbiosTables go through instances(), which builds a
 * heap-allocated CWmiObjectList that the caller owns. Each CWmiObject owns one CWmiInstance
 * holding either all of an answer's properties or only the selected ones, and GetProperty reads
 * from it.
 */
#include "sysinfo/Wmi.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <sstream>

CWmiObject::CWmiObject(std::unique_ptr<CWmiInstance> instance) : m_instance(std::move(instance)) {}

bool CWmiObject::GetProperty(const std::wstring& name, VARIANT* value) const
{
    if (!m_instance || !value)
    {
        return false;
    }
    // Find compares names without regard to case, so "caption" finds "Caption".
    const VARIANT* found = m_instance->Find(name);
    if (!found)
    {
        return false;
    }
    *value = *found;
    return true;
}

CWmiConnection::CWmiConnection(const wchar_t* wmiNamespace)
    : m_namespace(wmiNamespace ? std::wstring(wmiNamespace).substr(0, 259) : L"ROOT\\CIMV2")
{
    // The namespace stored above is cut to at most 259 characters. A null argument means
    // ROOT\CIMV2, so a default connection is connected; any name other than the two known ones is
    // not.
    m_connected = IsKnownWmiNamespace(m_namespace);
}

CWmiObjectList* CWmiConnection::ExecQuery(const std::wstring& wql) const
{
    // Null here tells a missing connection apart from a query that simply matches nothing.
    if (!m_connected)
    {
        return nullptr;
    }
    // WQL: SELECT <list> FROM <class>. Anything we cannot answer gives no objects, as a query
    // that fails while its results are enumerated does.
    std::wistringstream in(wql);
    std::wstring word;
    std::wstring list;
    std::wstring className;
    std::wstring rest;
    in >> word;
    // The keyword is matched without regard to case. The words of the select list are joined with
    // their whitespace dropped, so "Manufacturer, Model" becomes "Manufacturer,Model".
    bool valid = boost::algorithm::iequals(word, L"SELECT");
    while (valid && in >> word && !boost::algorithm::iequals(word, L"FROM"))
    {
        list += word;
    }
    // Exactly one class name and nothing after it: a WHERE clause leaves text for `rest`, which
    // makes the query invalid.
    valid = valid && boost::algorithm::iequals(word, L"FROM") && static_cast<bool>(in >> className) && !(in >> rest);
    // Malformed queries give a new empty list, not null.
    if (!valid || list.empty())
    {
        return new CWmiObjectList;
    }
    // "*" counts only when it is the whole list; in "*,Caption" the "*" is looked up as a property
    // name.
    if (list == L"*")
    {
        return instances(className, nullptr);
    }
    std::vector<std::wstring> selected;
    std::wistringstream names(list);
    // The list is split on commas; "A,,B" or a trailing comma yields an empty name and an empty
    // result.
    for (std::wstring name; std::getline(names, name, L',');)
    {
        boost::algorithm::trim(name);
        if (name.empty())
        {
            return new CWmiObjectList;
        }
        selected.push_back(name);
    }
    return instances(className, &selected);
}

CWmiObjectList* CWmiConnection::EnumerateSmbiosTables() const
{
    // The namespace is not checked here; under ROOT\CIMV2, GetWmiInstances has no such class, so
    // the result is an empty list.
    return m_connected ? instances(L"MSSMBios_RawSMBiosTables", nullptr) : nullptr;
}

CWmiObjectList* CWmiConnection::instances(const std::wstring& className,
                                          const std::vector<std::wstring>* selected) const
{
    // The list is allocated before the loop so that the early return still hands back a list the
    // caller owns.
    auto* list = new CWmiObjectList;
    for (auto& instance : GetWmiInstances(m_namespace, className))
    {
        auto kept = std::make_unique<CWmiInstance>();
        if (selected)
        {
            for (const auto& name : *selected)
            {
                const VARIANT* value = instance.Find(name);
                if (!value)
                {
                    // Properties are checked instance by instance, in the order they were
                    // selected.
                    return list; // an unknown property makes the query invalid: no objects
                }
                // The property is stored under the query's spelling of the name; lookups still
                // work in any case because Find ignores case.
                kept->Set(name, *value);
            }
        }
        else
        {
            *kept = std::move(instance);
        }
        // Ownership of the new object passes to the owning list.
        list->Add(new CWmiObject(std::move(kept)));
    }
    return list;
}
