#pragma once
// WebSocket frames over a network stream: reads whole frames (RFC 6455 §5.2) out of 4096-byte
// reads, writes one encoded frame at a time, and reports its own closing only after every read,
// write and dispatched completion it started has been delivered. The close handler is the last
// call it makes, so that handler may destroy the frame stream and its owners.
//
// Every handler runs on the I/O thread of the stream's socket and never inside the call that
// started the operation: a frame already buffered is handed out through IIoService::Dispatch.
// A header the codec refuses (a length past its limit, a 64-bit length with its top bit set, a
// control frame over 125 bytes) ends the read with kFrameDecodeFailed; the bytes behind it cannot
// be framed, so no further read starts. GetDecodeError says which rule was broken.

#include "MoxHttpd/WebSocket/FrameCodec.h"

#include "common/CriticalSection.h"
#include "common/Functor.h"
#include "net/IoService.h"
#include "net/MoxSocket.h"
#include "net/NetworkStream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace MoxHttpd::WebSocket {

// ERROR_INVALID_DATA: the received bytes are no frame we accept.
inline constexpr uint32_t kFrameDecodeFailed = 13;
// ERROR_ACCESS_DENIED: the next network read of a frame could not be started.
inline constexpr uint32_t kFrameReadNotStarted = 5;

template <class TCodec>
class CNetworkFrameStream
{
public:
    // (error, frame, context): error 0 with a frame, or an error / 0 after the peer closed, with none.
    using ReadHandler = CDelegate<void (*)(uint32_t, CFramePtr&, void*)>;
    using WriteHandler = CDelegate<void (*)(uint32_t, void*)>;
    using CloseHandler = CDelegate<void (*)(void*)>;

    static constexpr int kReadSize = 4096;

    explicit CNetworkFrameStream(std::unique_ptr<IMoxNetworkStream> stream,
                                 std::size_t maxPayload = kDefaultMessageLimit)
        : m_stream(std::move(stream)), m_codec(maxPayload)
    {
    }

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

    bool AsyncReadFrame(const ReadHandler& handler, void* context)
    {
        CScopedLock lock(m_lock);
        if (m_closed || m_reading || !m_stream || m_codec.HasFailed())
            return false;
        auto record = std::make_unique<ReadRecord>(ReadRecord{handler, context});
        bool started;
        m_waitingFrame = m_codec.Decode();
        if (m_waitingFrame || m_codec.HasFailed())
        {
            // Already here (or already refused): delivered from the loop, never from this call.
            IIoService* service = GetIoService();
            started = service != nullptr &&
                      service->Dispatch(IIoService::DispatchHandler(this, &CNetworkFrameStream::onDispatchedRead),
                                        record.get());
            if (!started)
                m_waitingFrame.reset();
        }
        else
        {
            started = m_stream->AsyncRead(m_readBuffer, kReadSize,
                                          IMoxNetworkStream::TransferHandler(this, &CNetworkFrameStream::onNetworkRead),
                                          record.get());
        }
        if (!started)
            return false;
        record.release();
        ++m_inFlight;
        m_reading = true;
        return true;
    }

    bool AsyncWriteFrame(const CFrame& frame, const WriteHandler& handler, void* context)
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

    bool AsyncClose(const CloseHandler& handler, void* context)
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
    struct ReadRecord
    {
        ReadHandler handler;
        void* context;
    };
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

    void onNetworkRead(uint32_t error, int bytes, void* context)
    {
        std::unique_ptr<ReadRecord> record(static_cast<ReadRecord*>(context));
        if (error != 0 || bytes <= 0)
        {
            CFramePtr none;
            deliverRead(std::move(record), error, none);
            return;
        }
        CFramePtr frame;
        uint32_t result = 0;
        {
            CScopedLock lock(m_lock);
            m_codec.Append(m_readBuffer, static_cast<std::size_t>(bytes));
            frame = m_codec.Decode();
            if (!frame)
            {
                if (m_codec.HasFailed())
                {
                    result = kFrameDecodeFailed;
                }
                else
                {
                    // The same record goes on to the next network read: one frame read stays one
                    // operation in flight.
                    if (m_stream->AsyncRead(m_readBuffer, kReadSize,
                                            IMoxNetworkStream::TransferHandler(this, &CNetworkFrameStream::onNetworkRead),
                                            record.get()))
                    {
                        record.release();
                        return;
                    }
                    result = kFrameReadNotStarted;
                }
            }
        }
        deliverRead(std::move(record), result, frame);
    }

    void onDispatchedRead(void* context)
    {
        std::unique_ptr<ReadRecord> record(static_cast<ReadRecord*>(context));
        CFramePtr frame;
        uint32_t result = 0;
        {
            CScopedLock lock(m_lock);
            frame = std::move(m_waitingFrame);
            if (!frame)
                result = kFrameDecodeFailed;
        }
        deliverRead(std::move(record), result, frame);
    }

    void deliverRead(std::unique_ptr<ReadRecord> record, uint32_t error, CFramePtr& frame)
    {
        {
            CScopedLock lock(m_lock);
            m_reading = false;
        }
        if (!record->handler.IsEmpty())
            record->handler(error, frame, record->context);
        operationDone();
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
    bool m_closed = false;
    uint32_t m_inFlight = 0;
    std::unique_ptr<IMoxNetworkStream> m_stream;
    char m_readBuffer[kReadSize];
    TCodec m_codec;
    CFramePtr m_waitingFrame;
    bool m_reading = false;
    bool m_writing = false;
    std::string m_writeBuffer;
    std::unique_ptr<CloseRecord> m_closeRecord;
};

} // namespace MoxHttpd::WebSocket
