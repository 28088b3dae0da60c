#pragma once
// GUIDs as the client uses them: the identities it reports to the display server and the run
// identifier. The value has the Windows layout (a 32-bit part, two 16-bit parts, eight bytes)
// because the text form is defined on it; it is copied and compared as 16 plain bytes.

#include <cstdint>
#include <string>

struct GUID
{
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

static_assert(sizeof(GUID) == 16, "a GUID is 16 plain bytes");

inline constexpr GUID kNullGuid{};

// Lower-case hexadecimal, zero-filled, no braces, groups 8-4-4-4-12:
// "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0".
std::wstring GuidToString(const GUID& guid);

// Exactly 36 characters in the 8-4-4-4-12 form, hexadecimal digits in either case. Everything
// else is refused: braces, blanks around or inside it, missing or extra digits. On failure out
// is the null GUID.
bool ParseGuid(const std::wstring& text, GUID& out);
// As ParseGuid, but out is set only when the text parses and left as it was otherwise.
bool TryParseGuid(const std::wstring& text, GUID& out);
// The same for UTF-8 text, converted first.
bool TryParseGuid(const std::string& text, GUID& out);

// A random (version 4, RFC 4122 variant) GUID from the kernel's generator (getrandom). The null
// GUID only when the kernel refuses random bytes, which callers treat as "no identity".
GUID NewGuid();

// All 16 bytes equal.
bool GuidEquals(const GUID& a, const GUID& b);
