#pragma once

#include "common/Event.h"
#include "net/MoxSocket.h"
#include "net/MoxTcpClient.h"
#include "net/NetworkStream.h"

#include <atomic>
#include <memory>

// The TCP stream: one connected CMoxTcpSocket, owned, with no buffers or queues of its own.
// Closing it (or its socket directly) calls the closed handlers once; deleting it calls none.
class CMoxTcpStream final : public IMoxNetworkStream
{
public:
    // Builds the stream around a connected socket and learns of direct closes of that socket.
    static std::unique_ptr<CMoxTcpStream> Create(std::unique_ptr<CMoxTcpSocket> socket);
    // A stream over a CMoxTcpClient connected (blocking, within the time-out) to the server,
    // bound first to the local address unless that is empty; null on failure, reported. Such a
    // stream has no I/O service: only its blocking transfers work. Defined in MoxTcpClient.cpp.
    static std::unique_ptr<CMoxTcpStream>
    CreateClient(const MoxSockAddr& server, const MoxSockAddr& local,
                 uint32_t connectTimeoutMs = CMoxTcpClient::DefaultConnectTimeoutMs);

    explicit CMoxTcpStream(std::unique_ptr<CMoxTcpSocket> socket);
    ~CMoxTcpStream() override;

    bool DataAvailable() override;
    [[nodiscard]] int Read(void* buffer, int size) override;
    [[nodiscard]] bool Write(const void* data, int length) override;
    [[nodiscard]] bool AsyncWrite(const void* data, int length, const TransferHandler& handler, void* context) override;
    [[nodiscard]] bool AsyncRead(void* buffer, int size, const TransferHandler& handler, void* context) override;
    void Close() override;
    bool IsClosed() override;
    void AddClosedHandler(const ClosedHandler& handler) override;
    void RemoveClosedHandler(const ClosedHandler& handler) override;
    CMoxTcpSocket* GetSocket() override { return m_socket.get(); }
    bool IsSecure() override { return false; }

private:
    void onSocketClosed(void* sender, CMoxTcpSocket* socket);
    void raiseClosed();

    std::unique_ptr<CMoxTcpSocket> m_socket;
    std::atomic<bool> m_closed{false}; // exchanged, so the closed handlers run exactly once
    CEvent<IMoxNetworkStream> m_closedEvent;
};
