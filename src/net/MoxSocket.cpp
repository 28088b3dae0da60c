/*
 * Wraps a POSIX socket descriptor in the Winsock-style CMoxSocket. It handles creation with
 * options, binding, blocking reads and writes that poll before and during each transfer, and
 * address queries. Once an I/O service is attached, connects, sends and receives are handed to
 * that service's socket service. The descriptor lives in a shared CSocketHandle under a mutex, so
 * Detach, Close and a second create each swap it out in one step, while other calls work on a
 * snapshot from fd() or GetHandle(). CAsyncSender chains the service's sends into one whole-buffer
 * write, and CMoxTcpSocket adds a remote address, a closed event and a chunked blocking Send.
 */
#include "net/MoxSocket.h"

#include "common/ByteBuffer.h"
#include "net/IoService.h"
#include "net/IocpService.h"
#include "net/MoxWinsock.h"
#include "net/NetErrors.h"
#include "net/NetworkLog.h"
#include "net/SocketHandle.h"
#include "net/SocketService.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace
{

// Reports a failed system call and leaves its Winsock code as the thread's last network error.
void ReportFailure(const std::wstring& prefix, int error)
{
    const uint32_t code = WinsockErrorFromErrno(error);
    ReportNetworkError(prefix + CMoxWinsock::GetErrorText(code));
    CMoxWinsock::SetLastError(code);
}

// Converts a millisecond time-out into poll's argument. WaitForever (0xFFFFFFFF) becomes -1,
// poll's unlimited wait. Any other value above INT_MAX is clamped, so 0x80000000 waits 0x7FFFFFFF
// ms instead of turning negative, while 5000 stays 5000.
int PollTimeout(uint32_t timeoutMs)
{
    if (timeoutMs == CMoxSocket::WaitForever)
        return -1;
    return timeoutMs > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(timeoutMs);
}

// Polls one descriptor for the given events and is true only when poll reports it ready; a
// time-out or a poll error gives false. An interrupting signal restarts the wait with the whole
// time-out, not with what remained of it.
bool WaitFor(int fd, short events, int timeout)
{
    pollfd probe{fd, events, 0};
    for (;;)
    {
        const int rc = ::poll(&probe, 1, timeout);
        if (rc < 0 && errno == EINTR)
            continue;
        return rc > 0;
    }
}

// Null when no service is attached. Otherwise it is the service's socket service, cast to the
// IOCP-style class whose AsyncConnect, AsyncSend, AsyncReceive and Close this file calls.
CIocpSocketService* SocketServiceOf(IIoService* service)
{
    return service ? static_cast<CIocpSocketService*>(service->GetSocketService()) : nullptr;
}

// Sends a whole buffer through the socket service, issuing follow-up sends until every byte is
// out, and reports once. The socket is touched only to start a send: the socket service
// completes a send once every byte is out or with the error that stopped it, so after the first
// completion the sender only reports, and the socket may have been closed and deleted by then
// (the send completes with 995). The follow-ups serve a service that completes sends in parts.
class CAsyncSender
{
public:
    CAsyncSender(CSocketService* service, CMoxSocket* socket, const void* data, int length,
                 const CMoxSocket::TransferHandler& handler, void* context)
        : m_service(service), m_socket(socket), m_data(static_cast<const char*>(data)), m_length(length),
          m_handler(handler), m_context(context)
    {}

    bool Start() { return issue(); }

private:
    // Asks the service to send what remains: m_length - m_sent bytes starting at m_data + m_sent,
    // with onSent bound to this sender as the completion. A false result means nothing was started
    // and no completion will come.
    bool issue()
    {
        return m_service->AsyncSend(m_socket, m_data + m_sent, m_length - m_sent,
                                    CMoxSocket::TransferHandler(this, &CAsyncSender::onSent), nullptr);
    }

    // The completed count is added first, so an error completion still reports the bytes that went
    // out. Example: for 100000 bytes, a first completion (0, 65536) leaves m_sent at 65536, and
    // issue() sends the last 34464. The next (0, 34464) reaches 100000 and finishes with 0. A
    // zero-length write finishes on its first completion, since 0 >= 0.
    void onSent(uint32_t error, int bytes, void*)
    {
        m_sent += bytes;
        if (error != 0)
        {
            finish(error); // with the bytes that did go out
        }
        else if (m_sent >= m_length)
        {
            finish(0);
        }
        else if (!issue())
        {
            finish(MoxNetError::AccessDenied);
        }
    }

    // The handler, context and count are copied to locals because the delete that follows frees
    // the members they live in.
    void finish(uint32_t error)
    {
        const CMoxSocket::TransferHandler handler = m_handler;
        void* context = m_context;
        const int sent = m_sent;
        delete this; // before the call: the handler may end everything this sender belongs to
        handler(error, sent, context);
    }

    CSocketService* m_service;
    CMoxSocket* m_socket;
    const char* m_data;
    int m_length;
    CMoxSocket::TransferHandler m_handler;
    void* m_context;
    // Bytes completed so far. It is both the offset of the next follow-up send and the count
    // handed to the handler.
    int m_sent = 0;
};

} // namespace

// An adopted handle counts as open whenever its descriptor is valid, connected or not.
// createSocket, by contrast, leaves a new stream socket closed until it is connected.
CMoxSocket::CMoxSocket(SOCKET handle) : m_handle(std::move(handle))
{
    if (m_handle)
        m_handle->SetOpen(m_handle->Fd() >= 0);
}

// Detaches and closes the descriptor directly, without asking the socket service as Close does.
CMoxSocket::~CMoxSocket()
{
    if (SOCKET handle = Detach())
        (void)handle->Close(); // the descriptor is released whatever close reports
}

// Reads the descriptor number under the lock, or -1 without a handle. Callers use the number after
// the lock has been released.
int CMoxSocket::fd() const
{
    CMutexLock lock(m_handleMutex);
    return m_handle ? m_handle->Fd() : -1;
}

SOCKET CMoxSocket::GetHandle() const
{
    CMutexLock lock(m_handleMutex);
    return m_handle;
}

// Open needs all three: a handle, a valid descriptor, and the handle's open flag. createSocket
// leaves that flag false for a stream socket, and Detach clears it.
bool CMoxSocket::IsOpen() const
{
    CMutexLock lock(m_handleMutex);
    return m_handle && m_handle->Fd() >= 0 && m_handle->IsOpen();
}

// Takes the given handle only when none is held and the given one is not null, and then marks it
// open whether or not it is connected. Otherwise the given handle is dropped and the current one
// kept; the result is true either way.
bool CMoxSocket::Attach(SOCKET handle)
{
    CMutexLock lock(m_handleMutex);
    if (!m_handle && handle)
    {
        m_handle = std::move(handle);
        m_handle->SetOpen(true);
    }
    return true;
}

// Moves the handle out under the lock, so at most one caller receives it. The open flag is cleared
// after the lock is released, on the handle's own state, so every other holder of the same SOCKET
// sees it closed. Returns null when there was no handle.
SOCKET CMoxSocket::Detach()
{
    SOCKET handle;
    {
        CMutexLock lock(m_handleMutex);
        handle = std::move(m_handle);
        m_handle.reset();
    }
    if (handle)
        handle->SetOpen(false);
    return handle;
}

bool CMoxSocket::CreateSocket(int family, int type, int protocol, int options, int receiveSize, int sendSize)
{
    return createSocket(L"CMoxSocket::CreateSocket(): Failed to create socket.  ", family, type, protocol, options,
                        receiveSize, sendSize);
}

bool CMoxSocket::CreateSocketEx(int family, int type, int protocol, int options, int receiveSize, int sendSize)
{
    return createSocket(L"CMoxSocket::CreateSocketEx(): Failed to create socket. ", family, type, protocol, options,
                        receiveSize, sendSize);
}

// Shared body of CreateSocket and CreateSocketEx; only the text put before a failure report
// differs.
bool CMoxSocket::createSocket(const wchar_t* failureText, int family, int type, int protocol, int options,
                              int receiveSize, int sendSize)
{
    // Only an open socket is refused, with AccessDenied and no report. A stream socket that was
    // created but never connected is not open, so a second create replaces it.
    if (IsOpen())
    {
        CMoxWinsock::SetLastError(MoxNetError::AccessDenied);
        return false;
    }
    // SOCK_CLOEXEC is added only to the system call. The type passed on to initializeSocket, and
    // compared with SOCK_DGRAM for the open flag, is the caller's value.
    const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0)
    {
        ReportFailure(failureText, errno);
        return false;
    }
    // Options are set on the raw descriptor before it is wrapped. A failure therefore closes it
    // here and leaves the current handle untouched.
    if (!initializeSocket(fd, family, type, options, receiveSize, sendSize))
    {
        ::close(fd);
        return false;
    }
    SOCKET fresh = CSocketHandle::Adopt(fd);
    fresh->SetOpen(type == SOCK_DGRAM); // a stream socket opens when it is connected
    // The swap happens under the lock, and the replaced descriptor's close happens after it, so
    // that close runs without holding the mutex.
    SOCKET replaced;
    {
        CMutexLock lock(m_handleMutex);
        replaced = std::exchange(m_handle, fresh);
    }
    // A descriptor created earlier and never connected is closed, not leaked.
    if (replaced)
        (void)replaced->Close(); // released whatever close reports
    // A refusal is reported by the service; the asynchronous calls then refuse to start.
    if (m_service != nullptr)
        (void)m_service->RegisterHandle(fresh.get());
    return true;
}

// The family is not used. SO_REUSEADDR is set for every type, while SO_BROADCAST and the buffer
// sizes are set only for datagram sockets. A size of 0 or less keeps the system's value. The send
// size is set before the receive size, and the first refused option stops with a report.
bool CMoxSocket::initializeSocket(int fd, int, int type, int options, int receiveSize, int sendSize)
{
    if (fd < 0)
    {
        ReportNetworkError(L"CMoxSocket::initializeSocket(): Invalid Socket");
        return false;
    }
    const int one = 1;
    if ((options & ReuseAddressOption) && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    {
        ReportFailure(L"CMoxSocket::initializeSocket(): Unable to setsockopt SO_REUSEADDR.  ", errno);
        return false;
    }
    if (type != SOCK_DGRAM)
        return true; // stream sockets keep the system's buffer sizes
    if ((options & BroadcastOption) && setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0)
    {
        ReportFailure(L"CMoxSocket::initializeSocket(): Unable to setsockopt SO_BROADCAST.  ", errno);
        return false;
    }
    if (sendSize > 0 && setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendSize, sizeof sendSize) != 0)
    {
        ReportFailure(L"CMoxSocket::initializeSocket(): Unable to setsockopt SO_SNDBUF.  ", errno);
        return false;
    }
    if (receiveSize > 0 && setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveSize, sizeof receiveSize) != 0)
    {
        ReportFailure(L"CMoxSocket::initializeSocket(): Unable to setsockopt SO_RCVBUF.  ", errno);
        return false;
    }
    return true;
}

// A snapshot of the handle keeps it alive through the call even if another thread detaches it.
// SetNonBlockingMode gives 0 on success and otherwise an errno value, which ReportFailure
// converts, logs and stores.
bool CMoxSocket::IOControl(uint32_t nonBlocking)
{
    const SOCKET handle = GetHandle();
    if (!handle || handle->Fd() < 0)
    {
        CMoxWinsock::SetLastError(MoxNetError::InvalidHandle);
        return false;
    }
    if (const int error = handle->SetNonBlockingMode(nonBlocking != 0))
    {
        ReportFailure(L"CMoxSocket::IOControl(): - ", error);
        return false;
    }
    return true;
}

bool CMoxSocket::SetNonBlocking(bool nonBlocking)
{
    return IOControl(nonBlocking ? 1 : 0);
}

bool CMoxSocket::SetBlocking()
{
    return IOControl(0);
}

bool CMoxSocket::Bind(const MoxSockAddr& address)
{
    const int handle = fd();
    if (handle < 0)
    {
        CMoxWinsock::SetLastError(MoxNetError::WsaENotSock);
        return false;
    }
    if (::bind(handle, address.GetSockAddr(), address.GetLength()) != 0)
    {
        ReportFailure(L"CMoxSocket::Bind(): ::bind() failed, address=" + address.ToString(true) + L" - ", errno);
        return false;
    }
    return true;
}

// Returns -1 both without a descriptor (unreported) and when getsockopt fails (reported).
// Otherwise it returns the socket's SOCK_ value, such as SOCK_STREAM.
int CMoxSocket::GetSocketType() const
{
    const int handle = fd();
    if (handle < 0)
        return -1;
    int type = 0;
    socklen_t size = sizeof type;
    if (getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &size) != 0)
    {
        ReportFailure(L"CMoxSocket::GetSocketType(): - ", errno);
        return -1;
    }
    return type;
}

// Returns false without a descriptor, on time-out, or on a poll error. Kind 1 waits for POLLIN, 2
// for POLLOUT, and anything else for POLLPRI.
bool CMoxSocket::WaitForSocket(uint32_t timeoutMs, int kind) const
{
    const int handle = fd();
    if (handle < 0)
        return false;
    const short events = kind == 1 ? POLLIN : kind == 2 ? POLLOUT : POLLPRI;
    return WaitFor(handle, events, PollTimeout(timeoutMs));
}

// Bad arguments or a closed socket give -1 with no report and no new last error. A time-out of 0
// skips the first wait; any other value must see the socket writable in time, or -1 is returned
// unreported. The count returned may be smaller than length, as send allows, and a length of 0
// returns 0.
int CMoxSocket::Write(const void* data, int length, const MoxSockAddr* destination, uint32_t timeoutMs, int flags)
{
    const int handle = fd();
    if (handle < 0 || !IsOpen() || data == nullptr || length < 0)
        return -1;
    if (timeoutMs != 0 && !WaitFor(handle, POLLOUT, PollTimeout(timeoutMs)))
        return -1;
    for (;;)
    {
        // MSG_NOSIGNAL makes a send to a reset peer fail with EPIPE, which is then reported,
        // instead of raising SIGPIPE, whose default action ends the process.
        const ssize_t sent = destination ? ::sendto(handle, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL,
                                                    destination->GetSockAddr(), destination->GetLength())
                                         : ::send(handle, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
        if (sent >= 0)
            return static_cast<int>(sent);
        const int error = errno;
        if (error == EINTR)
            continue;
        // A descriptor the I/O service watches is non-blocking: wait, as a blocking call would.
        if (error == EAGAIN && WaitFor(handle, POLLOUT, -1))
            continue;
        ReportFailure(L"CMoxSocket::Write() - ", error);
        return -1;
    }
}

// Works like Write, but the size must be at least 1. A return of 0 is recv's report of the peer's
// orderly close and is not reported. The time-out covers only the first wait; after EAGAIN the
// wait has no limit.
int CMoxSocket::Read(void* buffer, int size, MoxSockAddr* source, uint32_t timeoutMs, int flags)
{
    const int handle = fd();
    if (handle < 0 || !IsOpen() || buffer == nullptr || size < 1)
        return -1;
    if (timeoutMs != 0 && !WaitFor(handle, POLLIN, PollTimeout(timeoutMs)))
        return -1;
    for (;;)
    {
        // The capacity is reset on every pass because recvfrom overwrites it with the length of
        // the address it stored.
        socklen_t sourceLength = source ? source->GetLength() : 0;
        const ssize_t received =
            source ? ::recvfrom(handle, buffer, static_cast<size_t>(size), flags, source->GetSockAddr(), &sourceLength)
                   : ::recv(handle, buffer, static_cast<size_t>(size), flags);
        if (received >= 0)
            return static_cast<int>(received);
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN && WaitFor(handle, POLLIN, -1))
            continue;
        ReportFailure(L"CMoxSocket::Read() - ", error);
        return -1;
    }
}

// The handle snapshot stays alive while the send is started. This checks the handle's own open
// flag, and the handle's StartSend decides whether the operation begins.
int CMoxSocket::WriteEx(const void* data, int length, const MoxSockAddr* destination, CIocpSocketSend* operation)
{
    const SOCKET handle = GetHandle();
    if (!handle || !handle->IsOpen() || data == nullptr || length < 0 || operation == nullptr)
        return -1;
    return handle->StartSend(operation, data, length, destination) ? 0 : -1;
}

// Unlike Read, a size of 0 is accepted here.
int CMoxSocket::ReadEx(void* buffer, int size, MoxSockAddr* source, CIocpSocketReceive* operation)
{
    const SOCKET handle = GetHandle();
    if (!handle || !handle->IsOpen() || buffer == nullptr || size < 0 || operation == nullptr)
        return -1;
    return handle->StartReceive(operation, buffer, size, source) ? 0 : -1;
}

void CMoxSocket::Close()
{
    // The descriptor is released whatever close reports, which tells a socket's owner nothing.
    if (CIocpSocketService* service = SocketServiceOf(m_service))
        (void)service->Close(this);
    else if (SOCKET handle = Detach())
        (void)handle->Close();
}

// Returns false without a report for a null address or a closed socket. The capacity given is that
// of a sockaddr_storage, and a failed getsockname is reported.
bool CMoxSocket::GetSocketAddress(MoxSockAddr* address) const
{
    if (address == nullptr || !IsOpen())
        return false;
    socklen_t length = sizeof(sockaddr_storage);
    if (getsockname(fd(), address->GetSockAddr(), &length) != 0)
    {
        ReportFailure(L"CMoxSocket::GetSocketAddress(): - ", errno);
        return false;
    }
    return true;
}

// Uses getpeername, which needs a connected peer, and otherwise follows the same rules as
// GetSocketAddress.
bool CMoxSocket::GetSocketPeerAddress(MoxSockAddr* address) const
{
    if (address == nullptr || !IsOpen())
        return false;
    socklen_t length = sizeof(sockaddr_storage);
    if (getpeername(fd(), address->GetSockAddr(), &length) != 0)
    {
        ReportFailure(L"CMoxSocket::GetSocketPeerAddress(): - ", errno);
        return false;
    }
    return true;
}

// The empty string stands for every failure, whether or not it was reported.
std::wstring CMoxSocket::GetSocketAddressString(bool withPort) const
{
    MoxSockAddr address;
    return GetSocketAddress(&address) ? address.ToString(withPort) : std::wstring();
}

std::wstring CMoxSocket::GetSocketPeerAddressString(bool withPort) const
{
    MoxSockAddr address;
    return GetSocketPeerAddress(&address) ? address.ToString(withPort) : std::wstring();
}

// Refuses a second service and a null one. The handle held now is registered, and the service is
// recorded only when that registration succeeds. A socket created after this is registered by
// createSocket instead.
bool CMoxSocket::AttachIoService(IIoService* service)
{
    if (m_service != nullptr || service == nullptr)
        return false;
    const SOCKET handle = GetHandle();
    if (!service->RegisterHandle(handle.get()))
        return false;
    m_service = service;
    return true;
}

// This and the two calls after it forward to the socket service and return false, with nothing
// reported, when no service is attached. Otherwise the service's answer is returned; it refuses,
// for example, a stream socket that is not yet connected.
bool CMoxSocket::AsyncConnect(const MoxSockAddr& address, const ConnectHandler& handler, void* context)
{
    CIocpSocketService* service = SocketServiceOf(m_service);
    return service != nullptr && service->AsyncConnect(this, &address, handler, context);
}

bool CMoxSocket::AsyncSend(const void* data, int length, const TransferHandler& handler, void* context)
{
    CIocpSocketService* service = SocketServiceOf(m_service);
    return service != nullptr && service->AsyncSend(this, data, length, handler, context);
}

bool CMoxSocket::AsyncReceive(void* buffer, int size, const TransferHandler& handler, void* context)
{
    CIocpSocketService* service = SocketServiceOf(m_service);
    return service != nullptr && service->AsyncReceive(this, buffer, size, handler, context);
}

// The sender is allocated here and deletes itself when its single completion runs. Only when the
// first send does not start is it deleted here, since no completion will come then.
bool CMoxSocket::AsyncWrite(const void* data, int length, const TransferHandler& handler, void* context)
{
    CIocpSocketService* service = SocketServiceOf(m_service);
    if (service == nullptr)
        return false;
    auto* sender = new CAsyncSender(service, this, data, length, handler, context);
    if (!sender->Start())
    {
        delete sender;
        return false;
    }
    return true;
}

CMoxTcpSocket::CMoxTcpSocket(const in_addr& address, uint16_t port) : m_remote(address)
{
    (void)m_remote.SetPort(port, true); // an IPv4 address has a port
}

CMoxTcpSocket::CMoxTcpSocket(SOCKET handle, const MoxSockAddr& remote) : CMoxSocket(std::move(handle)), m_remote(remote)
{}

CMoxTcpSocket::CMoxTcpSocket(const std::wstring& address, uint16_t port) : m_remote(address)
{
    // A text that is no address (reported) leaves the empty address, without a port to set.
    (void)m_remote.SetPort(port, true);
}

CMoxTcpSocket::CMoxTcpSocket(const MoxSockAddr& remote) : m_remote(remote) {}

CMoxTcpSocket::~CMoxTcpSocket()
{
    m_closed.RemoveAllHandlers(); // no handler runs from the destructor
    CMoxSocket::Close();
}

void CMoxTcpSocket::Close()
{
    CMoxSocket::Close();
    // Raised by every call; a handler that must act once keeps its own flag.
    m_closed.Raise(this, this);
}

// A null pointer, an empty buffer or a closed socket returns false with a report. Example: 25000
// bytes go out in pieces ending at 10240, 20480 and 25000, and the inner loop resends whatever
// part of a piece Write left. Write waits without limit, and a result below 1 stops both loops.
// The failure is then reported with the last error's text, and the socket is closed, raising the
// closed event.
bool CMoxTcpSocket::Send(const void* data, int length)
{
    if (!IsOpen() || data == nullptr || length < 1)
    {
        ReportNetworkError(L"CMoxTcpSocket::Send(): Socket not available");
        return false;
    }
    constexpr int kPiece = 10240;
    const char* bytes = static_cast<const char*>(data);
    int written = 0;
    bool failed = false;
    while (written < length && !failed)
    {
        const int pieceEnd = std::min(length, written + kPiece);
        while (written < pieceEnd)
        {
            const int n = Write(bytes + written, pieceEnd - written, nullptr, WaitForever, 0);
            if (n < 1)
            {
                failed = true;
                break;
            }
            written += n;
        }
    }
    if (failed)
    {
        ReportNetworkError(L"CMoxTcpSocket::Send(): - " + CMoxWinsock::GetErrorText(CMoxWinsock::GetLastError()));
        Close();
        return false;
    }
    return true;
}

// A null buffer is refused without a report; the buffer's length is narrowed to int.
bool CMoxTcpSocket::Send(const CByteBuffer* buffer)
{
    if (buffer == nullptr)
        return false;
    return Send(buffer->GetData(), static_cast<int>(buffer->GetLength()));
}
