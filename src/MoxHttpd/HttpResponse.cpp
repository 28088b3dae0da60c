#include "MoxHttpd/HttpResponse.h"

#include "MoxHttpd/HttpUtils.h"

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

} // namespace MoxHttpd
