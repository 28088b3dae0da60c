/*
 * Tests CHttpObject's structured-content members through CHttpResponse: a JsonCpp document written
 * as compact JSON with its type and length set, a protocol-buffer message round-tripped through a
 * JSON body (a deflated one included), and bodies written out as UTF-16 XML. The XML cases compare
 * the exact bytes written. Some also hand them to Python's ElementTree through a temporary file,
 * so that test needs /usr/bin/python3 and /usr/bin/timeout.
 */
#include "MoxHttpd/HttpResponse.h"
#include "MoxHttpd/MoxHttpd.pb.h"
#include "common/StringUtils.h"

#include <google/protobuf/util/json_util.h>
#include <json/json.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace
{

using MoxHttpd::CHttpResponse;
using MoxHttpd::Protobuf::SimpleErrorDetails;

TEST(StructuredContent, JsonDocumentsAreWrittenCompactly)
{
    Json::Value document;
    document["name"] = "Grill 2";
    document["items"].append(1);
    document["items"].append(2.5);
    document["on"] = true;
    CHttpResponse response(200);
    response.SetJsonContent(document);
    // A JsonCpp object keeps its members in key order, so "items" comes before "name" whatever
    // order they were set in; the empty indentation leaves no whitespace at all.
    EXPECT_EQ(response.GetContent(), R"({"items":[1,2.5],"name":"Grill 2","on":true})");
    EXPECT_EQ(response.GetHeader("Content-Type"), "application/json");
    EXPECT_EQ(response.GetContentLength(), response.GetContent().size());

    CHttpResponse text(200);
    // The const char* overload is chosen here, which takes the text as the body unchanged instead
    // of building a Json::Value holding a string.
    text.SetJsonContent("[1]"); // a literal is text, not a document holding a string
    EXPECT_EQ(text.GetContent(), "[1]");
}

TEST(StructuredContent, MessagesRoundTripThroughJsonBodies)
{
    SimpleErrorDetails details;
    details.add_errors()->set_message("one");
    details.add_errors()->set_message("two");
    CHttpResponse response(200);
    google::protobuf::util::JsonPrintOptions pretty;
    pretty.add_whitespace = true;
    ASSERT_TRUE(response.SetMessageContent(details, pretty));
    EXPECT_NE(response.GetContent().find('\n'), std::string::npos);
    SimpleErrorDetails back;
    // The two-argument overload ignores unknown fields, and pretty-printed JSON parses back just
    // as compact JSON does.
    ASSERT_TRUE(response.GetMessageContent(back));
    EXPECT_EQ(back.errors_size(), 2);
    EXPECT_EQ(back.errors(1).message(), "two");

    // A deflated body is inflated before it is parsed; one that does not inflate fails.
    CHttpResponse deflated(200);
    const std::string json = R"({"Errors":[{"Message":"packed"}]})";
    // The true asks for the body to be stored deflated, as the next assertion checks;
    // GetMessageContent must inflate it before parsing.
    deflated.SetContent(json.data(), json.size(), true);
    ASSERT_TRUE(deflated.IsContentDeflated());
    ASSERT_TRUE(deflated.GetMessageContent(back));
    EXPECT_EQ(back.errors(0).message(), "packed");
    CHttpResponse broken(200);
    // These bytes do not inflate, so CopyContent gives empty text, which is no JSON and fails the
    // parse.
    broken.SetContent("not zlib");
    broken.SetHeader("Content-Encoding", "deflate");
    EXPECT_FALSE(broken.GetMessageContent(back));

    // With explicit options an unknown field is an error; by default it is skipped.
    CHttpResponse extra(200);
    extra.SetJsonContent(std::string(R"({"Errors":[],"Station":3})"));
    google::protobuf::util::JsonParseOptions strict;
    // Default-constructed JsonParseOptions leave ignore_unknown_fields false, so "Station" fails
    // the parse; the overload without options sets it true.
    EXPECT_FALSE(extra.GetMessageContent(back, strict));
    EXPECT_TRUE(extra.GetMessageContent(back));
}

// Parses a UTF-16 document with Python's expat and prints the root's tag and text.
std::string ParseWithExpat(const std::string& document)
{
    // mkstemp creates the file under a unique name; its descriptor is closed at once and the file
    // is reopened by path in binary mode so the UTF-16 bytes are written unchanged.
    char path[] = "/tmp/mox-xml-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return "mkstemp failed";
    ::close(fd);
    std::ofstream(path, std::ios::binary) << document;
    // timeout stops Python after 120 s, and kills it 5 s after that. The script writes tag|text
    // encoded as UTF-8, so the expected strings are UTF-8.
    const std::string command =
        std::string("/usr/bin/timeout -k 5 120 "
                    "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E; ") +
        "r = E.parse(sys.argv[1]).getroot(); sys.stdout.buffer.write((r.tag + '|' + (r.text or '')).encode())\" " +
        path;
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char block[4096];
        size_t n;
        while ((n = fread(block, 1, sizeof block, pipe)) > 0)
            out.append(block, n);
        // A nonzero status (a parse error, or the timeout) marks the output so the comparison
        // fails with Python's message in view.
        if (pclose(pipe) != 0)
            out = "parse failed: " + out;
    }
    std::remove(path);
    return out;
}

TEST(StructuredContent, XmlDocumentsAreWrittenAsUtf16)
{
    const std::string bom("\xFF\xFE");
    const std::string declaration = WideToUtf16Le(L"<?xml version=\"1.0\" encoding=\"utf-16\" standalone=\"yes\" ?>");
    const std::string utf16Body = bom + WideToUtf16Le(L"<a>x</a>");
    // An empty body writes nothing, not even the mark; UTF-8 bodies get the UTF-16 mark and
    // declaration, with their own mark and declaration dropped; a body marked as UTF-16, or typed
    // as utf-16, is written as it stands.
    const struct
    {
        const char* name;
        std::string body;
        const char* contentType;
        std::string written;
        const char* parsed; // what expat reads, or null when not checked
    } cases[] = {
        {"empty", "", "text/xml", "", nullptr},
        {"UTF-8 converted", "<order>Br\xC3\xBChe</order>", "text/xml",
         bom + declaration + WideToUtf16Le(L"<order>Br\u00FChe</order>"), "order|Br\xC3\xBChe"},
        {"own declaration and UTF-8 mark replaced", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><b>1</b>",
         "text/xml", bom + declaration + WideToUtf16Le(L"<b>1</b>"), "b|1"},
        {"already UTF-16 by its mark", utf16Body, "text/xml", utf16Body, "a|x"},
        {"already UTF-16 by its type", WideToUtf16Le(L"<a>y</a>"), "text/xml; charset=utf-16",
         WideToUtf16Le(L"<a>y</a>"), nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CHttpResponse response(200);
        response.SetContent(c.body);
        response.SetHeader("Content-Type", c.contentType);
        std::ostringstream out;
        response.WriteXmlContent(out);
        EXPECT_EQ(out.str(), c.written);
        if (c.parsed != nullptr)
        {
            EXPECT_EQ(ParseWithExpat(out.str()), c.parsed);
        }
    }
}

} // namespace
