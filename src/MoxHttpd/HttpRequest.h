#pragma once

#include "MoxHttpd/HttpObject.h"
#include "common/Functor.h"

#include <cstdint>
#include <string>
#include <string_view>

class IMoxNetworkStream;

namespace MoxHttpd
{

class CHttpResponse;

// The method codes of GetMethod(useOverride).
enum HttpMethodCode : int
{
    HttpMethodOther = 0,
    HttpMethodGet = 1,
    HttpMethodHead = 2,
    HttpMethodPost = 3,
    HttpMethodPut = 4,
    HttpMethodDelete = 5,
    HttpMethodTrace = 6,
    HttpMethodOptions = 7,
    HttpMethodConnect = 8,
    HttpMethodPatch = 9,
};

class CHttpRequest : public CHttpObject
{
public:
    // Splits the URI into path and query at its first '?' and sets an empty "Host" header,
    // which the display server expects on every request.
    CHttpRequest(const std::string& method, const std::string& requestUri, const std::string& version);
    CHttpRequest(const CHttpRequest& other) = default;
    // A request received on `connection` (not owned), built from the text of its head: the
    // request line and the field lines up to the empty line that ends them, read as
    // CHttpRequestParser reads them (a field line with white space before its colon is passed
    // over). The target is kept percent-decoded. A text longer than kMaxHeadLength is not read: the
    // request stays empty.
    CHttpRequest(std::string_view headText, IMoxNetworkStream* connection);

    CHttpRequest* Clone() const override;
    // method, blank, encoded target, blank, version, CR LF.
    void WriteStartLine(std::string& out) const override;

    // The target as written on the request line: each path segment and the query
    // percent-encoded (RFC 3986 §3.3, §3.4). A '#' in the query ends it: what follows is a
    // fragment, never sent. (A '#' in the path is part of a name and is encoded.)
    std::string GetEncodedUri() const;

    const std::string& GetMethod() const { return m_method; }
    const std::string& GetRequestUri() const { return m_requestUri; }
    const std::string& GetVersion() const { return m_version; }
    const std::string& GetPath() const { return m_path; }
    const std::string& GetQuery() const { return m_query; }
    // The stream a received request came in on; null in requests built for sending.
    IMoxNetworkStream* GetConnection() const { return m_connection; }
    bool IsResponseSent() const { return m_responseSent; }
    void SetConnection(IMoxNetworkStream* connection) { m_connection = connection; }

    // The server side. The method as a code (byte for byte, case-sensitive, RFC 7230 §3.1.1);
    // with useOverride a non-empty "X-HTTP-Method-Override" header stands for the method.
    int GetMethod(bool useOverride) const;
    // The value of the first '&'-separated query part named exactly `name` ("name=value"), as
    // the query holds it; empty when there is none.
    std::string GetQueryParameter(std::string_view name) const;
    // Whether some query part is named exactly `name`, with or without a value.
    bool HasQueryParameter(std::string_view name) const;
    // Replaces the request URI and splits it again into path and query.
    void SetUri(const std::string& uri);
    // The connection's peer address ("127.0.0.1:51234" with the port); empty without one.
    std::wstring GetRemoteAddress(bool includePort) const;

    using SendHandler = CDelegate<void (*)(std::uint32_t, int, void*)>;
    // Writes the whole response on the connection, blocking. False without a connection, for a
    // response that cannot be serialised, or when the write fails.
    bool SendResponse(const CHttpResponse& response);
    // Starts writing the response on the connection; when that starts (true), the handler, if
    // not empty, runs once on the I/O thread with the write's error, byte count and context.
    bool AsyncSendResponse(const CHttpResponse& response, const SendHandler& handler, void* context);

private:
    void splitUri();

    std::string m_method;
    std::string m_requestUri;
    std::string m_version;
    std::string m_path;
    std::string m_query;
    IMoxNetworkStream* m_connection = nullptr;
    bool m_responseSent = false;
};

} // namespace MoxHttpd
