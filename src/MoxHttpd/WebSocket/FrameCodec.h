#pragma once
// Cuts complete frames out of the bytes received on an upgraded connection (RFC 6455 §5.2).
// Received bytes land in the codec's own buffer (the network reads straight into it) and frames
// are decoded where they lie: a frame's payload is handed out as a view into that buffer.
// A header that announces a length we refuse puts the codec into a failed state that it never
// leaves: the bytes behind such a header cannot be framed any more.
//
// The buffer holds at least one read (kMinReadSize) and grows while reads fill the space offered
// to them, up to kMaxReadSize per read; it grows beyond that only as far as one frame needs,
// whose payload is bounded by the codec's limit. It only grows as bytes arrive, never to a length
// a header merely announces.

#include "MoxHttpd/WebSocket/Frame.h"
#include "MoxHttpd/WebSocket/WebSocketLimits.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace MoxHttpd::WebSocket
{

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

// A frame decoded where it lies: the header's fields and the payload as it came (still masked
// when the masked flag is set). The payload belongs to the codec's buffer and stays valid until
// the codec is next written to (PrepareRead, Append).
struct CFrameView
{
    bool fin = false;
    bool rsv1 = false;
    bool rsv2 = false;
    bool rsv3 = false;
    bool masked = false;
    uint8_t opcode = 0;
    uint32_t maskingKey = 0;
    char* payload = nullptr;
    std::size_t length = 0;

    // Unmasks the payload in place; the view is unmasked afterwards.
    void Unmask();
    // An owned copy, payload as it is in the view.
    CFrame ToFrame() const;
};

class CFrameCodec
{
public:
    // The least and the most one network read is offered.
    static constexpr std::size_t kMinReadSize = 64 * 1024;
    static constexpr std::size_t kMaxReadSize = 256 * 1024;

    explicit CFrameCodec(std::size_t maxPayload = kDefaultMessageLimit);

    // Reads a header from the start of bytes: FIN, RSV1-3, opcode, mask flag and key go into
    // header (its payload is left alone), the announced length into length. The header's size,
    // or 0 when fewer bytes than the whole header are given. Checks no length.
    static std::size_t DecodeHeader(const char* bytes, std::size_t count, CFrame& header, uint64_t& length);

    // Decodes one whole frame from the start of bytes, payload copied as it is (still masked).
    // The frame's total size; 0 when incomplete (frame then reset to an empty frame); -1 when the
    // 64-bit length is 2^32 or more or greater than 2^28.
    static long long DecodeFrame(const char* bytes, std::size_t count, CFrame& frame);

    // Where the next network read goes: free space at the end of the buffer, size set to how
    // much of it the read may fill. Views handed out before are invalid afterwards.
    char* PrepareRead(std::size_t& size);
    // count bytes of the space PrepareRead gave have been filled.
    void CommitRead(std::size_t count);

    // Received bytes that did not come through PrepareRead (those behind the upgrade answer).
    void Append(const char* bytes, std::size_t count);

    // The next complete frame, where it lies, into frame; false when more bytes are needed or
    // the codec has failed. At most one frame per call; bytes of the next frame stay buffered.
    bool DecodeInPlace(CFrameView& frame);

    // The next complete frame as an owned copy, or null (more bytes needed, or failed).
    CFramePtr Decode();

    // The frame that the buffered bytes begin, while any are buffered: its opcode and how many of
    // its payload bytes have come so far (none while its header is incomplete). What a watcher of
    // the peer's progress reads of a frame still arriving; false when nothing is buffered.
    bool PeekFrame(uint8_t& opcode, std::size_t& payloadBytes) const;

    bool HasFailed() const { return m_error != EFrameDecodeError::None; }
    EFrameDecodeError GetError() const { return m_error; }
    std::size_t GetBufferedSize() const { return m_end - m_offset; }
    std::size_t GetMaxPayload() const { return m_maxPayload; }

private:
    // Makes room for at least wanted bytes behind the buffered ones.
    void reserveTail(std::size_t wanted);

    std::size_t m_maxPayload;
    // Received bytes not yet decoded are [m_offset, m_end) of a buffer of m_capacity bytes; the
    // decoded front is dropped only when room is needed, so cutting a frame never moves the
    // bytes behind it.
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity = 0;
    std::size_t m_offset = 0;
    std::size_t m_end = 0;
    // What the next network read is offered; doubles while reads fill it.
    std::size_t m_readSize = kMinReadSize;
    std::size_t m_offered = 0;
    EFrameDecodeError m_error = EFrameDecodeError::None;
};

} // namespace MoxHttpd::WebSocket
