#include "MoxWIXO/Client/WixoServerText.h"

#include "common/StringUtils.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <iterator>

namespace MoxWixo {

namespace {

// C0 and C1 controls, DEL and the Unicode line and paragraph separators.
bool IsControl(wchar_t c)
{
    const auto v = static_cast<std::uint32_t>(c);
    return v < 0x20 || (v >= 0x7F && v <= 0x9F) || v == 0x2028 || v == 0x2029;
}

} // namespace

std::wstring ServerTextForLog(std::string_view utf8)
{
    // Decoding stops early: a long body costs no more than its first characters.
    const std::size_t prefix = std::min(utf8.size(), kMaxServerTextChars * 4 + 4);
    std::wstring text = Utf8ToWide(utf8.substr(0, prefix));
    const bool cut = text.size() > kMaxServerTextChars || prefix < utf8.size();
    if (text.size() > kMaxServerTextChars)
        text.resize(kMaxServerTextChars);

    std::wstring out;
    out.reserve(text.size() + 3);
    for (wchar_t c : text)
    {
        if (!IsControl(c))
        {
            out += c;
            continue;
        }
        switch (c)
        {
        case L'\r': out += L"\\r"; break;
        case L'\n': out += L"\\n"; break;
        case L'\t': out += L"\\t"; break;
        default:
        {
            wchar_t escape[8];
            const auto v = static_cast<unsigned>(c);
            std::swprintf(escape, std::size(escape), v <= 0xFF ? L"\\x%02x" : L"\\u%04x", v);
            out += escape;
        }
        }
    }
    if (cut)
        out += L"...";
    return out;
}

} // namespace MoxWixo
