/*
 * Holds the station's network settings (station id, address text, base port, and a configuration
 * list owned through a unique_ptr) and reads and writes them as an XML file. LoadFile changes only
 * the items present, and a file with no root or DetailData still counts as loaded. The address may
 * be spelled IPAddress or IpAddress; m_ipAddressForm records the second spelling so SaveFile
 * writes the same one back. SaveFile always writes the id, address and port, and writes the list
 * only when it has entries.
 */
#include "MoxDisplayClient/XmlTessaweaveNetwork.h"

#include "MoxDisplayClient/XmlFileElements.h"
#include "common/XmlDocument.h"
#include "common/XmlValues.h"

CXmlTessaweaveNetwork::CXmlTessaweaveNetwork() : m_configurations(std::make_unique<CNetworkConfigurationList>()) {}

// A null other leaves the scalar fields at their initial values; the list is built from other's
// list, or from null.
CXmlTessaweaveNetwork::CXmlTessaweaveNetwork(const CXmlTessaweaveNetwork* other)
    : m_configurations(
          std::make_unique<CNetworkConfigurationList>(other != nullptr ? other->m_configurations.get() : nullptr))
{
    if (other != nullptr)
    {
        m_ipAddress = other->m_ipAddress;
        m_stationId = other->m_stationId;
        m_basePort = other->m_basePort;
    }
}

CXmlTessaweaveNetwork::CXmlTessaweaveNetwork(std::int32_t stationId, std::int32_t basePort,
                                             const std::wstring& ipAddress,
                                             const CNetworkConfigurationList* configurations)
    : m_configurations(std::make_unique<CNetworkConfigurationList>(configurations)), m_ipAddress(ipAddress),
      m_stationId(stationId), m_basePort(basePort)
{}

CXmlTessaweaveNetwork::~CXmlTessaweaveNetwork() = default;

bool CXmlTessaweaveNetwork::LoadFile(const std::wstring& path)
{
    if (path.empty())
        return false;
    TiXmlDocument document;
    if (!LoadXmlFile(document, path.c_str()))
        return false;
    const TiXmlElement* root = document.FirstChildElement("TessaweaveNetwork.xml");
    const TiXmlElement* detailData = root != nullptr ? root->FirstChildElement("DetailData") : nullptr;
    if (detailData == nullptr)
        return true;

    GetXmlElementInt(detailData->FirstChildElement("StationId"), m_stationId);
    const TiXmlElement* address = detailData->FirstChildElement("IPAddress");
    if (address == nullptr)
    {
        address = detailData->FirstChildElement("IpAddress");
        // The flag is set only on this path; when IPAddress is present, it keeps its value.
        m_ipAddressForm = address != nullptr;
    }
    if (address != nullptr)
        GetXmlElementText(address, m_ipAddress);
    GetXmlElementInt(detailData->FirstChildElement("BasePort"), m_basePort);
    if (const TiXmlElement* configurations = detailData->FirstChildElement("NetworkConfigurations"))
        m_configurations->ReadXml(configurations);
    return true;
}

bool CXmlTessaweaveNetwork::SaveFile(const std::wstring& path) const
{
    TiXmlDocument document;
    AddXmlDeclaration(document);
    document.LinkEndChild(new TiXmlComment("Velmora"));
    TiXmlElement* root = AddChildElement(&document, "TessaweaveNetwork.xml");
    AddChildTextElement(AddChildElement(root, "Header"), "FileVersion", L"1.0");
    TiXmlElement* detailData = AddChildElement(root, "DetailData");
    SetXmlElementInt(AddChildElement(detailData, "StationId"), m_stationId);
    AddChildTextElement(detailData, m_ipAddressForm ? "IpAddress" : "IPAddress", m_ipAddress);
    SetXmlElementInt(AddChildElement(detailData, "BasePort"), m_basePort);
    // An empty list writes no NetworkConfigurations element, so a later LoadFile leaves the
    // reader's list as it was.
    if (m_configurations->GetCount() > 0)
        detailData->LinkEndChild(m_configurations->WriteXml());
    return SaveXmlFile(document, path.c_str(), true, false);
}
