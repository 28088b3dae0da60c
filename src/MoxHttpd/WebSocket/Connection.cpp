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
#include <mutex>

namespace MoxHttpd::WebSocket {

namespace {

// RFC 6455 §5.5.1: a close payload is a 2-byte code and a reason, 125 bytes in all.
constexpr std::size_t kMaxCloseReason = kMaxControlPayload - 2;
constexpr uint32_t kEchoTimeoutMs = 1000;

} // namespace

bool IsValidCloseCode(uint16_t code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// The close timer's completion reaches the connection through this link, which outlives it:
// the destructor cuts the link under its mutex, so a completion that runs later (the cancelled
// wait comes back after OnClosed may already have destroyed us) finds nobody to call.
struct CConnection::CTimerLink
{
    std::mutex mutex;
    CConnection* connection;
};

CConnection::CConnection(std::unique_ptr<FrameStream> frameStream,
                         std::unique_ptr<IPerMessageCompressionExtension> extension, std::size_t messageLimit)
    : m_frameStream(std::move(frameStream)), m_extension(std::move(extension)), m_messageLimit(messageLimit),
      m_timerLink(std::make_shared<CTimerLink>())
{
    m_timerLink->connection = this;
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
    {
        std::lock_guard<std::mutex> lock(m_timerLink->mutex);
        m_timerLink->connection = nullptr;
    }
    // An open connection still has a read in flight whose completion would land in freed memory:
    // only OnClosed (or a failed Open) hands the connection back to its owner.
    if (m_handler != nullptr)
    {
        std::fputs("CConnection destroyed while open: only OnClosed may destroy it\n", stderr);
        std::abort();
    }
    m_closeTimer.reset();
    m_sendQueue.clear();
    m_receivedFrames.clear();
    m_extension.reset();
    m_frameStream.reset();
}

bool CConnection::Open(bool serverRole, IHandler* handler)
{
    CScopedLock lock(m_lock);
    if (m_handler != nullptr || handler == nullptr || !m_frameStream || m_shutdown)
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
    if (m_handler == nullptr || m_closeReceived || m_closeState != ECloseState::None)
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
    if (m_handler == nullptr || m_closeState != ECloseState::None)
        return false;
    CFramePtr frame = MakeCloseFrame(code, reason);
    if (!frame)
        return false;
    m_sendQueue.push_back(std::move(frame));
    if (m_sendQueue.size() == 1 && !initiateWrite())
        return false;
    m_closeState = ECloseState::Queued;
    if (m_closeTimer)
    {
        m_closeTimer->SetExpiresFromNow(CTimeSpan::FromMilliseconds(timeoutMs));
        std::shared_ptr<CTimerLink> link = m_timerLink;
        m_closeTimer->AsyncWait(CDeadlineTimer::Handler([link](uint32_t error, void*) {
            std::lock_guard<std::mutex> guard(link->mutex);
            if (link->connection != nullptr)
                link->connection->onSendCloseTimerWaitComplete(error);
        }));
    }
    return true;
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
    if (m_frameStream->AsyncReadFrame(FrameStream::ReadHandler(this, &CConnection::onReadFrameComplete), nullptr))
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

void CConnection::discardQueues()
{
    m_sendQueue.clear();
    m_receivedFrames.clear();
    m_receivedSize = 0;
}

void CConnection::shutdown()
{
    CScopedLock lock(m_lock);
    if (m_shutdown)
        return;
    m_shutdown = true;
    if (m_closeTimer)
        m_closeTimer->Cancel();
    m_frameStream->AsyncClose(FrameStream::CloseHandler(this, &CConnection::onFrameStreamClosed), nullptr);
}

void CConnection::failConnection(uint16_t code, const std::string& reason)
{
    CScopedLock lock(m_lock);
    m_failed = true;
    m_receivedFrames.clear();
    m_receivedSize = 0;
    if (m_closeState == ECloseState::None && !Close(code, reason, kEchoTimeoutMs) && !m_shutdown)
    {
        discardQueues();
        shutdown();
    }
    // Our close already on the wire and nothing more to read: its answer can never be seen.
    if (m_readEnded && m_closeState == ECloseState::Written)
        shutdown();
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
        m_closeState = ECloseState::Written;
    if (m_closeState == ECloseState::Written && (m_closeReceived || m_readEnded))
        shutdown();
    else if (!m_sendQueue.empty())
        initiateWrite();
}

void CConnection::onSendCloseTimerWaitComplete(uint32_t error)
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
        wasClean = m_closeReceived && m_closeState == ECloseState::Written;
        code = m_closeReceived ? m_receivedCloseCode : static_cast<uint16_t>(CloseAbnormal);
        reason = m_receivedCloseReason;
    }
    // The owner may destroy us in here: nothing of the connection is touched afterwards.
    if (handler != nullptr)
        handler->OnClosed(this, wasClean, code, reason);
}

uint16_t CConnection::validateReceivedFrame(const CFrame& frame, std::string& reason)
{
    const uint8_t opcode = frame.GetOpcode();
    const bool control = IsControlOpcode(opcode);
    if (opcode != OpcodeContinuation && opcode != OpcodeText && opcode != OpcodeBinary && opcode != OpcodeClose &&
        opcode != OpcodePing && opcode != OpcodePong)
    {
        MOX_LOG(LogLevelCritical, L"Invalid opcode %u, closing connection", static_cast<unsigned>(opcode));
        reason = "Invalid opcode " + std::to_string(opcode);
        return CloseProtocolError;
    }
    // RFC 6455 §5.2: RSV1 means something only under a negotiated extension.
    if ((frame.GetRsv1() && !m_extension) || frame.GetRsv2() || frame.GetRsv3())
    {
        MOX_LOG(LogLevelCritical, L"RSV bits must be 0");
        reason = "RSV bits must be 0";
        return CloseProtocolError;
    }
    if (control && frame.GetPayload().size() > kMaxControlPayload)
    {
        MOX_LOG(LogLevelCritical, L"Control frame payload too big");
        reason = "Control frame payload too big";
        return CloseProtocolError;
    }
    // RFC 6455 §5.5: control frames are never fragmented.
    if (control && !frame.IsFinal())
    {
        MOX_LOG(LogLevelCritical, L"Control message must not be fragmented");
        reason = "Control message must not be fragmented";
        return CloseProtocolError;
    }
    if (control)
        return 0;
    // RFC 6455 §5.4: a fragmented message is one text or binary frame, then continuations.
    if (opcode != OpcodeContinuation && !m_receivedFrames.empty())
    {
        MOX_LOG(LogLevelCritical, L"Continuation frame does not have continuation opcode, closing connection");
        reason = "Continuation frame does not have continuation opcode";
        return CloseProtocolError;
    }
    if (opcode == OpcodeContinuation && m_receivedFrames.empty())
    {
        MOX_LOG(LogLevelCritical, L"First message frame has continuation opcode, closing connection");
        reason = "First message frame has continuation opcode";
        return CloseProtocolError;
    }
    if (frame.GetPayload().size() > m_messageLimit - m_receivedSize)
    {
        MOX_LOG(LogLevelCritical, L"Message too big, closing connection");
        reason = "Message too big";
        return CloseMessageTooBig;
    }
    return 0;
}

uint16_t CConnection::inflate(std::string& message, std::string& reason)
{
    std::string inflated;
    if (!m_extension->Decompress(message, inflated))
    {
        if (m_extension->IsMessageTooBig())
        {
            MOX_LOG(LogLevelCritical, L"Message too big, closing connection");
            reason = "Message too big";
            return CloseMessageTooBig;
        }
        MOX_LOG(LogLevelCritical, L"Failed to decompress message payload, closing connection");
        reason = "Unable to decompress message data";
        return CloseInvalidData;
    }
    if (inflated.size() > m_messageLimit)
    {
        MOX_LOG(LogLevelCritical, L"Message too big, closing connection");
        reason = "Message too big";
        return CloseMessageTooBig;
    }
    message = std::move(inflated);
    return 0;
}

uint16_t CConnection::extractMessageFromFrame(CFrame& frame, std::string& message, std::string& reason)
{
    // Unmasked in place and moved out: the payload is not copied again.
    frame.MaskPayload();
    message = std::move(frame.GetPayload());
    if (frame.GetRsv1() && m_extension)
        return inflate(message, reason);
    return 0;
}

uint16_t CConnection::extractMessageFromFrames(std::string& message, std::string& reason)
{
    uint16_t code = 0;
    if (m_receivedFrames.size() == 1)
    {
        code = extractMessageFromFrame(*m_receivedFrames.front(), message, reason);
    }
    else
    {
        message.clear();
        message.reserve(m_receivedSize);
        for (const CFramePtr& part : m_receivedFrames)
            part->AppendPayload(message);
        // RFC 7692 §6.1: the first frame's RSV1 marks the whole message as compressed.
        if (m_receivedFrames.front()->GetRsv1() && m_extension)
            code = inflate(message, reason);
    }
    m_receivedFrames.clear();
    m_receivedSize = 0;
    return code;
}

void CConnection::onReadFrameComplete(uint32_t error, CFramePtr& frame, void*)
{
    if (error == kFrameDecodeFailed)
    {
        // The header was refused before its payload; the bytes behind it cannot be framed.
        const EFrameDecodeError decode = m_frameStream->GetDecodeError();
        {
            CScopedLock lock(m_lock);
            m_readEnded = true;
        }
        if (decode == EFrameDecodeError::ControlTooBig)
        {
            MOX_LOG(LogLevelCritical, L"Control frame payload too big");
            failConnection(CloseProtocolError, "Control frame payload too big");
        }
        else if (decode == EFrameDecodeError::TooBig)
        {
            MOX_LOG(LogLevelCritical, L"Message too big, closing connection");
            failConnection(CloseMessageTooBig, "Message too big");
        }
        else
        {
            MOX_LOG(LogLevelCritical, L"Invalid frame length, closing connection");
            failConnection(CloseProtocolError, "Invalid frame length");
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
    std::string message;
    {
        CScopedLock lock(m_lock);
        std::string reason;
        if (m_closeReceived || (m_failed && frame->GetOpcode() != OpcodeClose))
        {
            // After a protocol error only the peer's close still matters; after the peer's close
            // nothing does (RFC 6455 §5.5.1: it is the last frame a peer sends), so a second
            // close cannot replace the code of the first.
        }
        else if (uint16_t code = validateReceivedFrame(*frame, reason); code != 0)
        {
            failConnection(code, reason);
        }
        else if (IsControlOpcode(frame->GetOpcode()))
        {
            opcode = frame->GetOpcode();
            if (uint16_t failure = extractMessageFromFrame(*frame, message, reason); failure != 0)
                failConnection(failure, reason);
            else
                haveMessage = true;
        }
        else
        {
            const bool final = frame->IsFinal();
            m_receivedSize += frame->GetPayload().size();
            m_receivedFrames.push_back(std::move(frame));
            if (final)
            {
                opcode = m_receivedFrames.front()->GetOpcode();
                if (uint16_t failure = extractMessageFromFrames(message, reason); failure != 0)
                    failConnection(failure, reason);
                else
                    haveMessage = true;
            }
        }
        handler = m_handler;
    }

    if (haveMessage)
    {
        switch (opcode)
        {
        case OpcodeText:
            // RFC 6455 §8.1: the whole text message must be UTF-8.
            if (IsValidUtf8(message))
            {
                handler->OnTextMessage(this, message);
            }
            else
            {
                MOX_LOG(LogLevelCritical, L"Text is not valid UTF-8");
                failConnection(CloseInvalidData, "Text is not valid UTF-8");
            }
            break;
        case OpcodeBinary:
            handler->OnBinaryMessage(this, message);
            break;
        case OpcodePing:
            handler->OnPing(this, message);
            break;
        case OpcodePong:
            handler->OnPong(this, message);
            break;
        case OpcodeClose:
            onClosePayload(message);
            break;
        default:
            break;
        }
    }

    CScopedLock lock(m_lock);
    if (m_shutdown)
        return;
    if (!initiateRead())
    {
        discardQueues();
        shutdown();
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

    ECloseState state;
    IHandler* handler;
    {
        CScopedLock lock(m_lock);
        m_closeReceived = true;
        m_receivedCloseCode = code;
        m_receivedCloseReason = reason;
        state = m_closeState;
        handler = m_handler;
    }
    if (state == ECloseState::None)
    {
        handler->OnClose(this, code, reason);
        Close(echoCode, echoReason, kEchoTimeoutMs);
    }
    else if (state == ECloseState::Written)
    {
        shutdown();
    }
    // Queued: the write completion of our close shuts down.
}

} // namespace MoxHttpd::WebSocket
