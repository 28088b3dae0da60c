#pragma once
// Text helpers the window code and the display rendering share: the size of a text as DrawText
// measures it, and the names of the faces this process can draw with (the WIXO client does not
// download a font whose faces are all among them).

#include "platform/DeviceContext.h"
#include "platform/Font.h"
#include "window/Rectangle.h"

#include <set>
#include <string>

// DrawText with DT_CALCRECT | DT_NOPREFIX of the text up to its first NUL, from an all-zero
// rectangle: right and bottom become the text's width and height ("&" is a plain character; the
// text is one line unless it holds line breaks). The font is selected for the call and the
// previous one put back; a null font measures in the context's own, as does the second form.
CRectangle CalcTextRect(Platform::DeviceContext& dc, const std::wstring& text, const Platform::FontHandle& font);
CRectangle CalcTextRect(Platform::DeviceContext& dc, const std::wstring& text);

// Every family name (in every language it has) and, for each font of those families, its full
// names and the family name it is listed under: the system's faces and the private ones.
void GetInstalledFontNames(std::set<std::string>& names); // UTF-8
// The same in wide text. Fonts do not depend on a device context here (96 DPI everywhere), so
// dc may be null and is not used.
void GetInstalledFontNames(Platform::DeviceContext* dc, std::set<std::wstring>& names);

// Only the fonts of one family: their full names and the family name.
void GetFaceFontNames(const std::wstring& face, Platform::DeviceContext* dc, std::set<std::string>& names);
void GetFaceFontNames(const std::wstring& face, Platform::DeviceContext* dc, std::set<std::wstring>& names);
