#include "MoxHttpd/HttpRequestParser.h"

#include "MoxHttpd/HttpUtils.h"
#include "common/StringUtils.h"

#include <vector>

namespace MoxHttpd
{

bool CHttpRequestParser::ParseStartLine(const std::string& line)
{
    std::vector<std::string> parts;
    SplitString(line, ' ', parts, false);
    if (parts.size() != 3 || parts[0].empty() || parts[2].empty())
        return false;
    // An empty result is a target that could not be decoded (or none at all): refused, not
    // served as an empty path.
    std::string target = UrlDecode(parts[1]);
    if (target.empty())
        return false;
    m_message = std::make_unique<CHttpRequest>(parts[0], target, parts[2]);
    m_message->SetConnection(m_connection);
    return true;
}

void CHttpRequestParser::DiscardMessage()
{
    m_message.reset();
}

std::unique_ptr<CHttpRequest> CHttpRequestParser::TakeMessage()
{
    startNextMessage();
    return std::move(m_message);
}

} // namespace MoxHttpd
