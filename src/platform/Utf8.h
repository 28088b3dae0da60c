#pragma once
// The platform layer's one UTF-8 encoder, for the texts it hands to X and to the font libraries.
// Code points that UTF-8 cannot carry (surrogates, values above U+10FFFF) become U+FFFD.

#include <string>
#include <string_view>

namespace Platform
{

std::string ToUtf8(std::wstring_view text);

} // namespace Platform
