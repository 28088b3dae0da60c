/*
 * Connects a TCP client socket to its remote address within a time-out. The address-taking
 * overloads only store the remote address and hand over to Connect(timeoutMs). That method creates
 * the descriptor when there is none and lets connectWithin run a non-blocking connect waited for
 * with poll. A failure is reported, closes the descriptor and stays the thread's last Winsock
 * error. CreateClient runs the same steps on a fresh client, binding first when asked, and wraps
 * the connected client in a stream.
 */
#include "net/MoxTcpClient.h"

#include "net/MoxTcpStream.h"
#include "net/MoxWinsock.h"
#include "net/NetErrors.h"
#include "net/NetworkLog.h"
#include "net/SocketHandle.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

bool CMoxTcpClient::Connect(const in_addr& address, uint16_t port, uint32_t timeoutMs)
{
    MoxSockAddr remote(address);
    (void)remote.SetPort(port, true); // an IPv4 address has a port
    SetRemoteAddress(remote);
    return Connect(timeoutMs);
}

bool CMoxTcpClient::Connect(const std::wstring& address, uint16_t port, uint32_t timeoutMs)
{
    MoxSockAddr remote(address);
    // A text that is no address (reported) leaves the empty address, which Connect refuses.
    (void)remote.SetPort(port, true);
    SetRemoteAddress(remote);
    return Connect(timeoutMs);
}

bool CMoxTcpClient::Connect(const MoxSockAddr& remote, uint32_t timeoutMs)
{
    SetRemoteAddress(remote);
    return Connect(timeoutMs);
}

bool CMoxTcpClient::Connect(uint32_t timeoutMs)
{
    const MoxSockAddr& remote = GetRemoteAddress();
    // Family 0 is the empty address. It is refused before any descriptor exists, so nothing is
    // reported and GetHandle stays empty.
    if (remote.GetFamily() == 0)
        return false;
    // An existing descriptor is reused. After a failed connect, the close below has removed it, so
    // a retry on the same object creates a fresh one here.
    if (!GetHandle() && !CreateSocket(remote.GetFamily(), SOCK_STREAM, IPPROTO_TCP, 0, 32768, 32768))
    {
        ReportNetworkError(L"CMoxTcpClient::Connect(): Failed to create socket - " +
                           CMoxWinsock::GetErrorText(CMoxWinsock::GetLastError()));
        return false;
    }
    const int error = connectWithin(fd(), timeoutMs);
    if (error == 0)
    {
        if (const SOCKET handle = GetHandle())
            handle->SetOpen(true);
        return true;
    }
    // One Winsock code serves both the report text and the last error; ETIMEDOUT from
    // connectWithin becomes 10060.
    const uint32_t code = WinsockErrorFromErrno(error);
    ReportNetworkError(L"CMoxTcpClient::Connect(): Failed to connect to [" + remote.ToString(false) + L":" +
                       std::to_wstring(remote.GetPort()) + L"] - " + CMoxWinsock::GetErrorText(code));
    // The base class's close: the descriptor goes, but this is no close of a connection, so the
    // closed event is not raised.
    CMoxSocket::Close();
    // Set after the close, so the failure's code is what the caller reads from GetLastError.
    CMoxWinsock::SetLastError(code);
    return false;
}

int CMoxTcpClient::connectWithin(int handle, uint32_t timeoutMs)
{
    if (handle < 0)
        return EBADF;
    // The connect runs non-blocking and is waited for with poll, so that it can end at the
    // time-out; the descriptor gets its blocking mode back afterwards.
    const int flags = ::fcntl(handle, F_GETFL);
    // If either fcntl call fails, nothing has changed yet, so the errno is returned without the
    // restore at the end.
    if (flags < 0 || ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0)
        return errno;
    const MoxSockAddr& remote = GetRemoteAddress();
    int error = 0;
    if (::connect(handle, remote.GetSockAddr(), remote.GetLength()) != 0)
        error = errno;
    // EINPROGRESS is the usual answer of a non-blocking connect, and after EINTR the connect goes
    // on, so both are waited for alike. A 0 or any other errno skips the wait.
    if (error == EINPROGRESS || error == EINTR)
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;)
        {
            int wait = -1;
            if (timeoutMs != WaitForever)
            {
                // The deadline was fixed once, so a poll restarted after EINTR waits only for what
                // is left, rounded up. For example, with 300 ms and an interruption after 120.4
                // ms, left is ceil(179.6) = 180. A past deadline gives 0, a poll that only checks.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                wait = left > 0 ? static_cast<int>(std::min<int64_t>(left, 0x7FFFFFFF)) : 0;
            }
            pollfd probe{handle, POLLOUT, 0};
            const int ready = ::poll(&probe, 1, wait);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
            {
                error = errno;
            }
            else if (ready == 0)
            {
                error = ETIMEDOUT;
            }
            else
            {
                // RFC 793 §3.4: the handshake is over, one way or the other; SO_ERROR says which.
                socklen_t size = sizeof error;
                if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                    error = errno;
            }
            break;
        }
    }
    ::fcntl(handle, F_SETFL, flags);
    return error;
}

std::unique_ptr<CMoxTcpStream> CMoxTcpStream::CreateClient(const MoxSockAddr& server, const MoxSockAddr& local,
                                                           uint32_t connectTimeoutMs)
{
    auto client = std::make_unique<CMoxTcpClient>();
    if (!client->CreateSocket(server.GetFamily(), SOCK_STREAM, IPPROTO_TCP, 0, 32768, 32768))
    {
        ReportNetworkError(L"CMoxTcpStream::CreateClient(): Failed to create socket");
        return nullptr;
    }
    // An empty local address skips the bind and leaves the source address to the system. Otherwise
    // the bind comes before the connect so that it decides the source.
    if (!local.IsEmpty() && !client->Bind(local))
    {
        ReportNetworkError(L"CMoxTcpStream::CreateClient(): Failed to bind socket to " + local.ToString(true));
        return nullptr;
    }
    // This overload sets the server as the remote address. On failure, Connect has already written
    // its own report, so this line follows it.
    if (!client->Connect(server, connectTimeoutMs))
    {
        ReportNetworkError(L"CMoxTcpStream::CreateClient(): Failed to connect to server " + server.ToString(true));
        return nullptr;
    }
    return Create(std::move(client));
}
