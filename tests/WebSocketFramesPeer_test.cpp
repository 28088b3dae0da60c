// The frame codec against wsproto 1.2's framing (tests/peers/ws_frames_peer.py): a server built
// on wsproto must read our masked client frames, and our codec must read the frames it sends.

#include "MoxHttpd/WebSocket/FrameCodec.h"
#include "MoxHttpd/WebSocket/PeerScriptSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using namespace MoxHttpd::WebSocket;

// Feeds input to the peer script in the given mode and returns what the script writes.
std::string RunPeer(const std::string& mode, const std::string& input)
{
    return RunPeerScript("ws_frames_peer.py", mode, input);
}

TEST(WebSocketFramesPeer, WsprotoReadsOurMaskedClientFrames)
{
    // "Hel" and "lo" form one text message with a ping between them, so a control frame lands
    // mid-message. Payloads of 126 and 70000 bytes need the 16-bit and 64-bit extended lengths.
    // The mask keys range from 0 to 0xFFFFFFFF.
    const std::vector<CFrame> frames = {
        CFrame(true, false, false, false, OpcodeBinary, "", true, 0),
        CFrame(false, false, false, false, OpcodeText, "Hel", true, 0x01020304),
        CFrame(true, false, false, false, OpcodePing, "p", true, 0xFFFFFFFF),
        CFrame(true, false, false, false, OpcodeContinuation, "lo", true, 0x37FA213D),
        CFrame(true, false, false, false, OpcodeBinary, std::string(126, 'm'), true, 0xA5A5A5A5),
        CFrame(true, false, false, false, OpcodeBinary, std::string(70000, '\x81'), true, 0x0BADF00D),
        CFrame(true, false, false, false, OpcodeClose,
               std::string("\x03\xE8"
                           "bye",
                           5),
               true, 0x10203040),
    };
    // wsproto names each frame by its message's opcode and says whether the message is finished.
    std::string wire;
    std::string expected;
    uint8_t messageOpcode = 0;
    // Each frame is copied, so masking it leaves the const list untouched.
    for (CFrame frame : frames)
    {
        // Only a frame that starts a data message sets the message opcode. Continuations and
        // control frames leave it alone.
        if (frame.GetOpcode() != OpcodeContinuation && !IsControlOpcode(frame.GetOpcode()))
            messageOpcode = frame.GetOpcode();
        // A control frame shows its own opcode. Any other frame shows its message's opcode, so
        // "lo" is shown with the opcode of "Hel".
        uint8_t shown = IsControlOpcode(frame.GetOpcode()) ? frame.GetOpcode() : messageOpcode;
        expected += std::to_string(shown) + " " + (frame.IsFinal() ? "1 " : "0 ") + Hex(frame.GetPayload()) + "\n";
        // The expected line was built from the plain payload above. Masking happens only
        // afterwards, so the peer has to unmask the payload to match it.
        frame.MaskPayload();
        wire += frame.Encode();
    }
    EXPECT_EQ(RunPeer("decode", wire), expected);
}

TEST(WebSocketFramesPeer, WeReadWsprotoServerFrames)
{
    // Each line gives the kind, the fin flag and the payload in hex. The 65536-byte binary is one
    // byte past the 16-bit length limit.
    const std::string script = "text 0 48656c\n"
                               "ping 1 \n"
                               "text 1 6c6f\n"
                               "binary 1 " +
                               Hex(std::string(126, 'b')) +
                               "\n"
                               "binary 1 " +
                               Hex(std::string(65536, 'c')) +
                               "\n"
                               "pong 1 7a\n"
                               "close 1 03e8627965\n";
    // Frames from the server are unmasked, so every expected frame carries no mask and key 0. The
    // "lo" frame is a continuation of the unfinished text "Hel".
    const std::vector<CFrame> expected = {
        CFrame(false, false, false, false, OpcodeText, "Hel", false, 0),
        CFrame(true, false, false, false, OpcodePing, "", false, 0),
        CFrame(true, false, false, false, OpcodeContinuation, "lo", false, 0),
        CFrame(true, false, false, false, OpcodeBinary, std::string(126, 'b'), false, 0),
        CFrame(true, false, false, false, OpcodeBinary, std::string(65536, 'c'), false, 0),
        CFrame(true, false, false, false, OpcodePong, "z", false, 0),
        CFrame(true, false, false, false, OpcodeClose,
               "\x03\xE8"
               "bye",
               false, 0),
    };
    std::string wire = RunPeer("encode", script);
    CFrameCodec codec;
    codec.Append(wire.data(), wire.size());
    std::vector<CFrame> got;
    // Decode returns null once no whole frame is left, so all frames are read from one buffered
    // chunk.
    while (CFramePtr frame = codec.Decode())
        got.push_back(std::move(*frame));
    EXPECT_EQ(got, expected);
    // Nothing may remain buffered: every byte the peer wrote belongs to a decoded frame.
    EXPECT_EQ(codec.GetBufferedSize(), 0u);
}

} // namespace
