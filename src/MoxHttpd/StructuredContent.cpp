// The members of CHttpObject that carry structured data in a body: JSON from a JsonCpp document
// or a protocol-buffer message, JSON parsed into a message, and the body as a UTF-16 XML document.

#include "MoxHttpd/HttpObject.h"

#include "MoxHttpd/MoxHttpd.pb.h"
#include "common/StringUtils.h"

#include <google/protobuf/util/json_util.h>
#include <json/json.h>

#include <exception>
#include <ostream>

namespace MoxHttpd
{
namespace
{

using google::protobuf::util::JsonParseOptions;
using google::protobuf::util::JsonPrintOptions;

constexpr std::string_view kUtf16LeByteOrderMark{"\xFF\xFE"};
constexpr std::string_view kUtf8ByteOrderMark{"\xEF\xBB\xBF"};
constexpr std::wstring_view kXmlDeclaration{L"<?xml version=\"1.0\" encoding=\"utf-16\" standalone=\"yes\" ?>"};

// The body without a UTF-8 byte-order mark and without an XML declaration of its own: both
// describe the UTF-8 bytes, and the document written has its own declaration (XML 1.0 §2.8
// allows one, at the very start).
std::string_view withoutUtf8Prolog(std::string_view body)
{
    if (body.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark)
        body.remove_prefix(kUtf8ByteOrderMark.size());
    if (body.substr(0, 6) == "<?xml " || body.substr(0, 6) == "<?xml\t" || body.substr(0, 6) == "<?xml\r" ||
        body.substr(0, 6) == "<?xml\n")
    {
        const std::size_t end = body.find("?>");
        if (end != std::string_view::npos)
            body.remove_prefix(end + 2);
    }
    return body;
}

} // namespace

void CHttpObject::SetJsonContent(const char* text)
{
    SetJsonContent(std::string(text != nullptr ? text : ""));
}

void CHttpObject::SetJsonContent(const Json::Value& document)
{
    try
    {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        SetJsonContent(Json::writeString(builder, document));
    }
    catch (const std::exception&)
    {
        // Nothing is set: the body and its headers stay as they were.
    }
}

bool CHttpObject::SetMessageContent(const google::protobuf::Message& message, const JsonPrintOptions& options)
{
    std::string text;
    if (!google::protobuf::util::MessageToJsonString(message, &text, options).ok())
        return false;
    SetJsonContent(text);
    return true;
}

bool CHttpObject::SetMessageContent(const Protobuf::SimpleErrorDetails& details)
{
    JsonPrintOptions options;
    options.add_whitespace = false;
    options.always_print_primitive_fields = true; // an empty list still prints as "Errors":[]
    options.always_print_enums_as_ints = false;
    options.preserve_proto_field_names = false;
    return SetMessageContent(details, options);
}

bool CHttpObject::GetMessageContent(google::protobuf::Message& message, const JsonParseOptions& options) const
{
    // A deflated body that cannot be inflated (within the body limit) reads as empty text, which
    // is no JSON.
    const std::string text = CopyContent(true);
    return google::protobuf::util::JsonStringToMessage(text, &message, options).ok();
}

bool CHttpObject::GetMessageContent(google::protobuf::Message& message) const
{
    JsonParseOptions options;
    options.ignore_unknown_fields = true;
    options.case_insensitive_enum_parsing = false;
    return GetMessageContent(message, options);
}

void CHttpObject::WriteXmlContent(std::ostream& out) const
{
    const std::string& body = GetContent();
    if (body.empty())
        return;
    const std::string contentType = GetHeader("Content-Type");
    if (contentType.find("utf-16") != std::string::npos || contentType.find("UTF-16") != std::string::npos ||
        std::string_view(body).substr(0, kUtf16LeByteOrderMark.size()) == kUtf16LeByteOrderMark)
    {
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        return;
    }
    std::string document(kUtf16LeByteOrderMark);
    document += WideToUtf16Le(kXmlDeclaration);
    document += WideToUtf16Le(Utf8ToWide(withoutUtf8Prolog(body)));
    out.write(document.data(), static_cast<std::streamsize>(document.size()));
}

} // namespace MoxHttpd
