#pragma once
// One WebSocket connection after its opening handshake (RFC 6455 §5-§7): outgoing messages are
// framed, compressed when negotiated, masked (client role) and written one frame at a time;
// incoming frames are validated, reassembled, inflated and checked, and the close handshake runs
// with a time-out. Everything reaches one handler, always on the I/O thread and never with the
// connection's lock held. OnClosed is the last call; the connection may be destroyed only from
// there (or before Open succeeded).
//
// Bounds: a reassembled (and inflated) message longer than the message limit closes with 1009;
// a control frame over 125 bytes is refused when its header arrives. After a protocol error this
// side has closed for, nothing more is delivered.

#include "MoxHttpd/WebSocket/Frame.h"
#include "MoxHttpd/WebSocket/FrameCodec.h"
#include "MoxHttpd/WebSocket/NetworkFrameStream.h"
#include "MoxHttpd/WebSocket/WebSocketLimits.h"

#include "common/CriticalSection.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

class CDeadlineTimer;

namespace CryptoPP {
class AutoSeededRandomPool;
}

namespace MoxHttpd::WebSocket {

class IPerMessageCompressionExtension;

// RFC 6455 §7.4.1 close codes used here.
enum ECloseCode : uint16_t
{
    CloseNormal = 1000,
    CloseProtocolError = 1002,
    CloseNoStatus = 1005,   // never on the wire
    CloseAbnormal = 1006,   // never on the wire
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

    bool Open(bool serverRole, IHandler* handler);

    bool SendBinary(const std::string& data, bool uncompressed);
    bool SendText(const std::string& text, bool uncompressed);
    // RFC 6455 §5.5: at most 125 bytes; longer payloads are refused.
    bool SendPing(const std::string& payload);
    bool SendPong(const std::string& payload);
    // Starts (or answers) the close handshake. Code 0 or 1005 sends no code; 1006, 1015 and a
    // reason over 123 bytes are refused.
    bool Close(uint16_t code, const std::string& reason, uint32_t timeoutMs);

    std::wstring GetLocalAddress(bool withPort);
    std::wstring GetPeerAddress(bool withPort);
    // A close frame for code and reason, not queued; null when they cannot be sent.
    CFramePtr MakeCloseFrame(uint16_t code, const std::string& reason);

private:
    enum class ECloseState
    {
        None,    // this side has not queued a close frame
        Queued,  // queued, not yet written
        Written, // written
    };

    struct CTimerLink;

    CFramePtr makeFrame(uint8_t opcode, std::string payload, bool uncompressed);
    bool sendFrame(uint8_t opcode, std::string payload, bool uncompressed);
    bool initiateRead();
    bool initiateWrite();
    void shutdown();
    void discardQueues();
    // Fails the connection (RFC 6455 §7.1.7): nothing more is delivered; this side closes with
    // code and reason.
    void failConnection(uint16_t code, const std::string& reason);

    // The reason to close with (code != 0) for a frame we must refuse; 0 when it is valid.
    uint16_t validateReceivedFrame(const CFrame& frame, std::string& reason);
    // The unmasked (and inflated) message; a close code and reason when it cannot be had.
    uint16_t extractMessageFromFrame(CFrame& frame, std::string& message, std::string& reason);
    uint16_t extractMessageFromFrames(std::string& message, std::string& reason);
    uint16_t inflate(std::string& message, std::string& reason);
    void onClosePayload(const std::string& payload);

    void onReadFrameComplete(uint32_t error, CFramePtr& frame, void* context);
    void onWriteFrameComplete(uint32_t error, void* context);
    void onSendCloseTimerWaitComplete(uint32_t error);
    void onFrameStreamClosed(void* context);

    CCriticalSection m_lock;
    IHandler* m_handler = nullptr;
    bool m_server = false;
    std::unique_ptr<FrameStream> m_frameStream;
    std::unique_ptr<IPerMessageCompressionExtension> m_extension;
    std::deque<CFramePtr> m_receivedFrames;
    std::size_t m_receivedSize = 0;
    std::deque<CFramePtr> m_sendQueue;
    bool m_closeReceived = false;
    uint16_t m_receivedCloseCode = 0;
    std::string m_receivedCloseReason;
    ECloseState m_closeState = ECloseState::None;
    // A protocol error was answered with our close: deliver nothing more.
    bool m_failed = false;
    // No frame can be read any more (the bytes could not be framed): end once our close is out.
    bool m_readEnded = false;
    bool m_shutdown = false;
    std::size_t m_messageLimit;
    std::unique_ptr<CDeadlineTimer> m_closeTimer;
    std::shared_ptr<CTimerLink> m_timerLink;
    std::unique_ptr<CryptoPP::AutoSeededRandomPool> m_random;
};

} // namespace MoxHttpd::WebSocket
