#include "net/SocketHandle.h"

#include "net/IocpService.h"
#include "net/NetErrors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

void CIocpSocketTransfer::complete(IIoService*, uint32_t error, uint32_t bytes)
{
    if (!m_handler.IsEmpty())
        m_handler(error, static_cast<int>(bytes), m_context);
}

void CIocpSocketConnect::complete(IIoService*, uint32_t error, uint32_t)
{
    if (!m_handler.IsEmpty())
        m_handler(error, m_context);
}

std::shared_ptr<CSocketHandle> CSocketHandle::Adopt(int fd)
{
    return std::shared_ptr<CSocketHandle>(new CSocketHandle(fd));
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
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_service != nullptr;
}

bool CSocketHandle::attach(CIocpService* service)
{
    std::lock_guard<std::mutex> lock(m_mutex);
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

bool CSocketHandle::StartReceive(CIocpSocketTransfer* operation)
{
    return startTransfer(operation, m_receives, &CSocketHandle::pumpReceives);
}

bool CSocketHandle::StartSend(CIocpSocketTransfer* operation)
{
    return startTransfer(operation, m_sends, &CSocketHandle::pumpSends);
}

bool CSocketHandle::startTransfer(CIocpSocketTransfer* operation, std::deque<CIocpSocketTransfer*>& queue,
                                  void (CSocketHandle::*pump)(std::vector<CIocpOperation*>&))
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd.load() < 0 || m_service == nullptr || m_service->IsStopped())
        return false;
    queue.push_back(operation);
    if (queue.size() == 1) {
        // An edge may have passed while nothing waited: try at once.
        std::vector<CIocpOperation*> done;
        (this->*pump)(done);
        m_service->postCompleted(done);
    }
    return true;
}

bool CSocketHandle::StartConnect(CIocpSocketConnect* operation, const sockaddr* address, socklen_t length, uint32_t& startError)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int fd = m_fd.load();
    startError = 0;
    if (fd < 0 || m_service == nullptr || m_service->IsStopped()) {
        startError = MoxNetError::WsaENotSock;
        return false;
    }
    if (m_connect != nullptr) {
        startError = WinsockErrorFromErrno(EALREADY);
        return false;
    }
    if (::connect(fd, address, length) == 0) {
        operation->m_error = 0;
        m_service->postCompleted(operation);
        return true;
    }
    const int error = errno;
    switch (error) {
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

int CSocketHandle::Close()
{
    CIocpService* service = nullptr;
    int result = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int fd = m_fd.exchange(-1);
        if (fd < 0)
            return -1;
        service = m_service;
        if (service != nullptr) {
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

void CSocketHandle::onReady(uint32_t events)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd.load() < 0 || m_service == nullptr)
        return;
    std::vector<CIocpOperation*> done;
    if (m_connect != nullptr && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)))
        pumpConnect(done);
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP))
        pumpReceives(done);
    if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))
        pumpSends(done);
    m_service->postCompleted(done);
}

void CSocketHandle::abortPending()
{
    std::lock_guard<std::mutex> lock(m_mutex);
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
    if (error == 0) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
            error = errno == ENOTCONN ? ECONNREFUSED : errno;
    }
    m_connect->m_error = error == 0 ? 0 : CompletionErrorFromErrno(error);
    done.push_back(m_connect);
    m_connect = nullptr;
}

void CSocketHandle::pumpReceives(std::vector<CIocpOperation*>& done)
{
    const int fd = m_fd.load();
    while (!m_receives.empty()) {
        CIocpSocketTransfer* operation = m_receives.front();
        const ssize_t received = ::recv(fd, operation->m_buffer, static_cast<size_t>(operation->m_length), 0);
        if (received < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error == EAGAIN)
                return;
            operation->m_error = CompletionErrorFromErrno(error);
            operation->m_bytes = 0;
        } else {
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
    while (!m_sends.empty()) {
        CIocpSocketTransfer* operation = m_sends.front();
        if (operation->m_done < operation->m_length) {
            const ssize_t sent = ::send(fd, operation->m_buffer + operation->m_done,
                                        static_cast<size_t>(operation->m_length - operation->m_done), MSG_NOSIGNAL);
            if (sent < 0) {
                const int error = errno;
                if (error == EINTR)
                    continue;
                if (error == EAGAIN)
                    return;
                operation->m_error = CompletionErrorFromErrno(error);
                operation->m_bytes = static_cast<uint32_t>(operation->m_done);
                m_sends.pop_front();
                done.push_back(operation);
                continue;
            }
            operation->m_done += static_cast<int>(sent);
            if (operation->m_done < operation->m_length)
                continue; // a partial write: the rest goes out when the socket takes it
        }
        operation->m_error = 0;
        operation->m_bytes = static_cast<uint32_t>(operation->m_done);
        m_sends.pop_front();
        done.push_back(operation);
    }
}

void CSocketHandle::takeAll(std::vector<CIocpOperation*>& out)
{
    if (m_connect != nullptr) {
        m_connect->m_error = MoxNetError::OperationAborted;
        out.push_back(m_connect);
        m_connect = nullptr;
    }
    for (CIocpSocketTransfer* operation : m_receives) {
        operation->m_error = MoxNetError::OperationAborted;
        operation->m_bytes = 0;
        out.push_back(operation);
    }
    m_receives.clear();
    for (CIocpSocketTransfer* operation : m_sends) {
        operation->m_error = MoxNetError::OperationAborted;
        operation->m_bytes = static_cast<uint32_t>(operation->m_done);
        out.push_back(operation);
    }
    m_sends.clear();
}
