#pragma once

#include "common/Functor.h"

#include <cstdint>

class CMoxTcpSocket;

// The byte stream the HTTP and WebSocket code run on. Transfer completions take
// (error, bytes, context) and run on the I/O thread; closed handlers take (sender, stream) and
// run at most once, on the thread that closed the stream or its socket.
class IMoxNetworkStream
{
public:
    using TransferHandler = CDelegate<void (*)(uint32_t, int, void*)>;
    using ClosedHandler = CDelegate<void (*)(void*, IMoxNetworkStream*)>;

    virtual ~IMoxNetworkStream() = default;

    virtual bool DataAvailable() = 0;
    [[nodiscard]] virtual int Read(void* buffer, int size) = 0;
    [[nodiscard]] virtual bool Write(const void* data, int length) = 0;
    [[nodiscard]] virtual bool AsyncWrite(const void* data, int length, const TransferHandler& handler,
                                          void* context) = 0;
    [[nodiscard]] virtual bool AsyncRead(void* buffer, int size, const TransferHandler& handler, void* context) = 0;
    virtual void Close() = 0;
    virtual bool IsClosed() = 0;
    virtual void AddClosedHandler(const ClosedHandler& handler) = 0;
    virtual void RemoveClosedHandler(const ClosedHandler& handler) = 0;
    virtual CMoxTcpSocket* GetSocket() = 0;
    virtual bool IsSecure() = 0;
};
