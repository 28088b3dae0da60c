#pragma once

#include "MoxHttpd/HttpObject.h"

#include <cstdint>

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

private:
    std::uint16_t m_statusCode;
};

} // namespace MoxHttpd
