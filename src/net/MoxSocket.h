#pragma once

#include "common/Event.h"
#include "common/Functor.h"
#include "net/MoxSockAddr.h"
#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"

#include <cstdint>
#include <memory>
#include <string>

class CByteBuffer;
class CIocpSocketReceive;
class CIocpSocketSend;
class CSocketHandle;
class IIoService;

// The shared state of one descriptor plays the part of a Winsock SOCKET: the socket object, the
// I/O service and every pending operation hold it, so none of them can outlive what it points at.
using SOCKET = std::shared_ptr<CSocketHandle>;

// One socket: creation with its options, binding, blocking transfers, addresses, and, once an
// I/O service is attached, asynchronous connects, sends and receives through that service's
// socket service. Every failure is reported through the network log callback (NetworkLog.h) and
// leaves its Winsock code as the thread's last network error.
class CMoxSocket
{
public:
    using TransferHandler = CDelegate<void (*)(uint32_t, int, void*)>;
    using ConnectHandler = CDelegate<void (*)(uint32_t, void*)>;

    static constexpr uint32_t WaitForever = 0xFFFFFFFF;
    // Option bits of CreateSocket, with the values Winsock gives these SOL_SOCKET options.
    static constexpr int ReuseAddressOption = 0x4;
    static constexpr int BroadcastOption = 0x20;

    CMoxSocket() = default;
    explicit CMoxSocket(SOCKET handle);
    virtual ~CMoxSocket();
    CMoxSocket(const CMoxSocket&) = delete;
    CMoxSocket& operator=(const CMoxSocket&) = delete;

    // Creates the descriptor (close-on-exec). A stream socket becomes open when it is connected;
    // a datagram socket at once. Option bits are the SOL_SOCKET values 0x4 (SO_REUSEADDR) and
    // 0x20 (SO_BROADCAST); buffer sizes apply to datagram sockets only.
    [[nodiscard]] virtual bool CreateSocket(int family, int type, int protocol, int options, int receiveSize,
                                            int sendSize);
    // The same, reported as CreateSocketEx. (Winsock needs a flag for a socket that is to be used
    // asynchronously; every socket can be here.)
    [[nodiscard]] virtual bool CreateSocketEx(int family, int type, int protocol, int options, int receiveSize,
                                              int sendSize);
    // Blocking transfers; time-outs in milliseconds, 0 not waiting, WaitForever without limit.
    [[nodiscard]] virtual int Write(const void* data, int length, const MoxSockAddr* destination, uint32_t timeoutMs,
                                    int flags);
    [[nodiscard]] virtual int Read(void* buffer, int size, MoxSockAddr* source, uint32_t timeoutMs, int flags);
    // One overlapped send or receive on the descriptor, completed on the loop thread of the I/O
    // service it is registered with; the operation stands where Winsock takes an OVERLAPPED. A
    // destination makes the send a sendto, a source gets the sender's address; like the bytes,
    // they stay the caller's until the completion. 0 when the operation was started (the byte
    // count comes with its completion, also the count of a failure the system reports at once);
    // -1, reported nowhere, when there is no open descriptor or no data, or the descriptor is
    // not registered with a running service: the caller keeps the operation then.
    [[nodiscard]] virtual int WriteEx(const void* data, int length, const MoxSockAddr* destination,
                                      CIocpSocketSend* operation);
    [[nodiscard]] virtual int ReadEx(void* buffer, int size, MoxSockAddr* source, CIocpSocketReceive* operation);
    // Closes the descriptor; pending asynchronous operations complete with 995.
    virtual void Close();

    // Blocking mode (FIONBIO): 0 makes the descriptor blocking, anything else non-blocking.
    // A descriptor registered with an I/O service stays non-blocking, because the service's
    // epoll loop reads and writes until the system would block: switching it to blocking is
    // refused and reported ("CMoxSocket::IOControl(): - Operation not supported.", last error
    // 10045), and the descriptor stays as it was. The blocking transfers (Write, Read) wait for
    // the socket whichever the mode. Without a descriptor the last error is 6 (nothing reported).
    // Registering a descriptor with a service makes it non-blocking, whatever was set before.
    [[nodiscard]] bool IOControl(uint32_t nonBlocking);
    [[nodiscard]] bool SetNonBlocking(bool nonBlocking);
    [[nodiscard]] bool SetBlocking();

    [[nodiscard]] bool Bind(const MoxSockAddr& address);
    bool IsOpen() const;
    bool Attach(SOCKET handle); // always true: a socket that has a handle keeps it
    SOCKET Detach();
    SOCKET GetHandle() const;
    int GetSocketType() const;
    // kind 1 readable, 2 writable, anything else an error condition.
    [[nodiscard]] bool WaitForSocket(uint32_t timeoutMs, int kind) const;

    [[nodiscard]] bool GetSocketAddress(MoxSockAddr* address) const;
    [[nodiscard]] bool GetSocketPeerAddress(MoxSockAddr* address) const;
    std::wstring GetSocketAddressString(bool withPort) const;
    std::wstring GetSocketPeerAddressString(bool withPort) const;

    [[nodiscard]] bool AttachIoService(IIoService* service);
    IIoService* GetIoService() const { return m_service; }
    void SetIoService(IIoService* service) { m_service = service; }
    [[nodiscard]] bool AsyncConnect(const MoxSockAddr& address, const ConnectHandler& handler, void* context);
    [[nodiscard]] bool AsyncSend(const void* data, int length, const TransferHandler& handler, void* context);
    [[nodiscard]] bool AsyncReceive(void* buffer, int size, const TransferHandler& handler, void* context);
    // Sends every byte of the buffer: the handler runs once, with (0, length) or with the error
    // and the bytes sent before it. The bytes must stay valid until then.
    [[nodiscard]] bool AsyncWrite(const void* data, int length, const TransferHandler& handler, void* context);

protected:
    bool createSocket(const wchar_t* failureText, int family, int type, int protocol, int options, int receiveSize,
                      int sendSize);
    bool initializeSocket(int fd, int family, int type, int options, int receiveSize, int sendSize);
    int fd() const;

private:
    IIoService* m_service = nullptr;
    mutable CMutex m_handleMutex; // the handle is exchanged in one step by Detach and Close
    SOCKET m_handle GUARDED_BY(m_handleMutex);
};

// The TCP socket of the system: a remote address and a closed event raised by every Close.
class CMoxTcpSocket : public CMoxSocket
{
public:
    CMoxTcpSocket() = default;
    CMoxTcpSocket(const in_addr& address, uint16_t port);
    CMoxTcpSocket(SOCKET handle, const MoxSockAddr& remote);
    CMoxTcpSocket(const std::wstring& address, uint16_t port);
    explicit CMoxTcpSocket(const MoxSockAddr& remote);
    ~CMoxTcpSocket() override;

    void Close() override;
    // Blocking send of the whole buffer in pieces of 10240 bytes; closes the socket on failure.
    [[nodiscard]] bool Send(const void* data, int length);
    [[nodiscard]] bool Send(const CByteBuffer* buffer);

    const MoxSockAddr& GetRemoteAddress() const { return m_remote; }
    void SetRemoteAddress(const MoxSockAddr& remote) { m_remote = remote; }
    CEvent<CMoxTcpSocket>& ClosedEvent() { return m_closed; }

private:
    MoxSockAddr m_remote;
    CEvent<CMoxTcpSocket> m_closed;
};
