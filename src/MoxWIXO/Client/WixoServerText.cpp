#include "MoxWIXO/Client/WixoServerText.h"

#include "common/StringUtils.h"

#include <algorithm>

namespace MoxWixo
{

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
        if (IsLineBreakingControl(c))
            AppendControlEscape(out, c);
        else
            out += c;
    }
    if (cut)
        out += L"...";
    return out;
}

} // namespace MoxWixo
