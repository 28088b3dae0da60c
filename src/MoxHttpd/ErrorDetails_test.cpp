/*
 * Tests the error bodies. The cases check the exact compact JSON and its headers, that an
 * independent JSON reader gets each message back, how malformed request bodies are answered and
 * logged, and that the message type carries full descriptors, JSON names and proto3's UTF-8 check.
 */
#include "MoxHttpd/ErrorDetails.h"

#include "MoxHttpd/HttpRequest.h"
#include "MoxHttpd/HttpResponse.h"
#include "MoxHttpd/MoxHttpd.pb.h"
#include "MoxLogManager/LogTestSupport.h"

#include <json/json.h>

#include <gtest/gtest.h>

namespace
{

using MoxHttpd::CHttpResponse;

TEST(ErrorDetails, ErrorResponsesCarryTheCompactJsonOfTheDetails)
{
    const struct
    {
        std::vector<std::string> messages;
        std::string body;
    } cases[] = {
        {{"Not here"}, R"({"Errors":[{"Message":"Not here"}]})"},
        {{}, R"({"Errors":[]})"}, // default values are printed: the empty list too
        {{"first", ""}, R"({"Errors":[{"Message":"first"},{"Message":""}]})"},
    };
    for (const auto& c : cases)
    {
        CHttpResponse response(200);
        MoxHttpd::SetErrorResponse(response, 404, c.messages);
        EXPECT_EQ(response.GetStatusCode(), 404);
        EXPECT_EQ(response.GetHeader("Content-Type"), "application/json");
        EXPECT_EQ(response.GetContent(), c.body);
        EXPECT_EQ(response.GetHeader("Content-Length"), std::to_string(c.body.size()));
    }
}

TEST(ErrorDetails, MessagesComeBackFromAJsonReaderWeDidNotWrite)
{
    // Quotes, backslashes, control characters, non-ASCII text and bytes that are not UTF-8.
    const std::string messages[] = {"say \"hi\" \\ <b>&amp;", "line\nbreak\ttab\x01", "caf\xC3\xA9 \xE2\x82\xAC",
                                    "bad \xFF\xC3 end"};
    // The lone bytes FF and C3 each become one EF BF BD, the UTF-8 form of U+FFFD. Valid messages
    // come back unchanged.
    const std::string expected[] = {messages[0], messages[1], messages[2], "bad \xEF\xBF\xBD\xEF\xBF\xBD end"};
    for (size_t i = 0; i < std::size(messages); ++i)
    {
        CHttpResponse response(200);
        MoxHttpd::SetErrorResponse(response, 422, messages[i]);
        Json::Value document;
        Json::CharReaderBuilder builder;
        std::string errors;
        // A jsoncpp reader, independent of the protobuf JSON writer, parses the body.
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        const std::string& body = response.GetContent();
        ASSERT_TRUE(reader->parse(body.data(), body.data() + body.size(), &document, &errors)) << body << errors;
        EXPECT_EQ(document["Errors"][0]["Message"].asString(), expected[i]) << body;
    }
}

TEST(ErrorDetails, ParseRequestContentAnswersMalformedJsonWith400)
{
    const struct
    {
        const char* body;
        bool parses;
        size_t errors; // in the parsed details
    } cases[] = {
        {R"({"Errors":[{"Message":"a"},{"Message":"b"}]})", true, 2},
        {R"({"Errors":[],"Unknown":{"x":1}})", true, 0}, // fields the message does not define are skipped
        {R"({"errors":[{"message":"c"}]})", true, 1},    // the proto names are read as well
        {"not json", false, 0},
        {R"({"Errors":"text"})", false, 0},
        {"", false, 0},
    };
    CLogRecorder log;
    for (const auto& c : cases)
    {
        // The request line carries a query, and the log line is expected to show the URI with its
        // query.
        MoxHttpd::CHttpRequest request("POST /orders?x=1 HTTP/1.1\r\n", nullptr);
        request.SetJsonContent(std::string(c.body));
        CHttpResponse response(200);
        MoxHttpd::Protobuf::SimpleErrorDetails details;
        EXPECT_EQ(MoxHttpd::ParseRequestContent(request, details, response), c.parses) << c.body;
        if (c.parses)
        {
            EXPECT_EQ(static_cast<size_t>(details.errors_size()), c.errors) << c.body;
            EXPECT_EQ(response.GetStatusCode(), 200);
            // After a successful parse, the response is still the untouched 200 with an empty
            // body.
            EXPECT_EQ(response.GetContent(), "");
        }
        else
        {
            EXPECT_EQ(response.GetStatusCode(), 400);
            EXPECT_EQ(response.GetContent(), R"({"Errors":[{"Message":"Request JSON content is malformed"}]})");
        }
    }
    const std::wstring text = log.FileText();
    // The failure is logged in the Network category.
    EXPECT_NE(text.find(L",Network,"), std::wstring::npos);
    EXPECT_NE(text.find(L"Error parsing message from JSON in POST /orders?x=1 request"), std::wstring::npos);
}

TEST(ErrorDetails, TheMessageIsOnTheFullRuntime)
{
    using MoxHttpd::Protobuf::SimpleErrorDetails;
    const google::protobuf::Descriptor* descriptor = SimpleErrorDetails::descriptor();
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(descriptor->full_name(), "MoxHttpd.Protobuf.SimpleErrorDetails");
    // The JSON name is "Errors", not the default lowerCamel "errors", which is why the bodies
    // above use capital letters.
    EXPECT_EQ(descriptor->FindFieldByNumber(1)->json_name(), "Errors");
    EXPECT_EQ(descriptor->FindFieldByNumber(1)->message_type()->FindFieldByNumber(1)->json_name(), "Message");

    SimpleErrorDetails details;
    details.add_errors()->set_message("kitchen");
    SimpleErrorDetails copy;
    ASSERT_TRUE(copy.ParseFromString(details.SerializeAsString()));
    EXPECT_EQ(copy.errors(0).message(), "kitchen");
    // proto3: a string field that is not UTF-8 fails the parse (field 1, a message of field 1
    // holding the bytes FF FE).
    EXPECT_FALSE(copy.ParseFromString(std::string("\x0A\x04\x0A\x02\xFF\xFE", 6)));
}

} // namespace
