#pragma once

#include "MoxHttpd/HttpMessageParser.h"
#include "MoxHttpd/HttpResponse.h"

#include <memory>
#include <string>

namespace MoxHttpd
{

class CHttpResponseParser : public HttpMessageParser
{
public:
    CHttpResponseParser() = default;
    ~CHttpResponseParser() = default;

    // "HTTP/1.1 200 OK": at least three blank-separated parts, a status of three digits 100-599.
    bool ParseStartLine(const std::string& line) override;
    CHttpResponse* GetMessage() const override { return m_message.get(); }
    void DiscardMessage() override;
    // Hands the completed response to the caller; the next Parse starts a new one.
    std::unique_ptr<CHttpResponse> TakeMessage();

protected:
    bool hasNoBody() const override;
    bool bodyEndsAtClose() const override;

private:
    std::unique_ptr<CHttpResponse> m_message;
    std::string m_version;
};

} // namespace MoxHttpd
