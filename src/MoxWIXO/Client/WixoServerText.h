#pragma once
// Texts that come from a display server (a refusal's body, a close reason, image and font names)
// are shown in the log and on the probe's output only through this form: decoded as UTF-8
// (invalid bytes become U+FFFD), at most kMaxServerTextChars characters followed by "..." when
// cut, and every control character written as a visible escape (\n, \x1b, \u2028), so a server
// can neither flood a log line nor forge one.

#include <cstddef>
#include <string>
#include <string_view>

namespace MoxWixo
{

inline constexpr std::size_t kMaxServerTextChars = 1024;
// The body of a refusal handed to the handler, for the station page: its first bytes only.
inline constexpr std::size_t kMaxFatalBodyBytes = 4096;

std::wstring ServerTextForLog(std::string_view utf8);

} // namespace MoxWixo
