// Arbitrary bytes as the display server's answer to the client-information POST: reading the
// manifest must refuse or accept cleanly, and an accepted manifest written out and read again
// must read again; with text that is UTF-8 throughout it must give the same document (style texts
// and size keys are normalised by the first read; JsonCpp writes other bytes as escapes of what
// it takes them for).

#include "FuzzCheck.h"

#include "MoxWIXO/Client/WixoClientJson.h"
#include "common/StringUtils.h"

#include <json/writer.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{

std::string Written(const MoxWixo::CWixoClientManifest& manifest)
{
    Json::Value document;
    MoxWixo::WriteClientManifestJson(document, manifest);
    return Json::writeString(Json::StreamWriterBuilder(), document);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    MoxWixo::CWixoClientManifest manifest;
    if (!MoxWixo::ParseClientManifest(input, manifest))
        return 0;
    const std::string text = Written(manifest);
    MoxWixo::CWixoClientManifest again;
    check(MoxWixo::ParseClientManifest(text, again));
    if (IsValidUtf8(input))
        check(Written(again) == text);
    return 0;
}
