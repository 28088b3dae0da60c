#include "MoxHttpd/HttpResponseParser.h"

#include "MoxHttpd/HttpHeaderToken.h"
#include "MoxHttpd/HttpUtils.h"
#include "common/StringUtils.h"

#include <vector>

namespace MoxHttpd
{

bool CHttpResponseParser::ParseStartLine(const std::string& line)
{
    std::vector<std::string> parts;
    SplitString(line, ' ', parts, false);
    // The reason phrase means nothing to a client (RFC 9112 §4): a line that ends after the code
    // reads as one with an empty reason, as common clients read it.
    if (parts.size() < 2)
        return false;
    // RFC 9112 §4: status-code = 3DIGIT; RFC 9110 §15 defines the classes 1xx to 5xx.
    const std::string& code = parts[1];
    if (code.size() != 3)
        return false;
    unsigned status = 0;
    for (const char c : code)
    {
        if (c < '0' || c > '9')
            return false;
        status = status * 10 + static_cast<unsigned>(c - '0');
    }
    if (status < 100 || status > 599)
        return false;
    m_message = std::make_unique<CHttpResponse>(static_cast<std::uint16_t>(status));
    m_message->SetVersion(parts[0]);
    m_version = parts[0];
    return true;
}

void CHttpResponseParser::DiscardMessage()
{
    m_message.reset();
}

std::unique_ptr<CHttpResponse> CHttpResponseParser::TakeMessage()
{
    startNextMessage();
    return std::move(m_message);
}

HttpMessageParser::EHead CHttpResponseParser::judgeHead(std::string& reason)
{
    const std::uint16_t status = m_message->GetStatusCode();
    if (status >= 200)
        return EHead::Final;
    if (status == 101)
    {
        if (m_upgradeAsked)
            return EHead::Final;
        reason = "101 Switching Protocols to a request that asked for no upgrade";
        return EHead::Refused;
    }
    m_interim.push_back(status);
    return EHead::Interim;
}

bool CHttpResponseParser::hasNoBody() const
{
    const unsigned status = m_message->GetStatusCode();
    return status < 200 || status == 204 || status == 304;
}

bool CHttpResponseParser::bodyEndsAtClose() const
{
    // RFC 9112 §6.3 rule 8 reads such a body to the close. A keep-alive answer without a
    // length has no body (the display servers send it so), so only a connection the server says
    // it will close - HTTP/1.0, or "Connection: close" (RFC 9112 §9.3, §9.6) - reads to the close.
    if (m_version == "HTTP/1.0")
        return true;
    std::vector<CHttpHeaderToken> options;
    ParseHeaderTokens(m_message->GetHeader("Connection"), options);
    for (const CHttpHeaderToken& option : options)
    {
        if (EqualsNoCase(option.name, "close"))
            return true;
    }
    return false;
}

} // namespace MoxHttpd
