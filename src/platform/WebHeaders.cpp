// The header check of the embedded web views, built into the program and into the engine module.

#include "platform/EmbeddedWebView.h"

#include <algorithm>
#include <cstring>

namespace Platform
{
namespace
{

bool isTokenCharacter(char c)
{
    // RFC 9110 §5.6.2: tchar
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

} // namespace

bool IsSendableHeader(std::string_view name, std::string_view value)
{
    if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenCharacter))
        return false;
    // RFC 9110 §5.5: a field value holds no control characters but horizontal tab.
    return std::none_of(value.begin(), value.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7F;
    });
}

} // namespace Platform
