// Conversions between our types and JsonCpp values: wide texts as UTF-8 strings, small integers,
// date-time offsets as ISO 8601 texts and text metrics as objects of twenty members.
//
// The Try forms return false for a value of the wrong kind or out of range, leaving out unchanged
// (TryJsonToTextMetric: see there); the plain forms return no value instead. No exception leaves
// these functions. JsonCpp's conversions give 0 for null, 0 and 1 for booleans, and truncate reals
// toward zero.
#pragma once

#include "common/DateTimeOffset.h"
#include "platform/TextMetric.h"

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>

void SetJsonWideString(Json::Value& value, const std::wstring& text);
// No value for a value that is not a JSON string.
std::optional<std::wstring> JsonToWString(const Json::Value& value);

bool TryGetJsonInt(const Json::Value& value, int& out);
bool TryGetJsonUInt(const Json::Value& value, unsigned& out);
// The low 16, respectively 8, bits of TryGetJsonUInt: 65537 gives 1, 300 gives 44.
bool TryGetJsonUInt16(const Json::Value& value, uint16_t& out);
bool TryGetJsonUInt8(const Json::Value& value, uint8_t& out);

void SetJsonInt(Json::Value& value, int number);
void SetJsonUInt(Json::Value& value, unsigned number);
void SetJsonUInt16(Json::Value& value, uint16_t number);
void SetJsonUInt8(Json::Value& value, uint8_t number);

// An object (or null, which gives zeros) whose members "tmHeight" to "tmCharSet" convert; missing
// members are 0, other members are ignored. On a member that does not convert the result is
// false and out holds the 32-bit and 8-bit fields read before it (not the character fields).
bool TryJsonToTextMetric(const Json::Value& value, TEXTMETRICW& out);
// A zero-filled record read by TryJsonToTextMetric; no value where that fails.
std::optional<TEXTMETRICW> JsonToTextMetric(const Json::Value& value);
void TextMetricToJson(Json::Value& value, const TEXTMETRICW& metric);

// An ISO 8601 text with its offset. A text that does not parse, or whose offset is not whole
// minutes within 14 hours, gives the zero value. For values that are not strings the plain form
// gives no value, the Try form returns false.
std::optional<CDateTimeOffset> JsonToDateTimeOffset(const Json::Value& value);
bool TryJsonToDateTimeOffset(const Json::Value& value, CDateTimeOffset& out);
void DateTimeOffsetToJson(Json::Value& value, const CDateTimeOffset& dateTime);
