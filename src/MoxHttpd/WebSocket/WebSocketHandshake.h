#pragma once
// The client's side of the WebSocket opening handshake (RFC 6455 §4.1, §4.2.2): the key, the
// upgrade request, and the checks of the server's 101 answer, including its answer to our
// permessage-deflate offer (RFC 7692 §5).

#include "MoxHttpd/WebSocket/PerMessageDeflate.h"

#include <memory>
#include <string>

namespace MoxHttpd
{
class CHttpRequest;
class CHttpResponse;
} // namespace MoxHttpd

namespace MoxHttpd::WebSocket
{

// RFC 6455 §1.3: appended to the key before hashing.
inline constexpr char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Base64 (no line breaks) of 16 bytes from a freshly seeded random pool: 24 characters.
std::string MakeWebSocketKey();

// Base64 of the SHA-1 digest of the key followed by kWebSocketGuid.
std::string ComputeWebSocketAccept(const std::string& key);

// "GET path HTTP/1.1" with Host, Connection: upgrade, Upgrade: websocket, the version 13, the key,
// the sub-protocol when not empty and, with offerDeflate, the permessage-deflate offer.
std::unique_ptr<CHttpRequest> MakeUpgradeRequest(const std::string& path, const std::string& host,
                                                 const std::string& key, const std::string& subProtocol,
                                                 bool offerDeflate);

// The headers of a 101 answer, their lists read as RFC 6455 §4.1 has a client read them: the
// option "upgrade" among Connection's, "websocket" as every protocol of Upgrade (ignoring case),
// the sub-protocol when one was asked for (one of the request's, ignoring case, named once or
// repeated), and the accept value for the request's key, byte for byte.
bool AreUpgradeHeadersValid(const CHttpRequest& request, const CHttpResponse& response);

// Reads the answer's "Sec-WebSocket-Extensions". True when it is absent or lists nothing
// (deflate false) or accepts our offer with parameters we can honour (deflate true, options
// filled). False, with a log line naming the fault, for a header that does not parse, an
// extension we did not offer, more than one, or parameters RFC 7692 §7.1 does not allow.
bool ReadExtensionAnswer(const CHttpResponse& response, bool deflateOffered, bool& deflate,
                         CPerMessageDeflateOptions& options);

} // namespace MoxHttpd::WebSocket
