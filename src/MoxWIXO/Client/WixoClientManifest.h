#pragma once
// The display server's answer to the client-information POST: the images and fonts the station
// needs, an optional new client installation, the path of the WebSocket upgrade and the period
// of client-information updates. The client reads it from JSON and hands it to the application.

#include "MoxWIXO/Display/Resources/WixoFontEntry.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace MoxWixo
{

class CWixoClientManifest
{
public:
    CWixoClientManifest() = default;
    ~CWixoClientManifest() = default;
    // The client keeps one manifest and refills it; nobody copies one.
    CWixoClientManifest(const CWixoClientManifest&) = delete;
    CWixoClientManifest& operator=(const CWixoClientManifest&) = delete;

    // Back to the empty manifest: no images, no fonts, empty texts, update interval 0.
    void Clear();

    // Image names (UTF-8, byte order, unique), each fetched as "/WIXO/Images" + name; they begin
    // with "/" and may carry a query part.
    std::set<std::string> Images;
    // Font files by resource name ("/" followed by the file name).
    std::map<std::string, CWixoFontEntry> Fonts;
    // Request path of a new client installation; empty when there is none.
    std::string ClientInstall;
    // Request path of the WebSocket upgrade on the bootstrap's connection.
    std::string WebSocketUri;
    // Seconds between client-information updates; below 1 keeps the current period.
    std::int32_t ClientInfoUpdateIntervalSeconds = 0;
};

} // namespace MoxWixo
