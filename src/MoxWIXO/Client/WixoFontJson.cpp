#include "MoxWIXO/Client/WixoFontJson.h"

#include "common/JsonValues.h"
#include "common/StringUtils.h"

#include <exception>
#include <iterator>
#include <sstream>
#include <vector>

namespace MoxWixo
{

namespace
{

struct CStyleWord
{
    const wchar_t* word;
    int bit;
};

// In this order: the writer joins the words of the set bits in it.
constexpr CStyleWord kStyleWords[] = {
    {L"Regular", 0}, {L"Bold", 1}, {L"Italic", 2}, {L"Underline", 4}, {L"Strikeout", 8},
};

// Adds every element of an array of strings to the set; false for anything else.
bool readStringSet(const Json::Value& value, std::set<std::string>& names)
{
    if (!value.isArray())
        return false;
    for (const Json::Value& element : value)
    {
        if (!element.isString())
            return false;
        names.insert(element.asString());
    }
    return true;
}

// The size a member name gives, read as a narrow stream reads an int: leading blanks skipped,
// an optional sign, digits up to the first other character.
bool readSize(const std::string& name, std::int32_t& size)
{
    std::istringstream stream(name);
    int value = 0;
    if (!(stream >> value))
        return false;
    size = value;
    return true;
}

bool readFontEntry(const Json::Value& value, CWixoFontEntry& entry)
{
    if (!value.isObject())
        return false;
    if (!readStringSet(value["FaceNames"], entry.faceNames))
        return false;
    const Json::Value& metrics = value["Metrics"];
    if (metrics.isNull())
        return true;
    if (!metrics.isObject())
        return false;
    // Member names come in ascending byte order, so of two style texts with the same bits the
    // later one wins for a size both give.
    for (const std::string& face : metrics.getMemberNames())
    {
        const Json::Value& styles = metrics[face];
        if (!styles.isObject())
            return false;
        for (const std::string& styleText : styles.getMemberNames())
        {
            auto& styleMap = entry.metrics[face];
            auto& sizeMap = styleMap[FontStyleFromText(Utf8ToWide(styleText))];
            if (!ReadTextMetricMapJson(styles[styleText], sizeMap))
                return false;
        }
    }
    return true;
}

} // namespace

std::wstring FontStyleToText(int style)
{
    if (style == 0)
        return kStyleWords[0].word;
    std::wstring text;
    for (const CStyleWord& word : kStyleWords)
    {
        if (word.bit == 0 || (style & word.bit) == 0)
            continue;
        if (!text.empty())
            text += L'|';
        text += word.word;
    }
    return text;
}

int FontStyleFromText(const std::wstring& text)
{
    std::vector<std::wstring> parts;
    SplitString(text, L'|', parts, true);
    int style = 0;
    for (const std::wstring& part : parts)
        for (const CStyleWord& word : kStyleWords)
            if (part == word.word)
                style |= word.bit;
    return style;
}

bool ReadTextMetricMapJson(const Json::Value& value, TextMetricSizeMap& sizes)
{
    try
    {
        if (!value.isObject())
            return false;
        for (const std::string& name : value.getMemberNames())
        {
            std::int32_t size = 0;
            if (!readSize(name, size))
                return false;
            if (!TryJsonToTextMetric(value[name], sizes[size]))
                return false;
        }
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void WriteTextMetricMapJson(Json::Value& out, const TextMetricSizeMap& sizes)
{
    out = Json::Value(Json::objectValue);
    for (const auto& [size, metric] : sizes)
        TextMetricToJson(out[std::to_string(size)], metric);
}

bool ReadFontEntryJson(const Json::Value& value, CWixoFontEntry& entry)
{
    try
    {
        return readFontEntry(value, entry);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void WriteFontEntryJson(Json::Value& out, const CWixoFontEntry& entry)
{
    out = Json::Value(Json::objectValue);
    Json::Value& faceNames = out["FaceNames"] = Json::Value(Json::arrayValue);
    for (const std::string& name : entry.faceNames)
        faceNames.append(Json::Value(name));
    for (const auto& [face, styles] : entry.metrics)
        for (const auto& [style, sizes] : styles)
            WriteTextMetricMapJson(out["Metrics"][face][WideToUtf8(FontStyleToText(style))], sizes);
}

} // namespace MoxWixo
