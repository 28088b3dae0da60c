#pragma once

#include "common/Functor.h"
#include "net/MoxSockAddr.h"
#include "net/MoxSocket.h"

class CIocpService;

// The asynchronous half of the socket layer: accepts, connects, sends and receives on a CMoxSocket,
// each completed on the I/O service's loop thread by calling the caller's delegate. A start that
// returns true guarantees exactly one later call of the handler; false means it is never called.
class CSocketService
{
public:
    using TransferHandler = CMoxSocket::TransferHandler;
    using ConnectHandler = CMoxSocket::ConnectHandler;
    using AcceptHandler = CMoxSocket::ConnectHandler;

    virtual ~CSocketService() = default;
    // Takes the next connection of `listening` into `accepting`; the handler gets (error, context).
    // `listening` must be open, bound, listening and attached to the I/O service; `accepting`
    // must not be open (an unconnected descriptor it holds is closed). On success `accepting` is
    // open and attached to its own I/O service, or, when it had none, to this one (attached when
    // the accept starts). Closing `listening` completes a pending accept with 995; closing or
    // destroying `accepting` meanwhile closes the connection when it comes and completes with 995.
    [[nodiscard]] virtual bool AsyncAccept(CMoxSocket* listening, CMoxSocket* accepting, const AcceptHandler& handler,
                                           void* context) = 0;
    [[nodiscard]] virtual bool AsyncConnect(CMoxSocket* socket, const MoxSockAddr* address,
                                            const ConnectHandler& handler, void* context) = 0;
    // The data must stay valid and unchanged until the handler runs. A length of 0 completes
    // with (0, 0); a send completes when every byte is out or an error occurs.
    [[nodiscard]] virtual bool AsyncSend(CMoxSocket* socket, const void* data, int length,
                                         const TransferHandler& handler, void* context) = 0;
    // Completes with the bytes received; 0 bytes with error 0 means the peer has closed.
    [[nodiscard]] virtual bool AsyncReceive(CMoxSocket* socket, void* buffer, int length,
                                            const TransferHandler& handler, void* context) = 0;
    // Takes the descriptor out of the socket in one step and closes it; -1 when it had none.
    [[nodiscard]] virtual int Close(CMoxSocket* socket) = 0;
};

class CIocpSocketService final : public CSocketService
{
public:
    explicit CIocpSocketService(CIocpService* service) : m_service(service) {}

    [[nodiscard]] bool AsyncAccept(CMoxSocket* listening, CMoxSocket* accepting, const AcceptHandler& handler,
                                   void* context) override;
    [[nodiscard]] bool AsyncConnect(CMoxSocket* socket, const MoxSockAddr* address, const ConnectHandler& handler,
                                    void* context) override;
    [[nodiscard]] bool AsyncSend(CMoxSocket* socket, const void* data, int length, const TransferHandler& handler,
                                 void* context) override;
    [[nodiscard]] bool AsyncReceive(CMoxSocket* socket, void* buffer, int length, const TransferHandler& handler,
                                    void* context) override;
    [[nodiscard]] int Close(CMoxSocket* socket) override;

private:
    CIocpService* m_service;
};
