#pragma once
// The WebSocket compression extension "permessage-deflate" (RFC 7692): the parameters a client
// offers and reads back from the server's answer, and the per-connection object that deflates
// outgoing and inflates incoming message payloads. The connection owns the object; it has no lock
// of its own. Its two sides share nothing: the connection's senders deflate under the connection's
// lock, and its read chain inflates, one message at a time, without it.

#include "MoxHttpd/HttpHeaderToken.h"
#include "MoxHttpd/WebSocket/WebSocketLimits.h"
#include "MoxHttpd/ZlibStream.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace MoxHttpd::WebSocket
{

// RFC 7692 §7.1.2: LZ77 window sizes a peer may ask for.
inline constexpr std::uint32_t kMinWindowBits = 8;
inline constexpr std::uint32_t kMaxWindowBits = 15;

// Messages shorter than this go out uncompressed: small keyboard and mouse messages skip zlib.
inline constexpr std::uint32_t kClientCompressionThreshold = 128;

struct CPerMessageDeflateOptions
{
    bool clientNoContextTakeover = false;
    bool serverNoContextTakeover = false;
    bool clientMaxWindowBitsPresent = false;
    bool serverMaxWindowBitsPresent = false;
    std::uint32_t clientMaxWindowBits = 0; // 0: the parameter carries no value
    std::uint32_t serverMaxWindowBits = 0;

    void Clear() { *this = CPerMessageDeflateOptions(); }

    // The extension token with one parameter per option set, in byte order of the names.
    CHttpHeaderToken ToParameter() const;

    // Reads one token of a server's "Sec-WebSocket-Extensions" answer into options, which are
    // cleared first, so a token that is refused leaves nothing behind for the next one. Refused
    // (false, with a log line naming the fault) unless the name is "permessage-deflate" and every
    // parameter is one RFC 7692 §7.1 allows in a response with a proper value: the window bits
    // need a value from 8 to 15, the no-context-takeover flags take none.
    static bool FromParameter(const CHttpHeaderToken& token, CPerMessageDeflateOptions& options);

    // The client's offer: "permessage-deflate; client_max_window_bits".
    static CPerMessageDeflateOptions ClientOffer();
};

class IPerMessageCompressionExtension
{
public:
    // True when output holds the payload compressed, to be sent with RSV1 set; false when the
    // payload is to go out as it is.
    virtual bool Compress(const std::string& input, std::string& output) = 0;
    // True when output holds the inflated payload of a message that arrived with RSV1 set,
    // appended to what it held; on failure output is left as it was.
    virtual bool Decompress(const char* input, std::size_t length, std::string& output) = 0;
    bool Decompress(const std::string& input, std::string& output)
    {
        return Decompress(input.data(), input.size(), output);
    }
    virtual ~IPerMessageCompressionExtension() = default;

    // After a failed Decompress: whether it failed because the message would have passed the
    // message limit (close with 1009) rather than because it could not be inflated (1007).
    virtual bool IsMessageTooBig() const = 0;
};

class CPerMessageDeflate : public IPerMessageCompressionExtension
{
public:
    // maxMessageSize bounds what one inflated message may grow to.
    CPerMessageDeflate(const CPerMessageDeflateOptions& options, bool serverRole, std::uint32_t threshold,
                       std::size_t maxMessageSize = kDefaultMessageLimit);
    ~CPerMessageDeflate() override;
    CPerMessageDeflate(const CPerMessageDeflate&) = delete;
    CPerMessageDeflate& operator=(const CPerMessageDeflate&) = delete;

    bool Compress(const std::string& input, std::string& output) override;
    bool Decompress(const char* input, std::size_t length, std::string& output) override;
    using IPerMessageCompressionExtension::Decompress;
    bool IsMessageTooBig() const override { return m_messageTooBig; }

    int GetOutgoingWindowBits() const { return m_outgoingWindowBits; }
    int GetIncomingWindowBits() const { return m_incomingWindowBits; }
    // Whether each compressed message is made with a full flush (no context takeover).
    bool IsFullFlush() const { return m_noContextTakeover; }

private:
    void restartInflate();

    CPerMessageDeflateOptions m_options;
    bool m_noContextTakeover;
    // Whether the peer keeps its window between messages, so we keep ours.
    bool m_peerContextTakeover;
    int m_outgoingWindowBits;
    int m_incomingWindowBits;
    CDeflateStream m_deflate;
    CInflateStream m_inflate;
    std::uint32_t m_threshold;
    std::size_t m_maxMessageSize;
    bool m_messageTooBig = false;
};

} // namespace MoxHttpd::WebSocket
