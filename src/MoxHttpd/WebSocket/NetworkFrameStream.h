#pragma once
// WebSocket frames over a network stream: reads whole frames (RFC 6455 §5.2) straight into the
// codec's buffer, as much as the socket holds (CFrameCodec says how the reads grow), and hands
// each one out where it lies; writes one encoded frame at a time; and reports its own closing
// only after every read, write and dispatched completion it started has been delivered. The
// close handler is the last call it makes, so that handler may destroy the frame stream and its
// owners. AsyncClose may come from any thread: the close handler cannot run before it has
// returned. Once it has, an owner that destroys the frame stream in the close handler calls it
// from another thread only under a lock of its own that the close handler takes too (as
// CConnection does), or on the I/O thread.
//
// Every handler runs on the I/O thread of the stream's socket and never inside the call that
// started the operation: a frame already buffered is handed out through IIoService::Dispatch,
// or, when the read is asked for from inside the read handler itself, right after that handler
// has returned (the frames of one network read then reach the handler one after another without
// a trip through the loop each). A frame's view is valid until the next AsyncReadFrame.
// A header the codec refuses (a length past its limit, a 64-bit length with its top bit set, a
// control frame over 125 bytes) ends the read with kFrameDecodeFailed; the bytes behind it cannot
// be framed, so no further read starts. GetDecodeError says which rule was broken.
//
// GetReceiveProgress tells what has come of the data messages, a frame still arriving included:
// when their bytes last came off the network and how many, whether one is under way and how long
// messages have been under way in all (ReceiveProgress.h). It is what tells a peer that is sending a message (a large one over a slow
// link) from one that is silent, and one whose message moves from one that only trickles it.

#include "MoxHttpd/WebSocket/FrameCodec.h"
#include "MoxHttpd/WebSocket/ReceiveProgress.h"

#include "common/CriticalSection.h"
#include "common/Functor.h"
#include "net/IoService.h"
#include "net/MoxSocket.h"
#include "net/NetworkStream.h"
#include "platform/WinTime.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace MoxHttpd::WebSocket
{

// ERROR_INVALID_DATA: the received bytes are no frame we accept.
inline constexpr uint32_t kFrameDecodeFailed = 13;
// ERROR_ACCESS_DENIED: the next network read of a frame could not be started.
inline constexpr uint32_t kFrameReadNotStarted = 5;

template <class TCodec>
class CNetworkFrameStream
{
public:
    // (error, frame, context): error 0 with a frame, or an error / 0 after the peer closed, with
    // none. The frame lies in the receive buffer: it is the handler's to read and unmask until
    // the next AsyncReadFrame, which may reuse that space.
    using ReadHandler = CDelegate<void (*)(uint32_t, CFrameView*, void*)>;
    using WriteHandler = CDelegate<void (*)(uint32_t, void*)>;
    using CloseHandler = CDelegate<void (*)(void*)>;

    explicit CNetworkFrameStream(std::unique_ptr<IMoxNetworkStream> stream,
                                 std::size_t maxPayload = kDefaultMessageLimit)
        : m_stream(std::move(stream)), m_codec(maxPayload)
    {}

    ~CNetworkFrameStream()
    {
        CScopedLock lock(m_lock);
        if (!m_closed)
        {
            m_closed = true;
            if (m_stream)
                m_stream->Close();
        }
    }

    CNetworkFrameStream(const CNetworkFrameStream&) = delete;
    CNetworkFrameStream& operator=(const CNetworkFrameStream&) = delete;

    // The codec, for the bytes that arrived behind the HTTP upgrade answer; use it before the
    // first read only.
    TCodec& GetCodec() { return m_codec; }
    EFrameDecodeError GetDecodeError()
    {
        CScopedLock lock(m_lock);
        return m_codec.GetError();
    }
    IMoxNetworkStream* GetStream() { return m_stream.get(); }
    IIoService* GetIoService()
    {
        CMoxTcpSocket* socket = m_stream ? m_stream->GetSocket() : nullptr;
        return socket ? socket->GetIoService() : nullptr;
    }

    // What has come of the data messages so far; any thread may ask.
    CReceiveProgress GetReceiveProgress()
    {
        CScopedLock lock(m_lock);
        bool dataArriving = false;
        CReceiveProgress progress;
        progress.lastDataTick = m_lastDataTick;
        progress.dataBytes = dataBytesLocked(&dataArriving);
        progress.messageUnderWay = m_messageOpen || dataArriving;
        progress.underWayMs = m_underWayMs + (m_underWay ? GetTickCount() - m_underWayTick : 0);
        return progress;
    }

    bool IsClosed()
    {
        CScopedLock lock(m_lock);
        return m_closed;
    }
    bool IsIdle()
    {
        CScopedLock lock(m_lock);
        return m_inFlight == 0;
    }
    bool HasOneOperation()
    {
        CScopedLock lock(m_lock);
        return m_inFlight == 1;
    }

    [[nodiscard]] bool AsyncReadFrame(const ReadHandler& handler, void* context)
    {
        CScopedLock lock(m_lock);
        if (m_closed || m_reading || !m_stream || m_codec.HasFailed())
            return false;
        m_haveFrame = decodeFrame();
        if (m_haveFrame || m_codec.HasFailed())
        {
            // Already here (or already refused): delivered from the loop, never from this call.
            if (m_delivering)
            {
                m_readAgain = true; // the delivery running below this call goes on with it
            }
            else
            {
                IIoService* service = GetIoService();
                if (service == nullptr ||
                    !service->Dispatch(IIoService::DispatchHandler(this, &CNetworkFrameStream::onDispatchedRead),
                                       nullptr))
                {
                    m_haveFrame = false;
                    return false;
                }
            }
        }
        else if (!startNetworkRead())
        {
            return false;
        }
        setReadHandler(handler, context);
        ++m_inFlight;
        m_reading = true;
        return true;
    }

    [[nodiscard]] bool AsyncWriteFrame(const CFrame& frame, const WriteHandler& handler, void* context)
    {
        CScopedLock lock(m_lock);
        if (m_closed || m_writing || !m_stream)
            return false;
        unsigned char header[14];
        std::size_t headerSize = frame.EncodeHeader(header);
        if (headerSize == 0)
            return false;
        // The buffer keeps its capacity from frame to frame.
        m_writeBuffer.clear();
        m_writeBuffer.reserve(headerSize + frame.GetPayload().size());
        m_writeBuffer.append(reinterpret_cast<const char*>(header), headerSize);
        m_writeBuffer.append(frame.GetPayload());
        auto record = std::make_unique<WriteRecord>(WriteRecord{handler, context});
        if (!m_stream->AsyncWrite(m_writeBuffer.data(), static_cast<int>(m_writeBuffer.size()),
                                  IMoxNetworkStream::TransferHandler(this, &CNetworkFrameStream::onNetworkWrite),
                                  record.get()))
        {
            m_writeBuffer.clear();
            return false;
        }
        record.release();
        m_writing = true;
        ++m_inFlight;
        return true;
    }

    [[nodiscard]] bool AsyncClose(const CloseHandler& handler, void* context)
    {
        CScopedLock lock(m_lock);
        if (m_closed)
            return false;
        m_closed = true;
        if (m_stream)
            m_stream->Close(); // pending reads and writes now complete with errors
        m_closeRecord = std::make_unique<CloseRecord>(CloseRecord{handler, context});
        if (m_inFlight != 0)
            return true;
        IIoService* service = GetIoService();
        if (service == nullptr ||
            !service->Dispatch(IIoService::DispatchHandler(this, &CNetworkFrameStream::onDispatchedClose), nullptr))
        {
            m_closeRecord.reset();
            return false;
        }
        ++m_inFlight;
        return true;
    }

private:
    struct WriteRecord
    {
        WriteHandler handler;
        void* context;
    };
    struct CloseRecord
    {
        CloseHandler handler;
        void* context;
    };

    // Under the lock: the next frame out of the codec's buffer, where it lies, noted in the
    // progress of the data messages.
    bool decodeFrame() REQUIRES(m_lock)
    {
        const bool decoded = m_codec.DecodeInPlace(m_frame);
        if (decoded && !IsControlOpcode(m_frame.opcode))
        {
            m_dataBytesRead += m_frame.length;
            // RFC 6455 §5.4: a message's last frame has FIN set; control frames may come between.
            m_messageOpen = !m_frame.fin;
        }
        // Whether a message is under way changes only as bytes come in (each network read
        // decodes here) and as frames are decoded.
        noteUnderWay();
        return decoded;
    }

    // Under the lock: the time a data message has been under way is added up as it changes.
    void noteUnderWay() REQUIRES(m_lock)
    {
        bool dataArriving = false;
        (void)dataBytesLocked(&dataArriving);
        const uint32_t now = GetTickCount();
        if (m_underWay)
            m_underWayMs += now - m_underWayTick; // unsigned: right across the counter's wrap
        m_underWayTick = now;
        m_underWay = m_messageOpen || dataArriving;
    }

    // Under the lock: the data payload read so far (GetReceiveProgress), and whether a data frame
    // is arriving.
    uint64_t dataBytesLocked(bool* dataArriving = nullptr) REQUIRES(m_lock)
    {
        uint8_t opcode = 0;
        std::size_t arriving = 0;
        const bool data = m_codec.PeekFrame(opcode, arriving) && !IsControlOpcode(opcode);
        if (dataArriving != nullptr)
            *dataArriving = data;
        return m_dataBytesRead + (data ? arriving : 0);
    }

    // Under the lock: the next network read, into the codec's buffer. One frame read stays one
    // operation in flight however many network reads it takes.
    bool startNetworkRead() REQUIRES(m_lock)
    {
        std::size_t size = 0;
        char* space = m_codec.PrepareRead(size);
        return m_stream->AsyncRead(space, static_cast<int>(size),
                                   IMoxNetworkStream::TransferHandler(this, &CNetworkFrameStream::onNetworkRead),
                                   nullptr);
    }

    void onNetworkRead(uint32_t error, int bytes, void*)
    {
        if (error != 0 || bytes <= 0)
        {
            deliverRead(error, false);
            return;
        }
        uint32_t result = 0;
        bool haveFrame;
        {
            CScopedLock lock(m_lock);
            const uint64_t before = dataBytesLocked();
            m_codec.CommitRead(static_cast<std::size_t>(bytes));
            haveFrame = m_haveFrame = decodeFrame();
            if (dataBytesLocked() != before)
                m_lastDataTick = GetTickCount();
            if (!haveFrame)
            {
                if (m_codec.HasFailed())
                    result = kFrameDecodeFailed;
                else if (startNetworkRead())
                    return;
                else
                    result = kFrameReadNotStarted;
            }
        }
        deliverRead(result, haveFrame);
    }

    void onDispatchedRead(void*)
    {
        bool haveFrame;
        {
            CScopedLock lock(m_lock);
            haveFrame = m_haveFrame;
        }
        deliverRead(haveFrame ? 0 : kFrameDecodeFailed, haveFrame);
    }

    // Under the lock. The handler is kept from read to read: the same one again (the usual case)
    // is not copied. While it runs, a new one waits beside it, so the one running stays intact.
    void setReadHandler(const ReadHandler& handler, void* context) REQUIRES(m_lock)
    {
        const bool same = m_readHandler == handler;
        if (m_delivering)
        {
            m_haveNext = true;
            m_nextIsNew = !same;
            if (!same)
                m_nextHandler = handler;
            m_nextContext = context;
            return;
        }
        if (!same)
            m_readHandler = handler;
        m_readContext = context;
    }

    // Hands the read's outcome to the handler, then every frame the handler asks for while it
    // runs and that is buffered already, one after another.
    void deliverRead(uint32_t error, bool haveFrame)
    {
        {
            CScopedLock lock(m_lock);
            m_reading = false;
            m_haveFrame = false;
            m_delivering = true;
        }
        for (;;)
        {
            // A handler that throws has broken off its chain of reads: its read is over, and a
            // buffered frame it asked for meanwhile is not delivered; the count is kept true, so a
            // close still ends with the close handler. The exception goes on to the I/O service,
            // which shuts the socket down so the owner's next step fails.
            std::exception_ptr thrown;
            try
            {
                callReadHandler(error, haveFrame);
            }
            catch (...)
            {
                thrown = std::current_exception();
            }
            bool again;
            std::unique_ptr<CloseRecord> close;
            {
                CScopedLock lock(m_lock);
                if (m_haveNext)
                {
                    if (m_nextIsNew)
                        m_readHandler.Swap(m_nextHandler);
                    m_readContext = m_nextContext;
                    m_haveNext = false;
                }
                again = m_readAgain;
                m_readAgain = false;
                haveFrame = m_haveFrame;
                // The delivered read is done. With another read started the count cannot reach
                // zero here, so the close handler cannot run and this object stays.
                --m_inFlight;
                if (again && thrown)
                {
                    --m_inFlight; // the buffered frame asked for, given up
                    m_reading = false;
                    again = false;
                }
                if (again)
                {
                    m_reading = false;
                    m_haveFrame = false;
                }
                else
                {
                    m_delivering = false;
                    if (m_closed && m_inFlight == 0)
                        close = std::move(m_closeRecord);
                }
            }
            if (!again)
            {
                // The close handler is the frame stream's last act.
                if (close && !close->handler.IsEmpty())
                    close->handler(close->context);
                if (thrown)
                    std::rethrow_exception(thrown);
                return;
            }
            error = haveFrame ? 0 : kFrameDecodeFailed;
        }
    }

    // The read handler, called without the lock: while delivering, only the delivery loop changes
    // the handler, its context and the frame (a read asked for meanwhile waits beside them).
    void callReadHandler(uint32_t error, bool haveFrame) NO_THREAD_SAFETY_ANALYSIS
    {
        if (!m_readHandler.IsEmpty())
            m_readHandler(error, haveFrame ? &m_frame : nullptr, m_readContext);
    }

    void onNetworkWrite(uint32_t error, int, void* context)
    {
        std::unique_ptr<WriteRecord> record(static_cast<WriteRecord*>(context));
        {
            CScopedLock lock(m_lock);
            m_writeBuffer.clear();
            m_writing = false;
        }
        if (!record->handler.IsEmpty())
            record->handler(error, record->context);
        operationDone();
    }

    void onDispatchedClose(void*) { operationDone(); }

    // Counts one delivered operation; the last one after AsyncClose calls the close handler,
    // which is the frame stream's last act: nothing of this object is touched after it.
    void operationDone()
    {
        std::unique_ptr<CloseRecord> close;
        {
            CScopedLock lock(m_lock);
            --m_inFlight;
            if (m_closed && m_inFlight == 0)
                close = std::move(m_closeRecord);
        }
        if (close && !close->handler.IsEmpty())
            close->handler(close->context);
    }

    CCriticalSection m_lock;
    bool m_closed GUARDED_BY(m_lock) = false;
    uint32_t m_inFlight GUARDED_BY(m_lock) = 0;
    // Set at construction and kept to the end; the stream guards itself.
    const std::unique_ptr<IMoxNetworkStream> m_stream;
    // Used before the first read without the lock (GetCodec), under it from then on.
    TCodec m_codec GUARDED_BY(m_lock);
    // The read in progress: one at a time, so its handler and frame live here.
    ReadHandler m_readHandler GUARDED_BY(m_lock);
    void* m_readContext GUARDED_BY(m_lock) = nullptr;
    // A read asked for while the handler runs: its handler (when another) and context.
    bool m_haveNext GUARDED_BY(m_lock) = false;
    bool m_nextIsNew GUARDED_BY(m_lock) = false;
    ReadHandler m_nextHandler GUARDED_BY(m_lock);
    void* m_nextContext GUARDED_BY(m_lock) = nullptr;
    CFrameView m_frame GUARDED_BY(m_lock);
    bool m_haveFrame GUARDED_BY(m_lock) = false;
    bool m_reading GUARDED_BY(m_lock) = false;
    // The read handler is running; a read it asks for and that is already buffered follows it.
    bool m_delivering GUARDED_BY(m_lock) = false;
    bool m_readAgain GUARDED_BY(m_lock) = false;
    bool m_writing GUARDED_BY(m_lock) = false;
    std::string m_writeBuffer GUARDED_BY(m_lock);
    std::unique_ptr<CloseRecord> m_closeRecord GUARDED_BY(m_lock);
    // The progress of the data messages (GetReceiveProgress): the payload of the data frames
    // decoded so far, whether the last of them left its message open, and when a read last
    // brought data payload.
    uint64_t m_dataBytesRead GUARDED_BY(m_lock) = 0;
    bool m_messageOpen GUARDED_BY(m_lock) = false;
    uint32_t m_lastDataTick GUARDED_BY(m_lock) = GetTickCount();
    // The time data messages have been under way, added up until m_underWayTick, and whether one
    // has been since then.
    uint64_t m_underWayMs GUARDED_BY(m_lock) = 0;
    uint32_t m_underWayTick GUARDED_BY(m_lock) = GetTickCount();
    bool m_underWay GUARDED_BY(m_lock) = false;
};

} // namespace MoxHttpd::WebSocket
