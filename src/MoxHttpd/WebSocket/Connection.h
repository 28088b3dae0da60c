#pragma once
// One WebSocket connection after its opening handshake (RFC 6455 §5-§7): outgoing messages are
// framed, compressed when negotiated, masked (client role) and written one frame at a time;
// incoming frames are validated, reassembled, inflated and checked, and the close handshake runs
// with a time-out. Everything reaches one handler, always on the I/O thread, never with the
// connection's lock held and never from inside one of the calls below. OnClosed is the last
// call; the connection may be destroyed only from there (or before Open succeeded).
//
// Who may call what, and when. The I/O thread may end the connection at any moment: the peer's
// close, a network error or the close time-out lead to OnClosed there, and Close only starts the
// end. An owner that destroys the connection in OnClosed thus turns any call that overlaps it
// into a use after free, a call after Close included. So:
//  - on the I/O thread (its handlers, or calls dispatched there) the connection may be called
//    until OnClosed runs;
//  - another thread calls it only while the owner keeps it alive: under a lock of the owner's
//    that its OnClosed takes too before destroying it, or through a call dispatched to the I/O
//    thread that first checks that the connection still exists. (The WebSocket client keeps its
//    connection as long as it lives itself and passes calls on under its own lock; its owner
//    keeps to the same rule for the client: WebSocketClient.h.) The owner's lock may be held
//    across the call: the connection takes only its own lock inside it and calls no handler
//    from it.
// Once the close has begun, sends and a second Close are refused (false); the end itself is
// OnClosed, on the I/O thread: wait for that, never for the connection object.
//
// Bounds: a reassembled (and inflated) message longer than the message limit closes with 1009;
// a control frame over 125 bytes is refused when its header arrives. After a protocol error this
// side has closed for, nothing more is delivered. In the client role a masked frame from the
// server is such an error (RFC 6455 §5.1).
//
// A message arrives as frames decoded where they lie in the receive buffer: a message of one
// frame is unmasked there and copied once, into a string the connection keeps for the next
// message, and the handler gets that string for the length of its call.
//
// Lifetimes: the frame stream's completions are bound to the connection directly: it owns the
// frame stream, whose close handler is its last call, and a connection destroyed before that
// (while open) aborts. Only the close timer's wait may come back after OnClosed has destroyed the
// connection; it is bound through the connection's weak token (common/WeakReference.h).

#include "MoxHttpd/WebSocket/Frame.h"
#include "MoxHttpd/WebSocket/FrameCodec.h"
#include "MoxHttpd/WebSocket/NetworkFrameStream.h"
#include "MoxHttpd/WebSocket/WebSocketLimits.h"

#include "common/CriticalSection.h"
#include "common/WeakReference.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

class CDeadlineTimer;

namespace CryptoPP
{
class AutoSeededRandomPool;
}

namespace MoxHttpd::WebSocket
{

class IPerMessageCompressionExtension;

// RFC 6455 §7.4.1 close codes used here.
enum ECloseCode : uint16_t
{
    CloseNormal = 1000,
    CloseProtocolError = 1002,
    CloseNoStatus = 1005, // never on the wire
    CloseAbnormal = 1006, // never on the wire
    CloseInvalidData = 1007,
    CloseMessageTooBig = 1009,
    CloseTlsHandshake = 1015, // never on the wire
};

// RFC 6455 §7.4: codes a peer may send (the registry's 1012-1014 included) and 3000-4999.
bool IsValidCloseCode(uint16_t code);

class CConnection
{
public:
    using FrameStream = CNetworkFrameStream<CFrameCodec>;

    class IHandler
    {
    public:
        virtual void OnPing(CConnection* connection, const std::string& payload) = 0;
        virtual void OnPong(CConnection* connection, const std::string& payload) = 0;
        virtual void OnTextMessage(CConnection* connection, const std::string& text) = 0;
        virtual void OnBinaryMessage(CConnection* connection, const std::string& data) = 0;
        // The peer's close arrived before this side had queued one.
        virtual void OnClose(CConnection* connection, uint16_t code, const std::string& reason) = 0;
        // The end: code is the peer's, or 1006 when none arrived. The last call of the connection.
        virtual void OnClosed(CConnection* connection, bool wasClean, uint16_t code, const std::string& reason) = 0;

    protected:
        virtual ~IHandler() = default;
    };

    // Takes both; extension is null when none was negotiated. A message longer than messageLimit
    // (after reassembly and inflating) closes the connection with 1009.
    CConnection(std::unique_ptr<FrameStream> frameStream, std::unique_ptr<IPerMessageCompressionExtension> extension,
                std::size_t messageLimit = kDefaultMessageLimit);
    ~CConnection();
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    [[nodiscard]] bool Open(bool serverRole, IHandler* handler);

    [[nodiscard]] bool SendBinary(const std::string& data, bool uncompressed);
    [[nodiscard]] bool SendText(const std::string& text, bool uncompressed);
    // RFC 6455 §5.5: at most 125 bytes; longer payloads are refused.
    [[nodiscard]] bool SendPing(const std::string& payload);
    [[nodiscard]] bool SendPong(const std::string& payload);
    // Starts (or answers) the close handshake. Code 0 or 1005 sends no code; 1006, 1015 and a
    // reason over 123 bytes are refused.
    [[nodiscard]] bool Close(uint16_t code, const std::string& reason, uint32_t timeoutMs);

    // What has come of the peer's data messages, a frame still arriving included
    // (CNetworkFrameStream::GetReceiveProgress); any thread.
    CReceiveProgress GetReceiveProgress();

    std::wstring GetLocalAddress(bool withPort);
    std::wstring GetPeerAddress(bool withPort);
    // A close frame for code and reason, not queued; null when they cannot be sent.
    [[nodiscard]] CFramePtr MakeCloseFrame(uint16_t code, const std::string& reason);

private:
    // The life cycle; advance() is the only place it moves.
    enum class EState : uint8_t
    {
        Open,         // messages both ways
        PeerClosed,   // the peer's close came first; our answer is not queued yet
        CloseQueued,  // our close is queued; the peer's has not come
        AnswerQueued, // the peer's close came and ours is queued: once it is written, the end
        CloseSent,    // our close is written; waiting for the peer's
        Failed,       // a protocol error, answered with our close (queued): only the peer's close is read
        FailedSent,   // the same, our close written
        Unreadable,   // failed and no frame can be read any more: once our close is written, the end
        // The frame stream is closing and OnClosed follows; the three differ in what it reports.
        ShutDown,           // no close from the peer: 1006
        ShutDownPeerClosed, // the peer's close came, ours was not written: its code, not clean
        ShutDownClean,      // both closes went their ways
    };
    enum class EEvent : uint8_t
    {
        CloseQueued,  // Close put our close frame in the send queue
        CloseWritten, // our close frame is on the wire
        PeerClose,    // the peer's close frame arrived
        Failure,      // a protocol error: deliver nothing but the peer's close
        ReadEnded,    // the received bytes can no longer be framed
        ShutDown,     // the connection ends now
    };

    static bool isShutDown(EState state) { return state >= EState::ShutDown; }
    void advance(EEvent event) REQUIRES(m_lock);
    // Whether a received frame with this opcode still reaches validation and the handler.
    bool isReceiving(uint8_t opcode) const REQUIRES(m_lock);

    CFramePtr makeFrame(uint8_t opcode, std::string payload, bool uncompressed) REQUIRES(m_lock);
    bool sendFrame(uint8_t opcode, std::string payload, bool uncompressed);
    bool initiateRead() REQUIRES(m_lock);
    bool initiateWrite() REQUIRES(m_lock);
    void shutdown();
    void discardQueues() REQUIRES(m_lock);
    void discardMessage() REQUIRES(m_lock);
    // Fails the connection (RFC 6455 §7.1.7): nothing more is delivered; this side closes with
    // code and reason. readEnded: the received bytes can no longer be framed.
    void failConnection(uint16_t code, const std::string& reason, bool readEnded = false);

    // The reason to close with (code != 0) for a frame we must refuse; 0 when it is valid.
    uint16_t validateReceivedFrame(const CFrameView& frame, std::string& reason) REQUIRES(m_lock);
    // Takes a data frame into the received frames of the message under way; true when it is the
    // message's last. A message of one frame stays where it lies.
    bool receiveDataFrame(CFrameView& frame) REQUIRES(m_lock);
    // The message whose last frame is `last`, into m_message: the unmasked payloads of its frames
    // in order, inflated as one when its first frame had RSV1 set under the extension (RFC 7692
    // §6.1), with its first frame's opcode; the received frames are discarded. A close code and
    // reason when it cannot be inflated. The lock is let go while it inflates (held once, by the
    // read chain): a large message takes a while, and sends must not wait for it.
    uint16_t extractMessageFromFrames(CFrameView& last, uint8_t& opcode, std::string& reason) REQUIRES(m_lock);
    // A control frame's payload, unmasked, inflated when RSV1 is set under the extension; a close
    // code and reason when it cannot be inflated.
    uint16_t extractMessageFromFrame(CFrameView& frame, std::string& message, std::string& reason) REQUIRES(m_lock);
    enum class EInflated : uint8_t
    {
        Whole,
        TooBig,     // past the message limit: 1009
        Undecodable // 1007
    };
    // Inflates input into out (cleared first). Only the read chain inflates, one message at a
    // time; senders use only the extension's deflate side, which shares nothing with it
    // (PerMessageDeflate.h).
    EInflated inflate(IPerMessageCompressionExtension& inflater, const char* input, std::size_t length,
                      std::string& out);
    void onClosePayload(const std::string& payload);

    void onReadFrameComplete(uint32_t error, CFrameView* frame, void* context);
    void onWriteFrameComplete(uint32_t error, void* context);
    void onSendCloseTimerWaitComplete(uint32_t error, void* context);
    void onFrameStreamClosed(void* context);

    CCriticalSection m_lock;
    IHandler* m_handler GUARDED_BY(m_lock) = nullptr;
    bool m_server GUARDED_BY(m_lock) = false;
    EState m_state GUARDED_BY(m_lock) = EState::Open;
    // Set at construction and kept until the destructor; the stream guards itself.
    std::unique_ptr<FrameStream> m_frameStream;
    // Made once: every frame read hands the frame stream this same handler.
    const FrameStream::ReadHandler m_readFrameHandler;
    std::unique_ptr<IPerMessageCompressionExtension> m_extension GUARDED_BY(m_lock);
    // A fragmented message while its frames arrive: the first frame's opcode (0 when none is
    // under way), whether it was compressed, and the payloads so far, unmasked.
    uint8_t m_fragmentedOpcode GUARDED_BY(m_lock) = 0;
    bool m_fragmentedCompressed GUARDED_BY(m_lock) = false;
    std::string m_fragments GUARDED_BY(m_lock);
    // The message handed to the handler; it keeps its capacity for the next one. Only the read
    // chain touches it, one read at a time, so it is filled (while extractMessageFromFrames has let
    // go of the lock) and read without the lock.
    std::string m_message;
    std::deque<CFramePtr> m_sendQueue GUARDED_BY(m_lock);
    uint16_t m_receivedCloseCode GUARDED_BY(m_lock) = 0;
    std::string m_receivedCloseReason GUARDED_BY(m_lock);
    const std::size_t m_messageLimit;
    std::unique_ptr<CDeadlineTimer> m_closeTimer GUARDED_BY(m_lock);
    std::unique_ptr<CryptoPP::AutoSeededRandomPool> m_random GUARDED_BY(m_lock);
    // Binds the close timer's completion, which may come after OnClosed.
    CWeakToken m_lifetime;
};

} // namespace MoxHttpd::WebSocket
