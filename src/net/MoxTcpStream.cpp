/*
 * Wraps a connected CMoxTcpSocket as a network stream. Blocking reads and writes wait as long as
 * needed, and asynchronous ones go to the socket. An atomic flag makes the closed event fire once,
 * whether the stream or the socket closes first. Create, not the constructor, subscribes to the
 * socket's closed event.
 */
#include "net/MoxTcpStream.h"

#include "net/SocketHandle.h"

#include <poll.h>

std::unique_ptr<CMoxTcpStream> CMoxTcpStream::Create(std::unique_ptr<CMoxTcpSocket> socket)
{
    auto stream = std::make_unique<CMoxTcpStream>(std::move(socket));
    stream->m_socket->ClosedEvent().AddHandler(
        CEvent<CMoxTcpSocket>::Handler(stream.get(), &CMoxTcpStream::onSocketClosed));
    return stream;
}

CMoxTcpStream::CMoxTcpStream(std::unique_ptr<CMoxTcpSocket> socket) : m_socket(std::move(socket)) {}

CMoxTcpStream::~CMoxTcpStream()
{
    // Removing the handlers first means a stream being destroyed raises no closed event to its
    // listeners.
    m_closedEvent.RemoveAllHandlers();
    if (!m_closed.exchange(true) && m_socket)
        m_socket->Close();
    m_socket.reset(); // the socket's destructor drops its own handlers first
}

bool CMoxTcpStream::DataAvailable()
{
    const SOCKET handle = m_socket->GetHandle();
    if (!handle || handle->Fd() < 0)
        return false;
    // Readable also when the peer has closed: a read then returns 0.
    pollfd probe{handle->Fd(), POLLIN, 0};
    return ::poll(&probe, 1, 0) > 0;
}

int CMoxTcpStream::Read(void* buffer, int size)
{
    return m_socket->Read(buffer, size, nullptr, CMoxSocket::WaitForever, 0);
}

bool CMoxTcpStream::Write(const void* data, int length)
{
    const char* bytes = static_cast<const char*>(data);
    int written = 0;
    // The socket may take fewer bytes than asked, so each pass continues from the first unsent
    // byte until all are written.
    while (written < length)
    {
        const int n = m_socket->Write(bytes + written, length - written, nullptr, CMoxSocket::WaitForever, 0);
        if (n == -1)
            return false;
        written += n;
    }
    return true;
}

bool CMoxTcpStream::AsyncWrite(const void* data, int length, const TransferHandler& handler, void* context)
{
    return m_socket->AsyncWrite(data, length, handler, context);
}

bool CMoxTcpStream::AsyncRead(void* buffer, int size, const TransferHandler& handler, void* context)
{
    if (m_socket->GetIoService() == nullptr)
        return false;
    return m_socket->AsyncReceive(buffer, size, handler, context);
}

void CMoxTcpStream::Close()
{
    // The exchange lets only the first Close through. The socket's close then calls
    // onSocketClosed, which finds the flag set, so the event is raised exactly once.
    if (m_closed.exchange(true))
        return;
    m_socket->Close(); // raises the socket's event; onSocketClosed finds the flag already set
    raiseClosed();
}

bool CMoxTcpStream::IsClosed()
{
    return m_closed.load() || !m_socket->IsOpen();
}

void CMoxTcpStream::AddClosedHandler(const ClosedHandler& handler)
{
    m_closedEvent.AddHandler(handler);
}

void CMoxTcpStream::RemoveClosedHandler(const ClosedHandler& handler)
{
    m_closedEvent.RemoveHandler(handler);
}

void CMoxTcpStream::onSocketClosed(void*, CMoxTcpSocket*)
{
    // This path is taken when the socket closed without the stream's Close: the stream sets the
    // flag and raises its own event.
    if (!m_closed.exchange(true))
        raiseClosed();
}

void CMoxTcpStream::raiseClosed()
{
    m_closedEvent.Raise(this, this);
}
