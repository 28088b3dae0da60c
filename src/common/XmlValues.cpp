/*
 * Converts between wide text and typed values held in TinyXML elements and attributes, and between
 * TypeCode values and their names. Numbers pass through wide string streams fixed to the classic
 * locale by ReadNumber and WriteNumber, while int text goes through WideToInt instead. Element
 * getters take the first child's value through FirstChildValue or FirstChildValueOrEmpty, and
 * attribute getters go through Attribute. Every setter ends in SetElementText, which replaces all
 * children with one text node. UTF-8 conversion happens inside these helpers, so the public
 * functions see only wide strings.
 */
#include "common/XmlValues.h"

#include "common/StringUtils.h"

#include <climits>
#include <cwctype>
#include <locale>
#include <sstream>

namespace
{

// Indexed by TypeCode value, from entry 0 (Empty) to entry 17 (String), so the order must match
// the enum in the header. TypeCodeToWString and ParseTypeCode both rely on that order.
const wchar_t* const kTypeCodeNames[] = {L"Empty",  L"Object", L"DBNull", L"Boolean", L"Char",     L"SByte",
                                         L"Byte",   L"Int16",  L"UInt16", L"Int32",   L"UInt32",   L"Int64",
                                         L"UInt64", L"Single", L"Double", L"Decimal", L"DateTime", L"String"};

// Numbers are read and written with the "C" conventions whatever the user's locale.
template <typename T>
bool ReadNumber(const std::wstring& text, T& out)
{
    std::wistringstream stream(text);
    // The classic locale keeps the decimal point a dot and keeps grouping separators out, whatever
    // global locale the program has set.
    stream.imbue(std::locale::classic());
    T value{};
    // The stream skips leading white space and stops at the first character that cannot continue
    // the number, so "12ab" gives 12 and "2.5e3" read as an integer gives 2. Having no digits, or
    // a value outside the type's range, sets failbit.
    stream >> value;
    if (stream.fail() || stream.bad())
        return false;
    // out is written only on success, which lets every getter leave the caller's value unchanged
    // when a conversion fails.
    out = value;
    return true;
}

template <typename T>
std::wstring WriteNumber(T value)
{
    std::wostringstream stream;
    stream.imbue(std::locale::classic());
    // Default formatting writes integers in full and floating values with six significant digits,
    // switching to exponent form when needed: 3.14159265 gives 3.14159 and 1e20 gives 1e+20.
    stream << value;
    return stream.str();
}

// The value of the element's first child as wide text; false without element or child.
bool FirstChildValue(const TiXmlElement* element, std::wstring& value)
{
    // Only the first child is read, whatever its node kind. For a child element the value is its
    // name, so <a><b/></a> yields "b".
    if (element == nullptr || element->FirstChild() == nullptr)
        return false;
    value = Utf8ToWide(element->FirstChild()->ValueStr());
    return true;
}

// For the getters that read an empty text when there is no child.
bool FirstChildValueOrEmpty(const TiXmlElement* element, std::wstring& value)
{
    if (element == nullptr)
        return false;
    // A missing child counts as empty text rather than failure; only a null element fails.
    if (!FirstChildValue(element, value))
        value.clear();
    return true;
}

void SetElementText(TiXmlElement* element, const std::wstring& text)
{
    if (element == nullptr)
        return;
    // The new node is built before Clear removes the old children. LinkEndChild hands ownership of
    // the node to the element.
    auto* node = new TiXmlText(WideToUtf8(text));
    element->Clear();
    element->LinkEndChild(node);
}

bool Attribute(const TiXmlElement* element, const char* name, std::wstring& value)
{
    if (element == nullptr || name == nullptr)
        return false;
    const char* found = element->Attribute(name);
    if (found == nullptr)
        return false;
    // The attribute value is stored as UTF-8 by TinyXML and is converted to wide text here.
    value = Utf8ToUtf16(found);
    return true;
}

} // namespace

std::wstring TypeCodeToWString(TypeCode code)
{
    // Any value outside 1 to 17, negatives included, falls back to index 0, so a cast such as 42
    // prints as Empty.
    return kTypeCodeNames[code >= 1 && code <= 17 ? code : 0];
}

std::string TypeCodeToString(TypeCode code)
{
    return WideToUtf8(TypeCodeToWString(code));
}

TypeCode ParseTypeCode(const std::wstring& text)
{
    // A linear, case-sensitive, exact match over all 18 names. "Empty" and any unmatched text both
    // give TypeCode_Empty.
    for (int code = 0; code <= 17; ++code)
    {
        if (text == kTypeCodeNames[code])
            return static_cast<TypeCode>(code);
    }
    return TypeCode_Empty;
}

TypeCode ParseTypeCode(const std::string& text)
{
    return ParseTypeCode(Utf8ToWide(text));
}

bool WStringToInt64(const std::wstring& text, int64_t& out)
{
    return ReadNumber(text, out);
}
bool WStringToUInt32(const std::wstring& text, uint32_t& out)
{
    return ReadNumber(text, out);
}
bool WStringToUInt64(const std::wstring& text, uint64_t& out)
{
    return ReadNumber(text, out);
}
bool WStringToLong(const std::wstring& text, int32_t& out)
{
    return ReadNumber(text, out);
}
bool WStringToFloat(const std::wstring& text, float& out)
{
    return ReadNumber(text, out);
}
bool WStringToDouble(const std::wstring& text, double& out)
{
    return ReadNumber(text, out);
}
std::wstring Int64ToWString(int64_t value)
{
    return WriteNumber(value);
}
std::wstring UInt64ToWString(uint64_t value)
{
    return WriteNumber(value);
}
std::wstring LongToWString(int32_t value)
{
    return WriteNumber(value);
}
std::wstring RealToWString(double value)
{
    return WriteNumber(value);
}

void FormatIntW(int value, wchar_t (&buffer)[16])
{
    const std::wstring text = std::to_wstring(value); // at most 11 characters
    // The copy fills only the first text.size() characters; the terminator goes right after them.
    text.copy(buffer, text.size());
    buffer[text.size()] = L'\0';
}

int WideToInt(const std::wstring& text, bool* converted)
{
    size_t at = 0;
    // Leading white space is skipped, then at most one sign is taken.
    while (at < text.size() && std::iswspace(static_cast<wint_t>(text[at])))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == L'+' || text[at] == L'-'))
        negative = text[at++] == L'-';
    // digits marks where the digits begin, so converted is true only if at least one digit
    // followed the optional sign.
    const size_t digits = at;
    int64_t value = 0;
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at)
    {
        // Growth stops once value passes INT_MAX + 1, keeping it inside int64 while the remaining
        // digits are still consumed. For "99999999999", value stops at 9999999999 and then clamps.
        if (value <= int64_t{INT_MAX} + 1)
            value = value * 10 + (text[at] - L'0');
    }
    if (converted != nullptr)
        *converted = at > digits;
    if (negative)
        return value > int64_t{INT_MAX} ? INT_MIN : static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

bool GetXmlElementBool(const TiXmlElement* element, bool& out)
{
    std::wstring value;
    // Unlike GetXmlElementText, an empty text counts as absent here.
    if (!FirstChildValue(element, value) || value.empty())
        return false;
    // Only the first four characters are lowered and compared. So "TRUE" and "trueish" give true,
    // while "tru" and "yes" store false and still return true.
    std::wstring head = value.substr(0, 4);
    for (wchar_t& c : head)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    out = head == L"true";
    return true;
}

bool GetXmlElementInt(const TiXmlElement* element, int& out)
{
    std::wstring value;
    if (!FirstChildValue(element, value) || value.empty())
        return false;
    // Returns true even when no digit is found: "abc" stores 0.
    out = WideToInt(value);
    return true;
}

bool GetXmlElementText(const TiXmlElement* element, std::wstring& out)
{
    return FirstChildValueOrEmpty(element, out);
}

template <typename T>
static bool GetStreamValue(const TiXmlElement* element, T& out, bool emptyWithoutChild)
{
    std::wstring value;
    // Either branch returns false for a missing child or empty text. The second does so directly;
    // the first does so because reading an empty stream fails.
    if (emptyWithoutChild ? !FirstChildValueOrEmpty(element, value)
                          : (!FirstChildValue(element, value) || value.empty()))
        return false;
    return ReadNumber(value, out);
}

bool GetXmlElementInt64(const TiXmlElement* element, int64_t& out)
{
    return GetStreamValue(element, out, true);
}
bool GetXmlElementUInt32(const TiXmlElement* element, uint32_t& out)
{
    return GetStreamValue(element, out, true);
}
bool GetXmlElementUInt64(const TiXmlElement* element, uint64_t& out)
{
    return GetStreamValue(element, out, true);
}
bool GetXmlElementLong(const TiXmlElement* element, int32_t& out)
{
    return GetStreamValue(element, out, false);
}
bool GetXmlElementFloat(const TiXmlElement* element, float& out)
{
    return GetStreamValue(element, out, false);
}
bool GetXmlElementDouble(const TiXmlElement* element, double& out)
{
    return GetStreamValue(element, out, false);
}

bool GetXmlElementTypeCode(const TiXmlElement* element, TypeCode& out)
{
    std::wstring value;
    // A missing child gives empty text, which parses to TypeCode_Empty with a true result.
    if (!FirstChildValueOrEmpty(element, value))
        return false;
    out = ParseTypeCode(value);
    return true;
}

void SetXmlElementBool(TiXmlElement* element, bool value)
{
    // Always lower-case, so GetXmlElementBool reads it back.
    SetElementText(element, value ? L"true" : L"false");
}

void SetXmlElementText(TiXmlElement* element, const std::wstring& value)
{
    // Text after the first embedded null is dropped. When there is no null, find returns npos and
    // substr keeps the whole string.
    SetElementText(element, value.substr(0, value.find(L'\0')));
}

void SetXmlElementInt(TiXmlElement* element, int value)
{
    SetElementText(element, std::to_wstring(value));
}
void SetXmlElementInt64(TiXmlElement* element, int64_t value)
{
    SetElementText(element, Int64ToWString(value));
}
void SetXmlElementUInt64(TiXmlElement* element, uint64_t value)
{
    SetElementText(element, UInt64ToWString(value));
}
void SetXmlElementLong(TiXmlElement* element, int32_t value)
{
    SetElementText(element, LongToWString(value));
}
void SetXmlElementDouble(TiXmlElement* element, double value)
{
    SetElementText(element, RealToWString(value));
}
void SetXmlElementTypeCode(TiXmlElement* element, const TypeCode& value)
{
    SetElementText(element, TypeCodeToWString(value));
}

bool GetXmlAttributeBool(const TiXmlElement* element, const char* name, bool& out)
{
    std::wstring value;
    // Only the exact lower-case words are accepted, unlike the element reader: "True" fails and
    // out is untouched.
    if (!Attribute(element, name, value) || (value != L"true" && value != L"false"))
        return false;
    out = value == L"true";
    return true;
}

bool GetXmlAttributeInt(const TiXmlElement* element, const char* name, int& out)
{
    std::wstring value;
    bool converted = false;
    if (!Attribute(element, name, value))
        return false;
    // At least one digit is needed. "abc" fails with out unchanged, while " -12x" gives -12 and
    // overlong numbers clamp to INT_MAX or INT_MIN.
    const int number = WideToInt(value, &converted);
    if (!converted)
        return false;
    out = number;
    return true;
}

bool GetXmlAttributeText(const TiXmlElement* element, const char* name, std::wstring& out)
{
    return Attribute(element, name, out);
}

template <typename T>
static bool GetStreamAttribute(const TiXmlElement* element, const char* name, T& out)
{
    std::wstring value;
    // The && skips conversion when the attribute is missing, and ReadNumber leaves out unchanged
    // on failure.
    return Attribute(element, name, value) && ReadNumber(value, out);
}

bool GetXmlAttributeInt64(const TiXmlElement* element, const char* name, int64_t& out)
{
    return GetStreamAttribute(element, name, out);
}
bool GetXmlAttributeUInt32(const TiXmlElement* element, const char* name, uint32_t& out)
{
    return GetStreamAttribute(element, name, out);
}
bool GetXmlAttributeUInt64(const TiXmlElement* element, const char* name, uint64_t& out)
{
    return GetStreamAttribute(element, name, out);
}
bool GetXmlAttributeDouble(const TiXmlElement* element, const char* name, double& out)
{
    return GetStreamAttribute(element, name, out);
}
