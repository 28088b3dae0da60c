#include "MoxHttpd/HttpRequest.h"

#include "MoxHttpd/HttpFieldLines.h"
#include "MoxHttpd/HttpResponse.h"
#include "MoxHttpd/HttpUtils.h"
#include "common/StringUtils.h"
#include "net/MoxSocket.h"
#include "net/NetworkStream.h"

#include <array>
#include <climits>
#include <utility>
#include <vector>

namespace MoxHttpd
{

CHttpRequest::CHttpRequest(const std::string& method, const std::string& requestUri, const std::string& version)
    : m_method(method), m_requestUri(requestUri), m_version(version)
{
    splitUri();
    SetHeader("Host", "");
}

void CHttpRequest::splitUri()
{
    const std::size_t question = m_requestUri.find('?');
    if (question == std::string::npos)
    {
        m_path = m_requestUri;
        m_query.clear();
    }
    else
    {
        m_path = m_requestUri.substr(0, question);
        m_query = m_requestUri.substr(question + 1);
    }
}

CHttpRequest* CHttpRequest::Clone() const
{
    return new CHttpRequest(*this);
}

void CHttpRequest::WriteStartLine(std::string& out) const
{
    out += m_method;
    out += ' ';
    out += GetEncodedUri();
    out += ' ';
    out += m_version;
    out += "\r\n";
}

std::string CHttpRequest::GetEncodedUri() const
{
    std::vector<std::string> segments;
    SplitString(m_path, '/', segments, false);
    std::string target;
    if (segments.empty())
    {
        target.push_back('/');
    }
    else
    {
        // A path that began with '/' has an empty first segment, which the leading '/' stands for.
        const std::size_t first = segments.front().empty() ? 1 : 0;
        for (std::size_t i = first; i < segments.size(); ++i)
        {
            target += '/';
            UrlEncodeAppend(segments[i], UrlCharClass::Path, target);
        }
    }
    // The query's first '#' begins a fragment, which stays with the client: RFC 7230 §5.3 allows
    // none in a request target (RFC 3986 §3.5).
    const std::string_view query = std::string_view(m_query).substr(0, m_query.find('#'));
    if (!query.empty())
    {
        target += '?';
        UrlEncodeAppend(query, UrlCharClass::Query, target);
    }
    return target;
}

namespace
{

bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The next white-space-separated word of the line from pos; empty at the line's end.
std::string_view nextWord(std::string_view line, std::size_t& pos)
{
    while (pos < line.size() && isWhiteSpace(line[pos]))
        ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && !isWhiteSpace(line[pos]))
        ++pos;
    return line.substr(start, pos - start);
}

// The line from pos up to its LF (exclusive, one CR before it dropped); pos moves past the LF.
std::string_view nextLine(std::string_view text, std::size_t& pos)
{
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    pos = end < text.size() ? end + 1 : end;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// A send in flight: the serialised response must live until the write completes.
struct CResponseWrite
{
    std::string text;
    CHttpRequest::SendHandler handler;
    void* context;

    void onWritten(std::uint32_t error, int bytes, void*)
    {
        const CHttpRequest::SendHandler done = std::move(handler);
        void* const caller = context;
        delete this;
        if (!done.IsEmpty())
            done(error, bytes, caller);
    }
};

} // namespace

CHttpRequest::CHttpRequest(std::string_view headText, IMoxNetworkStream* connection) : m_connection(connection)
{
    // The same bound as for a head read from a connection; such a text is not looked at.
    if (headText.size() > kMaxHeadLength)
        return;
    std::size_t pos = 0;
    // RFC 7230 §3.1.1: request-line = method SP request-target SP HTTP-version CRLF. The words
    // are taken from the first line only: a short request line leaves the missing ones empty
    // rather than taking words of the header lines.
    // RFC 9112 §2.2: empty lines before it are passed over.
    std::string_view requestLine = nextLine(headText, pos);
    while (requestLine.empty() && pos < headText.size())
        requestLine = nextLine(headText, pos);
    std::size_t wordPos = 0;
    m_method = std::string(nextWord(requestLine, wordPos));
    m_requestUri = UrlDecode(nextWord(requestLine, wordPos));
    m_version = std::string(nextWord(requestLine, wordPos));
    // RFC 9112 §2.1: the empty line ends the field lines; what follows is body, never fields. They
    // are read as a request parser reads them, but a line with white space before its colon, which
    // refuses a request there, is passed over here, where nothing can be refused.
    std::size_t fieldsEnd = pos;
    while (fieldsEnd < headText.size())
    {
        std::size_t lineEnd = fieldsEnd;
        if (nextLine(headText, lineEnd).empty())
            break;
        fieldsEnd = lineEnd;
    }
    CFieldLines fields(headText.substr(pos, fieldsEnd - pos));
    std::string_view name;
    std::string_view value;
    while (fields.Next(name, value))
    {
        if (!fields.HadSpaceBeforeColon())
            AddHeader(std::string(name), value);
    }
    splitUri();
}

int CHttpRequest::GetMethod(bool useOverride) const
{
    static constexpr std::array<std::string_view, 9> kNames{"GET",   "HEAD",    "POST",    "PUT",  "DELETE",
                                                            "TRACE", "OPTIONS", "CONNECT", "PATCH"};
    std::string method = m_method;
    if (useOverride)
    {
        std::string replacement = GetHeader("X-HTTP-Method-Override");
        if (!replacement.empty())
            method = std::move(replacement);
    }
    for (std::size_t i = 0; i < kNames.size(); ++i)
    {
        if (method == kNames[i])
            return static_cast<int>(i + 1);
    }
    return HttpMethodOther;
}

namespace
{

// The query part named exactly `name`: "name" or "name=value". A name that is merely a prefix
// of another ("x" of "xy=2") does not match.
template <class Found>
bool findQueryPart(const std::string& query, std::string_view name, Found&& found)
{
    std::vector<std::string> parts;
    SplitString(query, '&', parts, false);
    for (const std::string& part : parts)
    {
        if (part.compare(0, name.size(), name) != 0)
            continue;
        if (part.size() == name.size() || part[name.size()] == '=')
        {
            if (found(part))
                return true;
        }
    }
    return false;
}

} // namespace

std::string CHttpRequest::GetQueryParameter(std::string_view name) const
{
    std::string value;
    findQueryPart(m_query, name, [&](const std::string& part) {
        if (part.size() == name.size())
            return false; // no '=': not a value
        value = part.substr(name.size() + 1);
        return true;
    });
    return value;
}

bool CHttpRequest::HasQueryParameter(std::string_view name) const
{
    return findQueryPart(m_query, name, [](const std::string&) { return true; });
}

void CHttpRequest::SetUri(const std::string& uri)
{
    m_requestUri = uri;
    splitUri();
}

std::wstring CHttpRequest::GetRemoteAddress(bool includePort) const
{
    if (m_connection == nullptr || m_connection->GetSocket() == nullptr)
        return std::wstring();
    return m_connection->GetSocket()->GetSocketPeerAddressString(includePort);
}

bool CHttpRequest::SendResponse(const CHttpResponse& response)
{
    if (m_connection == nullptr)
        return false;
    m_responseSent = true;
    return response.WriteTo(*m_connection);
}

bool CHttpRequest::AsyncSendResponse(const CHttpResponse& response, const SendHandler& handler, void* context)
{
    if (m_connection == nullptr)
        return false;
    m_responseSent = true;
    auto* write = new CResponseWrite{std::string(), handler, context};
    if (!response.Serialize(write->text) || write->text.size() > static_cast<std::size_t>(INT_MAX) ||
        !m_connection->AsyncWrite(write->text.data(), static_cast<int>(write->text.size()),
                                  IMoxNetworkStream::TransferHandler(write, &CResponseWrite::onWritten), nullptr))
    {
        delete write;
        return false;
    }
    return true;
}

} // namespace MoxHttpd
