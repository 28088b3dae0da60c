#include "net/SocketService.h"

#include "net/IocpService.h"
#include "net/MoxWinsock.h"
#include "net/NetErrors.h"
#include "net/NetworkLog.h"
#include "net/SocketHandle.h"

namespace
{

// A connect whose success marks the socket's descriptor open. It holds the descriptor's shared
// state, not the socket object, which its owner may already have closed and deleted.
class CConnectOp final : public CIocpSocketConnect
{
public:
    CConnectOp(const CIocpSocketConnect::Handler& handler, void* context, SOCKET handle)
        : CIocpSocketConnect(handler, context), m_handle(std::move(handle))
    {}

    void complete(IIoService* service, uint32_t error, uint32_t bytes) override
    {
        if (error == 0)
            m_handle->SetOpen(true);
        CIocpSocketConnect::complete(service, error, bytes);
    }

private:
    SOCKET m_handle;
};

} // namespace

bool CIocpSocketService::AsyncConnect(CMoxSocket* socket, const MoxSockAddr* address, const ConnectHandler& handler,
                                      void* context)
{
    const SOCKET handle = socket->GetHandle();
    if (!handle || handle->Fd() < 0 || address == nullptr)
    {
        const uint32_t code = handle ? MoxNetError::WsaEFault : MoxNetError::WsaENotSock;
        ReportNetworkError(L"CIocpSocketService::AsyncConnect(): CMoxWinsock::ConnectEx() failed - " +
                           CMoxWinsock::GetErrorText(code));
        CMoxWinsock::SetLastError(code);
        return false;
    }
    // A socket nobody bound (port 0) is bound to the wildcard of the remote address's own family;
    // one the caller bound (to the station's own address) keeps its address.
    MoxSockAddr local;
    socklen_t length = sizeof(sockaddr_storage);
    if (getsockname(handle->Fd(), local.GetSockAddr(), &length) != 0 || local.GetPort() == 0)
    {
        MoxSockAddr wildcard(address->GetFamily());
        (void)socket->Bind(wildcard); // a failure is reported; the connect then binds on its own
    }
    auto* operation = new CConnectOp(handler, context, handle);
    if (CMoxWinsock::ConnectEx(handle, address->GetSockAddr(), address->GetLength(), operation) ||
        CMoxWinsock::GetLastError() == MoxNetError::IoPending)
        return true; // the operation is the loop's now
    const uint32_t code = CMoxWinsock::GetLastError();
    delete operation;
    ReportNetworkError(L"CIocpSocketService::AsyncConnect(): CMoxWinsock::ConnectEx() failed - " +
                       CMoxWinsock::GetErrorText(code));
    CMoxWinsock::SetLastError(code);
    return false;
}

bool CIocpSocketService::AsyncAccept(CMoxSocket* listening, CMoxSocket* accepting, const AcceptHandler& handler,
                                     void* context)
{
    MoxSockAddr local;
    if (listening == nullptr || accepting == nullptr || !listening->GetSocketAddress(&local))
        return false;
    // The accepting socket gets a state that waits for the connection, as a new descriptor
    // waits for AcceptEx on Winsock; one that is open already is refused like a second create.
    if (accepting->IsOpen())
    {
        CMoxWinsock::SetLastError(MoxNetError::AccessDenied);
        return false;
    }
    const SOCKET awaiting = CSocketHandle::AwaitAccept();
    if (SOCKET replaced = accepting->Detach())
        (void)replaced->Close(); // an unconnected descriptor is closed, not leaked, whatever close reports
    accepting->Attach(awaiting);
    awaiting->SetOpen(false);
    const bool attachService = accepting->GetIoService() == nullptr;
    if (attachService)
        accepting->SetIoService(m_service);
    auto* operation = new CIocpSocketAccept(handler, context, accepting->GetIoService());
    uint32_t received = 0;
    if (CMoxWinsock::AcceptEx(listening->GetHandle(), awaiting, operation->AddressArea(), &received, operation) ||
        CMoxWinsock::GetLastError() == MoxNetError::IoPending)
        return true; // the operation is the loop's now
    const uint32_t code = CMoxWinsock::GetLastError();
    delete operation;
    if (SOCKET detached = accepting->Detach())
        (void)detached->Close(); // released whatever close reports
    if (attachService)
        accepting->SetIoService(nullptr);
    ReportNetworkError(L"CIocpSocketService::AsyncAccept(): CMoxWinsock::AcceptEx() failed - " +
                       CMoxWinsock::GetErrorText(code));
    CMoxWinsock::SetLastError(code);
    return false;
}

bool CIocpSocketService::AsyncSend(CMoxSocket* socket, const void* data, int length, const TransferHandler& handler,
                                   void* context)
{
    if (!socket->IsOpen() || (data == nullptr && length != 0) || length < 0)
        return false;
    auto* operation = new CIocpSocketSend(handler, context);
    // Nothing to send: completes through the loop like any other send.
    if (length == 0)
        operation->SetSocket(socket->GetHandle());
    const bool started =
        length == 0 ? m_service->postOperation(operation) : socket->WriteEx(data, length, nullptr, operation) != -1;
    if (!started)
        delete operation;
    return started;
}

bool CIocpSocketService::AsyncReceive(CMoxSocket* socket, void* buffer, int length, const TransferHandler& handler,
                                      void* context)
{
    if (!socket->IsOpen() || (buffer == nullptr && length != 0) || length < 0)
        return false;
    auto* operation = new CIocpSocketReceive(handler, context);
    if (length == 0)
        operation->SetSocket(socket->GetHandle());
    const bool started =
        length == 0 ? m_service->postOperation(operation) : socket->ReadEx(buffer, length, nullptr, operation) != -1;
    if (!started)
        delete operation;
    return started;
}

int CIocpSocketService::Close(CMoxSocket* socket)
{
    const SOCKET handle = socket->Detach();
    if (!handle)
        return -1;
    return handle->Close();
}
