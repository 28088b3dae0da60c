/*
 * Thin helpers over TinyXML and the XmlValues conversions. The reading helpers find the first
 * child element of a given name, tolerate a null parent, and pass the child to the matching
 * element reader. The writing helpers create nodes with new and append them with LinkEndChild,
 * which in TinyXML hands each node's ownership to its parent.
 */
#include "MoxDisplayClient/XmlFileElements.h"

#include "common/XmlValues.h"

bool GetChildElementText(const TiXmlElement* element, const char* childName, std::wstring& out)
{
    // A null element is treated like one without that child, so callers can chain lookups without
    // checking each level.
    const TiXmlElement* child = element != nullptr ? element->FirstChildElement(childName) : nullptr;
    return child != nullptr && GetXmlElementText(child, out);
}

bool GetChildElementBool(const TiXmlElement* element, const char* childName, bool& out)
{
    const TiXmlElement* child = element != nullptr ? element->FirstChildElement(childName) : nullptr;
    return child != nullptr && GetXmlElementBool(child, out);
}

bool WStringToInt(const std::wstring& text, int& out)
{
    return WStringToLong(text, out);
}

std::wstring IntToWString(int value)
{
    return LongToWString(value);
}

void AddXmlDeclaration(TiXmlDocument& document)
{
    // The document owns the declaration once it is linked, so it must not be deleted here.
    document.LinkEndChild(new TiXmlDeclaration("1.0", "utf-16", ""));
}

TiXmlElement* AddChildElement(TiXmlNode* parent, const char* name)
{
    auto* element = new TiXmlElement(name);
    parent->LinkEndChild(element);
    return element;
}

TiXmlElement* AddChildTextElement(TiXmlNode* parent, const char* name, const std::wstring& text)
{
    TiXmlElement* element = AddChildElement(parent, name);
    SetXmlElementText(element, text);
    return element;
}
