/*
 * Converts between JsonCpp values and wide strings, bounded integers, TEXTMETRICW records and
 * CDateTimeOffset values. Integer reads go through TryConvert, which turns JsonCpp's conversion
 * exceptions into a false result. Both text-metric directions walk one table, kMembers, giving
 * each record field's name, width and byte offset; Field reaches the field at that offset. Reading
 * and writing therefore share one list of names and types. Date-times travel as ISO 8601 text.
 */
#include "common/JsonValues.h"

#include "common/StringUtils.h"

#include <cstddef>
#include <exception>

namespace
{

// The members in the order of the record's fields, which is also the order they are read in.
enum class Width
{
    Int32,
    Char16,
    Byte
};

// One table entry: the JSON member name, the width that picks the converter and the Field type,
// and the field's byte offset in TEXTMETRICW.
struct Member
{
    const char* name;
    Width width;
    size_t offset;
};

// Stringizes the field name with #field and takes the offset with offsetof from the same token, so
// an entry's key always names the field it points at.
#define MOX_METRIC(field, width)                                                                                       \
    {                                                                                                                  \
#field, Width::width, offsetof(TEXTMETRICW, field)                                                             \
    }
// The four Char16 entries run tmFirstChar, tmLastChar, tmDefaultChar, tmBreakChar;
// TryJsonToTextMetric relies on this order when it copies its characters buffer back to the named
// fields.
const Member kMembers[] = {
    MOX_METRIC(tmHeight, Int32),           MOX_METRIC(tmAscent, Int32),
    MOX_METRIC(tmDescent, Int32),          MOX_METRIC(tmInternalLeading, Int32),
    MOX_METRIC(tmExternalLeading, Int32),  MOX_METRIC(tmAveCharWidth, Int32),
    MOX_METRIC(tmMaxCharWidth, Int32),     MOX_METRIC(tmWeight, Int32),
    MOX_METRIC(tmOverhang, Int32),         MOX_METRIC(tmDigitizedAspectX, Int32),
    MOX_METRIC(tmDigitizedAspectY, Int32), MOX_METRIC(tmFirstChar, Char16),
    MOX_METRIC(tmLastChar, Char16),        MOX_METRIC(tmDefaultChar, Char16),
    MOX_METRIC(tmBreakChar, Char16),       MOX_METRIC(tmItalic, Byte),
    MOX_METRIC(tmUnderlined, Byte),        MOX_METRIC(tmStruckOut, Byte),
    MOX_METRIC(tmPitchAndFamily, Byte),    MOX_METRIC(tmCharSet, Byte),
};
#undef MOX_METRIC

template <typename T>
T& Field(TEXTMETRICW& metric, size_t offset)
{
    // Reaches the field through a byte pointer plus the offset, so T has to be the field's real
    // type.
    return *reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(&metric) + offset);
}

template <typename T>
const T& Field(const TEXTMETRICW& metric, size_t offset)
{
    return *reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(&metric) + offset);
}

} // namespace

void SetJsonWideString(Json::Value& value, const std::wstring& text)
{
    value = Json::Value(WideToUtf8(text));
}

std::optional<std::wstring> JsonToWString(const Json::Value& value)
{
    if (!value.isString())
        return std::nullopt;
    return Utf8ToWide(value.asString());
}

// JsonCpp throws for values it cannot convert; here that is a false result, out unchanged.
template <typename T, typename Convert>
static bool TryConvert(T& out, Convert convert)
{
    try
    {
        // The cast narrows the converter's result, so the 16- and 8-bit forms keep only low bits:
        // 300 into uint8_t gives 300 - 256 = 44.
        out = static_cast<T>(convert());
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool TryGetJsonInt(const Json::Value& value, int& out)
{
    return TryConvert(out, [&] { return value.asInt(); });
}

bool TryGetJsonUInt(const Json::Value& value, unsigned& out)
{
    return TryConvert(out, [&] { return value.asUInt(); });
}

bool TryGetJsonUInt16(const Json::Value& value, uint16_t& out)
{
    // asUInt has already refused negatives and values beyond 32 bits; only then is the result cut
    // to 16 bits, so 65537 gives 1.
    return TryConvert(out, [&] { return value.asUInt(); });
}

bool TryGetJsonUInt8(const Json::Value& value, uint8_t& out)
{
    return TryConvert(out, [&] { return value.asUInt(); });
}

void SetJsonInt(Json::Value& value, int number)
{
    value = Json::Value(Json::Int(number));
}
void SetJsonUInt(Json::Value& value, unsigned number)
{
    value = Json::Value(Json::UInt(number));
}
void SetJsonUInt16(Json::Value& value, uint16_t number)
{
    value = Json::Value(Json::UInt(number));
}
void SetJsonUInt8(Json::Value& value, uint8_t number)
{
    value = Json::Value(Json::UInt(number));
}

bool TryJsonToTextMetric(const Json::Value& value, TEXTMETRICW& out)
{
    // A null value is accepted and reads like an object whose members are all missing, so every
    // field becomes 0.
    if (!value.isObject() && !value.isNull())
        return false;
    // Character fields are collected here and stored only after every member converts, so on
    // failure they are untouched while fields read earlier are already written.
    uint16_t characters[4] = {};
    size_t character = 0;
    for (const Member& m : kMembers)
    {
        // The read-only lookup: a missing member is the null value, which converts to 0.
        const Json::Value& member = value[m.name];
        switch (m.width)
        {
        case Width::Int32:
            if (!TryGetJsonInt(member, Field<int32_t>(out, m.offset)))
                return false;
            break;
        case Width::Char16:
            // character counts the Char16 entries seen so far, 0 to 3, indexing characters in
            // table order.
            if (!TryGetJsonUInt16(member, characters[character++]))
                return false;
            break;
        case Width::Byte:
            if (!TryGetJsonUInt8(member, Field<uint8_t>(out, m.offset)))
                return false;
            break;
        }
    }
    out.tmFirstChar = characters[0];
    out.tmLastChar = characters[1];
    out.tmDefaultChar = characters[2];
    out.tmBreakChar = characters[3];
    return true;
}

std::optional<TEXTMETRICW> JsonToTextMetric(const Json::Value& value)
{
    // Zero-filled so the result does not depend on what a caller's record held.
    TEXTMETRICW metric{};
    if (!TryJsonToTextMetric(value, metric))
        return std::nullopt;
    return metric;
}

void TextMetricToJson(Json::Value& value, const TEXTMETRICW& metric)
{
    for (const Member& m : kMembers)
    {
        switch (m.width)
        {
        case Width::Int32:
            // The non-const operator[] adds each member when absent, so a null value ends as an
            // object with one member per table entry.
            SetJsonInt(value[m.name], Field<int32_t>(metric, m.offset));
            break;
        case Width::Char16:
            SetJsonUInt16(value[m.name], Field<uint16_t>(metric, m.offset));
            break;
        case Width::Byte:
            SetJsonUInt8(value[m.name], Field<uint8_t>(metric, m.offset));
            break;
        }
    }
}

std::optional<CDateTimeOffset> JsonToDateTimeOffset(const Json::Value& value)
{
    if (!value.isString())
        return std::nullopt;
    const auto [clock, offset] = ParseIso8601DateTime(Utf8ToWide(value.asString()));
    // An offset that is not whole minutes within 14 hours gives the zero value.
    return CDateTimeOffset(clock, offset);
}

bool TryJsonToDateTimeOffset(const Json::Value& value, CDateTimeOffset& out)
{
    // Only a non-string fails here; every string, even one that does not parse, yields a value and
    // true.
    std::optional<CDateTimeOffset> result = JsonToDateTimeOffset(value);
    if (!result)
        return false;
    out = *result;
    return true;
}

void DateTimeOffsetToJson(Json::Value& value, const CDateTimeOffset& dateTime)
{
    // Produced as wide text and stored as UTF-8, which JsonToDateTimeOffset reads back.
    SetJsonWideString(value, dateTime.ToIso8601String());
}
