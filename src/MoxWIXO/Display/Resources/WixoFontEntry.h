#pragma once
// One downloadable font file as the display server's manifest describes it: the face names it
// provides and the text metrics the server measured for its faces, by face name, style bits
// (1 bold, 2 italic, 4 underline, 8 strike-out; 0 regular) and size. The font manager keeps a
// copy of each under its resource name ("/" and the file name).

#include "platform/TextMetric.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace MoxWixo
{

class CWixoFontEntry
{
public:
    using SizeMetrics = std::map<std::int32_t, TEXTMETRICW>;  // size → metrics
    using StyleMetrics = std::map<std::int32_t, SizeMetrics>; // style bits → sizes
    using FaceMetrics = std::map<std::string, StyleMetrics>;  // face name (UTF-8) → styles

    std::set<std::string> faceNames; // UTF-8, byte order
    FaceMetrics metrics;
};

} // namespace MoxWixo
