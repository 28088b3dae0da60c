#include "net/SocketHandle.h"

#include "net/IocpService.h"
#include "net/MoxSockAddr.h"
#include "net/NetErrors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

CIocpSocketAccept::~CIocpSocketAccept()
{
    // A connection taken but never handed on (the service was destroyed first) is closed.
    if (m_acceptedFd >= 0)
        ::close(m_acceptedFd);
}

void CIocpSocketAccept::complete(IIoService* service, uint32_t error, uint32_t bytes)
{
    if (error == 0)
    {
        if (!m_accepting || !m_accepting->AdoptAccepted(m_acceptedFd))
        {
            // The accepting socket was closed while the accept waited: the connection goes too.
            ::close(m_acceptedFd);
            error = MoxNetError::OperationAborted;
        }
        else if (m_target != nullptr && !m_target->RegisterHandle(m_accepting.get()) && m_accepting->Fd() < 0)
        {
            error = MoxNetError::OperationAborted; // closed between the two steps
        }
        m_acceptedFd = -1;
    }
    CIocpSocketOp::complete(service, error, bytes);
}

std::shared_ptr<CSocketHandle> CSocketHandle::Adopt(int fd)
{
    return std::shared_ptr<CSocketHandle>(new CSocketHandle(fd, false));
}

std::shared_ptr<CSocketHandle> CSocketHandle::AwaitAccept()
{
    return std::shared_ptr<CSocketHandle>(new CSocketHandle(-1, true));
}

bool CSocketHandle::AdoptAccepted(int fd)
{
    CMutexLock lock(m_mutex);
    if (!m_awaitingAccept || m_fd.load() >= 0 || fd < 0)
        return false;
    m_awaitingAccept = false;
    m_fd.store(fd);
    m_open.store(true);
    return true;
}

CSocketHandle::~CSocketHandle()
{
    const int fd = m_fd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
    // Nothing can be pending here: the service keeps a handle alive while it is registered and
    // Close or the service's stop empties the queues first. Free whatever a contract breach left.
    std::vector<CIocpOperation*> left;
    takeAll(left);
    for (CIocpOperation* operation : left)
        delete operation;
}

bool CSocketHandle::IsRegistered() const
{
    CMutexLock lock(m_mutex);
    return m_service != nullptr;
}

bool CSocketHandle::attach(CIocpService* service)
{
    CMutexLock lock(m_mutex);
    const int fd = m_fd.load();
    if (fd < 0 || m_service != nullptr)
        return false;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.ptr = this;
    if (epoll_ctl(service->EpollFd(), EPOLL_CTL_ADD, fd, &event) != 0)
        return false;
    m_service = service;
    return true;
}

bool CSocketHandle::StartReceive(CIocpSocketReceive* operation, void* buffer, int length, MoxSockAddr* source)
{
    operation->m_buffer = static_cast<char*>(buffer);
    operation->m_length = length;
    operation->m_source = source;
    CMutexLock lock(m_mutex);
    return startTransfer(operation, m_receives, &CSocketHandle::pumpReceives);
}

bool CSocketHandle::StartSend(CIocpSocketSend* operation, const void* data, int length, const MoxSockAddr* destination)
{
    operation->m_data = static_cast<const char*>(data);
    operation->m_length = length;
    operation->m_sent = 0;
    operation->m_destination = destination;
    CMutexLock lock(m_mutex);
    return startTransfer(operation, m_sends, &CSocketHandle::pumpSends);
}

template <class Operation>
bool CSocketHandle::startTransfer(Operation* operation, std::deque<Operation*>& queue,
                                  void (CSocketHandle::*pump)(std::vector<CIocpOperation*>&))
{
    if (m_fd.load() < 0 || m_service == nullptr || m_service->IsStopped())
        return false;
    operation->SetSocket(weak_from_this());
    queue.push_back(operation);
    if (queue.size() == 1)
    {
        // An edge may have passed while nothing waited: try at once.
        std::vector<CIocpOperation*> done;
        (this->*pump)(done);
        m_service->postCompleted(done);
    }
    return true;
}

bool CSocketHandle::StartConnect(CIocpSocketConnect* operation, const sockaddr* address, socklen_t length,
                                 uint32_t& startError, bool* connectedAtOnce)
{
    CMutexLock lock(m_mutex);
    const int fd = m_fd.load();
    startError = 0;
    if (connectedAtOnce != nullptr)
        *connectedAtOnce = false;
    if (fd < 0 || m_service == nullptr || m_service->IsStopped())
    {
        startError = MoxNetError::WsaENotSock;
        return false;
    }
    if (m_connect != nullptr)
    {
        startError = WinsockErrorFromErrno(EALREADY);
        return false;
    }
    operation->SetSocket(weak_from_this());
    if (::connect(fd, address, length) == 0)
    {
        if (connectedAtOnce != nullptr)
            *connectedAtOnce = true;
        operation->m_error = 0;
        m_service->postCompleted(operation);
        return true;
    }
    const int error = errno;
    switch (error)
    {
    case EINPROGRESS:
    case EINTR: // the connection goes on in the background, as with EINPROGRESS
        m_connect = operation;
        return true;
    case EBADF:
    case ENOTSOCK:
    case EINVAL:
    case EFAULT:
    case EAFNOSUPPORT:
    case EISCONN:
    case EALREADY:
    case EADDRNOTAVAIL:
    case EACCES:
    case EPERM:
        // The connect never began: the caller learns it from the start call.
        startError = WinsockErrorFromErrno(error);
        return false;
    default:
        // A refused or unreachable peer is the connect's result, delivered like any other.
        operation->m_error = CompletionErrorFromErrno(error);
        m_service->postCompleted(operation);
        return true;
    }
}

bool CSocketHandle::StartAccept(CIocpSocketAccept* operation, bool& atOnce, uint32_t& startError)
{
    CMutexLock lock(m_mutex);
    atOnce = false;
    startError = 0;
    if (m_fd.load() < 0 || m_service == nullptr || m_service->IsStopped())
    {
        startError = MoxNetError::WsaENotSock;
        return false;
    }
    operation->SetSocket(weak_from_this());
    m_accepts.push_back(operation);
    if (m_accepts.size() == 1)
    {
        // A connection may be waiting already: its edge passed while nothing waited.
        std::vector<CIocpOperation*> done;
        pumpAccepts(done);
        atOnce = !done.empty() && done.front() == operation && operation->m_error == 0;
        m_service->postCompleted(done);
    }
    return true;
}

int CSocketHandle::SetNonBlockingMode(bool nonBlocking)
{
    CMutexLock lock(m_mutex);
    const int fd = m_fd.load();
    if (fd < 0)
        return EBADF;
    if (!nonBlocking && m_service != nullptr)
        return EOPNOTSUPP;
    int value = nonBlocking ? 1 : 0;
    return ::ioctl(fd, FIONBIO, &value) == 0 ? 0 : errno;
}

int CSocketHandle::Close()
{
    CIocpService* service = nullptr;
    int result = -1;
    {
        CMutexLock lock(m_mutex);
        const int fd = m_fd.exchange(-1);
        m_awaitingAccept = false; // an accept that completes later finds this state closed
        if (fd < 0)
            return -1;
        service = m_service;
        if (service != nullptr)
        {
            epoll_ctl(service->EpollFd(), EPOLL_CTL_DEL, fd, nullptr);
            std::vector<CIocpOperation*> aborted;
            takeAll(aborted);
            service->postCompleted(aborted);
        }
        ::shutdown(fd, SHUT_RDWR);
        result = ::close(fd);
    }
    if (service != nullptr)
        service->retireHandle(this);
    return result;
}

bool CSocketHandle::Fail()
{
    CMutexLock lock(m_mutex);
    const int fd = m_fd.load();
    if (fd < 0)
        return false;
    // Both ways: the peer reads the end, our receives read it too and our sends fail. A listening
    // socket stops listening and one still connecting is disconnected: their pending accepts or
    // connect fail.
    ::shutdown(fd, SHUT_RDWR);
    if (m_service == nullptr)
        return true;
    // Whatever is pending learns of it now rather than from the readiness the shutdown raises.
    std::vector<CIocpOperation*> done;
    if (m_connect != nullptr)
        pumpConnect(done);
    pumpAccepts(done);
    pumpReceives(done);
    pumpSends(done);
    m_service->postCompleted(done);
    return true;
}

void CSocketHandle::onReady(uint32_t events)
{
    CMutexLock lock(m_mutex);
    if (m_fd.load() < 0 || m_service == nullptr)
        return;
    std::vector<CIocpOperation*> done;
    if (m_connect != nullptr && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)))
        pumpConnect(done);
    if (!m_accepts.empty() && (events & (EPOLLIN | EPOLLERR | EPOLLHUP)))
        pumpAccepts(done);
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP))
        pumpReceives(done);
    if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))
        pumpSends(done);
    m_service->postCompleted(done);
}

void CSocketHandle::abortPending()
{
    CMutexLock lock(m_mutex);
    if (m_service == nullptr)
        return;
    std::vector<CIocpOperation*> aborted;
    takeAll(aborted);
    m_service->postCompleted(aborted);
}

void CSocketHandle::pumpConnect(std::vector<CIocpOperation*>& done)
{
    const int fd = m_fd.load();
    // Readiness may be stale (registration itself reports an unconnected socket as writable), so
    // ask the socket whether the connect has finished before reading its outcome.
    pollfd probe{fd, POLLOUT, 0};
    if (::poll(&probe, 1, 0) <= 0 || probe.revents == 0)
        return;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error == 0)
    {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
            error = errno == ENOTCONN ? ECONNREFUSED : errno;
    }
    m_connect->m_error = error == 0 ? 0 : CompletionErrorFromErrno(error);
    done.push_back(m_connect);
    m_connect = nullptr;
}

void CSocketHandle::pumpAccepts(std::vector<CIocpOperation*>& done)
{
    const int fd = m_fd.load();
    while (!m_accepts.empty())
    {
        CIocpSocketAccept* operation = m_accepts.front();
        sockaddr_storage remote{};
        socklen_t remoteLength = sizeof remote;
        const int accepted =
            ::accept4(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted < 0)
        {
            const int error = errno;
            switch (error)
            {
            case EINTR:
                continue;
            case EAGAIN:
                return;
            // accept(2): a connection that failed between its handshake and this call is gone;
            // the next one may be fine.
            case ECONNABORTED:
            case EPROTO:
            case ENETDOWN:
            case ENOPROTOOPT:
            case EHOSTDOWN:
            case ENONET:
            case EHOSTUNREACH:
            case ENETUNREACH:
                continue;
            default:
                // Out of descriptors or memory, or not a listening socket: this accept fails;
                // the connection, if any, stays queued for a later one.
                operation->m_error = CompletionErrorFromErrno(error);
                break;
            }
        }
        else
        {
            operation->m_error = 0;
            operation->m_acceptedFd = accepted;
            sockaddr_storage local{};
            socklen_t localLength = sizeof local;
            if (::getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &localLength) == 0)
                std::memcpy(operation->m_addresses, &local,
                            std::min<size_t>(localLength, CIocpSocketAccept::AddressSlotSize));
            std::memcpy(operation->m_addresses + CIocpSocketAccept::AddressSlotSize, &remote,
                        std::min<size_t>(remoteLength, CIocpSocketAccept::AddressSlotSize));
        }
        operation->m_bytes = 0;
        m_accepts.pop_front();
        done.push_back(operation);
    }
}

void CSocketHandle::pumpReceives(std::vector<CIocpOperation*>& done)
{
    const int fd = m_fd.load();
    while (!m_receives.empty())
    {
        CIocpSocketReceive* operation = m_receives.front();
        const size_t length = static_cast<size_t>(operation->m_length);
        // As Read does, a source gets room for an address of the family it holds.
        socklen_t sourceLength = operation->m_source ? operation->m_source->GetLength() : 0;
        const ssize_t received = operation->m_source ? ::recvfrom(fd, operation->m_buffer, length, 0,
                                                                  operation->m_source->GetSockAddr(), &sourceLength)
                                                     : ::recv(fd, operation->m_buffer, length, 0);
        if (received < 0)
        {
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error == EAGAIN)
                return;
            operation->m_error = CompletionErrorFromErrno(error);
            operation->m_bytes = 0;
        }
        else
        {
            // 0 bytes with no error: the peer has closed its side.
            operation->m_error = 0;
            operation->m_bytes = static_cast<uint32_t>(received);
        }
        m_receives.pop_front();
        done.push_back(operation);
    }
}

void CSocketHandle::pumpSends(std::vector<CIocpOperation*>& done)
{
    const int fd = m_fd.load();
    while (!m_sends.empty())
    {
        CIocpSocketSend* operation = m_sends.front();
        if (operation->m_sent < operation->m_length)
        {
            const char* data = operation->m_data + operation->m_sent;
            const size_t length = static_cast<size_t>(operation->m_length - operation->m_sent);
            const MoxSockAddr* destination = operation->m_destination;
            const ssize_t sent = destination ? ::sendto(fd, data, length, MSG_NOSIGNAL, destination->GetSockAddr(),
                                                        destination->GetLength())
                                             : ::send(fd, data, length, MSG_NOSIGNAL);
            if (sent < 0)
            {
                const int error = errno;
                if (error == EINTR)
                    continue;
                if (error == EAGAIN)
                    return;
                operation->m_error = CompletionErrorFromErrno(error);
                operation->m_bytes = static_cast<uint32_t>(operation->m_sent);
                m_sends.pop_front();
                done.push_back(operation);
                continue;
            }
            operation->m_sent += static_cast<int>(sent);
            if (operation->m_sent < operation->m_length)
                continue; // a partial write: the rest goes out when the socket takes it
        }
        operation->m_error = 0;
        operation->m_bytes = static_cast<uint32_t>(operation->m_sent);
        m_sends.pop_front();
        done.push_back(operation);
    }
}

void CSocketHandle::takeAll(std::vector<CIocpOperation*>& out)
{
    if (m_connect != nullptr)
    {
        m_connect->m_error = MoxNetError::OperationAborted;
        out.push_back(m_connect);
        m_connect = nullptr;
    }
    for (CIocpSocketAccept* operation : m_accepts)
    {
        operation->m_error = MoxNetError::OperationAborted;
        out.push_back(operation);
    }
    m_accepts.clear();
    for (CIocpSocketReceive* operation : m_receives)
    {
        operation->m_error = MoxNetError::OperationAborted;
        operation->m_bytes = 0;
        out.push_back(operation);
    }
    m_receives.clear();
    for (CIocpSocketSend* operation : m_sends)
    {
        operation->m_error = MoxNetError::OperationAborted;
        operation->m_bytes = static_cast<uint32_t>(operation->m_sent);
        out.push_back(operation);
    }
    m_sends.clear();
}
