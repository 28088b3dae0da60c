#pragma once
// The JSON form of one font entry of the manifest: the face names a font file provides and the
// text metrics the server measured for each face, style and size:
//
//   { "FaceNames": ["Roboto", "Roboto Bold"],
//     "Metrics": { "Roboto": { "Bold|Italic": { "12": { "tmHeight": 14, ... } } } } }
//
// Style texts are the words Regular, Bold (1), Italic (2), Underline (4) and Strikeout (8)
// joined by "|". Readers return false for anything of the wrong JSON type and never throw.

#include "MoxWIXO/Display/Resources/WixoFontEntry.h"
#include "platform/TextMetric.h"

#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>

namespace MoxWixo
{

using TextMetricSizeMap = CWixoFontEntry::SizeMetrics;

// "Regular" for 0; otherwise the words of the set bits in the order Bold, Italic, Underline,
// Strikeout joined by "|"; bits above 8 are not shown (only such bits give the empty text).
std::wstring FontStyleToText(int style);
// The OR of the bits of the parts (split at "|", empty parts dropped) that equal a style word
// exactly; "Regular" and unknown words add nothing.
int FontStyleFromText(const std::wstring& text);

bool ReadFontEntryJson(const Json::Value& value, CWixoFontEntry& entry);
void WriteFontEntryJson(Json::Value& out, const CWixoFontEntry& entry);

// An object whose member names are decimal sizes ("12", " 12" and "12px" read as 12) and whose
// values are TEXTMETRIC objects. A name without a number, or a metric that does not read, fails.
bool ReadTextMetricMapJson(const Json::Value& value, TextMetricSizeMap& sizes);
void WriteTextMetricMapJson(Json::Value& out, const TextMetricSizeMap& sizes);

} // namespace MoxWixo
