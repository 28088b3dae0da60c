#pragma once
// Error answers of the HTTP library's server side, carried as the JSON form of
// MoxHttpd::Protobuf::SimpleErrorDetails: {"Errors":[{"Message":"..."}]}.

#include <cstdint>
#include <string>
#include <vector>

namespace google::protobuf
{
class Message;
}

namespace MoxHttpd
{

class CHttpRequest;
class CHttpResponse;

// Sets the status and a body holding one error per message, in order (none gives
// {"Errors":[]}). Messages that are not valid UTF-8 have their bad bytes replaced by U+FFFD, since
// a JSON string is UTF-8 (RFC 8259 §8.1).
void SetErrorResponse(CHttpResponse& response, std::uint16_t status, const std::string& message);
void SetErrorResponse(CHttpResponse& response, std::uint16_t status, const std::vector<std::string>& messages);

// Parses the request's JSON body into the message (fields the message does not define are
// skipped). On failure logs it, answers 400 with "Request JSON content is malformed" in the
// response and returns false.
bool ParseRequestContent(const CHttpRequest& request, google::protobuf::Message& message, CHttpResponse& response);

} // namespace MoxHttpd
