/*
 * Checks the JSON form of a font entry: style bits to text and back, size member names read as
 * stream integers, face name sets, rejection of wrongly typed values, and a writer that leaves out
 * faces without styles. Parse is a helper that fails the current test when its text is not valid
 * JSON.
 */
#include "MoxWIXO/Client/WixoFontJson.h"

#include <gtest/gtest.h>

#include <json/reader.h>

#include <memory>

namespace
{

using namespace MoxWixo;

Json::Value Parse(const std::string& text)
{
    Json::Value value;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // The error string pointer is null: errors are not collected, and only the return value is
    // checked.
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) << text;
    return value;
}

TEST(WixoFontJson, StyleBitsToText)
{
    // 16 is a bit above Strikeout, so it gives the empty text; 17 shows only its Bold bit.
    const std::pair<int, const wchar_t*> cases[] = {
        {0, L"Regular"},
        {1, L"Bold"},
        {3, L"Bold|Italic"},
        {5, L"Bold|Underline"},
        {15, L"Bold|Italic|Underline|Strikeout"},
        {8, L"Strikeout"},
        {16, L""},
        {17, L"Bold"},
    };
    for (const auto& [bits, text] : cases)
        EXPECT_EQ(FontStyleToText(bits), text) << bits;
}

TEST(WixoFontJson, StyleTextToBits)
{
    // Matching is exact and case-sensitive, so "bold" and "Bold " add nothing, while empty parts
    // and repeated words are ignored.
    const std::pair<const wchar_t*, int> cases[] = {
        {L"Regular", 0},    {L"", 0},     {L"Bold", 1},        {L"Italic|Bold", 3}, {L"Bold||Italic", 3},
        {L"Bold|Heavy", 1}, {L"bold", 0}, {L"|Strikeout|", 8}, {L"Bold|Bold", 1},   {L"Regular|Underline", 4},
        {L"Bold ", 0},
    };
    for (const auto& [text, bits] : cases)
        EXPECT_EQ(FontStyleFromText(text), bits) << text;
}

TEST(WixoFontJson, EveryCombinationOfTheFourBitsReadsBack)
{
    // Values 0 to 15 cover every mix of Bold, Italic, Underline and Strikeout, Regular included.
    for (int bits = 0; bits < 16; ++bits)
        EXPECT_EQ(FontStyleFromText(FontStyleToText(bits)), bits);
}

TEST(WixoFontJson, SizeNamesReadAsAStreamReadsAnInteger)
{
    // "12px" reads as 12 because the stream stops at "p"; signs are accepted, so -3 is a valid
    // size.
    const std::pair<const char*, int> good[] = {{"12", 12}, {" 12", 12}, {"12px", 12}, {"+7", 7}, {"-3", -3}};
    for (const auto& [name, size] : good)
    {
        TextMetricSizeMap sizes;
        Json::Value value(Json::objectValue);
        value[name]["tmHeight"] = 20;
        ASSERT_TRUE(ReadTextMetricMapJson(value, sizes)) << name;
        ASSERT_EQ(sizes.count(size), 1u) << name;
        EXPECT_EQ(sizes[size].tmHeight, 20);
    }
    // "px" and "" have no digits, and 99999999999 overflows int, which sets the stream's fail
    // state.
    for (const char* name : {"px", "", "99999999999"})
    {
        TextMetricSizeMap sizes;
        Json::Value value(Json::objectValue);
        value[name] = Json::Value(Json::objectValue);
        EXPECT_FALSE(ReadTextMetricMapJson(value, sizes)) << name;
    }
    TextMetricSizeMap sizes;
    // An empty object succeeds and adds no sizes; an array fails.
    EXPECT_TRUE(ReadTextMetricMapJson(Json::Value(Json::objectValue), sizes));
    EXPECT_TRUE(sizes.empty());
    EXPECT_FALSE(ReadTextMetricMapJson(Json::Value(Json::arrayValue), sizes));
}

TEST(WixoFontJson, EntryWithoutMetricsAndEntriesOfTheWrongType)
{
    CWixoFontEntry entry;
    // The set drops the duplicate "Roboto" and sorts the names, and a missing Metrics member
    // leaves metrics empty.
    EXPECT_TRUE(ReadFontEntryJson(Parse(R"({"FaceNames": ["Roboto", "Roboto", "Arial"]})"), entry));
    EXPECT_EQ(entry.faceNames, (std::set<std::string>{"Arial", "Roboto"}));
    EXPECT_TRUE(entry.metrics.empty());

    // {} fails because the missing FaceNames reads as null, not as an array.
    for (const char* text : {R"({})", R"([])", R"("x")", R"(null)", R"({"FaceNames": "Roboto"})",
                             R"({"FaceNames": [], "Metrics": 3})", R"({"FaceNames": [], "Metrics": {"A": []}})"})
    {
        CWixoFontEntry bad;
        EXPECT_FALSE(ReadFontEntryJson(Parse(text), bad)) << text;
    }
}

TEST(WixoFontJson, WriterLeavesOutFacesWithoutStylesAndMetricsWithoutAny)
{
    CWixoFontEntry entry;
    entry.faceNames = {"B", "A"};
    Json::Value out;
    WriteFontEntryJson(out, entry);
    EXPECT_FALSE(out.isMember("Metrics"));
    ASSERT_TRUE(out["FaceNames"].isArray());
    EXPECT_EQ(out["FaceNames"][0].asString(), "A");

    // Face A gets an empty style map, and the writer creates nothing for it.
    entry.metrics["A"];
    // Style 5 is Bold (1) plus Underline (4), and size -12 is written as the member "-12".
    entry.metrics["B"][5][-12].tmHeight = 9;
    WriteFontEntryJson(out, entry);
    EXPECT_FALSE(out["Metrics"].isMember("A"));
    EXPECT_EQ(out["Metrics"]["B"]["Bold|Underline"]["-12"]["tmHeight"].asInt(), 9);

    CWixoFontEntry back;
    // Reading the written JSON back restores the same metric under the same face, style and size.
    ASSERT_TRUE(ReadFontEntryJson(out, back));
    EXPECT_EQ(back.metrics["B"][5][-12].tmHeight, 9);
}

} // namespace
