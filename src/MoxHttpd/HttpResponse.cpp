#include "MoxHttpd/HttpResponse.h"

#include "MoxHttpd/HttpHeaderToken.h"
#include "MoxHttpd/HttpUtils.h"

#include <algorithm>
#include <vector>

namespace MoxHttpd
{

CHttpResponse* CHttpResponse::Clone() const
{
    return new CHttpResponse(*this);
}

void CHttpResponse::WriteStartLine(std::string& out) const
{
    out += "HTTP/1.1 ";
    out += std::to_string(m_statusCode);
    out += ' ';
    out += GetReasonPhrase(m_statusCode);
    out += "\r\n";
}

namespace
{

// RFC 9112 §2.3: HTTP-version = "HTTP/" DIGIT "." DIGIT. Whether it is one below 1.1, whose
// connections persist only when the answer asks for it; a version that does not read so is taken
// for what the display servers send, HTTP/1.1.
bool IsBelowHttp11(const std::string& version)
{
    if (version.size() != 8 || version.compare(0, 5, "HTTP/") != 0 || version[6] != '.' || version[5] < '0' ||
        version[5] > '9' || version[7] < '0' || version[7] > '9')
        return false;
    return version[5] == '0' || (version[5] == '1' && version[7] == '0');
}

} // namespace

bool CHttpResponse::EndsConnection() const
{
    if (m_statusCode == 101)
        return false;
    if (IsContentEndedByClose())
        return true;
    std::vector<CHttpHeaderToken> options;
    (void)GetHeaderTokens("Connection", options); // what parses before a malformed part counts
    const auto has = [&](std::string_view option) {
        return std::any_of(options.begin(), options.end(),
                           [&](const CHttpHeaderToken& token) { return EqualsNoCase(token.name, option); });
    };
    if (has("close"))
        return true;
    return IsBelowHttp11(m_version) && !has("keep-alive");
}

} // namespace MoxHttpd
