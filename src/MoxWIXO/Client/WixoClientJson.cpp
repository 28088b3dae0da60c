/*
 * Converts the bootstrap's two records to and from JsonCpp values: the client information in both
 * directions, the manifest in both directions, plus compact text for the POST and parsing of the
 * server's answer body. Each public reader hands off to an anonymous-namespace reader that walks
 * the members in a fixed order joined by short-circuiting &&. The first member of the wrong type
 * therefore stops the read, and the record keeps the members read before it. The public entry
 * points wrap that walk in a try block, so any std::exception becomes false or an empty string.
 * Optional members go through readOptional, whose lookup with find tells an absent key from one
 * present with null.
 */
#include "MoxWIXO/Client/WixoClientJson.h"

#include "MoxWIXO/Client/WixoFontJson.h"
#include "common/JsonValues.h"
#include "common/StringUtils.h"

#include <json/reader.h>
#include <json/writer.h>

#include <exception>
#include <memory>
#include <sstream>

namespace MoxWixo
{

namespace
{

// The readers of one member, each false for a value of the wrong JSON type.
bool readString(const Json::Value& value, std::string& out)
{
    if (!value.isString())
        return false;
    out = value.asString();
    return true;
}

bool readWideString(const Json::Value& value, std::wstring& out)
{
    if (!value.isString())
        return false;
    // JSON text is UTF-8; it is widened here so the wide members round-trip with SetJsonWideString
    // on the writing side.
    out = Utf8ToWide(value.asString());
    return true;
}

bool readBool(const Json::Value& value, bool& out)
{
    if (!value.isBool())
        return false;
    out = value.asBool();
    return true;
}

bool readDouble(const Json::Value& value, double& out)
{
    // isNumeric accepts integers and reals but not booleans, so 4096 reads as 4096.0 while true
    // fails.
    if (!value.isNumeric())
        return false;
    out = value.asDouble();
    return true;
}

// An optional member is read only when the object has it.
template <class T, class Reader>
bool readOptional(const Json::Value& object, const char* key, T& out, Reader reader)
{
    // find returns null only when the key is absent. A key present with null yields a member,
    // which the reader then rejects. So "MachineName": null fails, while a missing "MachineName"
    // leaves the field as it was.
    const Json::Value* member = object.find(key, key + std::char_traits<char>::length(key));
    return member == nullptr || reader(*member, out);
}

bool readClientInfo(const Json::Value& v, CWixoClientInfo& info)
{
    // Anything but an object, an array for instance, fails before any member is touched.
    // "IpAddress" is read with the const operator[], so a missing one is null and fails
    // readWideString.
    if (!v.isObject())
        return false;
    // A missing "StationID" is null, which converts to 0.
    return TryGetJsonInt(v["StationID"], info.StationID) && readWideString(v["IpAddress"], info.IpAddress) &&
           readOptional(v, "IsMoxDevice", info.IsMoxDevice, readBool) &&
           readOptional(v, "DeviceType", info.DeviceType, readWideString) &&
           readOptional(v, "SoftwareName", info.SoftwareName, readWideString) &&
           // Older servers and clients spelled the key "SoftwareVerson"; the right one wins.
           readOptional(v, "SoftwareVerson", info.SoftwareVersion, readString) &&
           readOptional(v, "SoftwareVersion", info.SoftwareVersion, readString) &&
           readOptional(v, "ProtocolName", info.ProtocolName, readString) &&
           readOptional(v, "ClientID", info.ClientID, readString) &&
           readOptional(v, "MachineID", info.MachineID, readString) &&
           readOptional(v, "Timestamp", info.Timestamp, TryJsonToDateTimeOffset) &&
           readOptional(v, "ApplicationStartTime", info.ApplicationStartTime, TryJsonToDateTimeOffset) &&
           readOptional(v, "MachineName", info.MachineName, readString) &&
           readOptional(v, "MachineManufacturer", info.MachineManufacturer, readString) &&
           readOptional(v, "MachineModel", info.MachineModel, readString) &&
           readOptional(v, "OperatingSystemName", info.OperatingSystemName, readString) &&
           readOptional(v, "OperatingSystemVersion", info.OperatingSystemVersion, readString) &&
           readOptional(v, "OperatingSystemArchitecture", info.OperatingSystemArchitecture, readString) &&
           readOptional(v, "HardDiskSpaceMB", info.HardDiskSpaceMB, readDouble) &&
           readOptional(v, "HardDiskFreeSpaceMB", info.HardDiskFreeSpaceMB, readDouble) &&
           readOptional(v, "PhysicalMemoryMB", info.PhysicalMemoryMB, readDouble) &&
           readOptional(v, "PhysicalMemoryFreeMB", info.PhysicalMemoryFreeMB, readDouble) &&
           readOptional(v, "ApplicationInstanceID", info.ApplicationInstanceID, readString);
}

bool readManifest(const Json::Value& v, CWixoClientManifest& manifest)
{
    if (!v.isObject())
        return false;
    // The const operator[] yields a null value for a missing key, so a manifest without "Images"
    // fails the isArray check.
    const Json::Value& images = v["Images"];
    if (!images.isArray())
        return false;
    // Names go into a std::set: a repeated name is kept once, and the set orders by bytes, so
    // "/B.png" comes before "/a.png".
    for (const Json::Value& name : images)
    {
        if (!name.isString())
            return false;
        manifest.Images.insert(name.asString());
    }
    const Json::Value& fonts = v["Fonts"];
    if (!fonts.isObject())
        return false;
    // manifest.Fonts[name] inserts a default entry before ReadFontEntryJson fills it, so an entry
    // that fails stays in the map in whatever state the read left it.
    for (const std::string& name : fonts.getMemberNames())
        if (!ReadFontEntryJson(fonts[name], manifest.Fonts[name]))
            return false;
    // Runs only after both required members succeed. Nothing here clears the manifest, so images
    // and fonts are added to whatever it already holds.
    return readOptional(v, "ClientInstall", manifest.ClientInstall, readString) &&
           readOptional(v, "WebSocketUri", manifest.WebSocketUri, readString) &&
           readOptional(v, "ClientInfoUpdateIntervalSeconds", manifest.ClientInfoUpdateIntervalSeconds, TryGetJsonInt);
}

} // namespace

void WriteClientInfoJson(Json::Value& out, const CWixoClientInfo& info)
{
    // Assigning a fresh object drops whatever out held before. Every member is then written,
    // defaults included, giving 22 members.
    out = Json::Value(Json::objectValue);
    out["StationID"] = Json::Value(info.StationID);
    SetJsonWideString(out["IpAddress"], info.IpAddress);
    out["IsMoxDevice"] = Json::Value(info.IsMoxDevice);
    SetJsonWideString(out["DeviceType"], info.DeviceType);
    SetJsonWideString(out["SoftwareName"], info.SoftwareName);
    // Written only under the correct spelling; the misspelled key is accepted on reading alone.
    out["SoftwareVersion"] = Json::Value(info.SoftwareVersion);
    out["ProtocolName"] = Json::Value(info.ProtocolName);
    out["ClientID"] = Json::Value(info.ClientID);
    out["MachineID"] = Json::Value(info.MachineID);
    // A default Timestamp comes out as "0001-01-01T00:00:00Z".
    DateTimeOffsetToJson(out["Timestamp"], info.Timestamp);
    DateTimeOffsetToJson(out["ApplicationStartTime"], info.ApplicationStartTime);
    out["MachineName"] = Json::Value(info.MachineName);
    out["MachineManufacturer"] = Json::Value(info.MachineManufacturer);
    out["MachineModel"] = Json::Value(info.MachineModel);
    out["OperatingSystemName"] = Json::Value(info.OperatingSystemName);
    out["OperatingSystemVersion"] = Json::Value(info.OperatingSystemVersion);
    out["OperatingSystemArchitecture"] = Json::Value(info.OperatingSystemArchitecture);
    out["HardDiskSpaceMB"] = Json::Value(info.HardDiskSpaceMB);
    out["HardDiskFreeSpaceMB"] = Json::Value(info.HardDiskFreeSpaceMB);
    out["PhysicalMemoryMB"] = Json::Value(info.PhysicalMemoryMB);
    out["PhysicalMemoryFreeMB"] = Json::Value(info.PhysicalMemoryFreeMB);
    out["ApplicationInstanceID"] = Json::Value(info.ApplicationInstanceID);
}

bool ReadClientInfoJson(const Json::Value& value, CWixoClientInfo& info)
{
    try
    {
        // Any std::exception raised while reading becomes false; info may already be partly
        // filled.
        return readClientInfo(value, info);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

std::string ClientInfoToJsonText(const CWixoClientInfo& info)
{
    try
    {
        Json::Value document;
        WriteClientInfoJson(document, info);
        Json::StreamWriterBuilder builder;
        // An empty indentation makes the writer put the whole document on one line with no blanks
        // between tokens.
        builder["indentation"] = "";
        // newStreamWriter returns an owned pointer, which the unique_ptr deletes.
        std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
        std::ostringstream text;
        writer->write(document, &text);
        return text.str();
    }
    catch (const std::exception&)
    {
        // An empty string can only mean failure, since a written object always yields at least
        // braces.
        return std::string();
    }
}

bool ReadClientManifestJson(const Json::Value& value, CWixoClientManifest& manifest)
{
    try
    {
        return readManifest(value, manifest);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void WriteClientManifestJson(Json::Value& out, const CWixoClientManifest& manifest)
{
    out = Json::Value(Json::objectValue);
    // operator[] adds the member and the assignment returns a reference to it, which the loop then
    // appends to.
    Json::Value& images = out["Images"] = Json::Value(Json::arrayValue);
    for (const std::string& name : manifest.Images)
        images.append(Json::Value(name));
    Json::Value& fonts = out["Fonts"] = Json::Value(Json::objectValue);
    for (const auto& [name, entry] : manifest.Fonts)
        WriteFontEntryJson(fonts[name], entry);
    out["ClientInstall"] = Json::Value(manifest.ClientInstall);
    out["WebSocketUri"] = Json::Value(manifest.WebSocketUri);
    out["ClientInfoUpdateIntervalSeconds"] = Json::Value(manifest.ClientInfoUpdateIntervalSeconds);
}

bool ParseClientManifest(const std::string& body, CWixoClientManifest& manifest)
{
    try
    {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value document;
        std::string errors;
        // The reader's error text is collected but not kept; the caller sees only false.
        if (!reader->parse(body.data(), body.data() + body.size(), &document, &errors))
            return false;
        return ReadClientManifestJson(document, manifest);
    }
    catch (const std::exception&)
    {
        // A reader that throws rather than returning false still gives a failed read here.
        return false;
    }
}

} // namespace MoxWixo
