/*
 * Builds and serialises single WebSocket frames, and applies the XOR masking that the decoder also
 * uses. A CFrame keeps its payload exactly as it travels on the wire. Encode and EncodeHeader
 * therefore copy it unchanged, MaskPayload toggles it in place, and AppendPayload produces an
 * unmasked copy. EncodeHeader alone lays out the header bytes, and both Encode overloads refuse
 * the frame when it returns 0.
 */
#include "MoxHttpd/WebSocket/Frame.h"

#include <cstring>

namespace MoxHttpd::WebSocket
{

void ApplyMask(const char* in, std::size_t length, uint32_t maskingKey, char* out)
{
    // Key bytes are in wire order: for maskingKey 0x11223344 the array is {0x11, 0x22, 0x33,
    // 0x44}, so payload byte 5 is XORed with 0x22.
    unsigned char key[4] = {static_cast<unsigned char>(maskingKey >> 24), static_cast<unsigned char>(maskingKey >> 16),
                            static_cast<unsigned char>(maskingKey >> 8), static_cast<unsigned char>(maskingKey)};
    // Thirty-two bytes a step (four independent words, which the compiler may fuse into vector
    // operations), then eight, then the tail byte by byte, with the key repeated in memory order;
    // the walk always starts at key byte 0.
    uint64_t wide;
    unsigned char pattern[8];
    for (int i = 0; i < 8; ++i)
        pattern[i] = key[i % 4];
    // Copying the eight-byte pattern through memory makes byte j of wide equal key[j % 4] whatever
    // the endianness. Every block starts at a multiple of 8, so the key phase still lines up with
    // the tail loop's i % 4.
    std::memcpy(&wide, pattern, 8);
    std::size_t i = 0;
    for (; i + 32 <= length; i += 32)
    {
        uint64_t block[4];
        std::memcpy(block, in + i, 32);
        block[0] ^= wide;
        block[1] ^= wide;
        block[2] ^= wide;
        block[3] ^= wide;
        std::memcpy(out + i, block, 32);
    }
    for (; i + 8 <= length; i += 8)
    {
        uint64_t block;
        std::memcpy(&block, in + i, 8);
        block ^= wide;
        std::memcpy(out + i, &block, 8);
    }
    for (; i < length; ++i)
        out[i] = static_cast<char>(in[i] ^ key[i % 4]);
}

CFrame::CFrame(bool fin, bool rsv1, bool rsv2, bool rsv3, uint8_t opcode, std::string payload, bool masked,
               uint32_t maskingKey)
    : m_fin(fin), m_rsv1(rsv1), m_rsv2(rsv2), m_rsv3(rsv3), m_masked(masked), m_opcode(opcode),
      m_maskingKey(maskingKey), m_payload(std::move(payload))
{}

void CFrame::MaskPayload()
{
    // XOR is its own inverse, so a second call restores the original bytes; the masked flag itself
    // is not changed.
    if (m_masked)
        ApplyMask(m_payload.data(), m_payload.size(), m_maskingKey, m_payload.data());
}

void CFrame::AppendPayload(std::string& out) const
{
    if (!m_masked)
    {
        out.append(m_payload);
        return;
    }
    // The masking copy writes straight into the grown tail of out, so a masked payload comes out
    // unmasked with no temporary buffer and m_payload is left untouched.
    std::size_t start = out.size();
    out.resize(start + m_payload.size());
    ApplyMask(m_payload.data(), m_payload.size(), m_maskingKey, out.data() + start);
}

std::size_t CFrame::EncodeHeader(unsigned char (&header)[14]) const
{
    uint64_t length = m_payload.size();
    if (length > kMaxEncodablePayload)
        return 0;
    std::size_t n = 0;
    header[n++] = static_cast<unsigned char>((m_fin ? 0x80 : 0) | (m_rsv1 ? 0x40 : 0) | (m_rsv2 ? 0x20 : 0) |
                                             (m_rsv3 ? 0x10 : 0) | (m_opcode & 0x0F));
    unsigned char maskBit = m_masked ? 0x80 : 0;
    // RFC 6455 §5.2: 7-bit length, or 126 and 16 bits, or 127 and 64 bits, big-endian.
    if (length < 126)
    {
        header[n++] = static_cast<unsigned char>(maskBit | length);
    }
    else if (length <= 0xFFFF)
    {
        // For example, a 300-byte payload gives 126 followed by 0x01 0x2C, while 70000 bytes needs
        // the 127 form with eight length bytes.
        header[n++] = maskBit | 126;
        header[n++] = static_cast<unsigned char>(length >> 8);
        header[n++] = static_cast<unsigned char>(length);
    }
    else
    {
        header[n++] = maskBit | 127;
        for (int shift = 56; shift >= 0; shift -= 8)
            header[n++] = static_cast<unsigned char>(length >> shift);
    }
    if (m_masked)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            header[n++] = static_cast<unsigned char>(m_maskingKey >> shift);
    }
    return n;
}

std::string CFrame::Encode() const
{
    unsigned char header[14];
    std::size_t headerSize = EncodeHeader(header);
    std::string out;
    if (headerSize == 0)
        return out;
    out.reserve(headerSize + m_payload.size());
    out.append(reinterpret_cast<const char*>(header), headerSize);
    // The payload is appended as stored, so a masked frame must already hold masked bytes (see
    // MaskPayload).
    out.append(m_payload);
    return out;
}

bool CFrame::Encode(std::ostream& out) const
{
    unsigned char header[14];
    std::size_t headerSize = EncodeHeader(header);
    if (headerSize == 0)
        return false;
    out.write(reinterpret_cast<const char*>(header), static_cast<std::streamsize>(headerSize));
    out.write(m_payload.data(), static_cast<std::streamsize>(m_payload.size()));
    // The result reflects the stream state after both writes; a write that fails partway can leave
    // part of a frame in the stream.
    return static_cast<bool>(out);
}

} // namespace MoxHttpd::WebSocket
