#pragma once
// A property value as WMI hands it out: a type tag and the one member that the tag selects.
// Only the types our WMI answers use are declared.
#include <cstdint>
#include <string>
#include <vector>

using VARTYPE = std::uint16_t;

enum : VARTYPE
{
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_UI1 = 17,
    VT_ARRAY = 0x2000,
};

struct VARIANT
{
    VARTYPE vt = VT_EMPTY;
    std::int32_t lVal = 0;               // VT_I4
    std::uint8_t bVal = 0;               // VT_UI1
    std::wstring bstrVal;                // VT_BSTR
    std::vector<std::uint8_t> byteArray; // VT_ARRAY | VT_UI1
};

inline void VariantInit(VARIANT* value)
{
    *value = VARIANT{};
}

inline void VariantClear(VARIANT* value)
{
    *value = VARIANT{};
}
