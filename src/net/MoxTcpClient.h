#pragma once

#include "net/MoxSocket.h"

#include <cstdint>
#include <string>

// A TCP socket that connects itself, blocking, to its remote address: for users of the library
// that have no I/O service and want a connected socket (or, through CMoxTcpStream::CreateClient,
// a stream) in one call.
//
// A blocking connect to a peer that never answers would wait for the kernel's SYN retries
// (about two minutes on Linux), so every connect has a time-out; WaitForever waits as long as
// the kernel does.
class CMoxTcpClient : public CMoxTcpSocket
{
public:
    static constexpr uint32_t DefaultConnectTimeoutMs = 30000;

    CMoxTcpClient() = default;
    CMoxTcpClient(const in_addr& address, uint16_t port) : CMoxTcpSocket(address, port) {}
    CMoxTcpClient(const std::wstring& address, uint16_t port) : CMoxTcpSocket(address, port) {}
    explicit CMoxTcpClient(const MoxSockAddr& remote) : CMoxTcpSocket(remote) {}

    // Connects to the remote address, creating the descriptor first when there is none. False
    // without a remote address (nothing reported) or when the connect fails or takes longer than
    // the time-out; the failure is reported and the descriptor closed, so the client can try
    // again. The failure's Winsock code stays the thread's last network error (10060 for the
    // time-out).
    [[nodiscard]] bool Connect(uint32_t timeoutMs = DefaultConnectTimeoutMs);
    // The same after setting the remote address: an IPv4 address and a port in host order, an
    // address text and a port, or a whole address.
    [[nodiscard]] bool Connect(const in_addr& address, uint16_t port, uint32_t timeoutMs = DefaultConnectTimeoutMs);
    [[nodiscard]] bool Connect(const std::wstring& address, uint16_t port,
                               uint32_t timeoutMs = DefaultConnectTimeoutMs);
    [[nodiscard]] bool Connect(const MoxSockAddr& remote, uint32_t timeoutMs = DefaultConnectTimeoutMs);

private:
    // 0 when connected, else the errno of the failure (ETIMEDOUT for the time-out).
    int connectWithin(int handle, uint32_t timeoutMs);
};
