#pragma once
// new[] copies of wide text, for the records that hand their texts out as owned arrays.
#include <cwchar>
#include <string>

inline wchar_t* NewWideText(const wchar_t* text)
{
    if (!text)
    {
        return nullptr;
    }
    std::size_t length = std::wcslen(text);
    auto* copy = new wchar_t[length + 1];
    std::wmemcpy(copy, text, length + 1);
    return copy;
}

inline wchar_t* NewWideText(const std::wstring& text)
{
    return NewWideText(text.c_str());
}
