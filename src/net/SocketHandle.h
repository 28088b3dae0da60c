#pragma once

#include "common/Functor.h"
#include "net/IoService.h"
#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"

#include <sys/socket.h>

#include <atomic>
#include <deque>
#include <memory>
#include <type_traits>
#include <vector>

class CIocpService;
class CSocketHandle;
class MoxSockAddr;

// A socket operation: a copy of the caller's handler and the caller's context. Its complete()
// calls the handler, when one is set, as its last act: a transfer's with (error, bytes,
// context), a connect's or an accept's with (error, context). It knows its socket (weakly: the
// socket may be gone by the time it completes), which a handler that throws shuts down.
template <class THandler>
class CIocpSocketOp : public CIocpOperation
{
public:
    using Handler = THandler;

    CIocpSocketOp(const Handler& handler, void* context) : m_handler(handler), m_context(context) {}

    void complete(IIoService*, uint32_t error, uint32_t bytes) override
    {
        if (m_handler.IsEmpty())
            return;
        if constexpr (std::is_same_v<Handler, CDelegate<void (*)(uint32_t, int, void*)>>)
            m_handler(error, static_cast<int>(bytes), m_context);
        else
            m_handler(error, m_context);
    }

    bool handlerThrew() override;

    // The socket the operation runs on; set when it is started.
    void SetSocket(std::weak_ptr<CSocketHandle> socket) { m_socket = std::move(socket); }

protected:
    Handler m_handler;
    void* m_context;

private:
    std::weak_ptr<CSocketHandle> m_socket;
};

// A send of the caller's bytes, which stay the caller's and must stay valid and unchanged until
// the handler has run (so must a destination, to which a datagram socket sends). It completes
// once every byte is out, or with the error that stopped it and the bytes that went out before.
class CIocpSocketSend final : public CIocpSocketOp<CDelegate<void (*)(uint32_t, int, void*)>>
{
public:
    CIocpSocketSend(const Handler& handler, void* context) : CIocpSocketOp(handler, context) {}

private:
    friend class CSocketHandle;
    const char* m_data = nullptr;
    int m_length = 0;
    int m_sent = 0;
    const MoxSockAddr* m_destination = nullptr;
};

// A receive into the caller's buffer, which must stay valid until the handler has run (so must a
// source, which gets the sender's address); 0 bytes with error 0 means the peer has closed.
class CIocpSocketReceive final : public CIocpSocketOp<CDelegate<void (*)(uint32_t, int, void*)>>
{
public:
    CIocpSocketReceive(const Handler& handler, void* context) : CIocpSocketOp(handler, context) {}

private:
    friend class CSocketHandle;
    char* m_buffer = nullptr;
    int m_length = 0;
    MoxSockAddr* m_source = nullptr;
};

// A connect; the handler gets (error, context).
class CIocpSocketConnect : public CIocpSocketOp<CDelegate<void (*)(uint32_t, void*)>>
{
public:
    CIocpSocketConnect(const Handler& handler, void* context) : CIocpSocketOp(handler, context) {}
};

// An accept: takes the next connection of a listening socket into the state of the accepting
// socket and completes with (error, context). The accepted descriptor is non-blocking and
// close-on-exec; the completion registers it with the accepting socket's I/O service. It holds
// the accepting socket's state, not the socket object: when that socket is closed before the
// accept completes, the connection is closed and the accept completes with 995.
class CIocpSocketAccept : public CIocpSocketOp<CDelegate<void (*)(uint32_t, void*)>>
{
public:
    // Two slots of 32 bytes, filled with the local and the remote address of the connection.
    static constexpr size_t AddressAreaSize = 64;
    static constexpr size_t AddressSlotSize = 32;

    CIocpSocketAccept(const Handler& handler, void* context, IIoService* target)
        : CIocpSocketOp(handler, context), m_target(target)
    {}
    ~CIocpSocketAccept() override;

    void complete(IIoService* service, uint32_t error, uint32_t bytes) override;

    unsigned char* AddressArea() { return m_addressArea; }

private:
    friend class CSocketHandle;
    friend class CMoxWinsock;
    IIoService* m_target;                       // registers the accepted descriptor
    std::shared_ptr<CSocketHandle> m_accepting; // receives it
    unsigned char* m_addresses = m_addressArea; // where the addresses go
    unsigned char m_addressArea[AddressAreaSize] = {};
    int m_acceptedFd = -1; // owned until handed to m_accepting
};

// One socket descriptor and its pending operations, shared by the socket object that owns it
// and the I/O service that watches it. All I/O on the descriptor and its closing happen under the
// handle's lock, so a descriptor number is never used after it was closed (the kernel hands the
// same number to the next socket at once). Finished operations are moved to the service's
// completion queue under that lock too, which keeps them in order per socket.
class CSocketHandle : public std::enable_shared_from_this<CSocketHandle>
{
public:
    // Takes ownership of an open descriptor.
    static std::shared_ptr<CSocketHandle> Adopt(int fd);
    // A state without a descriptor yet, for the accepting side of an accept: the accepted
    // descriptor is adopted when the accept completes, unless the state was closed before.
    static std::shared_ptr<CSocketHandle> AwaitAccept();
    ~CSocketHandle();
    CSocketHandle(const CSocketHandle&) = delete;
    CSocketHandle& operator=(const CSocketHandle&) = delete;

    // The descriptor, or -1 once closed. For calls outside the handle's own operations (options,
    // addresses); they must not race with Close.
    int Fd() const { return m_fd.load(); }
    bool IsRegistered() const;
    // Open: a stream socket once connected (the connect's completion sets it), a datagram
    // socket once created. Kept here, not in the socket object, which may be gone by then.
    bool IsOpen() const { return m_open.load(); }
    void SetOpen(bool open) { m_open.store(open); }

    // Start calls: true when the operation will complete through the loop (the handle then owns
    // it until then); false when it was not started (closed, not registered, service stopped),
    // in which case the caller still owns it and its handler will not run.
    // A source or destination makes them a recvfrom or a sendto.
    [[nodiscard]] bool StartReceive(CIocpSocketReceive* operation, void* buffer, int length,
                                    MoxSockAddr* source = nullptr);
    [[nodiscard]] bool StartSend(CIocpSocketSend* operation, const void* data, int length,
                                 const MoxSockAddr* destination = nullptr);
    // As above; a connect that cannot even begin (bad address or socket state) returns false and
    // leaves its Winsock code in `startError`. A refused or unreachable peer completes instead.
    // `connectedAtOnce`, when given, tells whether the connection was made within the call.
    [[nodiscard]] bool StartConnect(CIocpSocketConnect* operation, const sockaddr* address, socklen_t length,
                                    uint32_t& startError, bool* connectedAtOnce = nullptr);
    // Queues an accept on this listening descriptor; the first in line is tried at once, and
    // `atOnce` tells whether it took a connection there. False with a Winsock code in
    // `startError` when it cannot start (closed, not registered, service stopped).
    [[nodiscard]] bool StartAccept(CIocpSocketAccept* operation, bool& atOnce, uint32_t& startError);
    // Takes the accepted descriptor; false (and the caller keeps it) when this state was closed
    // or already holds one.
    [[nodiscard]] bool AdoptAccepted(int fd);

    // FIONBIO on the descriptor, under the handle's lock: 0, or the errno of the failure. A
    // registered descriptor stays non-blocking (the loop relies on EAGAIN): blocking mode is
    // refused with EOPNOTSUPP.
    [[nodiscard]] int SetNonBlockingMode(bool nonBlocking);

    // Takes the descriptor out of the loop, completes every pending operation with 995, then
    // shuts the descriptor down and closes it. -1 when there was no descriptor, else close's result.
    [[nodiscard]] int Close();
    // Shuts the connection down both ways and keeps the descriptor, for a socket whose owner's
    // chain of operations broke (a completion handler threw): the peer sees the end at once, and
    // every operation pending now or started later completes with the end (a receive: 0 bytes) or
    // the error the socket reports (a send), so the owner ends the connection through its usual
    // failure path and closes the descriptor as it always does. False when it had none.
    [[nodiscard]] bool Fail();

    // Called by the service: registration, readiness and the abort at stop.
    [[nodiscard]] bool attach(CIocpService* service);
    void onReady(uint32_t events);
    void abortPending();

private:
    CSocketHandle(int fd, bool awaitingAccept) : m_fd(fd), m_awaitingAccept(awaitingAccept) {}

    void pumpConnect(std::vector<CIocpOperation*>& done) REQUIRES(m_mutex);
    // Queues a receive or a send; the first in its queue is tried at once.
    template <class Operation>
    bool startTransfer(Operation* operation, std::deque<Operation*>& queue,
                       void (CSocketHandle::*pump)(std::vector<CIocpOperation*>&)) REQUIRES(m_mutex);
    void pumpAccepts(std::vector<CIocpOperation*>& done) REQUIRES(m_mutex);
    void pumpReceives(std::vector<CIocpOperation*>& done) REQUIRES(m_mutex);
    void pumpSends(std::vector<CIocpOperation*>& done) REQUIRES(m_mutex);
    void takeAll(std::vector<CIocpOperation*>& out) REQUIRES(m_mutex);

    mutable CMutex m_mutex;
    // Written under the lock (it is -1 from the moment Close takes it); read without it by Fd().
    std::atomic<int> m_fd;
    std::atomic<bool> m_open{false};
    CIocpService* m_service GUARDED_BY(m_mutex) = nullptr;
    bool m_awaitingAccept GUARDED_BY(m_mutex);
    CIocpSocketConnect* m_connect GUARDED_BY(m_mutex) = nullptr;
    std::deque<CIocpSocketAccept*> m_accepts GUARDED_BY(m_mutex);
    std::deque<CIocpSocketReceive*> m_receives GUARDED_BY(m_mutex);
    std::deque<CIocpSocketSend*> m_sends GUARDED_BY(m_mutex);
};

template <class THandler>
bool CIocpSocketOp<THandler>::handlerThrew()
{
    const std::shared_ptr<CSocketHandle> socket = m_socket.lock();
    return socket && socket->Fail();
}
