#pragma once
// Small element helpers shared by the client's own XML files (settings, station network,
// identities).

#include <tinyxml.h>

#include <string>

// The text of the element's first child element of that name (empty when that child has no
// content); false only when there is no such child element.
bool GetChildElementText(const TiXmlElement* element, const char* childName, std::wstring& out);
// GetXmlElementBool of the first child element of that name; false without one.
bool GetChildElementBool(const TiXmlElement* element, const char* childName, bool& out);

// The integers of the settings file's texts: read as a wide input stream reads them (leading
// blanks skipped, trailing characters ignored; false when no number is there or it does not
// fit), written as a wide output stream writes them.
bool WStringToInt(const std::wstring& text, int& out);
std::wstring IntToWString(int value);

// The declaration every file of ours starts with: version "1.0", encoding "utf-16", no standalone
// (the bytes are UTF-16LE with a mark, as the declaration says).
void AddXmlDeclaration(TiXmlDocument& document);
// A new empty element appended to parent.
TiXmlElement* AddChildElement(TiXmlNode* parent, const char* name);
// A new element holding text, appended to parent.
TiXmlElement* AddChildTextElement(TiXmlNode* parent, const char* name, const std::wstring& text);
