/*
 * Measures text with DrawText in a given font, and collects font names into sets. Both listings
 * share two templates that enumerate families through the platform and pass each name to an insert
 * callback, which either stores it wide or converts it to UTF-8. The set collapses duplicates, so
 * a name seen both as a family and among its fonts is stored once.
 */
#include "window/TextUtils.h"

#include "common/StringUtils.h"
#include "platform/FontSet.h"
#include "platform/GdiText.h"

namespace
{

template <class Insert>
void AddFaceFontNames(const std::wstring& face, const Insert& insert)
{
    // For each font of the family: its full names in every language, then its full name and the
    // face name it is listed under.
    Platform::EnumFontFamilies(face, [&](const Platform::FontFamilyEntry& entry) {
        for (const std::wstring& fullName : entry.fullNames)
            insert(fullName);
        insert(entry.fullName);
        insert(entry.faceName);
        return 1;
    });
}

template <class Insert>
void AddInstalledFontNames(const Insert& insert)
{
    // An empty face lists the families. Each family's own name is inserted here, then its fonts
    // are enumerated by that name.
    Platform::EnumFontFamilies(L"", [&](const Platform::FontFamilyEntry& family) {
        insert(family.faceName);
        AddFaceFontNames(family.faceName, insert);
        return 1;
    });
}

} // namespace

CRectangle CalcTextRect(Platform::DeviceContext& dc, const std::wstring& text, const Platform::FontHandle& font)
{
    // With a null font neither select happens, so the text is measured in the context's current
    // font.
    const bool select = font != nullptr;
    Platform::FontHandle previous;
    if (select)
        previous = dc.SelectFont(font);
    Platform::Rect rect{};
    // Built from c_str, the view stops at the first embedded NUL: "AB\0AAAA" is measured as "AB",
    // 22 wide in the test's font.
    const std::wstring_view measured(text.c_str()); // up to the terminating zero
    Platform::DrawText(dc, measured, &rect, Platform::kDtCalcRect | Platform::kDtNoPrefix);
    // Putting the previous font back leaves the caller's context as it was; the test checks
    // GetFont afterwards.
    if (select)
        dc.SelectFont(previous);
    return CRectangle::FromRect(rect);
}

CRectangle CalcTextRect(Platform::DeviceContext& dc, const std::wstring& text)
{
    return CalcTextRect(dc, text, nullptr);
}

void GetInstalledFontNames(std::set<std::string>& names)
{
    AddInstalledFontNames([&](const std::wstring& name) { names.insert(WideToUtf8(name)); });
}

void GetInstalledFontNames(Platform::DeviceContext* /*dc*/, std::set<std::wstring>& names)
{
    AddInstalledFontNames([&](const std::wstring& name) { names.insert(name); });
}

void GetFaceFontNames(const std::wstring& face, Platform::DeviceContext* /*dc*/, std::set<std::string>& names)
{
    AddFaceFontNames(face, [&](const std::wstring& name) { names.insert(WideToUtf8(name)); });
}

void GetFaceFontNames(const std::wstring& face, Platform::DeviceContext* /*dc*/, std::set<std::wstring>& names)
{
    AddFaceFontNames(face, [&](const std::wstring& name) { names.insert(name); });
}
