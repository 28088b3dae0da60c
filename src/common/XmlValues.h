// Typed values of XML elements and attributes, the texts of numbers, and the names of TypeCode.
// Getters return false, leaving out unchanged, for a null element, a missing value or attribute
// and a value that does not convert. Element getters read the value of the element's first child,
// whatever its kind (a child element gives its name). Setters make one text node the element's
// only child.
#pragma once

#include <tinyxml.h>

#include <cstdint>
#include <string>

enum TypeCode : int
{
    TypeCode_Empty = 0,
    TypeCode_Object = 1,
    TypeCode_DBNull = 2,
    TypeCode_Boolean = 3,
    TypeCode_Char = 4,
    TypeCode_SByte = 5,
    TypeCode_Byte = 6,
    TypeCode_Int16 = 7,
    TypeCode_UInt16 = 8,
    TypeCode_Int32 = 9,
    TypeCode_UInt32 = 10,
    TypeCode_Int64 = 11,
    TypeCode_UInt64 = 12,
    TypeCode_Single = 13,
    TypeCode_Double = 14,
    TypeCode_Decimal = 15,
    TypeCode_DateTime = 16,
    TypeCode_String = 17,
};

// "Empty" for every value outside 1 to 17.
std::wstring TypeCodeToWString(TypeCode code);
std::string TypeCodeToString(TypeCode code);
// The code whose name equals the text exactly; TypeCode_Empty for any other text.
TypeCode ParseTypeCode(const std::wstring& text);
TypeCode ParseTypeCode(const std::string& text);

// Number texts read by a wide input stream: leading white space skipped, text after the number
// ignored ("12ab" gives 12); false when no number is there or it does not fit.
bool WStringToInt64(const std::wstring& text, int64_t& out);
bool WStringToUInt32(const std::wstring& text, uint32_t& out);
bool WStringToUInt64(const std::wstring& text, uint64_t& out);
bool WStringToLong(const std::wstring& text, int32_t& out);
bool WStringToFloat(const std::wstring& text, float& out);
bool WStringToDouble(const std::wstring& text, double& out);
// Number texts as a wide output stream writes them by default (doubles: six significant digits).
std::wstring Int64ToWString(int64_t value);
std::wstring UInt64ToWString(uint64_t value);
std::wstring LongToWString(int32_t value);
std::wstring RealToWString(double value);
// The decimal text of value into a buffer of 16 characters.
void FormatIntW(int value, wchar_t (&buffer)[16]);

// The C library's decimal reading of an int (_wtoi): white space and a sign accepted, digits up
// to the first other character, 0 when there are none; held at INT_MIN or INT_MAX on overflow.
// converted tells whether any digit was read.
int WideToInt(const std::wstring& text, bool* converted = nullptr);

bool GetXmlElementBool(const TiXmlElement* element, bool& out);
bool GetXmlElementInt(const TiXmlElement* element, int& out);
bool GetXmlElementText(const TiXmlElement* element, std::wstring& out);
bool GetXmlElementInt64(const TiXmlElement* element, int64_t& out);
bool GetXmlElementUInt32(const TiXmlElement* element, uint32_t& out);
bool GetXmlElementUInt64(const TiXmlElement* element, uint64_t& out);
bool GetXmlElementLong(const TiXmlElement* element, int32_t& out);
bool GetXmlElementFloat(const TiXmlElement* element, float& out);
bool GetXmlElementDouble(const TiXmlElement* element, double& out);
bool GetXmlElementTypeCode(const TiXmlElement* element, TypeCode& out);

void SetXmlElementBool(TiXmlElement* element, bool value);
void SetXmlElementText(TiXmlElement* element, const std::wstring& value);
void SetXmlElementInt(TiXmlElement* element, int value);
void SetXmlElementInt64(TiXmlElement* element, int64_t value);
void SetXmlElementUInt64(TiXmlElement* element, uint64_t value);
void SetXmlElementLong(TiXmlElement* element, int32_t value);
void SetXmlElementDouble(TiXmlElement* element, double value);
void SetXmlElementTypeCode(TiXmlElement* element, const TypeCode& value);

// Exactly "true" or "false" (case matters).
bool GetXmlAttributeBool(const TiXmlElement* element, const char* name, bool& out);
// A decimal number as "%d" reads it.
bool GetXmlAttributeInt(const TiXmlElement* element, const char* name, int& out);
bool GetXmlAttributeText(const TiXmlElement* element, const char* name, std::wstring& out);
bool GetXmlAttributeInt64(const TiXmlElement* element, const char* name, int64_t& out);
bool GetXmlAttributeUInt32(const TiXmlElement* element, const char* name, uint32_t& out);
bool GetXmlAttributeUInt64(const TiXmlElement* element, const char* name, uint64_t& out);
bool GetXmlAttributeDouble(const TiXmlElement* element, const char* name, double& out);
