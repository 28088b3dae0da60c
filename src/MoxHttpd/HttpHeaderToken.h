#pragma once
// Header values that are lists of tokens with parameters (RFC 7230 §7 lists, RFC 6455 §9.1
// extension headers): "permessage-deflate; client_max_window_bits, x-other".

#include <map>
#include <string>
#include <vector>

namespace MoxHttpd
{

struct CHttpHeaderToken
{
    std::string name;
    // Matched byte for byte; a parameter without a value has the empty value.
    std::map<std::string, std::string> parameters;
};

// Appends one token per list element to tokens (not cleared first); true when the whole value
// was consumed. On failure the tokens parsed before the failing point stay appended.
bool ParseHeaderTokens(const std::string& value, std::vector<CHttpHeaderToken>& tokens);

// The name, then "; name" or "; name=value" per parameter in map order. Values go unquoted.
std::string FormatHeaderToken(const CHttpHeaderToken& token);
// The formatted tokens joined by ", ".
std::string FormatHeaderTokens(const std::vector<CHttpHeaderToken>& tokens);

} // namespace MoxHttpd
