#include "MoxHttpd/WebSocket/FrameCodec.h"

#include <algorithm>

namespace MoxHttpd::WebSocket {

CFrameCodec::CFrameCodec(std::size_t maxPayload) : m_maxPayload(maxPayload) {}

std::size_t CFrameCodec::DecodeHeader(const char* bytes, std::size_t count, CFrame& header, uint64_t& length)
{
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

void CFrameCodec::Append(const char* bytes, std::size_t count)
{
    if (HasFailed() || count == 0)
        return;
    if (m_offset == m_buffer.size())
    {
        m_buffer.clear();
        m_offset = 0;
    }
    else if (m_offset >= 65536 && m_offset * 2 >= m_buffer.size())
    {
        m_buffer.erase(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(bytes, count);
}

void CFrameCodec::consume(std::size_t count)
{
    m_offset += count;
    if (m_offset == m_buffer.size())
    {
        m_buffer.clear();
        m_offset = 0;
    }
}

CFramePtr CFrameCodec::Decode()
{
    if (HasFailed())
        return nullptr;
    if (!m_partial)
    {
        auto header = std::make_unique<CFrame>();
        uint64_t length = 0;
        std::size_t headerSize = DecodeHeader(m_buffer.data() + m_offset, GetBufferedSize(), *header, length);
        if (headerSize == 0)
            return nullptr;
        // Refused here, before any payload is collected: a length we would cut or could not hold
        // leaves the rest of the stream unframeable.
        if (length >> 63)
            m_error = EFrameDecodeError::LengthTopBit;
        else if (IsControlOpcode(header->GetOpcode()) && length > kMaxControlPayload)
            m_error = EFrameDecodeError::ControlTooBig;
        else if (length > m_maxPayload)
            m_error = EFrameDecodeError::TooBig;
        if (HasFailed())
            return nullptr;
        consume(headerSize);
        m_partial = std::move(header);
        m_expected = length;
        // Reserve only what is already here or a bounded amount: the length is the peer's claim.
        std::size_t reserve = static_cast<std::size_t>(
            std::min<uint64_t>(m_expected, std::max<std::size_t>(GetBufferedSize(), kMaxPayloadReserve)));
        m_partial->GetPayload().reserve(reserve);
    }
    std::string& payload = m_partial->GetPayload();
    std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(GetBufferedSize(), m_expected - payload.size()));
    payload.append(m_buffer.data() + m_offset, take);
    consume(take);
    if (payload.size() < m_expected)
        return nullptr;
    m_expected = 0;
    return std::move(m_partial);
}

} // namespace MoxHttpd::WebSocket
