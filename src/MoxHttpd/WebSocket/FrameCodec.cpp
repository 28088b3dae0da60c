/*
 * Turns a byte stream into WebSocket frames. Incoming bytes live in one growable buffer between
 * m_offset and m_end. They arrive either by a read straight into the tail (PrepareRead, then
 * CommitRead with the count received) or by copying (Append). DecodeInPlace parses the frame at
 * m_offset and returns a view whose payload points into that buffer, so the view is valid only
 * until the next PrepareRead or Append moves or frees the memory. Decode copies a view into an
 * owned CFrame; DecodeHeader and DecodeFrame parse caller-supplied bytes and leave the buffer
 * alone.
 */
#include "MoxHttpd/WebSocket/FrameCodec.h"

#include <algorithm>
#include <cstring>

namespace MoxHttpd::WebSocket
{

CFrameCodec::CFrameCodec(std::size_t maxPayload) : m_maxPayload(maxPayload) {}

std::size_t CFrameCodec::DecodeHeader(const char* bytes, std::size_t count, CFrame& header, uint64_t& length)
{
    // Returns 0 while the header is incomplete: two fixed bytes, then 2 or 8 length bytes for
    // codes 126 and 127, then 4 key bytes if the mask bit is set.
    if (count < 2)
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    bool masked = (p[1] & 0x80) != 0;
    unsigned code = p[1] & 0x7F;
    std::size_t extended = code == 126 ? 2 : code == 127 ? 8 : 0;
    std::size_t size = 2 + extended + (masked ? 4 : 0);
    if (count < size)
        return 0;
    uint64_t value = code;
    if (extended != 0)
    {
        value = 0;
        for (std::size_t i = 0; i < extended; ++i)
            value = (value << 8) | p[2 + i];
    }
    uint32_t key = 0;
    if (masked)
    {
        const unsigned char* k = p + 2 + extended;
        key = (uint32_t{k[0]} << 24) | (uint32_t{k[1]} << 16) | (uint32_t{k[2]} << 8) | k[3];
    }
    // The old payload string moves into the rebuilt frame so a later assign can reuse its storage;
    // the length is returned separately and is not checked here.
    std::string payload = std::move(header.GetPayload());
    header = CFrame((p[0] & 0x80) != 0, (p[0] & 0x40) != 0, (p[0] & 0x20) != 0, (p[0] & 0x10) != 0, p[0] & 0x0F,
                    std::move(payload), masked, key);
    length = value;
    return size;
}

long long CFrameCodec::DecodeFrame(const char* bytes, std::size_t count, CFrame& frame)
{
    uint64_t length = 0;
    CFrame header;
    std::size_t headerSize = DecodeHeader(bytes, count, header, length);
    if (headerSize == 0)
    {
        frame = CFrame();
        return 0;
    }
    // Lengths above 2^28 give -1 and leave frame untouched. A return of 0 means more bytes are
    // needed, and a positive result is the header plus payload size consumed.
    if (length >= (uint64_t{1} << 32) || length > (uint64_t{1} << 28))
        return -1;
    if (count - headerSize < length)
    {
        frame = CFrame();
        return 0;
    }
    header.GetPayload().assign(bytes + headerSize, static_cast<std::size_t>(length));
    frame = std::move(header);
    return static_cast<long long>(headerSize + length);
}

void CFrameView::Unmask()
{
    if (!masked)
        return;
    ApplyMask(payload, length, maskingKey, payload);
    masked = false;
}

CFrame CFrameView::ToFrame() const
{
    return CFrame(fin, rsv1, rsv2, rsv3, opcode, std::string(payload, length), masked, maskingKey);
}

void CFrameCodec::reserveTail(std::size_t wanted)
{
    // Once everything has been consumed, both indices rewind to the start, so the buffer is reused
    // without copying.
    if (m_offset == m_end)
    {
        m_offset = m_end = 0;
        // A large frame is past: its buffer goes rather than stay with an idle connection.
        if (m_capacity > 4 * kMaxReadSize)
        {
            m_buffer.reset();
            m_capacity = 0;
        }
    }
    if (m_capacity - m_end >= wanted)
        return;
    const std::size_t buffered = m_end - m_offset;
    // Compaction comes before growth. With capacity 100, offset 60, end 90 and wanted 40, the tail
    // holds only 10 bytes, but moving the 30 buffered bytes to the front leaves 70 free.
    if (m_offset != 0 && m_capacity - buffered >= wanted)
    {
        std::memmove(m_buffer.get(), m_buffer.get() + m_offset, buffered);
        m_offset = 0;
        m_end = buffered;
        return;
    }
    // Doubling keeps the copies of a growing frame linear; the bound is one whole frame behind
    // the largest read.
    const std::size_t needed = buffered + wanted;
    const std::size_t bound = m_maxPayload + 14 + kMaxReadSize;
    // From an empty buffer 2 * 0 is 0, so the first allocation is exactly needed. After that,
    // capacity doubles up to bound but never falls below needed.
    const std::size_t capacity = std::max(needed, std::min(2 * m_capacity, bound));
    // Not value-initialised: the network overwrites it, and zeroing would cost as much as the copy.
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (buffered != 0)
        std::memcpy(grown.get(), m_buffer.get() + m_offset, buffered);
    m_buffer = std::move(grown);
    m_capacity = capacity;
    m_offset = 0;
    m_end = buffered;
}

char* CFrameCodec::PrepareRead(std::size_t& size)
{
    // Reads that fill what they are offered mean the socket holds more: offer more next time.
    if (m_offered != 0 && m_offered == m_readSize && m_readSize < kMaxReadSize)
        m_readSize *= 2;
    reserveTail(m_readSize);
    size = m_readSize;
    // Cleared so that a PrepareRead without a matching CommitRead never counts as a full read.
    m_offered = 0;
    return m_buffer.get() + m_end;
}

void CFrameCodec::CommitRead(std::size_t count)
{
    m_offered = count;
    // Clamped to the tail, so a count larger than the space offered cannot push m_end past the
    // buffer.
    m_end += std::min(count, m_capacity - m_end);
}

void CFrameCodec::Append(const char* bytes, std::size_t count)
{
    if (HasFailed() || count == 0)
        return;
    reserveTail(count);
    std::memcpy(m_buffer.get() + m_end, bytes, count);
    m_end += count;
}

bool CFrameCodec::DecodeInPlace(CFrameView& frame)
{
    if (HasFailed() || m_end - m_offset < 2)
        return false;
    const std::size_t available = m_end - m_offset;
    const auto* p = reinterpret_cast<const unsigned char*>(m_buffer.get() + m_offset);
    const bool masked = (p[1] & 0x80) != 0;
    const unsigned code = p[1] & 0x7F;
    const std::size_t extended = code == 126 ? 2 : code == 127 ? 8 : 0;
    const std::size_t headerSize = 2 + extended + (masked ? 4 : 0);
    if (available < headerSize)
        return false;
    uint64_t length = code;
    if (extended != 0)
    {
        length = 0;
        for (std::size_t i = 0; i < extended; ++i)
            length = (length << 8) | p[2 + i];
    }
    // Refused here, before any payload is collected: a length we would cut or could not hold
    // leaves the rest of the stream unframeable.
    const uint8_t opcode = p[0] & 0x0F;
    // The first rule that matches sets m_error, which is tested right after. A length with the top
    // bit set is therefore reported as LengthTopBit even for a control frame.
    if (length >> 63)
        m_error = EFrameDecodeError::LengthTopBit;
    else if (IsControlOpcode(opcode) && length > kMaxControlPayload)
        m_error = EFrameDecodeError::ControlTooBig;
    else if (length > m_maxPayload)
        m_error = EFrameDecodeError::TooBig;
    if (HasFailed())
        return false;
    if (available - headerSize < length)
        return false;
    frame.fin = (p[0] & 0x80) != 0;
    frame.rsv1 = (p[0] & 0x40) != 0;
    frame.rsv2 = (p[0] & 0x20) != 0;
    frame.rsv3 = (p[0] & 0x10) != 0;
    frame.opcode = opcode;
    frame.masked = masked;
    frame.maskingKey = 0;
    if (masked)
    {
        const unsigned char* k = p + 2 + extended;
        frame.maskingKey = (uint32_t{k[0]} << 24) | (uint32_t{k[1]} << 16) | (uint32_t{k[2]} << 8) | k[3];
    }
    frame.payload = m_buffer.get() + m_offset + headerSize;
    frame.length = static_cast<std::size_t>(length);
    // The frame is consumed now, so its bytes stay valid only until the tail is next reserved.
    m_offset += headerSize + frame.length;
    return true;
}

bool CFrameCodec::PeekFrame(uint8_t& opcode, std::size_t& payloadBytes) const
{
    payloadBytes = 0;
    const std::size_t available = m_end - m_offset;
    if (available == 0)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(m_buffer.get() + m_offset);
    opcode = p[0] & 0x0F;
    // With a single byte only the opcode is known, so the result is true with payloadBytes still
    // 0.
    if (available < 2)
        return true;
    const unsigned code = p[1] & 0x7F;
    const std::size_t extended = code == 126 ? 2 : code == 127 ? 8 : 0;
    const std::size_t headerSize = 2 + extended + ((p[1] & 0x80) != 0 ? 4 : 0);
    if (available < headerSize)
        return true;
    uint64_t length = code;
    if (extended != 0)
    {
        length = 0;
        for (std::size_t i = 0; i < extended; ++i)
            length = (length << 8) | p[2 + i];
    }
    // Counts the payload bytes already buffered, capped at the declared length: a 1000-byte frame
    // with 300 bytes after its header gives 300.
    payloadBytes = static_cast<std::size_t>(std::min<uint64_t>(available - headerSize, length));
    return true;
}

CFramePtr CFrameCodec::Decode()
{
    CFrameView view;
    if (!DecodeInPlace(view))
        return nullptr;
    // Copies the payload out of the buffer, still masked if it was masked on the wire.
    return std::make_unique<CFrame>(view.ToFrame());
}

} // namespace MoxHttpd::WebSocket
