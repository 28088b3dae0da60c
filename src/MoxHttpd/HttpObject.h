#pragma once
// The common part of HTTP/1.1 requests and responses: a start line, headers kept in
// case-insensitive order, and an optional body. Everything is held as bytes.

#include "MoxHttpd/HttpHeaderToken.h"
#include "MoxHttpd/HttpLimits.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class IMoxNetworkStream;

namespace Json
{
class Value;
}
namespace google::protobuf
{
class Message;
namespace util
{
struct JsonParseOptions;
struct JsonPrintOptions;
} // namespace util
} // namespace google::protobuf

namespace MoxHttpd
{

namespace Protobuf
{
class SimpleErrorDetails;
}

// Orders header names after upper-casing their ASCII letters, comparing bytes as signed 8-bit
// values; a name that is a prefix of another comes first. Field names are case-insensitive
// (RFC 7230 §3.2), so "content-type" and "Content-Type" are one entry.
struct CHeaderNameLess
{
    bool operator()(const std::string& a, const std::string& b) const;
};

using HeaderMap = std::map<std::string, std::string, CHeaderNameLess>;

// Whether a field's value is one item rather than a list (RFC 9110 §5.5), so that its repeated lines
// cannot be joined by commas: the length, type, dates, validators, locations and credentials, and
// Set-Cookie (RFC 6265 §3, whose values hold commas of their own).
bool IsSingletonField(std::string_view name);

// The content of an HTTP message without a body. Built on first use, so code running during any
// static initialisation finds it ready.
const std::string& GetEmptyHttpContent();

class CHttpObject
{
public:
    virtual ~CHttpObject();
    virtual CHttpObject* Clone() const = 0;
    // Appends the start line with its CR LF.
    virtual void WriteStartLine(std::string& out) const = 0;

    // Inserts the header or replaces the value of the one with the same name in any case; the
    // entry keeps the letter case of its first insertion.
    void SetHeader(const std::string& name, const std::string& value);
    // A field line received: RFC 9110 §5.3 has the lines of one name make one comma-separated list,
    // so the value is appended to the one held, after ", " (an empty value adds nothing). A field
    // whose value is one item (IsSingletonField) has no list to join: the later line replaces the
    // earlier, as SetHeader does.
    void AddHeader(const std::string& name, std::string_view value);
    void SetHeader(const std::string& name, const CHttpHeaderToken& token);
    void SetHeader(const std::string& name, const std::vector<CHttpHeaderToken>& tokens);
    std::string GetHeader(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
    // False when the header is absent, else whether its value parses as a token list.
    bool GetHeaderTokens(std::string_view name, std::vector<CHttpHeaderToken>& tokens) const;
    const HeaderMap& GetHeaders() const { return m_headers; }

    // "Content-Length" as an unsigned 32-bit decimal: leading white space skipped, reading stops
    // at the first non-digit; 0 when absent, not a number or too large.
    std::uint32_t GetContentLength() const;

    // Replaces the body and sets "Content-Length"; with compress, a zlib-format body and
    // "Content-Encoding: deflate" (the plain data when compression fails).
    void SetContent(const void* data, std::size_t length, bool compress);
    void SetContent(const std::string& data);
    void SetContentFromStream(std::istream& stream, bool compress);
    void SetJsonContent(const std::string& text);
    void SetJsonContent(const char* text);
    // The document written compactly (no indentation); nothing is set when writing fails.
    void SetJsonContent(const Json::Value& document);
    // The message as JSON (protobuf's JSON mapping) with the given options; false, with the
    // body unchanged, when it cannot be printed. The error details always print compactly, with
    // default values and JSON field names.
    bool SetMessageContent(const google::protobuf::Message& message,
                           const google::protobuf::util::JsonPrintOptions& options);
    bool SetMessageContent(const Protobuf::SimpleErrorDetails& details);
    // Parses the body (inflated first when deflated) as JSON into the message. Without options,
    // fields the message does not define are skipped and enumeration names match exactly.
    bool GetMessageContent(google::protobuf::Message& message,
                           const google::protobuf::util::JsonParseOptions& options) const;
    bool GetMessageContent(google::protobuf::Message& message) const;
    // The body as a UTF-16LE XML document: unchanged when it already is UTF-16 (by its
    // "Content-Type" or its byte-order mark), else a byte-order mark, an XML declaration and the
    // UTF-8 body converted (its own byte-order mark and declaration left out). Nothing for an
    // empty body.
    void WriteXmlContent(std::ostream& out) const;
    void AppendContent(const void* data, std::size_t length, bool updateLength);
    void AppendContent(std::istream& stream);
    // Room for the body to grow without reallocating (the caller bounds it).
    void ReserveContent(std::size_t length);
    const std::string& GetContent() const;
    // Marks the body as read through and dropped, being over the receiver's limit: the message
    // holds none from now on and remembers the length it had.
    void SetContentDropped(std::uint64_t length);
    bool IsContentDropped() const { return m_contentDropped; }
    // The length of a dropped body as received (0 when none was dropped).
    std::uint64_t GetDroppedContentLength() const { return m_droppedLength; }
    // Marks the body as ended by the close of the connection, its length given by nothing else
    // (RFC 7230 §3.3.3 rule 7): a body cut short by a lost connection looks just like a whole
    // one, so whoever keeps it for good must not take it as whole.
    void SetContentEndedByClose() { m_contentEndedByClose = true; }
    bool IsContentEndedByClose() const { return m_contentEndedByClose; }

    // RFC 7231 §3.1.2.2 content-coding, kept to the exact value "deflate" (case-sensitive).
    bool IsContentDeflated() const;
    // The body, or with inflate and a deflated body its inflated form (empty when inflation
    // fails or would pass maxLength).
    std::string CopyContent(bool inflate, std::size_t maxLength = kDefaultBodyLimit) const;
    // Inflates the body, whatever the headers say, and appends the result to out. False for an
    // empty body, corrupt or truncated data, or output past maxLength; out is then unchanged.
    bool InflateContent(std::string& out, std::size_t maxLength = kDefaultBodyLimit) const;
    // Hands over the body (inflated when asked and deflated); null without a body or when
    // inflation fails. The message is left without a body.
    std::unique_ptr<std::string> DetachContent(bool inflate, std::size_t maxLength = kDefaultBodyLimit);

    // Appends the header lines (no closing empty line). False, with out unchanged, when a name
    // or value holds CR, LF or NUL: such bytes would split the header into another one.
    bool WriteHeaders(std::string& out) const;
    // The whole message: start line, headers, empty line, body. False as WriteHeaders.
    bool Serialize(std::string& out) const;
    bool Serialize(std::ostream& out) const;
    std::string Serialize() const;
    std::string GetStartLine() const;
    void WriteContent(std::ostream& out) const;
    // Serialises the whole message and writes it with the stream's blocking write.
    bool WriteTo(IMoxNetworkStream& stream) const;

protected:
    CHttpObject() = default;
    CHttpObject(const CHttpObject& other);
    CHttpObject& operator=(const CHttpObject&) = delete;

private:
    HeaderMap m_headers;
    std::unique_ptr<std::string> m_body;
    bool m_contentDropped = false;
    std::uint64_t m_droppedLength = 0;
    bool m_contentEndedByClose = false;
};

} // namespace MoxHttpd
