#pragma once
// WMI access: a connection to a namespace, WQL queries that hand back owned lists of objects,
// and reading an object's property. The answers come from the fixed table of WmiAnswers.h.
#include "common/ArrayList.h"
#include "platform/Variant.h"
#include "sysinfo/WmiAnswers.h"

#include <memory>
#include <string>
#include <vector>

class CWmiObject
{
public:
    explicit CWmiObject(std::unique_ptr<CWmiInstance> instance);

    // Copies the named property into *value; false when the object has no such property.
    bool GetProperty(const std::wstring& name, VARIANT* value) const;

private:
    std::unique_ptr<CWmiInstance> m_instance;
};

class CWmiObjectList : public COwningArrayList<CWmiObject>
{};

class CWmiConnection
{
public:
    // Connects to the namespace ("ROOT\CIMV2" when null); an unknown namespace leaves the
    // connection without services, and every query on it fails.
    explicit CWmiConnection(const wchar_t* wmiNamespace = nullptr);

    bool IsConnected() const { return m_connected; }

    // "SELECT <* | property, ...> FROM <class>": a new list (empty when the class has no
    // instances or the query names a property the class lacks); null without a connection.
    CWmiObjectList* ExecQuery(const std::wstring& wql) const;

    // Every instance of "MSSMBios_RawSMBiosTables"; null without a connection.
    CWmiObjectList* EnumerateSmbiosTables() const;

private:
    CWmiObjectList* instances(const std::wstring& className, const std::vector<std::wstring>* selected) const;

    std::wstring m_namespace;
    bool m_connected = false;
};
