/*
 * Checks the JsonValues conversions on values parsed from JSON text. It runs each integer form on
 * reals, negatives, strings, null, booleans and out-of-range numbers, and sends wide strings
 * through UTF-8. Text metrics are read, written back and read again, and date-time offsets are
 * tried with valid, out-of-range and non-string inputs. Many checks also confirm that a failed
 * conversion leaves its output unchanged.
 */
#include "common/JsonValues.h"

#include <gtest/gtest.h>

#include <json/reader.h>

#include <cstring>
#include <memory>
#include <optional>

namespace
{

// Parses with a fresh CharReader; a parse error fails the test through EXPECT_TRUE but still
// returns the value, so later checks run on it.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
    return value;
}

TEST(JsonValues, IntegersConvertOrFail)
{
    struct Case
    {
        const char* json;
        // The 16- and 8-bit forms share uintOk, since they fail exactly when TryGetJsonUInt fails.
        bool intOk;
        int intValue;
        bool uintOk;
        unsigned uintValue;
        uint16_t u16;
        uint8_t u8;
    } cases[] = {
        {"7.9", true, 7, true, 7, 7, 7},
        {"-7.9", true, -7, false, 0, 0, 0},
        {"\"7\"", false, 0, false, 0, 0, 0},
        {"null", true, 0, true, 0, 0, 0},
        {"true", true, 1, true, 1, 1, 1},
        {"3000000000", false, 0, true, 3000000000u, 0x5E00, 0},
        {"-1", true, -1, false, 0, 0, 0},
        {"65537", true, 65537, true, 65537, 1, 1},
        {"300", true, 300, true, 300, 300, 44},
        {"2147483648", false, 0, true, 2147483648u, 0, 0},
        {"-2147483648", true, INT32_MIN, false, 0, 0, 0},
        {"1e300", false, 0, false, 0, 0, 0},
        {"[1]", false, 0, false, 0, 0, 0},
        {"{\"a\":1}", false, 0, false, 0, 0, 0},
    };
    // 3000000000 is 0xB2D05E00, so its low 16 bits are 0x5E00 and its low 8 bits 0; 2147483648 is
    // 0x80000000, so both narrow forms give 0. Reals truncate toward zero, so -7.9 fails only the
    // unsigned forms.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.json);
        // Each literal is wrapped in an array and element 0 taken, so scalars such as null or 7.9
        // parse as array elements.
        const Json::Value value = Parse(std::string("[") + c.json + "]")[0];
        // Outputs start at 0 and failing cases expect 0, which confirms a failed conversion leaves
        // them unchanged.
        int i = 0;
        unsigned u = 0;
        uint16_t u16 = 0;
        uint8_t u8 = 0;
        EXPECT_EQ(TryGetJsonInt(value, i), c.intOk);
        EXPECT_EQ(i, c.intValue);
        EXPECT_EQ(TryGetJsonUInt(value, u), c.uintOk);
        EXPECT_EQ(u, c.uintValue);
        EXPECT_EQ(TryGetJsonUInt16(value, u16), c.uintOk);
        EXPECT_EQ(u16, c.u16);
        EXPECT_EQ(TryGetJsonUInt8(value, u8), c.uintOk);
        EXPECT_EQ(u8, c.u8);
    }
    Json::Value v;
    SetJsonInt(v, -5);
    EXPECT_TRUE(v.isInt());
    EXPECT_EQ(v.asInt(), -5);
    // Stored as an unsigned JSON value even though 200 fits in an int.
    SetJsonUInt8(v, 200);
    EXPECT_TRUE(v.isUInt());
    EXPECT_EQ(v.asUInt(), 200u);
}

TEST(JsonValues, WideStrings)
{
    Json::Value value;
    SetJsonWideString(value, L"K\u00fcche");
    // The expected text is compared byte for byte as UTF-8; reading it back must give the original
    // wide text.
    EXPECT_EQ(value.asString(), "\x4B\xC3\xBC\x63\x68\x65");
    EXPECT_EQ(JsonToWString(value), L"K\u00fcche");
    EXPECT_EQ(JsonToWString(Json::Value(5)), std::nullopt);
}

TEST(JsonValues, TextMetricsFromObjects)
{
    // All twenty members plus an unknown "extra", which the reader must ignore.
    const Json::Value full = Parse(R"({"tmHeight":-16,"tmAscent":13,"tmDescent":3,"tmInternalLeading":1,
        "tmExternalLeading":0,"tmAveCharWidth":7,"tmMaxCharWidth":20,"tmWeight":700,"tmOverhang":0,
        "tmDigitizedAspectX":96,"tmDigitizedAspectY":96,"tmFirstChar":32,"tmLastChar":65533,
        "tmDefaultChar":31,"tmBreakChar":32,"tmItalic":1,"tmUnderlined":0,"tmStruckOut":0,
        "tmPitchAndFamily":34,"tmCharSet":0,"extra":"ignored"})");
    TEXTMETRICW metric{};
    ASSERT_TRUE(TryJsonToTextMetric(full, metric));
    EXPECT_EQ(metric.tmHeight, -16);
    EXPECT_EQ(metric.tmWeight, 700);
    EXPECT_EQ(metric.tmDigitizedAspectY, 96);
    EXPECT_EQ(metric.tmLastChar, 65533);
    EXPECT_EQ(metric.tmBreakChar, 32);
    EXPECT_EQ(metric.tmItalic, 1);
    EXPECT_EQ(metric.tmPitchAndFamily, 34);

    // Written back and read again, the record is the same.
    Json::Value written;
    TextMetricToJson(written, metric);
    // One member per table entry; "extra" is not carried over.
    EXPECT_EQ(written.size(), 20u);
    EXPECT_TRUE(written["tmHeight"].isInt());
    EXPECT_TRUE(written["tmLastChar"].isUInt());
    const std::optional<TEXTMETRICW> again = JsonToTextMetric(written);
    ASSERT_TRUE(again.has_value());
    // Whole records compared byte for byte: the round trip changes no field.
    EXPECT_EQ(std::memcmp(&*again, &metric, sizeof metric), 0);

    Json::Value noWeight = full;
    noWeight.removeMember("tmWeight");
    ASSERT_TRUE(TryJsonToTextMetric(noWeight, metric));
    // A missing member reads as 0 rather than failing.
    EXPECT_EQ(metric.tmWeight, 0);

    TEXTMETRICW zeros{};
    zeros.tmHeight = 99;
    // A null JSON value succeeds and zeroes every field, overwriting the 99.
    ASSERT_TRUE(TryJsonToTextMetric(Json::Value(), zeros));
    EXPECT_EQ(zeros.tmHeight, 0);
}

TEST(JsonValues, TextMetricsRefuseOtherValues)
{
    TEXTMETRICW metric{};
    metric.tmHeight = 5;
    metric.tmFirstChar = 9;
    // An array and a number are refused before any field is touched, so tmHeight stays 5.
    EXPECT_FALSE(TryJsonToTextMetric(Parse("[1,2]"), metric));
    EXPECT_FALSE(TryJsonToTextMetric(Json::Value(3), metric));
    EXPECT_EQ(metric.tmHeight, 5);
    // A bad member stops the reading: fields before it are stored, the characters are not.
    EXPECT_FALSE(TryJsonToTextMetric(Parse(R"({"tmHeight":12,"tmFirstChar":40,"tmItalic":"yes"})"), metric));
    // tmItalic fails after tmHeight and tmFirstChar were read: tmHeight was stored at once, while
    // tmFirstChar keeps 9 because characters are copied out only on success.
    EXPECT_EQ(metric.tmHeight, 12);
    EXPECT_EQ(metric.tmFirstChar, 9);
    // A string holding digits is not converted to an int.
    EXPECT_FALSE(TryJsonToTextMetric(Parse(R"({"tmHeight":"12"})"), metric));
    // -1e20 lies outside the int range, so the conversion throws and the plain form gives no
    // value.
    EXPECT_FALSE(JsonToTextMetric(Parse(R"({"tmAscent":-1e20})")).has_value());
}

TEST(JsonValues, DateTimeOffsets)
{
    CDateTimeOffset value;
    ASSERT_TRUE(TryJsonToDateTimeOffset(Json::Value("2024-05-01T10:00:00+02:00"), value));
    // The +02:00 offset is 120 minutes of ticks, and local 10:00 becomes 8:00 UTC on the same day.
    EXPECT_EQ(value.Offset().Ticks(), 120 * CTimeSpan::TicksPerMinute);
    EXPECT_EQ(value.UtcDateTime().Hour(), 8);
    EXPECT_EQ(value.UtcDateTime().Day(), 1);

    Json::Value written;
    DateTimeOffsetToJson(written, value);
    // Written back, the text keeps the original offset rather than UTC.
    EXPECT_EQ(written.asString(), "2024-05-01T10:00:00+02:00");

    struct Case
    {
        const char* text;
    } zeroCases[] = {{"2024-05-01T10:00:00+14:30"}, {"2024-05-01T10:00:00+01:30:30"}, {"not a date"}, {""}};
    // Each input is a string, so the Try form succeeds, yet the value is zero: one offset is
    // beyond 14 hours, one has seconds and the other texts do not parse.
    for (const Case& c : zeroCases)
    {
        SCOPED_TRACE(c.text);
        CDateTimeOffset parsed = value;
        EXPECT_TRUE(TryJsonToDateTimeOffset(Json::Value(c.text), parsed));
        EXPECT_EQ(parsed.UtcTicks(), 0u);
        EXPECT_EQ(parsed.Offset().Ticks(), 0);
    }
    CDateTimeOffset untouched = value;
    // A non-string fails and leaves untouched as it was.
    EXPECT_FALSE(TryJsonToDateTimeOffset(Json::Value(5), untouched));
    EXPECT_EQ(untouched.UtcTicks(), value.UtcTicks());
    // A null value is not a string, so the plain form gives no value.
    EXPECT_FALSE(JsonToDateTimeOffset(Json::Value()).has_value());
    const std::optional<CDateTimeOffset> plain = JsonToDateTimeOffset(Json::Value("2024-05-01T10:00:00+02:00"));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->UtcTicks(), value.UtcTicks());
}

} // namespace
