#pragma once
// One WebSocket frame (RFC 6455 §5.2) and the masking transform (§5.3).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace MoxHttpd::WebSocket
{

// RFC 6455 §5.2 opcodes.
enum EOpcode : uint8_t
{
    OpcodeContinuation = 0,
    OpcodeText = 1,
    OpcodeBinary = 2,
    OpcodeClose = 8,
    OpcodePing = 9,
    OpcodePong = 10,
};

// RFC 6455 §5.5: control frames carry at most 125 bytes.
inline constexpr std::size_t kMaxControlPayload = 125;

// Our encoder writes the 64-bit length with its high half zero, so a payload must fit 32 bits.
inline constexpr uint64_t kMaxEncodablePayload = 0xFFFFFFFFu;

inline bool IsControlOpcode(uint8_t opcode)
{
    return (opcode & 0x8) != 0;
}

// XORs byte i of in with key byte (i mod 4), key bytes in wire order (the most significant byte
// of maskingKey first), writing to out; in and out may be the same buffer.
void ApplyMask(const char* in, std::size_t length, uint32_t maskingKey, char* out);

class CFrame
{
public:
    CFrame() = default;
    CFrame(bool fin, bool rsv1, bool rsv2, bool rsv3, uint8_t opcode, std::string payload, bool masked,
           uint32_t maskingKey);

    bool IsFinal() const { return m_fin; }
    bool GetRsv1() const { return m_rsv1; }
    bool GetRsv2() const { return m_rsv2; }
    bool GetRsv3() const { return m_rsv3; }
    bool IsMasked() const { return m_masked; }
    uint8_t GetOpcode() const { return m_opcode; }
    uint32_t GetMaskingKey() const { return m_maskingKey; }
    void SetRsv1(bool rsv1) { m_rsv1 = rsv1; }

    // The payload as it travels on the wire: masked when the masked flag is set.
    const std::string& GetPayload() const { return m_payload; }
    std::string& GetPayload() { return m_payload; }

    // Masks (or unmasks) the payload in place with the frame's key.
    void MaskPayload();
    // Appends the unmasked payload to out.
    void AppendPayload(std::string& out) const;

    // The wire form. Empty when the payload is longer than kMaxEncodablePayload: a length we
    // cannot write is refused, never truncated.
    std::string Encode() const;
    // The same bytes into a stream; false (nothing written) when Encode would refuse.
    bool Encode(std::ostream& out) const;
    // The header alone (2 to 14 bytes) into header; its size, 0 when refused.
    std::size_t EncodeHeader(unsigned char (&header)[14]) const;

    friend bool operator==(const CFrame& a, const CFrame& b) = default;

private:
    bool m_fin = false;
    bool m_rsv1 = false;
    bool m_rsv2 = false;
    bool m_rsv3 = false;
    bool m_masked = false;
    uint8_t m_opcode = 0;
    uint32_t m_maskingKey = 0;
    std::string m_payload;
};

using CFramePtr = std::unique_ptr<CFrame>;

} // namespace MoxHttpd::WebSocket
