#pragma once
// Percent-encoding of request targets (RFC 3986 §2.1) and the reason phrases of status codes.

#include <cstdint>
#include <string>
#include <string_view>

namespace MoxHttpd
{

// Which bytes a component may carry unencoded (RFC 3986 §3.3 path segments, §3.4 query).
enum class UrlCharClass
{
    Unreserved,    // ALPHA / DIGIT / "-" / "." / "_" / "~"
    SubDelimiters, // "!" / "$" / "&" / "'" / "(" / ")" / "*" / "+" / "," / ";" / "="
    Path,          // unreserved, sub-delims, ":" and "@"
    Query,         // unreserved, sub-delims, "/", ":", "?" and "@"
};

// Every byte outside the class becomes '%' and two upper-case hex digits; '%' itself included.
std::string UrlEncode(std::string_view text, UrlCharClass charClass);
void UrlEncodeAppend(std::string_view text, UrlCharClass charClass, std::string& out);

// Percent-decoding (RFC 3986 §2.1): every "%" must be followed by two hexadecimal digits. Text
// that breaks the rule is logged and gives the empty string; '+' stays '+'.
std::string UrlDecode(std::string_view text);

// The value of one hexadecimal digit, either case; -1 for any other character.
int HexDigitValue(char c);

// "Not Found" for 404; "Unknown" for a code the table does not hold.
const char* GetReasonPhrase(std::uint16_t statusCode);

// ASCII case-insensitive equality, for header values the RFCs define as case-insensitive.
bool EqualsNoCase(std::string_view a, std::string_view b);

} // namespace MoxHttpd
