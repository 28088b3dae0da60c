#pragma once
// Cuts complete frames out of the bytes received on an upgraded connection (RFC 6455 §5.2).
// A header that announces a length we refuse puts the codec into a failed state that it never
// leaves: the bytes behind such a header cannot be framed any more.

#include "MoxHttpd/WebSocket/Frame.h"
#include "MoxHttpd/WebSocket/WebSocketLimits.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace MoxHttpd::WebSocket {

enum class EFrameDecodeError
{
    None,
    // RFC 6455 §5.2: the most significant bit of a 64-bit length must be 0.
    LengthTopBit,
    // The announced payload is longer than the codec's limit.
    TooBig,
    // RFC 6455 §5.5: a control frame announces more than 125 bytes.
    ControlTooBig,
};

class CFrameCodec
{
public:
    explicit CFrameCodec(std::size_t maxPayload = kDefaultMessageLimit);

    // Reads a header from the start of bytes: FIN, RSV1-3, opcode, mask flag and key go into
    // header (its payload is left alone), the announced length into length. The header's size,
    // or 0 when fewer bytes than the whole header are given. Checks no length.
    static std::size_t DecodeHeader(const char* bytes, std::size_t count, CFrame& header, uint64_t& length);

    // Decodes one whole frame from the start of bytes, payload copied as it is (still masked).
    // The frame's total size; 0 when incomplete (frame then reset to an empty frame); -1 when the
    // 64-bit length is 2^32 or more or greater than 2^28.
    static long long DecodeFrame(const char* bytes, std::size_t count, CFrame& frame);

    // Received bytes go here before Decode.
    void Append(const char* bytes, std::size_t count);

    // The next complete frame, or null (more bytes needed, or failed). At most one frame per
    // call; bytes of the next frame stay buffered.
    CFramePtr Decode();

    bool HasFailed() const { return m_error != EFrameDecodeError::None; }
    EFrameDecodeError GetError() const { return m_error; }
    std::size_t GetBufferedSize() const { return m_buffer.size() - m_offset; }
    std::size_t GetMaxPayload() const { return m_maxPayload; }

private:
    void consume(std::size_t count);

    std::size_t m_maxPayload;
    // Received bytes not yet consumed start at m_offset; the consumed front is dropped lazily so
    // that cutting a frame never moves the bytes behind it.
    std::string m_buffer;
    std::size_t m_offset = 0;
    uint64_t m_expected = 0;
    CFramePtr m_partial;
    EFrameDecodeError m_error = EFrameDecodeError::None;
};

} // namespace MoxHttpd::WebSocket
