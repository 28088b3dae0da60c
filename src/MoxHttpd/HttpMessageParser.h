#pragma once
// Turns received bytes into one HTTP message at a time. The owner hands what it reads to Receive
// (or appends it to the receive buffer) and calls Parse; bytes that follow a complete message stay
// in the buffer for whoever reads the stream next (after a 101 upgrade, the WebSocket frames).
//
// A head is read as RFC 9112 has a recipient read it: empty lines before the start line are passed
// over (§2.2), a line ends at LF with or without a CR before it (§2.2), and the field lines are
// read by CFieldLines; repeated fields make one list (CHttpObject::AddHeader). A head the subclass
// calls interim (a 1xx answer but the upgrade's 101, RFC 9110 §15.2) is read and passed over, and
// the message is the one that follows it. Empty lines, interim heads and the message's own head
// together are held to kMaxHeadLength.
//
// Framing follows RFC 9112 §6.3: no body for the messages the subclass says have none,
// "Transfer-Encoding: chunked", else "Content-Length", else a body up to the close of the
// connection where the subclass says so, else no body. Anything the parser cannot frame safely
// puts it into a failed state that stays until Reset; the caller then drops the connection.

#include "MoxHttpd/HttpLimits.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace MoxHttpd
{

class CHttpObject;

class HttpMessageParser
{
public:
    // Takes bytes just read. Body bytes that nothing buffered precedes go straight to the body
    // (or are dropped past the limit) without passing through the buffer; the rest is buffered
    // for Parse. Call Parse afterwards.
    void Receive(const char* data, std::size_t length);
    // Consumes what the buffer holds. With withBody false true as soon as the head is parsed,
    // else once the body is complete too. False when more bytes are needed or on failure.
    bool Parse(bool withBody);
    // The peer closed the connection: true when that completes the message (a body that runs
    // to the close, marked CHttpObject::IsContentEndedByClose); otherwise the message is
    // incomplete.
    bool FinishAtClose();
    void Reset();

    bool HasFailed() const { return m_state == State::Failed; }
    const std::string& GetFailure() const { return m_failure; }

    // The most body bytes kept. An announced or received body past it fails the message, or with
    // Drop is read through to its end and dropped as it arrives (the message is marked so).
    void SetBodyLimit(std::size_t limit, EBodyOverLimit overLimit = EBodyOverLimit::Fail)
    {
        m_bodyLimit = limit;
        m_overLimit = overLimit;
    }
    std::size_t GetBodyLimit() const { return m_bodyLimit; }
    // Whether the body of the message being parsed is past its limit and being dropped, and how
    // many of its bytes have arrived so far, kept or dropped.
    bool IsDroppingBody() const { return m_dropping; }
    std::uint64_t GetBodyLength() const { return m_bodyLength; }
    // The length a Content-Length announced for the body being parsed, once its head has been
    // read; 0 for a body framed otherwise (chunked, to the close) and before the head.
    std::uint64_t GetAnnouncedLength() const { return m_announced; }
    // How many bytes of the message under way have come that bring it nearer its end: its heads
    // (empty lines and interim answers before it included, and what has come of a head not yet
    // whole) and its body, kept or dropped; not the chunked framing around the body.
    std::uint64_t GetProgress() const;

    std::string& GetBuffer() { return m_buffer; }

    virtual bool ParseStartLine(const std::string& line) = 0;
    virtual CHttpObject* GetMessage() const = 0;
    virtual void DiscardMessage() = 0;

protected:
    HttpMessageParser() = default;
    ~HttpMessageParser() = default;
    HttpMessageParser(const HttpMessageParser&) = delete;
    HttpMessageParser& operator=(const HttpMessageParser&) = delete;

    // What the head just read (its start line and fields) is: the message's own, an interim one
    // to pass over, or one to refuse (with the reason).
    enum class EHead
    {
        Final,
        Interim,
        Refused,
    };
    virtual EHead judgeHead(std::string& reason) = 0;
    // Whether whitespace between a field name and its colon refuses the message (a server reading
    // requests, RFC 9112 §5.1) rather than being taken off the name (as a proxy forwards it).
    virtual bool refusesSpaceBeforeColon() const = 0;

    // Whether the message just parsed has no body whatever its headers say.
    virtual bool hasNoBody() const = 0;
    // Whether a message without length or transfer coding runs to the close of the connection.
    virtual bool bodyEndsAtClose() const = 0;
    // Starts the next message once the owner has taken the completed one.
    void startNextMessage();

private:
    enum class State
    {
        Head,
        Body,
        ChunkSize,
        ChunkData,
        ChunkDataEnd,
        Trailer,
        ToClose,
        Complete,
        Failed,
    };

    bool parseHead(std::size_t& consumed);
    // Reads the fields of the head whose field lines are `fields` into the message; false when
    // they refuse it.
    bool readFields(std::string_view fields, std::string& contentLength, bool& hasContentLength);
    bool chooseFraming(std::string_view contentLength, bool hasContentLength, std::string_view transferEncoding);
    bool headTooLong();
    bool parseBody(std::size_t& consumed);
    bool appendBody(const char* data, std::size_t length);
    // The body is past the limit: fails the message, or drops what it holds and what follows.
    bool overLimit(std::string reason);
    // The message is whole: a dropped body is marked on it.
    void complete();
    bool fail(std::string reason);

    std::string m_buffer;
    State m_state = State::Head;
    std::string m_failure;
    std::size_t m_bodyLimit = kDefaultBodyLimit;
    EBodyOverLimit m_overLimit = EBodyOverLimit::Fail;
    // Where the search for the end of the head (from the head's first byte) or of a line (from the
    // first byte not yet consumed) resumes.
    std::size_t m_scanFrom = 0;
    std::uint64_t m_headBytes = 0; // the heads and empty lines taken for the message under way
    std::uint64_t m_remaining = 0; // bytes left of the body or of the current chunk
    std::size_t m_trailerBytes = 0;
    std::uint64_t m_bodyLength = 0; // body bytes received, kept or dropped
    std::uint64_t m_announced = 0;  // the Content-Length of a body framed by one, else 0
    std::size_t m_reserved = 0;     // room set aside for the body so far
    bool m_dropping = false;        // the body is past the limit and being dropped
};

} // namespace MoxHttpd
