#pragma once

#include "MoxHttpd/HttpObject.h"

#include <string>

class IMoxNetworkStream;

namespace MoxHttpd {

class CHttpRequest : public CHttpObject
{
public:
    // Splits the URI into path and query at its first '?' and sets an empty "Host" header,
    // which the display server expects on every request.
    CHttpRequest(const std::string& method, const std::string& requestUri, const std::string& version);
    CHttpRequest(const CHttpRequest& other) = default;

    CHttpRequest* Clone() const override;
    // method, blank, encoded target, blank, version, CR LF.
    void WriteStartLine(std::string& out) const override;

    // The target as written on the request line: each path segment and the query
    // percent-encoded (RFC 3986 §3.3, §3.4).
    std::string GetEncodedUri() const;

    const std::string& GetMethod() const { return m_method; }
    const std::string& GetRequestUri() const { return m_requestUri; }
    const std::string& GetVersion() const { return m_version; }
    const std::string& GetPath() const { return m_path; }
    const std::string& GetQuery() const { return m_query; }
    // The stream a received request came in on; null in requests built for sending.
    IMoxNetworkStream* GetConnection() const { return m_connection; }
    bool IsResponseSent() const { return m_responseSent; }

private:
    std::string m_method;
    std::string m_requestUri;
    std::string m_version;
    std::string m_path;
    std::string m_query;
    IMoxNetworkStream* m_connection = nullptr;
    bool m_responseSent = false;
};

} // namespace MoxHttpd
