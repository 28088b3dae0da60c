#pragma once
// The two JSON documents of the bootstrap: the client information the station posts to
// "/WIXO/ClientInfo/" and the manifest the display server answers with. Writers fill a
// Json::Value from a record; readers fill a record from a Json::Value and return false for
// anything of the wrong JSON type. No reader lets an exception out; nothing here logs (the
// caller does).

#include "MoxWIXO/Client/WixoClientInfo.h"
#include "MoxWIXO/Client/WixoClientManifest.h"

#include <json/value.h>

#include <string>

namespace MoxWixo
{

// out becomes an object with the 22 members of the client information, every one always.
void WriteClientInfoJson(Json::Value& out, const CWixoClientInfo& info);
// Reads the members in the order the writer adds them; "IpAddress" is required, a missing
// "StationID" reads as 0, every other member is read only when present.
bool ReadClientInfoJson(const Json::Value& value, CWixoClientInfo& info);
// The document written compactly: no indentation, no line breaks, no blanks between tokens;
// characters outside ASCII as \u escapes. Empty when writing fails.
std::string ClientInfoToJsonText(const CWixoClientInfo& info);

// "Images" (array of strings) and "Fonts" (object of font entries) are required,
// "ClientInstall", "WebSocketUri" and "ClientInfoUpdateIntervalSeconds" optional; other members
// are ignored. Stops at the first failure; the manifest keeps what was read before it.
bool ReadClientManifestJson(const Json::Value& value, CWixoClientManifest& manifest);
void WriteClientManifestJson(Json::Value& out, const CWixoClientManifest& manifest);
// Parses the body with JsonCpp's default reader settings (comments and a trailing comma
// accepted, a byte-order mark skipped, text after the first value ignored) and reads it as a
// manifest.
bool ParseClientManifest(const std::string& body, CWixoClientManifest& manifest);

} // namespace MoxWixo
