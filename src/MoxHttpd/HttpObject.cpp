/*
 * Implements the CHttpObject store. Headers live in a map ordered by CHeaderNameLess, so lookups,
 * SetHeader and AddHeader each find one entry per name whatever its letter case. The body is an
 * optional heap string; GetContent reads an absent one as the shared empty string. SetContent
 * writes Content-Length, AppendContent writes it when asked, and WriteHeaders adds one only when
 * that header is absent or empty and the body is not. Serialize builds the start line, headers,
 * empty line and body in a local string and hands it over only when the headers pass; WriteTo
 * sends that text.
 */
#include "MoxHttpd/HttpObject.h"

#include "MoxHttpd/HttpUtils.h"
#include "MoxHttpd/ZlibStream.h"
#include "net/NetworkStream.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <istream>
#include <iterator>
#include <ostream>

namespace MoxHttpd
{
namespace
{

// Folds only a to z, leaving other bytes as they are. The signed result puts bytes from 0x80 up
// (negative) below every ASCII byte, so 0xC3 sorts before 'A'.
signed char upperAscii(char c)
{
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    return static_cast<signed char>(c);
}

// The explicit length 3 is needed: a string_view built from the literal alone would stop at the
// embedded NUL and search only for CR and LF.
bool holdsLineBreakOrNul(const std::string& text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

// Reads from the stream's start whatever its position. clear drops an earlier eof or fail flag
// that would make seekg fail and leave nothing to read.
std::string readAll(std::istream& stream)
{
    stream.clear();
    stream.seekg(0, std::ios::beg);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

} // namespace

bool IsSingletonField(std::string_view name)
{
    static constexpr std::string_view kSingletons[] = {
        "Age",
        "Authorization",
        "Content-Length",
        "Content-Location",
        "Content-Range",
        "Content-Type",
        "Cookie",
        "Date",
        "ETag",
        "Expires",
        "From",
        "Host",
        "If-Modified-Since",
        "If-Range",
        "If-Unmodified-Since",
        "Last-Modified",
        "Location",
        "Max-Forwards",
        "Proxy-Authorization",
        "Range",
        "Referer",
        "Retry-After",
        "Sec-WebSocket-Accept",
        "Sec-WebSocket-Key",
        "Server",
        "Set-Cookie",
        "User-Agent",
        "X-HTTP-Method-Override",
    };
    // A linear scan matched with EqualsNoCase, so the letter case of the names in the list does
    // not matter.
    return std::any_of(std::begin(kSingletons), std::end(kSingletons),
                       [name](std::string_view singleton) { return EqualsNoCase(name, singleton); });
}

const std::string& GetEmptyHttpContent()
{
    static const std::string empty;
    return empty;
}

// Example: "Content-Type" against "Content-Length". The first eight bytes, "Content-", are equal
// and skipped in one step; at i = 8, 'T' (84) against 'L' (76) returns false, so Content-Length
// sorts first.
bool CHeaderNameLess::operator()(const std::string& a, const std::string& b) const
{
    const std::size_t n = std::min(a.size(), b.size());
    // Names in one message often share long prefixes ("X-Station-Header-"): skip the bytes that are
    // equal as they stand eight at a time, and upper-case only where they differ.
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y)
            break;
    }
    // Bytes skipped above were equal as they stood and so stay equal once folded. Case-only
    // differences such as "X-STATIO" against "x-statio" stop the word loop and are settled here
    // byte by byte.
    for (; i < n; ++i)
    {
        if (a[i] == b[i])
            continue;
        const signed char x = upperAscii(a[i]);
        const signed char y = upperAscii(b[i]);
        if (x != y)
            return x < y;
    }
    // All shared bytes match ignoring case, so the shorter name comes first: "X-A" before "X-A-".
    return a.size() < b.size();
}

CHttpObject::~CHttpObject() = default;

// The body is copied into a new string, so a clone and its source never share one; a null body
// stays null.
CHttpObject::CHttpObject(const CHttpObject& other)
    : m_headers(other.m_headers), m_body(other.m_body ? std::make_unique<std::string>(*other.m_body) : nullptr),
      m_contentDropped(other.m_contentDropped), m_droppedLength(other.m_droppedLength),
      m_contentEndedByClose(other.m_contentEndedByClose)
{}

void CHttpObject::SetHeader(const std::string& name, const std::string& value)
{
    // One walk of the tree: the entry's place serves as the hint for the insertion.
    auto it = m_headers.lower_bound(name);
    // lower_bound gives the first entry not less than name. When name is not less than it either,
    // both compare equal, so it is the same field in any case.
    if (it != m_headers.end() && !m_headers.key_comp()(name, it->first))
        it->second = value; // the name as first written stays
    else
        m_headers.emplace_hint(it, name, value);
}

void CHttpObject::AddHeader(const std::string& name, std::string_view value)
{
    auto it = m_headers.lower_bound(name);
    if (it == m_headers.end() || m_headers.key_comp()(name, it->first))
    {
        m_headers.emplace_hint(it, name, std::string(value));
        return;
    }
    // Examples: "Accept: a" then "accept: b" gives "a, b"; "Host: x" then "Host: y" gives "y"; a
    // held "" takes the new value; a new "" leaves "a" as it is.
    if (IsSingletonField(name) || it->second.empty())
        it->second.assign(value);
    else if (!value.empty())
    {
        it->second += ", ";
        it->second.append(value);
    }
}

void CHttpObject::SetHeader(const std::string& name, const CHttpHeaderToken& token)
{
    SetHeader(name, FormatHeaderToken(token));
}

void CHttpObject::SetHeader(const std::string& name, const std::vector<CHttpHeaderToken>& tokens)
{
    SetHeader(name, FormatHeaderTokens(tokens));
}

std::string CHttpObject::GetHeader(std::string_view name) const
{
    auto it = m_headers.find(std::string(name));
    return it != m_headers.end() ? it->second : std::string();
}

bool CHttpObject::HasHeader(std::string_view name) const
{
    return m_headers.find(std::string(name)) != m_headers.end();
}

bool CHttpObject::GetHeaderTokens(std::string_view name, std::vector<CHttpHeaderToken>& tokens) const
{
    auto it = m_headers.find(std::string(name));
    if (it == m_headers.end())
        return false;
    return ParseHeaderTokens(it->second, tokens);
}

std::uint32_t CHttpObject::GetContentLength() const
{
    auto it = m_headers.find("Content-Length");
    if (it == m_headers.end())
        return 0;
    const std::string& text = it->second;
    std::size_t i = 0;
    // The skipped bytes are those isspace accepts in the C locale; one '+' may follow them.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    std::uint64_t value = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        // Checked after each digit, the value never exceeds 4294967295 * 10 + 9 before the test,
        // so the 64-bit arithmetic cannot overflow. "4294967296" reaches 0x100000000 at its last
        // digit and returns 0.
        if (value > 0xFFFFFFFFu)
            return 0;
        any = true;
    }
    // A value with no digit, such as "", "abc" or a lone "+", reads as 0; "42abc" reads as 42.
    return any ? static_cast<std::uint32_t>(value) : 0;
}

void CHttpObject::SetContent(const void* data, std::size_t length, bool compress)
{
    // A zero length still leaves a body, empty but not null, so Content-Length becomes "0".
    auto body = std::make_unique<std::string>();
    bool deflated = false;
    if (length != 0)
    {
        if (compress && DeflateBuffer(data, length, *body, -1, kZlibChunk))
            deflated = true;
        else
            body->assign(static_cast<const char*>(data), length);
    }
    m_body = std::move(body);
    // Content-Encoding is set only when compression succeeded; otherwise any earlier value is left
    // as it is.
    if (deflated)
        SetHeader("Content-Encoding", "deflate");
    SetHeader("Content-Length", std::to_string(m_body->size()));
}

void CHttpObject::SetContent(const std::string& data)
{
    SetContent(data.data(), data.size(), false);
}

void CHttpObject::SetContentFromStream(std::istream& stream, bool compress)
{
    const std::string data = readAll(stream);
    SetContent(data.data(), data.size(), compress);
}

void CHttpObject::SetJsonContent(const std::string& text)
{
    SetContent(text.data(), text.size(), false);
    SetHeader("Content-Type", "application/json");
}

void CHttpObject::AppendContent(const void* data, std::size_t length, bool updateLength)
{
    if (!m_body)
        m_body = std::make_unique<std::string>();
    m_body->append(static_cast<const char*>(data), length);
    // With updateLength false, Content-Length is left alone; WriteHeaders then writes the body's
    // size only when that header is absent or empty.
    if (updateLength)
        SetHeader("Content-Length", std::to_string(m_body->size()));
}

void CHttpObject::AppendContent(std::istream& stream)
{
    const std::string data = readAll(stream);
    AppendContent(data.data(), data.size(), false);
}

void CHttpObject::ReserveContent(std::size_t length)
{
    if (!m_body)
        m_body = std::make_unique<std::string>();
    const std::size_t before = m_body->capacity();
    m_body->reserve(length);
    // A large body is written once, front to back: huge pages take it in a few faults instead of
    // one per 4 KiB page, and pages not yet written still hold no memory.
    constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
    // Advises only when the reserve really grew and holds at least two huge pages, i.e. 4 MiB.
    if (m_body->capacity() != before && m_body->capacity() >= 2 * kHugePage)
    {
        const auto start = reinterpret_cast<std::uintptr_t>(m_body->data());
        // The range is rounded inward to whole 2 MiB pages. Example: data at 0x1000 with capacity
        // 0x500000 gives first 0x200000 and last 0x400000, one huge page.
        const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
        const std::uintptr_t last = (start + m_body->capacity()) & ~(kHugePage - 1);
        if (last > first)
            ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

const std::string& CHttpObject::GetContent() const
{
    return m_body ? *m_body : GetEmptyHttpContent();
}

void CHttpObject::SetContentDropped(std::uint64_t length)
{
    // With the body gone, GetContent returns the shared empty string.
    m_body.reset();
    m_contentDropped = true;
    m_droppedLength = length;
}

bool CHttpObject::IsContentDeflated() const
{
    auto it = m_headers.find("Content-Encoding");
    return it != m_headers.end() && it->second == "deflate";
}

std::string CHttpObject::CopyContent(bool inflate, std::size_t maxLength) const
{
    if (!inflate || !IsContentDeflated())
        return GetContent();
    std::string out;
    // InflateContent leaves out untouched on failure, so a corrupt or oversized body yields "".
    InflateContent(out, maxLength);
    return out;
}

bool CHttpObject::InflateContent(std::string& out, std::size_t maxLength) const
{
    if (!m_body || m_body->empty())
        return false;
    return InflateBuffer(m_body->data(), m_body->size(), out, kZlibChunk, maxLength);
}

std::unique_ptr<std::string> CHttpObject::DetachContent(bool inflate, std::size_t maxLength)
{
    // Without inflation the body moves out as it is, null included.
    if (!inflate || !IsContentDeflated())
        return std::move(m_body);
    std::unique_ptr<std::string> body = std::move(m_body);
    if (!body)
        return nullptr;
    auto inflated = std::make_unique<std::string>();
    // An empty deflated body gives an empty string; a failed inflation returns null, and the
    // original body is gone as well.
    if (!body->empty() && !InflateBuffer(body->data(), body->size(), *inflated, kZlibChunk, maxLength))
        return nullptr;
    return inflated;
}

bool CHttpObject::WriteHeaders(std::string& out) const
{
    // Every entry is checked before any byte is appended, so out stays unchanged on refusal.
    for (const auto& [name, value] : m_headers)
    {
        if (holdsLineBreakOrNul(name) || holdsLineBreakOrNul(value))
            return false;
    }
    for (const auto& [name, value] : m_headers)
    {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    const std::string& body = GetContent();
    // Empty counts as absent, so a message holding "Content-Length: " with a body gets a second
    // Content-Length line, written after all the sorted headers.
    if (GetHeader("Content-Length").empty() && !body.empty())
    {
        out += "Content-Length: ";
        out += std::to_string(body.size());
        out += "\r\n";
    }
    return true;
}

bool CHttpObject::Serialize(std::string& out) const
{
    std::string text;
    WriteStartLine(text);
    if (!WriteHeaders(text))
        return false;
    text += "\r\n";
    text += GetContent();
    // Swapping replaces the caller's string on success rather than appending to it, and leaves it
    // untouched on refusal.
    out.swap(text);
    return true;
}

bool CHttpObject::Serialize(std::ostream& out) const
{
    std::string text;
    if (!Serialize(text))
        return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

std::string CHttpObject::Serialize() const
{
    std::string text;
    // A refused message gives an empty string.
    Serialize(text);
    return text;
}

std::string CHttpObject::GetStartLine() const
{
    std::string line;
    WriteStartLine(line);
    return line;
}

void CHttpObject::WriteContent(std::ostream& out) const
{
    const std::string& body = GetContent();
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
}

bool CHttpObject::WriteTo(IMoxNetworkStream& stream) const
{
    std::string text;
    // The limit exists because Write takes its length as an int.
    if (!Serialize(text) || text.size() > static_cast<std::size_t>(INT32_MAX))
        return false;
    return stream.Write(text.data(), static_cast<int>(text.size()));
}

} // namespace MoxHttpd
