/*
 * Exercises the XML value helpers with gtest. Table-driven cases feed the same text to several
 * element getters through the Element fixture. Setters are then checked by printing the element,
 * attributes by direct lookups, and TypeCode names and number texts by round trips. Each table
 * records both the return value and the stored value, which stays at its starting value when a
 * getter fails.
 */
#include "common/XmlValues.h"

#include "common/XmlDocument.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{

// An element whose first child is the given text, or an element named 'b', or nothing.
struct Element
{
    explicit Element(const char* text)
    {
        // A null text leaves the element with no children, the case the getters treat as missing.
        if (text != nullptr)
            element.LinkEndChild(new TiXmlText(text));
    }
    TiXmlElement* get() { return &element; }
    // Held by value, so each Element owns its node tree, including the linked text node.
    TiXmlElement element{"a"};
};

TEST(XmlElementValues, ReadBooleansIntegersAndTexts)
{
    struct Case
    {
        const char* text; // null: no child
        // Expected return and stored value of GetXmlElementBool; b starts as false in each case.
        bool boolResult, boolValue;
        bool intResult;
        // Expected stored int; 0 is also the starting value, so it covers both "abc" and the
        // no-child failure.
        int intValue;
    } cases[] = {
        {"TRUE", true, true, true, 0},
        {"True", true, true, true, 0},
        {"trueish", true, true, true, 0},
        {"tru", true, false, true, 0},
        {"yes", true, false, true, 0},
        {"1", true, false, true, 1},
        {" 42abc", true, false, true, 42},
        {"-17", true, false, true, -17},
        {"abc", true, false, true, 0},
        {"99999999999", true, false, true, INT_MAX}, // held at the limit like the C library
        {"-99999999999", true, false, true, INT_MIN},
        {"-2147483648", true, false, true, INT_MIN},
        {nullptr, false, false, false, 0},
    };
    for (const Case& c : cases)
    {
        // Labels any failure with its input text, since one loop runs every row.
        SCOPED_TRACE(c.text != nullptr ? c.text : "(no child)");
        Element e(c.text);
        bool b = false;
        int i = 0;
        EXPECT_EQ(GetXmlElementBool(&e.element, b), c.boolResult);
        EXPECT_EQ(b, c.boolValue);
        EXPECT_EQ(GetXmlElementInt(&e.element, i), c.intResult);
        EXPECT_EQ(i, c.intValue);
    }
    std::wstring text = L"unchanged";
    // A childless element reads as empty text and succeeds, overwriting the previous content.
    EXPECT_TRUE(GetXmlElementText(Element(nullptr).get(), text));
    EXPECT_EQ(text, L"");
    TiXmlElement withChild("a");
    // With a child element instead of text, the text getter returns the element's name.
    withChild.LinkEndChild(new TiXmlElement("b"));
    EXPECT_TRUE(GetXmlElementText(&withChild, text));
    EXPECT_EQ(text, L"b");
    bool b = true;
    int i = 5;
    EXPECT_FALSE(GetXmlElementBool(nullptr, b));
    EXPECT_FALSE(GetXmlElementInt(nullptr, i));
    EXPECT_FALSE(GetXmlElementText(nullptr, text));
    // The null-element failure left text as it was.
    EXPECT_EQ(text, L"b");
}

TEST(XmlElementValues, ReadNumbersByStreamConversion)
{
    struct Case
    {
        const char* text;
        bool int64Result;
        // One past INT64_MAX fails as int64 and leaves 0, while the double reader still succeeds
        // because that value is exactly representable.
        int64_t int64Value;
        bool doubleResult;
        double doubleValue;
    } cases[] = {
        {"12ab", true, 12, true, 12},
        {"  -5", true, -5, true, -5},
        {"9223372036854775807", true, INT64_MAX, true, 9223372036854775807.0},
        {"9223372036854775808", false, 0, true, 9223372036854775808.0},
        {"2.5e3", true, 2, true, 2500},
        {"x1", false, 0, false, 0},
        {nullptr, false, 0, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(no child)");
        Element e(c.text);
        int64_t i = 0;
        double d = 0;
        EXPECT_EQ(GetXmlElementInt64(&e.element, i), c.int64Result);
        EXPECT_EQ(i, c.int64Value);
        EXPECT_EQ(GetXmlElementDouble(&e.element, d), c.doubleResult);
        EXPECT_EQ(d, c.doubleValue);
    }
    uint32_t u32 = 0;
    int32_t l = 0;
    // 4294967296 is one past UINT32_MAX, so the stream sets failbit; the next line checks the
    // largest accepted value.
    EXPECT_FALSE(GetXmlElementUInt32(Element("4294967296").get(), u32));
    EXPECT_TRUE(GetXmlElementUInt32(Element("4294967295").get(), u32));
    EXPECT_EQ(u32, 4294967295u);
    // The same boundary for int32: 2147483648 fails, while -2147483648 fits.
    EXPECT_FALSE(GetXmlElementLong(Element("2147483648").get(), l));
    EXPECT_TRUE(GetXmlElementLong(Element("-2147483648").get(), l));
    EXPECT_EQ(l, INT32_MIN);
}

TEST(XmlElementValues, SettersMakeOneTextChild)
{
    TiXmlElement element("a");
    // Two existing children, an element and a text, show that each setter replaces everything with
    // one text node.
    element.LinkEndChild(new TiXmlElement("old"));
    element.LinkEndChild(new TiXmlText("old"));
    // TiXmlPrinter output ends with a newline, hence the trailing \n in every expectation.
    auto printed = [&] {
        TiXmlPrinter printer;
        element.Accept(&printer);
        return printer.Str();
    };
    SetXmlElementBool(&element, true);
    EXPECT_EQ(printed(), "<a>true</a>\n");
    SetXmlElementBool(&element, false);
    EXPECT_EQ(printed(), "<a>false</a>\n");
    SetXmlElementInt(&element, -2147483647 - 1);
    EXPECT_EQ(printed(), "<a>-2147483648</a>\n");
    SetXmlElementInt64(&element, INT64_MIN);
    EXPECT_EQ(printed(), "<a>-9223372036854775808</a>\n");
    SetXmlElementUInt64(&element, UINT64_MAX);
    EXPECT_EQ(printed(), "<a>18446744073709551615</a>\n");
    SetXmlElementLong(&element, 7);
    EXPECT_EQ(printed(), "<a>7</a>\n");
    // Default stream formatting keeps six significant digits.
    SetXmlElementDouble(&element, 3.14159265);
    EXPECT_EQ(printed(), "<a>3.14159</a>\n");
    SetXmlElementDouble(&element, 1e20);
    EXPECT_EQ(printed(), "<a>1e+20</a>\n");
    // Twelve characters with an embedded null; only the part before it is written, encoded as
    // UTF-8.
    SetXmlElementText(&element, std::wstring(L"K\u00fcche\0hidden", 12));
    EXPECT_EQ(printed(), "<a>K\xC3\xBC"
                         "che</a>\n");
    SetXmlElementTypeCode(&element, TypeCode_String);
    EXPECT_EQ(printed(), "<a>String</a>\n");
    // An out-of-range code is written as Empty.
    SetXmlElementTypeCode(&element, static_cast<TypeCode>(42));
    EXPECT_EQ(printed(), "<a>Empty</a>\n");
    SetXmlElementBool(nullptr, true); // nothing to set, no crash
}

TEST(XmlAttributeValues, ReadTypedAttributes)
{
    TiXmlElement element("a");
    element.SetAttribute("yes", "true");
    element.SetAttribute("no", "false");
    element.SetAttribute("cased", "True");
    // Leading white space, a sign and trailing junk are tested in one value.
    element.SetAttribute("num", " -12x");
    element.SetAttribute("big", "99999999999");
    element.SetAttribute("word", "abc");
    element.SetAttribute("text", "K\xC3\xBC"
                                 "che");
    element.SetAttribute("real", "0.25");

    bool b = false;
    EXPECT_TRUE(GetXmlAttributeBool(&element, "yes", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(GetXmlAttributeBool(&element, "no", b));
    EXPECT_FALSE(b);
    b = true;
    // The element reader would accept "True", but the attribute reader does not, so b keeps true.
    EXPECT_FALSE(GetXmlAttributeBool(&element, "cased", b)); // case matters here
    EXPECT_TRUE(b);
    EXPECT_FALSE(GetXmlAttributeBool(&element, "missing", b));

    int i = 3;
    EXPECT_TRUE(GetXmlAttributeInt(&element, "num", i));
    EXPECT_EQ(i, -12);
    // Overflow clamps to INT_MAX and still returns true.
    EXPECT_TRUE(GetXmlAttributeInt(&element, "big", i));
    EXPECT_EQ(i, INT_MAX);
    i = 3;
    EXPECT_FALSE(GetXmlAttributeInt(&element, "word", i));
    EXPECT_EQ(i, 3);

    std::wstring text;
    EXPECT_TRUE(GetXmlAttributeText(&element, "text", text));
    EXPECT_EQ(text, L"K\u00fcche");
    double d = 0;
    EXPECT_TRUE(GetXmlAttributeDouble(&element, "real", d));
    EXPECT_EQ(d, 0.25);
    uint64_t u = 0;
    // The same text that clamps as an int fits exactly in uint64.
    EXPECT_TRUE(GetXmlAttributeUInt64(&element, "big", u));
    EXPECT_EQ(u, 99999999999u);
    // A null element fails before any attribute lookup.
    EXPECT_FALSE(GetXmlAttributeInt64(nullptr, "big", reinterpret_cast<int64_t&>(u)));
    // A null attribute name fails as well.
    EXPECT_FALSE(GetXmlAttributeText(&element, nullptr, text));
}

TEST(TypeCodes, NamesAndParsing)
{
    EXPECT_EQ(TypeCodeToWString(TypeCode_Byte), L"Byte");
    EXPECT_EQ(TypeCodeToString(TypeCode_DateTime), "DateTime");
    EXPECT_EQ(TypeCodeToString(static_cast<TypeCode>(18)), "Empty");
    EXPECT_EQ(TypeCodeToString(static_cast<TypeCode>(-1)), "Empty");
    EXPECT_EQ(ParseTypeCode(std::wstring(L"Byte")), TypeCode_Byte);
    EXPECT_EQ(ParseTypeCode(std::wstring(L"byte")), TypeCode_Empty);
    EXPECT_EQ(ParseTypeCode(std::string("String")), TypeCode_String);
    EXPECT_EQ(ParseTypeCode(std::string("String ")), TypeCode_Empty);
    // Every name round-trips to its code, Empty at 0 included.
    for (int code = 0; code <= 17; ++code)
        EXPECT_EQ(ParseTypeCode(TypeCodeToWString(static_cast<TypeCode>(code))), code);
    Element e(nullptr);
    TypeCode code = TypeCode_Byte;
    EXPECT_TRUE(GetXmlElementTypeCode(&e.element, code));
    EXPECT_EQ(code, TypeCode_Empty);
    EXPECT_TRUE(GetXmlElementTypeCode(Element("Double").get(), code));
    EXPECT_EQ(code, TypeCode_Double);
}

TEST(NumberTexts, WriteAndRead)
{
    wchar_t buffer[16];
    // INT_MIN has the longest text, 11 characters, which must fit with its terminator.
    FormatIntW(INT_MIN, buffer);
    EXPECT_STREQ(buffer, L"-2147483648");
    EXPECT_EQ(Int64ToWString(-5), L"-5");
    // Small magnitudes switch to exponent form with a two-digit exponent.
    EXPECT_EQ(RealToWString(0.000001234), L"1.234e-06");
    float f = 0;
    EXPECT_TRUE(WStringToFloat(L"1.5", f));
    EXPECT_EQ(f, 1.5f);
    int32_t l = 0;
    // Empty text holds no number, so the reader fails.
    EXPECT_FALSE(WStringToLong(L"", l));
}

} // namespace
