// permessage-deflate against wsproto 1.2's PerMessageDeflate and Python's zlib
// (tests/peers/pmd_peer.py), which play the server: what one side compresses the other inflates.

#include "MoxHttpd/WebSocket/PerMessageDeflate.h"

#include "MoxHttpd/WebSocket/PeerScriptSupport.h"
#include "MoxLogManager/LogTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <unistd.h>

namespace
{

using namespace MoxHttpd;
using namespace MoxHttpd::WebSocket;

// Turns each pair of hex digits back into one byte, so "4142" gives "AB"; a last unpaired digit is
// dropped because the loop needs i + 1 < size, and std::stoi throws on a pair that is not hex.
std::string Unhex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Runs the peer with the messages as hex lines on its input; its output lines, unhexed.
std::vector<std::string> RunPeer(const std::string& arguments, const std::vector<std::string>& messages)
{
    // One hex line per message is the peer's whole input; with no messages the peer gets empty
    // input.
    std::string input;
    for (const std::string& message : messages)
        input += Hex(message) + "\n";
    std::vector<std::string> lines;
    // Each output line of the peer is one message, unhexed in the order the peer wrote them.
    std::istringstream stream(RunPeerScript("pmd_peer.py", arguments, input));
    for (std::string line; std::getline(stream, line);)
        lines.push_back(Unhex(line));
    return lines;
}

// Text built from a fixed seed, so the same seed gives the same text on every run; the words
// repeat often, which gives deflate matches to find.
std::string Words(std::size_t length, unsigned seed)
{
    std::mt19937 random(seed);
    static const char* const words[] = {"order ", "burger ", "fries ", "ready ", "bump ", "table ", "recall "};
    std::string text;
    while (text.size() < length)
        text += words[random() % 7];
    // The last word is cut so the text is exactly length bytes.
    text.resize(length);
    return text;
}

// Messages that refer back to each other, so a lost or wrong context shows.
std::vector<std::string> Messages()
{
    // The 3000-byte order comes back in later messages, so under context takeover they compress as
    // references into earlier ones. The 128- and 127-byte messages sit on either side of
    // kClientCompressionThreshold, and 100000 bytes is larger than any window.
    const std::string order = Words(3000, 1);
    return {Words(128, 2), order, order, Words(127, 3), Words(100000, 4), order + Words(200, 5), order};
}

// The first token of the header value, or an empty token (with a failed expectation) when the
// value does not parse.
CHttpHeaderToken Token(const std::string& value)
{
    std::vector<CHttpHeaderToken> tokens;
    EXPECT_TRUE(ParseHeaderTokens(value, tokens)) << value;
    return tokens.empty() ? CHttpHeaderToken() : tokens.front();
}

// Options from a server answer, failing the test when FromParameter refuses it.
CPerMessageDeflateOptions Accepted(const std::string& answer)
{
    CPerMessageDeflateOptions options;
    EXPECT_TRUE(CPerMessageDeflateOptions::FromParameter(Token(answer), options)) << answer;
    return options;
}

} // namespace

TEST(PerMessageDeflate, OfferIsTheNameAndAValuelessClientWindowAndWsprotoAcceptsIt)
{
    const std::string offer = FormatHeaderToken(CPerMessageDeflateOptions::ClientOffer().ToParameter());
    EXPECT_EQ("permessage-deflate; client_max_window_bits", offer);

    // The peer answers the offer with the parameters listed here; its line lacks the extension
    // name, which is prepended before reading it.
    const std::vector<std::string> answer =
        RunPeer("accept '" + offer + "' server_no_context_takeover client_max_window_bits=11", {});
    ASSERT_EQ(1u, answer.size());
    EXPECT_EQ("server_no_context_takeover; client_max_window_bits=11", answer[0]);
    CPerMessageDeflate extension(Accepted("permessage-deflate; " + answer[0]), false, kClientCompressionThreshold);
    // In the client role the outgoing window is client_max_window_bits (11); no
    // server_max_window_bits leaves the incoming window at 15.
    EXPECT_EQ(11, extension.GetOutgoingWindowBits());
    EXPECT_EQ(15, extension.GetIncomingWindowBits());
    // server_no_context_takeover binds only the server, so the client's messages are not
    // full-flushed.
    EXPECT_FALSE(extension.IsFullFlush());
}

TEST(PerMessageDeflate, AnswersAreReadStrictlyWithAClearLogLine)
{
    // Records log lines so each refusal's message can be checked.
    CLogRecorder log;
    struct Case
    {
        const char* answer;
        bool accepted;
        int outgoing;
        int incoming;
        bool fullFlush;
        const wchar_t* logged;
    };
    // Rows two and three show the client role: client_max_window_bits=10 sets the outgoing window,
    // and client_no_context_takeover makes each compressed message a full flush. A quoted "9"
    // reads as 9.
    const Case cases[] = {
        {"permessage-deflate", true, 15, 15, false, nullptr},
        {"permessage-deflate; client_max_window_bits=10; server_no_context_takeover", true, 10, 15, false, nullptr},
        {"permessage-deflate; client_no_context_takeover", true, 15, 15, true, nullptr},
        {"permessage-deflate; server_max_window_bits=\"9\"", true, 15, 9, false, nullptr},
        {"permessage-deflate; server_max_window_bits=16", false, 0, 0, false,
         L"server_max_window_bits value 16 is not in range [8, 15]"},
        {"permessage-deflate; client_max_window_bits=7", false, 0, 0, false,
         L"client_max_window_bits value 7 is not in range [8, 15]"},
        {"permessage-deflate; client_max_window_bits", false, 0, 0, false,
         L"client_max_window_bits needs a value from 8 to 15 in a response"},
        {"permessage-deflate; server_max_window_bits=1x", false, 0, 0, false,
         L"Invalid server_max_window_bits value 1x"},
        {"permessage-deflate; client_no_context_takeover=1", false, 0, 0, false,
         L"client_no_context_takeover takes no value, got 1"},
        {"permessage-deflate; x-mode=fast", false, 0, 0, false, L"Unknown permessage-deflate parameter x-mode"},
        {"x-webkit-deflate-frame", false, 0, 0, false, L"Extension x-webkit-deflate-frame was not offered"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.answer);
        CPerMessageDeflateOptions options;
        ASSERT_EQ(c.accepted, CPerMessageDeflateOptions::FromParameter(Token(c.answer), options));
        // Only refused answers carry a log line to wait for.
        if (c.logged != nullptr)
        {
            EXPECT_TRUE(log.WaitFor(c.logged));
        }
        // A refused answer gives no options to build an extension from.
        if (!c.accepted)
            continue;
        CPerMessageDeflate extension(options, false, kClientCompressionThreshold);
        EXPECT_EQ(c.outgoing, extension.GetOutgoingWindowBits());
        EXPECT_EQ(c.incoming, extension.GetIncomingWindowBits());
        EXPECT_EQ(c.fullFlush, extension.IsFullFlush());
    }
}

TEST(PerMessageDeflate, EachTokenStartsFromClearedOptions)
{
    std::vector<CHttpHeaderToken> tokens;
    ASSERT_TRUE(ParseHeaderTokens(
        "permessage-deflate; client_no_context_takeover; client_max_window_bits=16, permessage-deflate", tokens));
    CPerMessageDeflateOptions options;
    // Refused for the window value 16, after client_no_context_takeover had been read from the
    // same token.
    EXPECT_FALSE(CPerMessageDeflateOptions::FromParameter(tokens[0], options));
    ASSERT_TRUE(CPerMessageDeflateOptions::FromParameter(tokens[1], options));
    // Neither the flag nor the window bits from the refused token are carried into the next one.
    EXPECT_FALSE(options.clientNoContextTakeover);
    EXPECT_FALSE(options.clientMaxWindowBitsPresent);
    EXPECT_EQ("permessage-deflate", FormatHeaderToken(options.ToParameter()));
}

// Every window size the peer can use, with and without context takeover on either side.
TEST(PerMessageDeflate, MessagesRoundTripWithWsprotoBothWays)
{
    // Window sizes from 9 to 15 in each direction, with context takeover dropped by either side,
    // by both or by neither.
    const char* const answers[] = {
        "permessage-deflate",
        "permessage-deflate; client_no_context_takeover; server_no_context_takeover",
        "permessage-deflate; client_max_window_bits=9; server_max_window_bits=9",
        "permessage-deflate; client_max_window_bits=10; server_max_window_bits=12; server_no_context_takeover",
        "permessage-deflate; client_max_window_bits=13; client_no_context_takeover; server_max_window_bits=11",
        "permessage-deflate; client_max_window_bits=14; server_max_window_bits=15",
    };
    const std::vector<std::string> messages = Messages();
    for (const char* answer : answers)
    {
        SCOPED_TRACE(answer);
        CPerMessageDeflate extension(Accepted(answer), false, kClientCompressionThreshold);

        // Ours to wsproto: only messages from the threshold up are compressed.
        std::vector<std::string> compressed;
        std::vector<std::string> sent;
        for (const std::string& message : messages)
        {
            // The sentinel shows that Compress leaves output alone when it declines.
            std::string output = "untouched";
            const bool done = extension.Compress(message, output);
            // With threshold 128, the 127-byte message goes out plain and the 128-byte one is
            // compressed.
            EXPECT_EQ(message.size() >= kClientCompressionThreshold, done);
            if (!done)
            {
                EXPECT_EQ("untouched", output);
                continue;
            }
            compressed.push_back(output.substr(9));
            sent.push_back(message);
        }
        // The peer inflates what it got, in order; the messages sent plain are left out of both
        // lists.
        EXPECT_EQ(sent, RunPeer(std::string("receive '") + answer + "'", compressed));

        // wsproto's to ours, appended to what the output held.
        const std::vector<std::string> received = RunPeer(std::string("send '") + answer + "'", messages);
        ASSERT_EQ(messages.size(), received.size());
        for (std::size_t i = 0; i < messages.size(); ++i)
        {
            // The leading "x" checks that Decompress appends to output rather than replacing it.
            std::string output = "x";
            // The same object both compressed above and inflates here; this only passes when its
            // outgoing and incoming streams keep separate state.
            ASSERT_TRUE(extension.Decompress(received[i], output)) << i;
            EXPECT_EQ("x" + messages[i], output) << i;
        }
    }
}

TEST(PerMessageDeflate, WindowOfEightBitsInflatesAndSendsPlain)
{
    CLogRecorder log;
    CPerMessageDeflate extension(Accepted("permessage-deflate; client_max_window_bits=8; server_max_window_bits=8"),
                                 false, kClientCompressionThreshold);
    // Opening the outgoing stream fails for an 8-bit window, so the extension sends everything
    // uncompressed.
    EXPECT_TRUE(log.WaitFor(L"Failed to open deflate stream"));
    std::string output;
    // Compress declines and output stays empty.
    EXPECT_FALSE(extension.Compress(Words(1000, 6), output));
    EXPECT_TRUE(output.empty());

    // zlib has no 8-bit raw deflate window; messages under 256 bytes cannot refer further back.
    const std::vector<std::string> messages = {Words(200, 7), Words(250, 8)};
    const std::vector<std::string> received = RunPeer("send-final 9 0", messages);
    ASSERT_EQ(messages.size(), received.size());
    for (std::size_t i = 0; i < messages.size(); ++i)
    {
        // Decompress appends, so output is emptied for each message.
        output.clear();
        ASSERT_TRUE(extension.Decompress(received[i], output));
        EXPECT_EQ(messages[i], output);
    }
}

// RFC 7692 §7.2.3.3: a message may end in a final block. The next message starts a new stream,
// which under context takeover refers back into the messages before.
TEST(PerMessageDeflate, MessagesEndingInAFinalBlockKeepInflating)
{
    const std::string order = Words(2000, 9);
    // Repeats of the 2000-byte order, the fourth message 4000 bytes, so under takeover later
    // messages refer back into earlier ones.
    const std::vector<std::string> messages = {order, order, Words(500, 10), order + order, order};
    // RFC 7692 §7.2.3.3's example leaves a byte behind the final block; it is not part of the stream.
    const std::string none;
    const std::string trailing("\x00\x01", 2);
    // Three runs: takeover without a trailer, no takeover without a trailer, takeover with the
    // two-byte trailer.
    for (const auto& [takeover, trailer] : {std::pair{"1", none}, std::pair{"0", none}, std::pair{"1", trailing}})
    {
        SCOPED_TRACE(std::string(takeover) + " trailer " + std::to_string(trailer.size()));
        // The answer matches the peer's setting: without takeover the client must be told
        // server_no_context_takeover.
        const std::string answer =
            takeover[0] == '1' ? "permessage-deflate" : "permessage-deflate; server_no_context_takeover";
        CPerMessageDeflate extension(Accepted(answer), false, kClientCompressionThreshold);
        const std::vector<std::string> received = RunPeer(std::string("send-final 15 ") + takeover, messages);
        ASSERT_EQ(messages.size(), received.size());
        for (std::size_t i = 0; i < messages.size(); ++i)
        {
            std::string output;
            // Each message gets the trailer, which Decompress must ignore.
            ASSERT_TRUE(extension.Decompress(received[i] + trailer, output)) << i;
            EXPECT_EQ(messages[i], output) << i;
        }
    }
}

TEST(PerMessageDeflate, InflatedSizeIsCappedAndCorruptDataRefused)
{
    CLogRecorder log;
    // 1 << 20 is 1048576, the number in the log line below.
    const std::size_t limit = 1 << 20;
    // Threshold 0 makes Compress handle every message, however small.
    CPerMessageDeflate sender(CPerMessageDeflateOptions(), true, 0);
    std::string atLimit;
    std::string overLimit;
    ASSERT_TRUE(sender.Compress(std::string(limit, 'z'), atLimit));
    ASSERT_TRUE(sender.Compress(std::string(limit + 1, 'z'), overLimit));

    // The receiver's maxMessageSize is the limit: a message inflating to exactly 1048576 bytes is
    // accepted, one byte more is refused.
    CPerMessageDeflate receiver(CPerMessageDeflateOptions(), false, 0, limit);
    std::string output;
    EXPECT_TRUE(receiver.Decompress(atLimit, output));
    EXPECT_EQ(limit, output.size());
    // The sentinel shows a refused message leaves output as it was.
    output = "kept";
    EXPECT_FALSE(receiver.Decompress(overLimit, output));
    // The refusal is for size, which the caller answers with close code 1009.
    EXPECT_TRUE(receiver.IsMessageTooBig());
    EXPECT_EQ("kept", output);
    EXPECT_TRUE(log.WaitFor(L"Decompressed message exceeds 1048576 bytes"));

    // A new receiver, so neither the too-big flag nor the stream state from the refused message
    // plays a part.
    CPerMessageDeflate fresh(CPerMessageDeflateOptions(), false, 0, limit);
    // Data that does not inflate is refused but is not too big, which the caller answers with
    // 1007.
    EXPECT_FALSE(fresh.Decompress(std::string("\xff\xff\xff\xff garbage", 12), output));
    EXPECT_FALSE(fresh.IsMessageTooBig());
    EXPECT_EQ("kept", output);
    EXPECT_TRUE(log.WaitFor(L"Failed to decompress"));
}

TEST(PerMessageDeflate, ServerRoleSwapsTheWindows)
{
    const CPerMessageDeflateOptions options = Accepted(
        "permessage-deflate; client_max_window_bits=10; server_max_window_bits=12; client_no_context_takeover");
    // In the server role server_max_window_bits (12) is outgoing and client_max_window_bits (10)
    // incoming; client_no_context_takeover binds only the client, so the server keeps its context.
    CPerMessageDeflate server(options, true, 0);
    EXPECT_EQ(12, server.GetOutgoingWindowBits());
    EXPECT_EQ(10, server.GetIncomingWindowBits());
    EXPECT_FALSE(server.IsFullFlush());
    // The client built from the same options sends with a 10-bit window and full-flushes each
    // message.
    CPerMessageDeflate client(options, false, 0);
    for (const std::string& message : Messages())
    {
        std::string wire;
        std::string back;
        // Threshold 0 lets even the 127-byte message be compressed, so Compress returns true for
        // every message.
        ASSERT_TRUE(client.Compress(message, wire));
        ASSERT_TRUE(server.Decompress(wire, back));
        EXPECT_EQ(message, back);
        // Decompress appends to its output, so both strings are emptied before the other
        // direction.
        wire.clear();
        back.clear();
        ASSERT_TRUE(server.Compress(message, wire));
        ASSERT_TRUE(client.Decompress(wire, back));
        EXPECT_EQ(message, back);
    }
}
