#include "MoxHttpd/WebSocket/Connection.h"

#include "MoxHttpd/WebSocket/PerMessageDeflate.h"

#include "MoxLogManager/LogMessage.h"
#include "common/StringUtils.h"
#include "common/TimeSpan.h"
#include "net/DeadlineTimer.h"
#include "net/NetErrors.h"

#include <crypto++/osrng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace MoxHttpd::WebSocket
{

namespace
{

// RFC 6455 §5.5.1: a close payload is a 2-byte code and a reason, 125 bytes in all.
constexpr std::size_t kMaxCloseReason = kMaxControlPayload - 2;
constexpr uint32_t kEchoTimeoutMs = 1000;
// A message string larger than this is given back after its message rather than kept.
constexpr std::size_t kKeptMessageCapacity = 1024 * 1024;

// Lets go of a section its thread holds, for the life of the guard, and takes it again on every
// way out of the scope, exceptions included. Held more than once, the section stays held.
class SCOPED_CAPABILITY CScopedUnlock
{
public:
    explicit CScopedUnlock(CCriticalSection& section) RELEASE(section) : m_section(section) { m_section.Leave(); }
    ~CScopedUnlock() RELEASE() { m_section.Enter(); }
    CScopedUnlock(const CScopedUnlock&) = delete;
    CScopedUnlock& operator=(const CScopedUnlock&) = delete;

private:
    CCriticalSection& m_section;
};

} // namespace

bool IsValidCloseCode(uint16_t code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

CConnection::CConnection(std::unique_ptr<FrameStream> frameStream,
                         std::unique_ptr<IPerMessageCompressionExtension> extension, std::size_t messageLimit)
    : m_frameStream(std::move(frameStream)), m_readFrameHandler(this, &CConnection::onReadFrameComplete),
      m_extension(std::move(extension)), m_messageLimit(messageLimit)
{
    if (IIoService* service = m_frameStream ? m_frameStream->GetIoService() : nullptr)
        m_closeTimer = std::make_unique<CDeadlineTimer>(service);
    try
    {
        m_random = std::make_unique<CryptoPP::AutoSeededRandomPool>();
    }
    catch (const std::exception& error)
    {
        MOX_LOG(LogLevelCritical, L"Failed to seed the random pool: %s", error.what());
    }
}

CConnection::~CConnection()
{
    // The close timer's cancelled wait may come back after OnClosed has destroyed us: dropped.
    m_lifetime.Revoke();
    // An open connection still has a read in flight whose completion would land in freed memory:
    // only OnClosed (or a failed Open) hands the connection back to its owner.
    if (m_handler != nullptr)
    {
        std::fputs("CConnection destroyed while open: only OnClosed may destroy it\n", stderr);
        std::abort();
    }
    m_closeTimer.reset();
    m_sendQueue.clear();
    m_extension.reset();
    m_frameStream.reset();
}

bool CConnection::Open(bool serverRole, IHandler* handler)
{
    CScopedLock lock(m_lock);
    if (m_handler != nullptr || handler == nullptr || !m_frameStream || isShutDown(m_state))
        return false;
    // The read's completion waits for this lock, so it finds the role and handler stored.
    if (!initiateRead())
        return false;
    m_server = serverRole;
    m_handler = handler;
    return true;
}

bool CConnection::SendBinary(const std::string& data, bool uncompressed)
{
    return sendFrame(OpcodeBinary, data, uncompressed);
}

bool CConnection::SendText(const std::string& text, bool uncompressed)
{
    if (!IsValidUtf8(text))
    {
        MOX_LOG(LogLevelCritical, L"Attempted to send invalid data in UTF-8 text message");
        return false;
    }
    return sendFrame(OpcodeText, text, uncompressed);
}

bool CConnection::SendPing(const std::string& payload)
{
    if (payload.size() > kMaxControlPayload)
        return false;
    return sendFrame(OpcodePing, payload, true);
}

bool CConnection::SendPong(const std::string& payload)
{
    if (payload.size() > kMaxControlPayload)
        return false;
    return sendFrame(OpcodePong, payload, true);
}

bool CConnection::sendFrame(uint8_t opcode, std::string payload, bool uncompressed)
{
    CScopedLock lock(m_lock);
    if (m_handler == nullptr || m_state != EState::Open)
        return false;
    CFramePtr frame = makeFrame(opcode, std::move(payload), uncompressed);
    if (!frame)
        return false;
    m_sendQueue.push_back(std::move(frame));
    if (m_sendQueue.size() == 1)
        return initiateWrite();
    return true;
}

CFramePtr CConnection::MakeCloseFrame(uint16_t code, const std::string& reason)
{
    // RFC 6455 §7.4.1: 1005, 1006 and 1015 are for reporting only and never sent; 0 and 1005 ask
    // for a close without a code.
    if (code == CloseAbnormal || code == CloseTlsHandshake || reason.size() > kMaxCloseReason)
        return nullptr;
    std::string payload;
    if (code != 0 && code != CloseNoStatus)
    {
        payload.reserve(2 + reason.size());
        payload.push_back(static_cast<char>(code >> 8));
        payload.push_back(static_cast<char>(code & 0xFF));
        payload.append(reason);
    }
    CScopedLock lock(m_lock);
    return makeFrame(OpcodeClose, std::move(payload), true);
}

bool CConnection::Close(uint16_t code, const std::string& reason, uint32_t timeoutMs)
{
    CScopedLock lock(m_lock);
    // Our close goes out once: before it, only the peer's may have come.
    if (m_handler == nullptr || (m_state != EState::Open && m_state != EState::PeerClosed))
        return false;
    CFramePtr frame = MakeCloseFrame(code, reason);
    if (!frame)
        return false;
    m_sendQueue.push_back(std::move(frame));
    if (m_sendQueue.size() == 1 && !initiateWrite())
        return false;
    advance(EEvent::CloseQueued);
    if (m_closeTimer)
    {
        m_closeTimer->SetExpiresFromNow(CTimeSpan::FromMilliseconds(timeoutMs));
        m_closeTimer->AsyncWait(
            CDeadlineTimer::Handler(m_lifetime.Bind(this, &CConnection::onSendCloseTimerWaitComplete)));
    }
    return true;
}

CReceiveProgress CConnection::GetReceiveProgress()
{
    // The frame stream is set at construction and kept to the destructor.
    return m_frameStream ? m_frameStream->GetReceiveProgress() : CReceiveProgress{};
}

std::wstring CConnection::GetLocalAddress(bool withPort)
{
    CScopedLock lock(m_lock);
    IMoxNetworkStream* stream = m_frameStream ? m_frameStream->GetStream() : nullptr;
    CMoxTcpSocket* socket = stream ? stream->GetSocket() : nullptr;
    return socket ? socket->GetSocketAddressString(withPort) : std::wstring();
}

std::wstring CConnection::GetPeerAddress(bool withPort)
{
    CScopedLock lock(m_lock);
    IMoxNetworkStream* stream = m_frameStream ? m_frameStream->GetStream() : nullptr;
    CMoxTcpSocket* socket = stream ? stream->GetSocket() : nullptr;
    return socket ? socket->GetSocketPeerAddressString(withPort) : std::wstring();
}

CFramePtr CConnection::makeFrame(uint8_t opcode, std::string payload, bool uncompressed)
{
    bool rsv1 = false;
    if (!uncompressed && !payload.empty() && m_extension && (opcode == OpcodeText || opcode == OpcodeBinary))
    {
        // A failed or declined compression sends the message as it is (the extension has then
        // restarted its deflate stream, so no later message refers to bytes never sent).
        std::string compressed;
        if (m_extension->Compress(payload, compressed))
        {
            payload = std::move(compressed);
            rsv1 = true; // RFC 7692 §6: RSV1 marks a compressed message
        }
    }
    // RFC 6455 §5.3: every client frame is masked; an empty payload keeps the key 0.
    const bool masked = !m_server;
    uint32_t key = 0;
    if (masked && !payload.empty())
    {
        if (!m_random)
            return nullptr;
        try
        {
            m_random->GenerateBlock(reinterpret_cast<CryptoPP::byte*>(&key), sizeof key);
        }
        catch (const std::exception& error)
        {
            MOX_LOG(LogLevelCritical, L"Failed to draw a masking key: %s", error.what());
            return nullptr;
        }
    }
    auto frame = std::make_unique<CFrame>(true, rsv1, false, false, opcode, std::move(payload), masked, key);
    frame->MaskPayload();
    return frame;
}

bool CConnection::initiateRead()
{
    if (m_frameStream->AsyncReadFrame(m_readFrameHandler, nullptr))
        return true;
    MOX_LOG(LogLevelNetwork, L"Failed to initiate read");
    return false;
}

bool CConnection::initiateWrite()
{
    if (m_sendQueue.empty())
        return false;
    if (m_frameStream->AsyncWriteFrame(*m_sendQueue.front(),
                                       FrameStream::WriteHandler(this, &CConnection::onWriteFrameComplete), nullptr))
        return true;
    MOX_LOG(LogLevelNetwork, L"Failed to initiate write");
    discardQueues();
    shutdown();
    return false;
}

void CConnection::advance(EEvent event)
{
    const EState from = m_state;
    EState to = from;
    switch (event)
    {
    case EEvent::CloseQueued:
        if (from == EState::Open)
            to = EState::CloseQueued;
        else if (from == EState::PeerClosed)
            to = EState::AnswerQueued;
        break;
    case EEvent::CloseWritten:
        if (from == EState::CloseQueued)
            to = EState::CloseSent;
        else if (from == EState::Failed)
            to = EState::FailedSent;
        else if (from == EState::AnswerQueued)
            to = EState::ShutDownClean;
        else if (from == EState::Unreadable)
            to = EState::ShutDown; // its answer can never be read
        break;
    case EEvent::PeerClose:
        if (from == EState::Open)
            to = EState::PeerClosed;
        else if (from == EState::CloseQueued || from == EState::Failed || from == EState::Unreadable)
            to = EState::AnswerQueued; // our close's write completion ends it
        else if (from == EState::CloseSent || from == EState::FailedSent)
            to = EState::ShutDownClean;
        break;
    case EEvent::Failure:
        if (from == EState::CloseQueued)
            to = EState::Failed;
        else if (from == EState::CloseSent)
            to = EState::FailedSent;
        break;
    case EEvent::ReadEnded:
        if (from == EState::Failed)
            to = EState::Unreadable;
        else if (from == EState::FailedSent)
            to = EState::ShutDown; // our close on the wire and nothing more to read
        break;
    case EEvent::ShutDown:
        if (from == EState::PeerClosed || from == EState::AnswerQueued)
            to = EState::ShutDownPeerClosed;
        else if (!isShutDown(from))
            to = EState::ShutDown;
        break;
    }
    m_state = to;
    if (isShutDown(to) && !isShutDown(from))
    {
        if (m_closeTimer)
            m_closeTimer->Cancel();
        // Refused only by a stream whose I/O service has stopped, after which no handler runs.
        (void)m_frameStream->AsyncClose(FrameStream::CloseHandler(this, &CConnection::onFrameStreamClosed), nullptr);
    }
}

bool CConnection::isReceiving(uint8_t opcode) const
{
    switch (m_state)
    {
    case EState::Open:
    case EState::CloseQueued:
    case EState::CloseSent:
        return true;
    case EState::Failed:
    case EState::FailedSent:
    case EState::Unreadable:
        // After a protocol error only the peer's close still matters.
        return opcode == OpcodeClose;
    default:
        // After the peer's close nothing does (RFC 6455 §5.5.1: it is the last frame a peer
        // sends), so a second close cannot replace the code of the first; nor after the end.
        return false;
    }
}

void CConnection::discardQueues()
{
    m_sendQueue.clear();
    discardMessage();
}

void CConnection::discardMessage()
{
    m_fragmentedOpcode = 0;
    m_fragmentedCompressed = false;
    m_fragments.clear();
}

void CConnection::shutdown()
{
    CScopedLock lock(m_lock);
    advance(EEvent::ShutDown);
}

void CConnection::failConnection(uint16_t code, const std::string& reason, bool readEnded)
{
    CScopedLock lock(m_lock);
    discardMessage();
    if ((m_state == EState::Open || m_state == EState::PeerClosed) && !Close(code, reason, kEchoTimeoutMs) &&
        !isShutDown(m_state))
    {
        discardQueues();
        advance(EEvent::ShutDown);
    }
    advance(EEvent::Failure);
    if (readEnded)
        advance(EEvent::ReadEnded);
}

void CConnection::onWriteFrameComplete(uint32_t error, void*)
{
    CScopedLock lock(m_lock);
    if (error != 0)
    {
        MOX_LOG(LogLevelNetwork, L"Write error, error=%#x", error);
        discardQueues();
        shutdown();
        return;
    }
    if (m_sendQueue.empty())
        return;
    const bool wasClose = m_sendQueue.front()->GetOpcode() == OpcodeClose;
    m_sendQueue.pop_front();
    if (wasClose)
        advance(EEvent::CloseWritten); // our close is the last frame queued
    if (!m_sendQueue.empty())
        initiateWrite();
}

void CConnection::onSendCloseTimerWaitComplete(uint32_t error, void*)
{
    if (error == MoxNetError::OperationAborted)
        return;
    MOX_LOG(LogLevelGeneral, L"Close timeout expired, closing connection");
    shutdown();
}

void CConnection::onFrameStreamClosed(void*)
{
    IHandler* handler;
    bool wasClean;
    uint16_t code;
    std::string reason;
    {
        CScopedLock lock(m_lock);
        handler = m_handler;
        m_handler = nullptr;
        wasClean = m_state == EState::ShutDownClean;
        const bool closeReceived = m_state == EState::ShutDownClean || m_state == EState::ShutDownPeerClosed;
        code = closeReceived ? m_receivedCloseCode : static_cast<uint16_t>(CloseAbnormal);
        reason = closeReceived ? m_receivedCloseReason : std::string();
    }
    // The owner may destroy us in here: nothing of the connection is touched afterwards.
    if (handler != nullptr)
        handler->OnClosed(this, wasClean, code, reason);
}

uint16_t CConnection::validateReceivedFrame(const CFrameView& frame, std::string& reason)
{
    const uint8_t opcode = frame.opcode;
    const bool control = IsControlOpcode(opcode);
    if (opcode != OpcodeContinuation && opcode != OpcodeText && opcode != OpcodeBinary && opcode != OpcodeClose &&
        opcode != OpcodePing && opcode != OpcodePong)
    {
        MOX_LOG(LogLevelCritical, L"Invalid opcode %u, closing connection", static_cast<unsigned>(opcode));
        reason = "Invalid opcode " + std::to_string(opcode);
        return CloseProtocolError;
    }
    // RFC 6455 §5.1: a client closes the connection on a masked frame from the server.
    if (!m_server && frame.masked)
    {
        MOX_LOG(LogLevelCritical, L"Masked frame from the server, closing connection");
        reason = "Masked frame from the server";
        return CloseProtocolError;
    }
    // RFC 6455 §5.2: RSV1 means something only under a negotiated extension.
    if ((frame.rsv1 && !m_extension) || frame.rsv2 || frame.rsv3)
    {
        MOX_LOG(LogLevelCritical, L"RSV bits must be 0");
        reason = "RSV bits must be 0";
        return CloseProtocolError;
    }
    if (control && frame.length > kMaxControlPayload)
    {
        MOX_LOG(LogLevelCritical, L"Control frame payload too big");
        reason = "Control frame payload too big";
        return CloseProtocolError;
    }
    // RFC 6455 §5.5: control frames are never fragmented.
    if (control && !frame.fin)
    {
        MOX_LOG(LogLevelCritical, L"Control message must not be fragmented");
        reason = "Control message must not be fragmented";
        return CloseProtocolError;
    }
    if (control)
        return 0;
    // RFC 6455 §5.4: a fragmented message is one text or binary frame, then continuations.
    if (opcode != OpcodeContinuation && m_fragmentedOpcode != 0)
    {
        MOX_LOG(LogLevelCritical, L"Continuation frame does not have continuation opcode, closing connection");
        reason = "Continuation frame does not have continuation opcode";
        return CloseProtocolError;
    }
    if (opcode == OpcodeContinuation && m_fragmentedOpcode == 0)
    {
        MOX_LOG(LogLevelCritical, L"First message frame has continuation opcode, closing connection");
        reason = "First message frame has continuation opcode";
        return CloseProtocolError;
    }
    if (frame.length > m_messageLimit - m_fragments.size())
    {
        MOX_LOG(LogLevelCritical, L"Message too big, closing connection");
        reason = "Message too big";
        return CloseMessageTooBig;
    }
    return 0;
}

CConnection::EInflated CConnection::inflate(IPerMessageCompressionExtension& inflater, const char* input,
                                            std::size_t length, std::string& out)
{
    out.clear();
    if (!inflater.Decompress(input, length, out))
        return inflater.IsMessageTooBig() ? EInflated::TooBig : EInflated::Undecodable;
    return out.size() > m_messageLimit ? EInflated::TooBig : EInflated::Whole;
}

uint16_t CConnection::extractMessageFromFrame(CFrameView& frame, std::string& message, std::string& reason)
{
    // Unmasked where it lies, then copied once (or inflated) into the message string.
    frame.Unmask();
    if (!frame.rsv1 || !m_extension)
    {
        message.assign(frame.payload, frame.length);
        return 0;
    }
    switch (inflate(*m_extension, frame.payload, frame.length, message))
    {
    case EInflated::Whole:
        return 0;
    case EInflated::TooBig:
        MOX_LOG(LogLevelCritical, L"Message too big, closing connection");
        reason = "Message too big";
        return CloseMessageTooBig;
    case EInflated::Undecodable:
        break;
    }
    MOX_LOG(LogLevelCritical, L"Failed to decompress message payload, closing connection");
    reason = "Unable to decompress message data";
    return CloseInvalidData;
}

bool CConnection::receiveDataFrame(CFrameView& frame)
{
    // A message in one frame is taken from where it lies (extractMessageFromFrames).
    if (m_fragmentedOpcode == 0 && frame.fin)
        return true;
    if (m_fragmentedOpcode == 0)
    {
        m_fragmentedOpcode = frame.opcode;
        // RFC 7692 §6.1: the first frame's RSV1 marks the whole message as compressed.
        m_fragmentedCompressed = frame.rsv1;
    }
    // Unmasked on the way into the message.
    const std::size_t at = m_fragments.size();
    m_fragments.resize(at + frame.length);
    if (frame.masked)
        ApplyMask(frame.payload, frame.length, frame.maskingKey, m_fragments.data() + at);
    else if (frame.length != 0)
        std::memcpy(m_fragments.data() + at, frame.payload, frame.length);
    return frame.fin;
}

uint16_t CConnection::extractMessageFromFrames(CFrameView& last, uint8_t& opcode, std::string& reason)
{
    // The received frames are taken out under the lock (a failed write on another thread discards
    // them); a message of one frame is unmasked where it lies, in the frame stream's buffer, which
    // stays put until the next read, started by this chain after the handler.
    std::string fragments;
    const char* bytes = nullptr;
    std::size_t length = 0;
    IPerMessageCompressionExtension* inflater = nullptr;
    const bool oneFrame = m_fragmentedOpcode == 0;
    if (oneFrame)
    {
        last.Unmask();
        opcode = last.opcode;
        bytes = last.payload;
        length = last.length;
        inflater = last.rsv1 ? m_extension.get() : nullptr;
    }
    else
    {
        opcode = m_fragmentedOpcode;
        fragments.swap(m_fragments);
        bytes = fragments.data();
        length = fragments.size();
        inflater = m_fragmentedCompressed ? m_extension.get() : nullptr;
    }
    discardMessage();
    if (inflater == nullptr)
    {
        if (oneFrame)
            m_message.assign(bytes, length);
        else
            m_message.swap(fragments);
        return 0;
    }
    // The extension lives as long as the connection, which OnClosed alone may end, and that cannot
    // come while a read is being delivered.
    EInflated inflated;
    {
        CScopedUnlock unlocked(m_lock);
        inflated = inflate(*inflater, bytes, length, m_message);
    }
    switch (inflated)
    {
    case EInflated::Whole:
        return 0;
    case EInflated::TooBig:
        MOX_LOG(LogLevelCritical, L"Message too big, closing connection");
        reason = "Message too big";
        return CloseMessageTooBig;
    case EInflated::Undecodable:
        break;
    }
    MOX_LOG(LogLevelCritical, L"Failed to decompress message payload, closing connection");
    reason = "Unable to decompress message data";
    return CloseInvalidData;
}

void CConnection::onReadFrameComplete(uint32_t error, CFrameView* frame, void*)
{
    if (error == kFrameDecodeFailed)
    {
        // The header was refused before its payload; the bytes behind it cannot be framed.
        const EFrameDecodeError decode = m_frameStream->GetDecodeError();
        if (decode == EFrameDecodeError::ControlTooBig)
        {
            MOX_LOG(LogLevelCritical, L"Control frame payload too big");
            failConnection(CloseProtocolError, "Control frame payload too big", true);
        }
        else if (decode == EFrameDecodeError::TooBig)
        {
            MOX_LOG(LogLevelCritical, L"Message too big, closing connection");
            failConnection(CloseMessageTooBig, "Message too big", true);
        }
        else
        {
            MOX_LOG(LogLevelCritical, L"Invalid frame length, closing connection");
            failConnection(CloseProtocolError, "Invalid frame length", true);
        }
        return;
    }
    if (error != 0 || !frame)
    {
        if (error != 0)
            MOX_LOG(LogLevelNetwork, L"Read error, %#x", error);
        shutdown();
        return;
    }

    uint8_t opcode = 0;
    bool haveMessage = false;
    IHandler* handler = nullptr;
    // A control frame's payload; a data message is made in m_message, which only this path
    // touches.
    std::string control;
    {
        CScopedLock lock(m_lock);
        std::string reason;
        if (!isReceiving(frame->opcode))
        {
            // Past the point where this frame matters (a protocol error, the peer's close).
        }
        else if (uint16_t code = validateReceivedFrame(*frame, reason); code != 0)
        {
            failConnection(code, reason);
        }
        else if (IsControlOpcode(frame->opcode))
        {
            opcode = frame->opcode;
            if (uint16_t failure = extractMessageFromFrame(*frame, control, reason); failure != 0)
                failConnection(failure, reason);
            else
                haveMessage = true;
        }
        else if (receiveDataFrame(*frame))
        {
            if (uint16_t failure = extractMessageFromFrames(*frame, opcode, reason); failure != 0)
                failConnection(failure, reason);
            else
                haveMessage = true;
        }
        handler = m_handler;
    }

    if (haveMessage)
    {
        switch (opcode)
        {
        case OpcodeText:
            // RFC 6455 §8.1: the whole text message must be UTF-8.
            if (IsValidUtf8(m_message))
            {
                handler->OnTextMessage(this, m_message);
            }
            else
            {
                MOX_LOG(LogLevelCritical, L"Text is not valid UTF-8");
                failConnection(CloseInvalidData, "Text is not valid UTF-8");
            }
            break;
        case OpcodeBinary:
            handler->OnBinaryMessage(this, m_message);
            break;
        case OpcodePing:
            handler->OnPing(this, control);
            break;
        case OpcodePong:
            handler->OnPong(this, control);
            break;
        case OpcodeClose:
            onClosePayload(control);
            break;
        default:
            break;
        }
    }

    CScopedLock lock(m_lock);
    // A large message's strings go rather than stay with a connection that may idle for hours.
    if (m_message.capacity() > kKeptMessageCapacity)
        std::string().swap(m_message);
    if (m_fragmentedOpcode == 0 && m_fragments.capacity() > kKeptMessageCapacity)
        std::string().swap(m_fragments);
    if (isShutDown(m_state))
        return;
    if (!initiateRead())
    {
        discardQueues();
        advance(EEvent::ShutDown);
    }
}

void CConnection::onClosePayload(const std::string& payload)
{
    uint16_t code = CloseNoStatus;
    std::string reason;
    uint16_t echoCode = CloseNoStatus;
    std::string echoReason;
    if (payload.size() == 1)
    {
        MOX_LOG(LogLevelCritical, L"Close payload is not valid");
        echoCode = CloseProtocolError;
        echoReason = "Close payload is not valid";
    }
    else if (payload.size() >= 2)
    {
        const uint16_t received = static_cast<uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                                        static_cast<unsigned char>(payload[1]));
        std::string receivedReason = payload.substr(2);
        if (!IsValidCloseCode(received))
        {
            MOX_LOG(LogLevelCritical, L"Invalid close code");
            echoCode = CloseProtocolError;
            echoReason = "Invalid close code";
        }
        else if (!IsValidUtf8(receivedReason))
        {
            MOX_LOG(LogLevelCritical, L"Close reason is not valid UTF-8");
            echoCode = CloseInvalidData;
            echoReason = "Close reason is not valid UTF-8";
        }
        else
        {
            code = echoCode = received;
            reason = echoReason = std::move(receivedReason);
        }
    }

    EState state;
    IHandler* handler;
    {
        CScopedLock lock(m_lock);
        m_receivedCloseCode = code;
        m_receivedCloseReason = reason;
        advance(EEvent::PeerClose);
        state = m_state;
        handler = m_handler;
    }
    // The peer's close came first: the handler hears of it, then we answer. (Had ours been
    // written, the connection has ended; had it been queued, its write completion ends it.)
    if (state == EState::PeerClosed)
    {
        handler->OnClose(this, code, reason);
        // Refused when the handler has answered already (its close is the answer) or the stream
        // has ended, which ends the connection by itself.
        (void)Close(echoCode, echoReason, kEchoTimeoutMs);
    }
}

} // namespace MoxHttpd::WebSocket
