#include "MoxDisplayClient/IdentityFiles.h"

#include "MoxDisplayClient/XmlFileElements.h"
#include "MoxLogManager/LogMessage.h"
#include "common/FileUtils.h"
#include "common/XmlDocument.h"
#include "common/XmlValues.h"

namespace
{

struct IdentityFile
{
    const char* Root;    // named like the file
    const char* Element; // holds the GUID
};

constexpr IdentityFile kApplicationIdFile{"ApplicationID.xml", "ApplicationID"};
constexpr IdentityFile kMachineIdFile{"MachineID.xml", "MachineID"};

bool ReadId(const IdentityFile& kind, const std::wstring& path, GUID& out)
{
    if (path.empty() || !FileExists(path))
        return false;
    TiXmlDocument document;
    if (!LoadXmlFile(document, path.c_str()))
        return false;
    const TiXmlElement* root = document.FirstChildElement(kind.Root);
    const TiXmlElement* id = root != nullptr ? root->FirstChildElement(kind.Element) : nullptr;
    std::wstring text;
    if (id != nullptr && GetXmlElementText(id, text))
        ParseGuid(text, out);
    return true;
}

bool WriteId(const IdentityFile& kind, const GUID& guid, const std::wstring& path)
{
    TiXmlDocument document;
    AddXmlDeclaration(document);
    document.LinkEndChild(new TiXmlComment("Velmora"));
    TiXmlElement* root = AddChildElement(&document, kind.Root);
    AddChildTextElement(root, kind.Element, GuidToString(guid));
    return SaveXmlFile(document, path.c_str(), true, false);
}

GUID ReadOrCreateId(const IdentityFile& kind, const std::wstring& path)
{
    GUID guid = kNullGuid;
    if (ReadId(kind, path, guid) && !GuidEquals(guid, kNullGuid))
        return guid;
    guid = NewGuid();
    // Unsaved, the identity changes at every start and the server sees a new station each time:
    // the station's owner must hear which file could not be kept.
    if (!GuidEquals(guid, kNullGuid) && !WriteId(kind, guid, path))
        MOX_LOG(LogLevelCritical, L"Failed to save %s, using a new identity for this run only", path);
    return guid;
}

} // namespace

bool ReadApplicationId(const std::wstring& path, GUID& out)
{
    return ReadId(kApplicationIdFile, path, out);
}

bool ReadMachineId(const std::wstring& path, GUID& out)
{
    return ReadId(kMachineIdFile, path, out);
}

bool WriteApplicationId(const GUID& guid, const std::wstring& path)
{
    return WriteId(kApplicationIdFile, guid, path);
}

bool WriteMachineId(const GUID& guid, const std::wstring& path)
{
    return WriteId(kMachineIdFile, guid, path);
}

GUID ReadOrCreateApplicationId(const std::wstring& path)
{
    return ReadOrCreateId(kApplicationIdFile, path);
}

GUID ReadOrCreateMachineId(const std::wstring& path)
{
    return ReadOrCreateId(kMachineIdFile, path);
}
