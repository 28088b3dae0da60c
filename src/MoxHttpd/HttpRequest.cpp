#include "MoxHttpd/HttpRequest.h"

#include "MoxHttpd/HttpUtils.h"
#include "common/StringUtils.h"

#include <vector>

namespace MoxHttpd {

CHttpRequest::CHttpRequest(const std::string& method, const std::string& requestUri, const std::string& version)
    : m_method(method), m_requestUri(requestUri), m_version(version)
{
    const std::size_t question = m_requestUri.find('?');
    if (question == std::string::npos)
    {
        m_path = m_requestUri;
    }
    else
    {
        m_path = m_requestUri.substr(0, question);
        m_query = m_requestUri.substr(question + 1);
    }
    SetHeader("Host", "");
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
    if (!m_query.empty())
    {
        target += '?';
        const std::size_t hash = m_query.find('#');
        if (hash == std::string::npos)
        {
            UrlEncodeAppend(m_query, UrlCharClass::Query, target);
        }
        else
        {
            UrlEncodeAppend(std::string_view(m_query).substr(0, hash), UrlCharClass::Query, target);
            target += '#';
            UrlEncodeAppend(std::string_view(m_query).substr(hash + 1), UrlCharClass::Query, target);
        }
    }
    return target;
}

} // namespace MoxHttpd
