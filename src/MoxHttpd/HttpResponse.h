#pragma once

#include "MoxHttpd/HttpObject.h"

#include <cstdint>
#include <string>
#include <utility>

namespace MoxHttpd
{

class CHttpResponse : public CHttpObject
{
public:
    explicit CHttpResponse(std::uint16_t statusCode) : m_statusCode(statusCode) {}
    CHttpResponse(const CHttpResponse& other) = default;

    CHttpResponse* Clone() const override;
    // "HTTP/1.1 ", the code, a blank, the reason phrase, CR LF.
    void WriteStartLine(std::string& out) const override;

    std::uint16_t GetStatusCode() const { return m_statusCode; }
    void SetStatusCode(std::uint16_t statusCode) { m_statusCode = statusCode; }
    // The version its status line gave ("HTTP/1.1" for a response made here); WriteStartLine
    // writes HTTP/1.1 whatever it is.
    const std::string& GetVersion() const { return m_version; }
    void SetVersion(std::string version) { m_version = std::move(version); }

    // Whether the server ends the connection with this answer, so that nothing more may be asked
    // on it: a body that ran to the close (RFC 9112 §6.3), the "close" connection option
    // (RFC 9112 §9.6), or an HTTP/1.0 answer without the "keep-alive" option (RFC 9112 §9.3). A 101
    // answer hands the connection on to the protocol it switches to (RFC 9110 §15.2.2) and ends
    // nothing.
    bool EndsConnection() const;

private:
    std::uint16_t m_statusCode;
    std::string m_version = "HTTP/1.1";
};

} // namespace MoxHttpd
