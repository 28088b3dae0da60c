// The connection against a WebSocket server we did not write: wsproto 1.2 driven by
// tests/peers/ws_server_peer.py on 127.0.0.1, with raw frames for what a normal server never sends.

#include "MoxHttpd/WebSocket/Connection.h"

#include "MoxHttpd/HttpHeaderToken.h"
#include "MoxHttpd/WebSocket/PeerScriptSupport.h"
#include "MoxHttpd/WebSocket/PerMessageDeflate.h"
#include "MoxHttpd/WebSocket/WebSocketTestSupport.h"
#include "MoxLogManager/LogTestSupport.h"

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <functional>
#include <mutex>

namespace
{

using namespace MoxHttpd::WebSocket;
using namespace std::chrono_literals;

// What the connection reports, in order. It owns the connection and destroys it from OnClosed,
// as the WebSocket client's user does; so the test thread calls the connection only through it,
// under the lock that OnClosed takes to destroy it (Connection.h).
class CRecorder final : public CConnection::IHandler
{
public:
    // One reported call. For a close, payload holds the reason and code its code; for every other
    // kind, code stays 0 and payload holds the text, data or ping/pong payload.
    struct Event
    {
        std::string kind;
        std::string payload;
        uint16_t code = 0;
    };

    // Runs on the I/O thread, where the connection may be called directly until OnClosed, so no
    // Call is needed. The pong's result is dropped because a send is refused once the close has
    // begun, and that is expected here.
    void OnPing(CConnection* connection, const std::string& payload) override
    {
        add({"ping", payload});
        (void)connection->SendPong(payload); // the client answers pings, not the connection; refused once closing
    }
    void OnPong(CConnection*, const std::string& payload) override { add({"pong", payload}); }
    void OnTextMessage(CConnection*, const std::string& text) override { add({"text", text}); }
    void OnBinaryMessage(CConnection*, const std::string& data) override { add({"binary", data}); }
    // The onClose hook runs inside the handler on the I/O thread, so it may call the connection
    // directly, as TheServerClosesFirstAndTheClientEchoes does to check that a send after the
    // peer's close is refused.
    void OnClose(CConnection* connection, uint16_t code, const std::string& reason) override
    {
        add({"close", reason, code});
        if (onClose)
            onClose(connection);
    }
    // Destroys the connection first, under m_life, so a test thread inside Call either finishes
    // its call before this or finds the pointer null afterwards. The end is recorded only after
    // that, so any waiter that sees closed knows the connection is already gone.
    void OnClosed(CConnection*, bool clean, uint16_t code, const std::string& reason) override
    {
        {
            // The closed handler may destroy the connection: not while the test thread calls it.
            std::lock_guard<std::mutex> life(m_life);
            connection.reset();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        closed = true;
        wasClean = clean;
        closedCode = code;
        closedReason = reason;
        m_changed.notify_all();
    }

    // Gives up after 20 seconds and returns false, so a hung connection fails the test's ASSERT
    // instead of blocking it.
    bool WaitClosed()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 20s, [&] { return closed; });
    }
    // Also wakes on closed so an early end does not wait out the 20 seconds, but returns true only
    // if n events arrived. For example, with n = 4 and a close after 3 events, the predicate holds
    // through closed and the result is false.
    bool WaitEvents(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 20s, [&] { return events.size() >= n || closed; }) && events.size() >= n;
    }
    // A copy taken under m_mutex, so callers can index it while the I/O thread keeps adding
    // events.
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return events;
    }
    std::vector<std::string> Kinds()
    {
        std::vector<std::string> kinds;
        for (const Event& e : Events())
            kinds.push_back(e.kind);
        return kinds;
    }

    // Calls from the test thread: false, without a call, once OnClosed has destroyed it.
    template <class F>
    bool Call(F call)
    {
        // m_life is held across the whole call; the connection allows its owner's lock to be held
        // this way. The && skips the call once OnClosed has reset the pointer.
        std::lock_guard<std::mutex> life(m_life);
        return connection && call(*connection);
    }
    bool Open()
    {
        // Client role (false), with this recorder as the handler.
        return Call([&](CConnection& c) { return c.Open(false, this); });
    }
    bool SendText(const std::string& text, bool uncompressed = false)
    {
        return Call([&](CConnection& c) { return c.SendText(text, uncompressed); });
    }
    bool SendBinary(const std::string& data, bool uncompressed = false)
    {
        return Call([&](CConnection& c) { return c.SendBinary(data, uncompressed); });
    }
    bool SendPing(const std::string& payload)
    {
        return Call([&](CConnection& c) { return c.SendPing(payload); });
    }
    bool SendPong(const std::string& payload)
    {
        return Call([&](CConnection& c) { return c.SendPong(payload); });
    }
    bool Close(uint16_t code, const std::string& reason, uint32_t timeoutMs)
    {
        return Call([&](CConnection& c) { return c.Close(code, reason, timeoutMs); });
    }

    // Set before Open; afterwards only Call and OnClosed touch it.
    std::unique_ptr<CConnection> connection;
    // Called from OnClose, on the I/O thread; set it before OpenAgainst so it is in place when the
    // first frame arrives.
    std::function<void(CConnection*)> onClose;
    // Written by OnClosed under m_mutex; tests read these after WaitClosed has returned, or after
    // the loop has stopped.
    bool closed = false;
    bool wasClean = false;
    uint16_t closedCode = 0;
    std::string closedReason;

private:
    // Each event wakes WaitEvents, which compares the count with what it waits for.
    void add(Event event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        events.push_back(std::move(event));
        m_changed.notify_all();
    }

    // Guards events and the closed fields; m_changed is notified for every event and for the end.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> events;
    // Held by Call and by OnClosed around destroying the connection.
    std::mutex m_life;
};

// The extension the server's "Sec-WebSocket-Extensions" answer in head accepts, or null.
std::unique_ptr<IPerMessageCompressionExtension> ExtensionFromAnswer(const std::string& head, std::size_t limit)
{
    // The leading CRLF anchors the match to the start of a header line, so text inside another
    // header's value cannot match. The search runs on a lowercased copy because header names
    // ignore case.
    const std::string name = "\r\nsec-websocket-extensions:";
    std::string lower = head;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t at = lower.find(name);
    if (at == std::string::npos)
        return nullptr;
    at += name.size();
    std::vector<MoxHttpd::CHttpHeaderToken> tokens;
    // The value is cut from the original head: lowercasing keeps every offset. If this header is
    // the last line, find returns npos; npos - at is then larger than what is left, and substr
    // stops at the end.
    EXPECT_TRUE(MoxHttpd::ParseHeaderTokens(head.substr(at, head.find("\r\n", at) - at), tokens));
    // The first token that parses as permessage-deflate options gives the extension. The inflate
    // limit is the same one the connection gets.
    for (const auto& token : tokens)
    {
        CPerMessageDeflateOptions options;
        if (CPerMessageDeflateOptions::FromParameter(token, options))
            return std::make_unique<CPerMessageDeflate>(options, false, kClientCompressionThreshold, limit);
    }
    return nullptr;
}

// Connects to the peer, sends a fixed upgrade request (offering permessage-deflate when asked),
// skips the 101 answer and opens the connection over the upgraded socket with the extension the
// answer accepted; bytes that came behind the answer go to the codec.
void OpenAgainst(CLoopThread& loop, CPythonPeer& peer, CRecorder& recorder, std::size_t limit = kDefaultMessageLimit,
                 bool offerDeflate = false)
{
    // A blocking socket: the handshake below is read and written synchronously, before the frame
    // stream takes the descriptor.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(peer.Port());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A fixed key and subprotocol; the peer runs with --subprotocol WIXO/1.1 where it must accept
    // it.
    const std::string request =
        "GET /wixo HTTP/1.1\r\nConnection: upgrade\r\nHost: 127.0.0.1:" + std::to_string(peer.Port()) +
        "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Protocol: WIXO/1.1\r\nSec-WebSocket-Version: 13\r\n"
        "Upgrade: websocket\r\n" +
        std::string(offerDeflate ? "Sec-WebSocket-Extensions: permessage-deflate; "
                                   "client_max_window_bits\r\n"
                                 : "") +
        "\r\n";
    EXPECT_TRUE(SendAll(fd, request));
    std::string head;
    std::size_t end;
    // Reads one byte at a time so it blocks only until the peer answers, then takes everything
    // already queued. The loop stops at the blank line ending the head, or when the peer closes
    // (an empty read).
    while ((end = head.find("\r\n\r\n")) == std::string::npos)
    {
        std::string more = ReceiveExactly(fd, 1);
        if (more.empty())
            break;
        head += more;
        // Whatever else is already queued, frames included, comes in the same read.
        int queued = 0;
        // Frames the peer sent right behind the 101 are pulled into head along with it. The codec
        // gets them below, so they are not lost.
        if (::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0)
            head += ReceiveExactly(fd, static_cast<std::size_t>(queued));
    }
    // Only the status line's start is checked; head is streamed on failure so the answer shows in
    // the log.
    EXPECT_EQ(head.compare(0, 12, "HTTP/1.1 101"), 0) << head;
    auto stream = StreamOverSocket(loop.Service(), fd);
    auto frames = std::make_unique<CConnection::FrameStream>(std::move(stream));
    // The bytes past the blank line are handed to the codec before Open, so the first read decodes
    // them. For example, if the blank line starts at 100 in a 150-byte head, bytes 104 to 149 (46
    // of them) are appended.
    if (end != std::string::npos && end + 4 < head.size())
        frames->GetCodec().Append(head.data() + end + 4, head.size() - end - 4);
    // Only the headers are searched, without the final empty line; when no blank line came, end is
    // npos and the whole head is searched.
    auto extension = ExtensionFromAnswer(head.substr(0, end), limit);
    // An extension must come back exactly when one was offered.
    EXPECT_EQ(extension != nullptr, offerDeflate) << head;
    // Set before Open, so that Call finds it and OnClosed can destroy it.
    recorder.connection = std::make_unique<CConnection>(std::move(frames), std::move(extension), limit);
    EXPECT_TRUE(recorder.Open());
}

// A server frame (unmasked) with any header bits, built by hand.
std::string RawFrame(int firstByte, const std::string& payload)
{
    // The first byte is taken as given, with FIN, RSV and opcode bits as in RFC 6455 §5.2. The
    // second is the length with the mask bit clear, so the payload must stay within 125 bytes.
    // Longer frames are spelled out with Bytes.
    std::string frame(1, static_cast<char>(firstByte));
    frame.push_back(static_cast<char>(payload.size()));
    return frame + payload;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    // The peer reports one line per thing it saw; a match must be the whole line.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Connection, MessagesTravelBothWaysAndTheClientClosesCleanly)
{
    CLoopThread loop;
    CPythonPeer peer("ws_server_peer.py", {"--subprotocol", "WIXO/1.1", "serve"});
    CRecorder recorder;
    OpenAgainst(loop, peer, recorder);
    // A text with a two-byte UTF-8 character, so validation on both sides has something to check.
    const std::string text = "h\xC3\xA9llo";
    const std::string large = Pattern(200000); // many reads and the 64-bit length form
    EXPECT_TRUE(recorder.SendText(text));
    EXPECT_TRUE(recorder.SendBinary(large));
    EXPECT_TRUE(recorder.SendBinary(""));
    // Refused before anything is queued: the second byte cannot continue the first, so the text is
    // not UTF-8.
    EXPECT_FALSE(recorder.SendText("\xC3\x28")) << "invalid UTF-8 is not sent";
    EXPECT_FALSE(recorder.SendPing(std::string(126, 'p'))) << "RFC 6455 §5.5: 125 bytes at most";
    EXPECT_TRUE(recorder.SendPing("p1"));
    // The peer echoes the three messages and answers the ping. Waiting for all four before Close
    // keeps them from racing with the close handshake.
    ASSERT_TRUE(recorder.WaitEvents(4));
    EXPECT_TRUE(recorder.Close(CloseNormal, "bye", 5000));
    // Refused whether the connection is still waiting for the server's answer or already gone.
    EXPECT_FALSE(recorder.SendBinary("late")) << "our close is queued";
    // A second Close is refused even though the first has not finished.
    EXPECT_FALSE(recorder.Close(CloseNormal, "again", 5000));
    ASSERT_TRUE(recorder.WaitClosed());

    const auto events = recorder.Events();
    // The echoes keep the order of the sends, and the pong comes last because the ping was sent
    // last.
    ASSERT_EQ(recorder.Kinds(), (std::vector<std::string>{"text", "binary", "binary", "pong"}));
    EXPECT_EQ(events[0].payload, text);
    EXPECT_EQ(events[1].payload, large);
    EXPECT_EQ(events[2].payload, "");
    EXPECT_EQ(events[3].payload, "p1");
    EXPECT_TRUE(recorder.wasClean);
    EXPECT_EQ(recorder.closedCode, CloseNormal);
    // The reported code and reason are the peer's; the peer echoes ours.
    EXPECT_EQ(recorder.closedReason, "bye");
    const auto seen = peer.Output();
    EXPECT_TRUE(Contains(seen, "ping " + Hex("p1")));
    EXPECT_TRUE(Contains(seen, "close 1000 " + Hex("bye")));
    // The peer's last line shows that the TCP connection ended after the close frames were
    // exchanged.
    EXPECT_EQ(seen.back(), "end") << "the client closes TCP after the handshake";
}

TEST(Connection, FragmentedMessagesWithInterleavedPingsAreReassembled)
{
    CLoopThread loop;
    CPythonPeer peer("ws_server_peer.py", {"frag:text:" + Hex("Hel") + "," + Hex("lo wo") + "," + Hex("rld"),
                                           "frag:binary:" + Hex(Pattern(5000)) + "," + Hex(Pattern(7)),
                                           // A character split between two fragments: only the whole message is UTF-8.
                                           "raw:" + Hex(RawFrame(0x01, "\xC3") + RawFrame(0x80, "\xA9")), "serve"});
    CRecorder recorder;
    OpenAgainst(loop, peer, recorder);
    // Six events: two pings the peer sends between fragments, then the three messages, with one
    // more ping inside the binary one.
    ASSERT_TRUE(recorder.WaitEvents(6));
    // The result is dropped: the peer may already be gone by the time the close is sent.
    recorder.Close(CloseNormal, "", 5000);
    ASSERT_TRUE(recorder.WaitClosed());

    const auto events = recorder.Events();
    // Each ping is delivered as it arrives, ahead of the message whose fragments it came between.
    ASSERT_EQ(recorder.Kinds(), (std::vector<std::string>{"ping", "ping", "text", "ping", "binary", "text"}));
    EXPECT_EQ(events[0].payload, "between 0");
    EXPECT_EQ(events[1].payload, "between 1");
    EXPECT_EQ(events[2].payload, "Hello world");
    EXPECT_EQ(events[4].payload, Pattern(5000) + Pattern(7));
    // The character split over two fragments passes, because only the reassembled message is
    // checked as UTF-8.
    EXPECT_EQ(events[5].payload, "\xC3\xA9");
    const auto seen = peer.Output();
    // The pong comes from the recorder's OnPing, sent from the I/O thread.
    EXPECT_TRUE(Contains(seen, "pong " + Hex("between 0"))) << "our handler's pong reached the server";
    EXPECT_TRUE(recorder.wasClean);
}

TEST(Connection, TheServerClosesFirstAndTheClientEchoes)
{
    CLoopThread loop;
    CPythonPeer peer("ws_server_peer.py", {"text:" + Hex("last"), "close:1001:" + Hex("going away"), "serve"});
    CRecorder recorder;
    bool sendAfterClose = true;
    // The hook runs inside OnClose, after the peer's close; the send is expected to be refused
    // there.
    recorder.onClose = [&](CConnection* connection) { sendAfterClose = connection->SendText("x", false); };
    OpenAgainst(loop, peer, recorder);
    // No Close is called here: the connection echoes the peer's close on its own and ends.
    ASSERT_TRUE(recorder.WaitClosed());

    const auto events = recorder.Events();
    ASSERT_EQ(recorder.Kinds(), (std::vector<std::string>{"text", "close"}));
    EXPECT_EQ(events[1].code, 1001);
    EXPECT_EQ(events[1].payload, "going away");
    EXPECT_FALSE(sendAfterClose) << "no send after the peer's close";
    EXPECT_TRUE(recorder.wasClean);
    // OnClosed reports the peer's code and reason, the same ones OnClose got.
    EXPECT_EQ(recorder.closedCode, 1001);
    EXPECT_EQ(recorder.closedReason, "going away");
    EXPECT_TRUE(Contains(peer.Output(), "close 1001 " + Hex("going away")));
}

TEST(Connection, AServerThatNeverAnswersTheCloseIsLeftAfterTheTimeOut)
{
    CLoopThread loop;
    CPythonPeer peer("ws_server_peer.py", {"ignore"});
    CRecorder recorder;
    OpenAgainst(loop, peer, recorder);
    // A 300 ms time-out: the peer ignores our close, so the timer ends the connection, and it
    // reports 1006 with no reason.
    ASSERT_TRUE(recorder.Close(CloseNormal, "", 300));
    ASSERT_TRUE(recorder.WaitClosed());
    EXPECT_FALSE(recorder.wasClean);
    EXPECT_EQ(recorder.closedCode, CloseAbnormal);
    EXPECT_EQ(recorder.closedReason, "");
    const auto seen = peer.Output();
    // The empty reason appears as nothing after the code, hence the trailing space.
    EXPECT_TRUE(Contains(seen, "close 1000 "));
    EXPECT_EQ(seen.back(), "end");
}

TEST(Connection, TheServersCloseFrameDecidesTheCodesReportedAndEchoed)
{
    struct Case
    {
        const char* name;
        std::string payload;
        uint16_t reported;
        std::string reportedReason;
        // For invalid payloads, OnClose still gets 1005 and no reason, while our answer carries
        // 1002 or 1007 with the reason the connection chose.
        std::string echoed; // as the server reports our echo
    };
    const Case cases[] = {
        {"no payload", "", 1005, "", "close 1005 "},
        {"one byte", "\x03", 1005, "", "close 1002 " + Hex("Close payload is not valid")},
        {"1000 with a reason", Bytes({0x03, 0xE8}) + "bye", 1000, "bye", "close 1000 " + Hex("bye")},
        {"1004 is reserved", Bytes({0x03, 0xEC}), 1005, "", "close 1002 " + Hex("Invalid close code")},
        {"1005 never travels", Bytes({0x03, 0xED}), 1005, "", "close 1002 " + Hex("Invalid close code")},
        {"1012 from the registry", Bytes({0x03, 0xF4}), 1012, "", "close 1012 "},
        {"1013 from the registry", Bytes({0x03, 0xF5}), 1013, "", "close 1013 "},
        {"5000 is out of range", Bytes({0x13, 0x88}), 1005, "", "close 1002 " + Hex("Invalid close code")},
        {"reason not UTF-8", Bytes({0x0F, 0xA0, 0xFF}), 1005, "",
         "close 1007 " + Hex("Close reason is not valid UTF-8")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CLoopThread loop;
        // Each case gets its own loop, peer and connection, so no state carries over between
        // cases.
        CPythonPeer peer("ws_server_peer.py", {"raw:" + Hex(RawFrame(0x88, c.payload)), "serve"});
        CRecorder recorder;
        OpenAgainst(loop, peer, recorder);
        ASSERT_TRUE(recorder.WaitClosed());
        const auto events = recorder.Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, "close");
        EXPECT_EQ(events[0].code, c.reported);
        EXPECT_EQ(events[0].payload, c.reportedReason);
        // Clean in every case: even a refused close payload ends with both close frames exchanged.
        EXPECT_TRUE(recorder.wasClean);
        EXPECT_EQ(recorder.closedCode, c.reported);
        EXPECT_TRUE(Contains(peer.Output(), c.echoed));
    }
}

TEST(Connection, AProtocolErrorClosesAndNothingMoreIsDelivered)
{
    struct Case
    {
        const char* name;
        std::string frames;
        std::size_t limit;
        std::string echoed; // our close as the server reports it
        // False where the frame is refused at its header: nothing after it can be framed, so the
        // server's answer is not read and the end is not clean.
        bool stillReadable; // the server's answer to our close can still be read
    };
    const std::string manyA(126, 'a');
    // A data frame built with its mask bit set and then masked, so it arrives masked the way a
    // client frame would.
    CFrame masked(true, false, false, false, OpcodeBinary, "abc", true, 0x01020304);
    masked.MaskPayload();
    const Case cases[] = {
        // RFC 6455 §5.1: a server never masks.
        {"masked frame from the server", masked.Encode(), kDefaultMessageLimit,
         "close 1002 " + Hex("Masked frame from the server"), true},
        {"opcode 3", RawFrame(0x83, ""), kDefaultMessageLimit, "close 1002 " + Hex("Invalid opcode 3"), true},
        {"garbage: every header bit set", Bytes({0xFF, 0x00}), kDefaultMessageLimit,
         "close 1002 " + Hex("Invalid opcode 15"), true},
        {"RSV1 without an extension", RawFrame(0xC1, "x"), kDefaultMessageLimit,
         "close 1002 " + Hex("RSV bits must be 0"), true},
        {"fragmented ping", RawFrame(0x09, ""), kDefaultMessageLimit,
         "close 1002 " + Hex("Control message must not be fragmented"), true},
        {"continuation first", RawFrame(0x80, "x"), kDefaultMessageLimit,
         "close 1002 " + Hex("First message frame has continuation opcode"), true},
        {"new message inside a fragmented one", RawFrame(0x01, "a") + RawFrame(0x81, "b"), kDefaultMessageLimit,
         "close 1002 " + Hex("Continuation frame does not have continuation opcode"), true},
        {"text not UTF-8", RawFrame(0x81, "\xC3\x28"), kDefaultMessageLimit,
         "close 1007 " + Hex("Text is not valid UTF-8"), true},
        {"fragments past the message limit", RawFrame(0x02, Pattern(100)) + RawFrame(0x80, Pattern(100)), 150,
         "close 1009 " + Hex("Message too big"), true},
        // Refused at the header, before any payload: nothing behind it can be framed.
        {"ping of 126 bytes", Bytes({0x89, 0x7E, 0x00, 0x7E}) + manyA, kDefaultMessageLimit,
         "close 1002 " + Hex("Control frame payload too big"), false},
        {"a length of 2^32 + 10", Bytes({0x82, 0x7F, 0, 0, 0, 1, 0, 0, 0, 10}) + "0123456789", kDefaultMessageLimit,
         "close 1009 " + Hex("Message too big"), false},
        {"64-bit length with its top bit", Bytes({0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 1}), kDefaultMessageLimit,
         "close 1002 " + Hex("Invalid frame length"), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CLoopThread loop;
        // Each case is followed by a valid text. It must not be delivered, since nothing more
        // reaches the handler after a protocol error.
        CPythonPeer peer("ws_server_peer.py", {"raw:" + Hex(c.frames), "text:" + Hex("after"), "serve"});
        CRecorder recorder;
        OpenAgainst(loop, peer, recorder, c.limit);
        ASSERT_TRUE(recorder.WaitClosed());
        // The streamed message is evaluated only when the check fails, that is when events is not
        // empty, so front() has an element.
        EXPECT_TRUE(recorder.Events().empty()) << recorder.Events().front().kind;
        EXPECT_TRUE(Contains(peer.Output(), c.echoed));
        EXPECT_EQ(recorder.wasClean, c.stillReadable);
    }
}

TEST(Connection, CompressedMessagesTravelBothWaysUnderContextTakeover)
{
    CLoopThread loop;
    // wsproto inflates what we send and deflates its echo; a ping arrives with RSV1 set and
    // compressed (the frame a normal server never sends).
    CPythonPeer peer("ws_server_peer.py", {"--deflate", "deflated:c9:" + Hex("compressed ping"), "serve"});
    CRecorder recorder;
    OpenAgainst(loop, peer, recorder, kDefaultMessageLimit, true);
    std::string text;
    // Repetitive text, so the deflated frames are much smaller than the message.
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i % 17) + " of a text that repeats\n";
    const std::string binary = Pattern(300000);
    EXPECT_TRUE(recorder.SendText(text));
    EXPECT_TRUE(recorder.SendBinary(binary));
    // Under context takeover this compresses against the window the first text left, and the peer
    // must inflate it with that same state.
    EXPECT_TRUE(recorder.SendText(text));                    // refers back to the first under takeover
    EXPECT_TRUE(recorder.SendBinary(std::string(127, 'k'))); // under the threshold
    EXPECT_TRUE(recorder.SendBinary(binary, true));          // compression refused by the caller
    // The compressed ping, then the echoes of the five messages.
    ASSERT_TRUE(recorder.WaitEvents(6));
    recorder.Close(CloseNormal, "", 5000);
    ASSERT_TRUE(recorder.WaitClosed());

    const auto events = recorder.Events();
    // The ping comes first because the peer sends it before echoing anything.
    ASSERT_EQ(recorder.Kinds(), (std::vector<std::string>{"ping", "text", "binary", "text", "binary", "binary"}));
    EXPECT_EQ(events[0].payload, "compressed ping");
    EXPECT_EQ(events[1].payload, text);
    EXPECT_EQ(events[2].payload, binary);
    EXPECT_EQ(events[3].payload, text);
    EXPECT_EQ(events[4].payload, std::string(127, 'k'));
    EXPECT_EQ(events[5].payload, binary);
    EXPECT_TRUE(recorder.wasClean);
}

// A message that cannot be inflated closes the connection, logged where it was made: a data
// message (of one frame or of several) by extractMessageFromFrames, a control frame by
// extractMessageFromFrame.
TEST(Connection, CompressedMessagesThatCannotBeInflatedClose)
{
    struct Case
    {
        const char* name;
        std::string step;
        std::string echoed;
        const wchar_t* logged; // the function and the text of the log line
    };
    // Four bytes that the inflater refuses, sent with RSV1 set so the connection tries to inflate
    // them.
    const std::string garbage = Bytes({0xFF, 0xFF, 0xFF, 0xFF});
    const Case cases[] = {
        // 1 GB of zeros in about 1 MB: the inflater stops at the message limit.
        {"inflates to 1 GB", "bomb:1073741824", "close 1009 " + Hex("Message too big"),
         L",MoxHttpd::WebSocket::CConnection::extractMessageFromFrames,Message too big, closing connection"},
        {"not deflate data", "raw:" + Hex(RawFrame(0xC2, garbage)),
         "close 1007 " + Hex("Unable to decompress message data"),
         L",MoxHttpd::WebSocket::CConnection::extractMessageFromFrames,Failed to decompress message payload, closing "
         L"connection"},
        {"not deflate data in two fragments", "raw:" + Hex(RawFrame(0x42, garbage) + RawFrame(0x80, garbage)),
         "close 1007 " + Hex("Unable to decompress message data"),
         L",MoxHttpd::WebSocket::CConnection::extractMessageFromFrames,Failed to decompress message payload, closing "
         L"connection"},
        {"a ping that is not deflate data", "raw:" + Hex(RawFrame(0xC9, garbage)),
         "close 1007 " + Hex("Unable to decompress message data"),
         L",MoxHttpd::WebSocket::CConnection::extractMessageFromFrame,Failed to decompress message payload, closing "
         L"connection"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The log recorder outlives the inner block, whose end stops the loop and peer, so the log
        // file is read only after the connection has finished.
        CLogRecorder log;
        {
            CLoopThread loop;
            CPythonPeer peer("ws_server_peer.py", {"--deflate", c.step, "text:" + Hex("after"), "serve"});
            CRecorder recorder;
            OpenAgainst(loop, peer, recorder, kDefaultMessageLimit, true);
            ASSERT_TRUE(recorder.WaitClosed());
            // Nothing is delivered, not even the text sent after the bad message.
            EXPECT_TRUE(recorder.Events().empty());
            EXPECT_TRUE(Contains(peer.Output(), c.echoed));
        }
        const std::wstring text = log.FileText();
        // The log line names the function that failed to inflate, so each case checks the right
        // path.
        EXPECT_NE(text.find(c.logged), std::wstring::npos) << WideToUtf8(text);
    }
}

TEST(Connection, ClientFramesAreMaskedAndEmptyOnesCarryKeyZero)
{
    CLoopThread loop;
    CTcpPair pair;
    CRecorder recorder;
    // A raw TCP peer and no extension, so the exact bytes the client writes can be read back.
    recorder.connection = std::make_unique<CConnection>(
        std::make_unique<CConnection::FrameStream>(StreamOverSocket(loop.Service(), pair.TakeOurs())), nullptr);
    // Refused before Open: the connection is not open yet.
    EXPECT_FALSE(recorder.SendBinary("x")) << "not open yet";
    ASSERT_TRUE(recorder.Open());
    // A second Open is refused.
    EXPECT_FALSE(recorder.Open());

    ASSERT_TRUE(recorder.SendBinary(""));
    ASSERT_TRUE(recorder.SendBinary("abc"));
    // The empty frame: two header bytes plus a four-byte mask key, which is all zero as this
    // test's name says.
    EXPECT_EQ(ReceiveExactly(pair.peer, 6), Bytes({0x82, 0x80, 0, 0, 0, 0}));
    // Two header bytes, a four-byte key and the three masked payload bytes.
    const std::string wire = ReceiveExactly(pair.peer, 9);
    ASSERT_EQ(wire.size(), 9u);
    EXPECT_EQ(wire.substr(0, 2), Bytes({0x82, 0x83}));
    std::string unmasked;
    // Unmasking: payload byte i XOR key byte i, for i below 4.
    for (int i = 0; i < 3; ++i)
        unmasked.push_back(static_cast<char>(wire[6 + i] ^ wire[2 + i]));
    EXPECT_EQ(unmasked, "abc");

    // RFC 6455 §7.4.1: 1006 and 1015 only report; a close payload holds 125 bytes at most.
    EXPECT_FALSE(recorder.Close(CloseAbnormal, "", 1000));
    EXPECT_FALSE(recorder.Close(CloseTlsHandshake, "", 1000));
    // The two code bytes plus 124 reason bytes make 126, one over the 125-byte limit for a control
    // payload.
    EXPECT_FALSE(recorder.Close(CloseNormal, std::string(124, 'r'), 1000));
    EXPECT_FALSE(recorder.SendPong(std::string(126, 'p')));
    EXPECT_TRUE(recorder.SendBinary("still open")) << "the refusals changed nothing";
    // Two header bytes, a four-byte key and the ten bytes of "still open"; reading them shows the
    // refusals queued nothing.
    EXPECT_EQ(ReceiveExactly(pair.peer, 2 + 4 + 10).size(), 16u);

    ::shutdown(pair.peer, SHUT_WR); // the peer goes away without a close frame
    ASSERT_TRUE(recorder.WaitClosed());
    EXPECT_FALSE(recorder.wasClean);
    EXPECT_EQ(recorder.closedCode, CloseAbnormal);
}

TEST(Connection, StoppingTheServiceEndsAnOpenConnectionThroughOnClosed)
{
    // The owner may destroy the connection once its I/O service has stopped: the pending read
    // comes back aborted while the loop winds down, so OnClosed has run by then.
    CLoopThread loop;
    CTcpPair pair;
    CRecorder recorder;
    recorder.connection = std::make_unique<CConnection>(
        std::make_unique<CConnection::FrameStream>(StreamOverSocket(loop.Service(), pair.TakeOurs())), nullptr);
    ASSERT_TRUE(recorder.Open());
    // Stop returns once the loop has wound down, and by then the aborted read has run OnClosed;
    // that is why closed is read without waiting.
    loop.Stop();
    EXPECT_TRUE(recorder.closed);
    EXPECT_FALSE(recorder.wasClean);
    EXPECT_EQ(recorder.closedCode, CloseAbnormal);
}

TEST(ConnectionDeathTest, DestroyingAnOpenConnectionIsRefused)
{
    // The threadsafe style re-runs the test binary for the statement, which matters because a loop
    // thread is running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Destroying an open connection outside OnClosed must abort with this message.
    EXPECT_DEATH(
        {
            CLoopThread loop;
            CTcpPair pair;
            CRecorder recorder;
            auto connection = std::make_unique<CConnection>(
                std::make_unique<CConnection::FrameStream>(StreamOverSocket(loop.Service(), pair.TakeOurs())), nullptr);
            EXPECT_TRUE(connection->Open(false, &recorder));
            connection.reset();
        },
        "only OnClosed may destroy it");
}

} // namespace
