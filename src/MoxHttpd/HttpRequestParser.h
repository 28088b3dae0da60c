#pragma once

#include "MoxHttpd/HttpMessageParser.h"
#include "MoxHttpd/HttpRequest.h"

#include <memory>
#include <string>

class IMoxNetworkStream;

namespace MoxHttpd
{

// The server side's parser: requests received on one connection, one at a time, read as the
// response parser reads answers and with its bounds (HttpLimits.h). A request without
// "Content-Length" or "Transfer-Encoding" has no body (RFC 9112 §6.3 rule 7); a chunked body is
// read; any other transfer coding fails the parser, as do a head or body past the bounds and white
// space between a field name and its colon (RFC 9112 §5.1).
class CHttpRequestParser : public HttpMessageParser
{
public:
    // Every request parsed carries `connection` (not owned) for its responses.
    explicit CHttpRequestParser(IMoxNetworkStream* connection = nullptr) : m_connection(connection) {}
    ~CHttpRequestParser() = default;

    // "GET /a%20b?x=1 HTTP/1.1": exactly three blank-separated parts; the target is kept
    // percent-decoded. A line with an empty method or version, or a target that is empty or
    // cannot be decoded, is refused.
    bool ParseStartLine(const std::string& line) override;
    CHttpRequest* GetMessage() const override { return m_message.get(); }
    void DiscardMessage() override;
    // Hands the completed request to the caller; the next Parse starts a new one.
    std::unique_ptr<CHttpRequest> TakeMessage();

protected:
    EHead judgeHead(std::string&) override { return EHead::Final; }
    bool refusesSpaceBeforeColon() const override { return true; }
    bool hasNoBody() const override { return false; }
    bool bodyEndsAtClose() const override { return false; }

private:
    IMoxNetworkStream* m_connection;
    std::unique_ptr<CHttpRequest> m_message;
};

} // namespace MoxHttpd
