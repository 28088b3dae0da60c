/*
 * Encodes each wide character on its own as one code point, in one to four UTF-8 bytes chosen by
 * its range; a surrogate half is never paired with its neighbour, so each one becomes U+FFFD.
 */
#include "platform/Utf8.h"

namespace Platform
{

std::string ToUtf8(std::wstring_view text)
{
    std::string out;
    for (wchar_t wc : text)
    {
        auto c = std::uint32_t(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80)
            out.push_back(char(c));
        else if (c < 0x800)
        {
            // Two bytes carry 11 bits: U+00E9 gives 0xC0 | 0x03 = 0xC3, then 0x80 | 0x29 = 0xA9.
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
        else if (c < 0x10000)
        {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
        else
        {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

} // namespace Platform
