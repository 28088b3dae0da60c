/*
 * Percent-encodes and decodes URI components, maps status codes to reason phrases, and compares
 * ASCII text without regard to case. Encoding looks each byte up in one of four 256-entry tables,
 * which are built once on first use and indexed by the UrlCharClass value. UrlEncode reserves
 * space and delegates to UrlEncodeAppend. Decoding copies plain bytes through and turns each "%HH"
 * into one byte using HexDigitValue, which forwards to the global wide-character HexDigitValue. A
 * malformed escape is logged at critical level and produces an empty string.
 */
#include "MoxHttpd/HttpUtils.h"

#include "MoxLogManager/LogMessage.h"
#include "common/StringUtils.h"

#include <array>

namespace MoxHttpd
{
namespace
{

// RFC 3986 §2.2: sub-delims = "!" / "$" / "&" / "'" / "(" / ")" / "*" / "+" / "," / ";" / "="
constexpr std::string_view kUriSubDelimiters{"!$&'()*+,;="};

bool isUnreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool isSubDelimiter(unsigned char c)
{
    return c != 0 && kUriSubDelimiters.find(static_cast<char>(c)) != std::string_view::npos;
}

using CharTable = std::array<bool, 256>;

// Evaluates the class rule for all 256 byte values so that encoding needs only one array lookup
// per byte. Path and Query differ only in '/' and '?': for example, '/' passes through a Query but
// becomes "%2F" in a Path segment.
CharTable makeTable(UrlCharClass charClass)
{
    CharTable table{};
    for (int i = 0; i < 256; ++i)
    {
        const auto c = static_cast<unsigned char>(i);
        bool allowed = false;
        switch (charClass)
        {
        case UrlCharClass::Unreserved:
            allowed = isUnreserved(c);
            break;
        case UrlCharClass::SubDelimiters:
            allowed = isSubDelimiter(c);
            break;
        case UrlCharClass::Path:
            allowed = isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@';
            break;
        case UrlCharClass::Query:
            allowed = isUnreserved(c) || isSubDelimiter(c) || c == '/' || c == ':' || c == '?' || c == '@';
            break;
        }
        table[i] = allowed;
    }
    return table;
}

const CharTable& tableFor(UrlCharClass charClass)
{
    // The function-local static is initialised once, even when several threads call first. The
    // initialiser order must match the enumerator order, because the lookup below indexes by the
    // enumerator's numeric value; adding a class means adding a table here in the same position
    // and growing the array.
    static const std::array<CharTable, 4> tables{makeTable(UrlCharClass::Unreserved),
                                                 makeTable(UrlCharClass::SubDelimiters), makeTable(UrlCharClass::Path),
                                                 makeTable(UrlCharClass::Query)};
    return tables[static_cast<std::size_t>(charClass)];
}

} // namespace

std::string UrlDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
        {
            out.push_back(text[i]);
            continue;
        }
        // RFC 3986 §2.1: pct-encoded = "%" HEXDIG HEXDIG. A shorter escape is refused rather
        // than read as one digit, which would swallow the byte after it.
        const int high = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
        // The size checks keep a '%' near the end from reading past the view. Tracing "ab%4" at i
        // = 2: high is 4, but i + 2 equals the size, so low is -1 and the log names character 2.
        // "%41" gives 4 * 16 + 1 = 65, which is 'A'.
        const int low = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
        if (high < 0 || low < 0)
        {
            MOX_LOG(LogLevelCritical, L"Failed to decode URL '%S' at character %d", text, static_cast<int>(i));
            // An empty result is also what valid empty input decodes to, so callers cannot tell ""
            // from a failure by the return value alone.
            return std::string();
        }
        out.push_back(static_cast<char>(high * 16 + low));
        // Skips the two hex digits; the loop's ++i then moves past the escape.
        i += 2;
    }
    return out;
}

void UrlEncodeAppend(std::string_view text, UrlCharClass charClass, std::string& out)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const CharTable& allowed = tableFor(charClass);
    for (const char ch : text)
    {
        // Converting to unsigned char makes bytes from 0x80 upward index entries 128 to 255
        // instead of a negative position.
        const auto c = static_cast<unsigned char>(ch);
        if (allowed[c])
        {
            out += ch;
        }
        else
        {
            out += '%';
            // Emits the high nibble, then the low nibble: a space (0x20) becomes "%20" and byte
            // 0xC3 becomes "%C3".
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
}

std::string UrlEncode(std::string_view text, UrlCharClass charClass)
{
    std::string out;
    // Reserving the input length is a lower bound; a fully escaped input grows to three times that
    // length.
    out.reserve(text.size());
    UrlEncodeAppend(text, charClass, out);
    return out;
}

// Returns a string literal, so the pointer stays valid for the life of the program and callers
// must not free it; any code not listed yields "Unknown".
const char* GetReasonPhrase(std::uint16_t statusCode)
{
    switch (statusCode)
    {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 102:
        return "Processing";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non-Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 208:
        return "Already Reported";
    case 226:
        return "IM Used";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 306:
        return "Switch Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Request Entity Too Large";
    case 414:
        return "Request-URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Requested Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 418:
        return "I'm a teapot";
    case 419:
        return "Authentication Timeout";
    case 420:
        return "Enhance Your Calm";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 425:
        return "Unordered Collection";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 444:
        return "No Response";
    case 449:
        return "Retry With";
    case 450:
        return "Blocked by Windows Parental Controls";
    case 451:
        return "Unavailable For Legal Reasons";
    case 494:
        return "Request Header Too Large";
    case 495:
        return "Cert Error";
    case 496:
        return "No Cert";
    case 497:
        return "HTTP to HTTPS";
    case 499:
        return "Client Closed Request";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 509:
        return "Bandwidth Limit Exceeded";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    case 598:
        return "Network Read Timeout Error";
    case 599:
        return "Network Connect Timeout Error";
    default:
        return "Unknown";
    }
}

// Only 'a' to 'z' are folded to upper case; all other bytes, including those from 0x80 up, must
// match exactly. Strings of different lengths fail before any byte is compared, so "Keep-Alive"
// equals "keep-alive" but not "keep-alive ".
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

int HexDigitValue(char c)
{
    // Converting through unsigned char keeps a byte above 0x7F from being sign-extended into a
    // negative wchar_t before the global lookup sees it.
    return ::HexDigitValue(wchar_t(static_cast<unsigned char>(c)));
}

} // namespace MoxHttpd
