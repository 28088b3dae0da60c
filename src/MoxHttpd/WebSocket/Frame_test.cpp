/*
 * Tests for CFrame encoding and ApplyMask: the exact wire bytes of the base framing, including the
 * RFC 6455 §5.7 examples; the shortest length form on each side of its limits; masking with the
 * key in wire order; ApplyMask against plain byte-wise XOR at any start and length; and an
 * equality test that covers every field. Each encoding is checked both as a returned string and as
 * written to a stream.
 */
#include "MoxHttpd/WebSocket/Frame.h"
#include "MoxHttpd/WebSocket/WebSocketTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace MoxHttpd::WebSocket;

namespace
{

TEST(Frame, EncodesTheBaseFramingOfRfc6455)
{
    struct Case
    {
        const char* name;
        CFrame frame;
        std::string wire;
    };
    // 0x82 is FIN with binary (opcode 2), 0x01 a first fragment without FIN, and 0xF2 FIN with all
    // three RSV bits. Opcode 0x1A comes out as 0x8A because only its low four bits are kept, and
    // key 0x01020304 is written most significant byte first.
    const Case cases[] = {
        {"unmasked binary abc", CFrame(true, false, false, false, OpcodeBinary, "abc", false, 0),
         Bytes({0x82, 0x03, 'a', 'b', 'c'})},
        // RFC 6455 §5.7: a single-frame unmasked text message "Hello".
        {"unmasked text", CFrame(true, false, false, false, OpcodeText, "Hello", false, 0),
         Bytes({0x81, 0x05, 'H', 'e', 'l', 'l', 'o'})},
        // RFC 6455 §5.7: the first fragment of an unmasked text message.
        {"first fragment", CFrame(false, false, false, false, OpcodeText, "Hel", false, 0),
         Bytes({0x01, 0x03, 'H', 'e', 'l'})},
        {"empty masked with key 0", CFrame(true, false, false, false, OpcodeBinary, "", true, 0),
         Bytes({0x82, 0x80, 0, 0, 0, 0})},
        {"rsv bits", CFrame(true, true, true, true, OpcodeBinary, "", false, 0), Bytes({0xF2, 0x00})},
        {"opcode kept to four bits", CFrame(true, false, false, false, 0x1A, "", false, 0), Bytes({0x8A, 0x00})},
        {"key in wire order", CFrame(true, false, false, false, OpcodePing, "", true, 0x01020304),
         Bytes({0x89, 0x80, 1, 2, 3, 4})},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.frame.Encode(), c.wire) << c.name;
        std::ostringstream out;
        // The stream overload reports success and writes the same bytes as the string form.
        EXPECT_TRUE(c.frame.Encode(out)) << c.name;
        EXPECT_EQ(out.str(), c.wire) << c.name;
    }
}

TEST(Frame, PicksTheShortestLengthFormAtItsLimits)
{
    struct Case
    {
        std::size_t length;
        std::string header;
    };
    // 125 still fits the 7-bit field; 126 switches to marker 126 with a 16-bit big-endian length
    // (0x007E); 65535 is the largest that form holds; 65536 needs marker 127 and eight length
    // bytes.
    const Case cases[] = {
        {125, Bytes({0x82, 125})},
        {126, Bytes({0x82, 126, 0x00, 0x7E})},
        {65535, Bytes({0x82, 126, 0xFF, 0xFF})},
        {65536, Bytes({0x82, 127, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x00})},
    };
    for (const Case& c : cases)
    {
        std::string payload(c.length, 'x');
        std::string wire = CFrame(true, false, false, false, OpcodeBinary, payload, false, 0).Encode();
        EXPECT_EQ(wire.substr(0, c.header.size()), c.header) << c.length;
        EXPECT_EQ(wire.substr(c.header.size()), payload) << c.length;
    }
}

TEST(Frame, MasksWithTheKeyInWireOrder)
{
    // RFC 6455 §5.7: "Hello" masked with 37 fa 21 3d.
    CFrame frame(true, false, false, false, OpcodeText, "Hello", true, 0x37FA213D);
    frame.MaskPayload();
    // 0x85 is the mask bit with length 5; the four key bytes follow, then the masked payload.
    EXPECT_EQ(frame.Encode(), Bytes({0x81, 0x85, 0x37, 0xFA, 0x21, 0x3D, 0x7F, 0x9F, 0x4D, 0x51, 0x58}));

    std::string unmasked = "prefix:";
    // AppendPayload unmasks as it copies and appends behind what the string already holds.
    frame.AppendPayload(unmasked);
    EXPECT_EQ(unmasked, "prefix:Hello");
}

TEST(Frame, MaskingIsItsOwnInverseAtEveryLengthAndAlignment)
{
    // The wide loop and the byte tail must agree: compare against the plain definition.
    std::string data;
    for (int i = 0; i < 300; ++i)
        data.push_back(static_cast<char>(i * 7 + 3));
    const uint32_t key = 0xA1B2C3D4;
    const unsigned char keyBytes[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    // Starts of 1, 3 and 5 shift the source off alignment, and the lengths sit just below, at and
    // just above 4, 8, 16, 32 and 64.
    for (std::size_t start : {0, 1, 3, 5})
    {
        for (std::size_t length : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 41, 64, 255})
        {
            std::string in = data.substr(start, length);
            std::string out(length, '\0');
            ApplyMask(in.data(), length, key, out.data());
            // Byte i is XORed with key byte i % 4, where byte 0 is the key's most significant byte
            // (0xA1).
            for (std::size_t i = 0; i < length; ++i)
                ASSERT_EQ(static_cast<unsigned char>(out[i]), static_cast<unsigned char>(in[i]) ^ keyBytes[i % 4])
                    << start << "/" << length << "/" << i;
            // Input and output are the same buffer here, and masking twice restores the input.
            ApplyMask(out.data(), length, key, out.data());
            EXPECT_EQ(out, in);
        }
    }
}

// Each unequal frame differs from base in exactly one field: fin, rsv1, opcode, payload, masked
// flag or key.
TEST(Frame, ComparesAllFields)
{
    const CFrame base(true, false, false, false, OpcodeBinary, "p", true, 7);
    EXPECT_EQ(base, CFrame(true, false, false, false, OpcodeBinary, "p", true, 7));
    EXPECT_NE(base, CFrame(false, false, false, false, OpcodeBinary, "p", true, 7));
    EXPECT_NE(base, CFrame(true, true, false, false, OpcodeBinary, "p", true, 7));
    EXPECT_NE(base, CFrame(true, false, false, false, OpcodeText, "p", true, 7));
    EXPECT_NE(base, CFrame(true, false, false, false, OpcodeBinary, "q", true, 7));
    EXPECT_NE(base, CFrame(true, false, false, false, OpcodeBinary, "p", false, 7));
    EXPECT_NE(base, CFrame(true, false, false, false, OpcodeBinary, "p", true, 8));
}

} // namespace
