/*
 * Builds the JSON error bodies from SimpleErrorDetails and turns a request body that does not
 * parse into a logged 400 answer. The single-message overload forwards to the list overload, and
 * ParseRequestContent uses that same path for its 400 body.
 */
#include "MoxHttpd/ErrorDetails.h"

#include "MoxHttpd/HttpRequest.h"
#include "MoxHttpd/HttpResponse.h"
#include "MoxHttpd/MoxHttpd.pb.h"
#include "MoxLogManager/LogMessage.h"
#include "common/StringUtils.h"

namespace MoxHttpd
{

void SetErrorResponse(CHttpResponse& response, std::uint16_t status, const std::string& message)
{
    SetErrorResponse(response, status, std::vector<std::string>{message});
}

void SetErrorResponse(CHttpResponse& response, std::uint16_t status, const std::vector<std::string>& messages)
{
    response.SetStatusCode(status);
    Protobuf::SimpleErrorDetails details;
    for (const std::string& message : messages)
    {
        // proto3 strings must be UTF-8: an invalid text would be refused by every reader.
        details.add_errors()->set_message(IsValidUtf8(message) ? message : WideToUtf8(Utf8ToWide(message)));
    }
    // The tests show this also sets Content-Type to application/json and Content-Length to the
    // size of the body.
    response.SetMessageContent(details);
}

bool ParseRequestContent(const CHttpRequest& request, google::protobuf::Message& message, CHttpResponse& response)
{
    if (request.GetMessageContent(message))
        return true;
    // Only failure changes the response: a successful parse leaves its status and body untouched.
    MOX_LOG(LogLevelNetwork, L"Error parsing message from JSON in %S %S request", request.GetMethod(),
            request.GetRequestUri());
    SetErrorResponse(response, 400, "Request JSON content is malformed");
    return false;
}

} // namespace MoxHttpd
