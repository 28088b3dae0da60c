#pragma once
// Support for the WebSocket folder's own tests (only *_test.cpp files include it): a TCP stream
// around one end of a loopback connection, with the number of network reads it was asked for.

#include "net/MoxSocket.h"
#include "net/MoxTcpStream.h"
#include "net/NetTestSupport.h"
#include "net/SocketHandle.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <atomic>
#include <memory>
#include <string>

// The real TCP stream, passed through; it only counts the AsyncRead calls that reach it, so a
// test can tell a frame handed out from the buffer from one that needed the network.
class CCountingStream final : public IMoxNetworkStream
{
public:
    explicit CCountingStream(std::unique_ptr<IMoxNetworkStream> inner) : m_inner(std::move(inner)) {}

    bool DataAvailable() override { return m_inner->DataAvailable(); }
    int Read(void* buffer, int size) override { return m_inner->Read(buffer, size); }
    bool Write(const void* data, int length) override { return m_inner->Write(data, length); }
    bool AsyncWrite(const void* data, int length, const TransferHandler& handler, void* context) override
    {
        return m_inner->AsyncWrite(data, length, handler, context);
    }
    bool AsyncRead(void* buffer, int size, const TransferHandler& handler, void* context) override
    {
        ++reads;
        return m_inner->AsyncRead(buffer, size, handler, context);
    }
    void Close() override { m_inner->Close(); }
    bool IsClosed() override { return m_inner->IsClosed(); }
    void AddClosedHandler(const ClosedHandler& handler) override { m_inner->AddClosedHandler(handler); }
    void RemoveClosedHandler(const ClosedHandler& handler) override { m_inner->RemoveClosedHandler(handler); }
    CMoxTcpSocket* GetSocket() override { return m_inner->GetSocket(); }
    bool IsSecure() override { return false; }

    std::atomic<int> reads{0};

private:
    std::unique_ptr<IMoxNetworkStream> m_inner;
};

// Our end of a connected loopback socket as a registered TCP stream on the loop's service.
inline std::unique_ptr<CCountingStream> StreamOverSocket(IIoService* service, int fd)
{
    auto socket = std::make_unique<CMoxTcpSocket>(CSocketHandle::Adopt(fd), MoxSockAddr(std::wstring(L"127.0.0.1")));
    if (!socket->AttachIoService(service))
        return nullptr;
    return std::make_unique<CCountingStream>(CMoxTcpStream::Create(std::move(socket)));
}

// Polls a condition that no handler announces (bounded: false after 20 s).
template <class F>
bool WaitUntil(F&& done)
{
    for (int i = 0; i < 4000; ++i)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Blocking helpers for the peer end of a CTcpPair.
inline bool SendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size())
    {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Waits (bounded) until fd has at least count unread bytes queued.
inline bool WaitQueued(int fd, int count)
{
    for (int i = 0; i < 2000; ++i)
    {
        int queued = 0;
        if (::ioctl(fd, FIONREAD, &queued) == 0 && queued >= count)
            return true;
        pollfd probe{fd, POLLIN, 10};
        ::poll(&probe, 1, 10);
    }
    return false;
}

// Reads exactly count bytes (bounded wait); what arrived, shorter on time-out or end.
inline std::string ReceiveExactly(int fd, std::size_t count, int timeoutMs = 20000)
{
    std::string out;
    char buffer[65536];
    while (out.size() < count)
    {
        pollfd probe{fd, POLLIN, 0};
        if (::poll(&probe, 1, timeoutMs) <= 0)
            break;
        ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

inline std::string Bytes(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s.push_back(static_cast<char>(b));
    return s;
}

// n bytes that repeat only after a long stretch, so a misplaced piece shows.
inline std::string Pattern(std::size_t n)
{
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

#include <signal.h>
#include <sys/wait.h>

#include <sstream>
#include <vector>

// A Python peer from tests/peers/ run with Debian's interpreter: its first line of output is the
// port it listens on; the rest is kept for Output() once it has ended.
class CPythonPeer
{
public:
    CPythonPeer(const std::string& script, const std::vector<std::string>& arguments)
    {
        int fromChild[2];
        if (::pipe2(fromChild, O_CLOEXEC) != 0)
            return;
        m_pid = SpawnPython(std::string(MOX_SOURCE_DIR) + "/tests/peers/" + script, arguments, -1, fromChild[1]);
        ::close(fromChild[1]);
        // Drained all the time, so a peer reporting large messages never blocks on the pipe.
        std::promise<uint16_t> port;
        std::future<uint16_t> portKnown = port.get_future();
        m_reader = std::thread([this, fd = fromChild[0], port = std::move(port)]() mutable {
            std::string all;
            bool portSet = false;
            char buffer[65536];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            {
                all.append(buffer, static_cast<std::size_t>(n));
                if (!portSet && all.find('\n') != std::string::npos)
                {
                    portSet = true;
                    port.set_value(static_cast<uint16_t>(std::atoi(all.c_str())));
                }
            }
            if (!portSet)
                port.set_value(0);
            ::close(fd);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_output = all;
        });
        // A peer that names no port within 20 s is ended; Port() stays 0, which the test checks.
        if (portKnown.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
            m_port = portKnown.get();
        else
            ::kill(m_pid, SIGKILL);
    }
    ~CPythonPeer() { Wait(); }
    uint16_t Port() const { return m_port; }

    // Waits (bounded) for the peer to end; killed after 20 s.
    void Wait()
    {
        if (m_pid > 0)
        {
            bool ended = false;
            for (int i = 0; i < 2000 && !ended; ++i)
            {
                ended = ::waitpid(m_pid, nullptr, WNOHANG) == m_pid;
                if (!ended)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!ended)
            {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
            }
            m_pid = -1;
        }
        if (m_reader.joinable())
            m_reader.join();
    }
    // Every line the peer wrote after its port, once it has ended.
    std::vector<std::string> Output()
    {
        Wait();
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> lines;
        std::istringstream in(m_output);
        std::string line;
        std::getline(in, line); // the port
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }

private:
    pid_t m_pid = -1;
    uint16_t m_port = 0;
    std::thread m_reader;
    std::mutex m_mutex;
    std::string m_output;
};
