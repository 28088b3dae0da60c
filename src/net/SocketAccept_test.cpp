// The accept path of the socket service: our own blocking client and a Python peer connecting to
// a listener of ours on the loopback address.

#include "net/MoxSocket.h"

#include "net/MoxTcpClient.h"
#include "net/MoxWinsock.h"
#include "net/NetTestSupport.h"
#include "net/SocketHandle.h"
#include "net/SocketService.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;

// Port 0 lets bind choose a free port. A failed SetPort fails the test through EXPECT, but the
// address is still returned so the caller can go on.
MoxSockAddr LoopbackAddress(int family, uint16_t port)
{
    MoxSockAddr address(std::wstring(family == AF_INET6 ? L"::1" : L"127.0.0.1"));
    EXPECT_TRUE(address.SetPort(port));
    return address;
}

// A listening socket of ours on the loopback address, attached to the service. A listening
// socket counts as open, as one made from a descriptor does.
std::unique_ptr<CMoxTcpSocket> Listen(IIoService* service, int family, int backlog = 64)
{
    auto listener = std::make_unique<CMoxTcpSocket>();
    EXPECT_TRUE(listener->CreateSocket(family, SOCK_STREAM, IPPROTO_TCP, 0, 0, 0));
    EXPECT_TRUE(listener->Bind(LoopbackAddress(family, 0)));
    EXPECT_EQ(::listen(listener->GetHandle()->Fd(), backlog), 0);
    // Detaching and re-attaching the descriptor makes the listening socket count as open. A socket
    // that was only created is refused as a listener, as the notOpen case below shows.
    listener->Attach(listener->Detach());
    // A null service leaves the listener unwatched; one test relies on this to see AcceptEx refuse
    // it.
    if (service != nullptr)
    {
        EXPECT_TRUE(listener->AttachIoService(service));
    }
    return listener;
}

// Reads the bound address back, so a listener bound to port 0 yields the port the system chose.
uint16_t PortOf(const CMoxSocket& socket)
{
    MoxSockAddr address;
    EXPECT_TRUE(socket.GetSocketAddress(&address));
    return address.GetPort();
}

// Runs on the loop through Dispatch and waits 20 s at most. On a time-out it returns a default id,
// which differs from every real thread id, so the caller's comparison fails instead of hanging.
std::thread::id LoopThreadOf(IIoService* service)
{
    std::promise<std::thread::id> id;
    auto answer = id.get_future();
    DispatchCall(service, [&id] { id.set_value(std::this_thread::get_id()); });
    return answer.wait_for(20s) == std::future_status::ready ? answer.get() : std::thread::id();
}

CSocketService* SocketService(IIoService* service)
{
    return service->GetSocketService();
}

// Completions land in the log's OnConnect, which records the error with bytes 0 and the thread the
// handler ran on.
CMoxSocket::ConnectHandler AcceptHandler(CCompletionLog& log)
{
    return CMoxSocket::ConnectHandler(&log, &CCompletionLog::OnConnect);
}

class SocketAcceptFamilyTest : public ::testing::TestWithParam<int>
{};

TEST_P(SocketAcceptFamilyTest, AcceptsOurOwnBlockingClientAndTalksBothWays)
{
    const int family = GetParam();
    CLoopThread loop;
    auto listener = Listen(loop.Service(), family);
    CMoxTcpSocket accepted;
    CCompletionLog log;
    ASSERT_TRUE(SocketService(loop.Service())->AsyncAccept(listener.get(), &accepted, AcceptHandler(log), nullptr));
    // While the accept is pending the accepting socket stays closed; it is opened only when a
    // connection arrives.
    EXPECT_FALSE(accepted.IsOpen());

    CMoxTcpClient client(LoopbackAddress(family, PortOf(*listener)));
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(log.WaitFor(1)) << "the accept did not complete";
    EXPECT_EQ(log.Entries().at(0).error, 0u);
    EXPECT_EQ(log.Entries().at(0).thread, LoopThreadOf(loop.Service()));
    ASSERT_TRUE(accepted.IsOpen());
    EXPECT_EQ(accepted.GetIoService(), loop.Service());
    // Each end reports the other's address as its peer: the accepted socket's peer is the client's
    // local address, and the reverse.
    EXPECT_EQ(accepted.GetSocketPeerAddressString(true), client.GetSocketAddressString(true));
    EXPECT_EQ(accepted.GetSocketAddressString(true), client.GetSocketPeerAddressString(true));
    // The accepted descriptor must be non-blocking for the loop's I/O, and close-on-exec so
    // spawned Python peers do not inherit it.
    const int flags = ::fcntl(accepted.GetHandle()->Fd(), F_GETFL);
    EXPECT_TRUE(flags & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(accepted.GetHandle()->Fd(), F_GETFD) & FD_CLOEXEC);

    // Client to us through the service, us to the client through a whole-buffer write.
    char received[8] = {};
    CCompletionLog transfers;
    // The receive is started before the client sends. It completes with the 5 bytes that arrived
    // even though the buffer holds 8.
    ASSERT_TRUE(accepted.AsyncReceive(received, sizeof received,
                                      CMoxSocket::TransferHandler(&transfers, &CCompletionLog::OnTransfer), nullptr));
    ASSERT_TRUE(client.Send("hello", 5));
    ASSERT_TRUE(transfers.WaitFor(1)) << "the receive on the accepted socket did not complete";
    EXPECT_EQ(transfers.Entries().at(0).bytes, 5);
    EXPECT_EQ(std::string(received, 5), "hello");
    ASSERT_TRUE(
        accepted.AsyncWrite("world", 5, CMoxSocket::TransferHandler(&transfers, &CCompletionLog::OnTransfer), nullptr));
    char answer[8] = {};
    // MSG_WAITALL with a 20000 ms limit makes the client wait for all 5 bytes rather than return
    // part of them.
    EXPECT_EQ(client.Read(answer, 5, nullptr, 20000, MSG_WAITALL), 5);
    EXPECT_EQ(std::string(answer, 5), "world");
    // The write's completion can arrive after the client has read the data, so it is waited for
    // separately.
    ASSERT_TRUE(transfers.WaitFor(2)) << "the write on the accepted socket did not complete";
    EXPECT_EQ(transfers.Entries().at(1).error, 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, SocketAcceptFamilyTest, ::testing::Values(AF_INET, AF_INET6),
                         [](const auto& info) { return info.param == AF_INET ? "IPv4" : "IPv6"; });

// Accepts on the loop thread, keeping `pending` accepts waiting until `total` have been started,
// and echoes every connection until its peer closes.
class CEchoServer
{
public:
    CEchoServer(CMoxSocket* listener, int total) : m_listener(listener), m_total(total) {}

    // Starts `pending` accepts. Each completion starts one more until `total` have been started,
    // so at most `pending` accepts wait at any time.
    bool Start(int pending)
    {
        for (int i = 0; i < pending; ++i)
            if (!startAccept())
                return false;
        return true;
    }
    // Every accept completed and every connection ended by its peer, within the limit.
    bool WaitAllDone(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_completed == m_total && m_ended == m_total; });
    }
    int Failures()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failures;
    }
    std::vector<std::thread::id> Threads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

private:
    // One session per accept. Sessions are owned by m_sessions, so a socket and its buffer live as
    // long as the server and outlast their asynchronous operations.
    struct Session
    {
        CEchoServer* server;
        CMoxTcpSocket socket;
        char buffer[64];
        // A receive that cannot start ends the session as a failure.
        void receive()
        {
            if (!socket.AsyncReceive(buffer, sizeof buffer, CMoxSocket::TransferHandler(this, &Session::onReceived),
                                     nullptr))
                server->ended(true);
        }
        void onReceived(uint32_t error, int bytes, void*)
        {
            // Zero bytes with no error is the peer's orderly close and counts as a clean end; any
            // error counts as a failure.
            if (error != 0 || bytes == 0)
            {
                server->ended(error != 0);
                return;
            }
            // Echoes exactly the bytes received from the same buffer. The next receive starts only
            // after the write completes, so the buffer is never overwritten while it is being
            // sent.
            if (!socket.AsyncWrite(buffer, bytes, CMoxSocket::TransferHandler(this, &Session::onWritten), nullptr))
                server->ended(true);
        }
        void onWritten(uint32_t error, int, void*)
        {
            if (error != 0)
                server->ended(true);
            else
                receive();
        }
    };

    // Under the lock, either reserves the next of `total` slots or, once all are started, returns
    // true and does nothing, which ends the chain of accepts. The session is the accept's context,
    // so onAccepted finds the socket that was filled in.
    bool startAccept()
    {
        Session* session = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_started == m_total)
                return true;
            ++m_started;
            m_sessions.push_back(std::make_unique<Session>());
            session = m_sessions.back().get();
            session->server = this;
        }
        return m_listener->GetIoService()->GetSocketService()->AsyncAccept(
            m_listener, &session->socket, CMoxSocket::ConnectHandler(this, &CEchoServer::onAccepted), session);
    }
    // Records the completion and its thread. An error also counts as a failure and an end, since
    // no session will follow that accept. Each completion then starts one replacement accept,
    // keeping the number waiting steady until the total is reached.
    void onAccepted(uint32_t error, void* context)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_completed;
            m_threads.push_back(std::this_thread::get_id());
            if (error != 0)
            {
                ++m_failures;
                ++m_ended;
            }
        }
        if (error == 0)
            static_cast<Session*>(context)->receive();
        if (!startAccept())
            ended(true);
        // Notifies after the lock is released, so that WaitAllDone rechecks both counts.
        m_changed.notify_all();
    }
    void ended(bool failed)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_ended;
        if (failed)
            ++m_failures;
        m_changed.notify_all();
    }

    CMoxSocket* m_listener;
    const int m_total;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<Session>> m_sessions;
    std::vector<std::thread::id> m_threads;
    // Accepts begun, never more than m_total; m_completed counts accept completions, m_ended
    // counts sessions over for any reason, and m_failures counts errors among them.
    int m_started = 0;
    int m_completed = 0;
    int m_ended = 0;
    int m_failures = 0;
};

// Runs the Python clients and returns their verdict line, or a text saying what did not happen.
std::string RunPythonClients(uint16_t port, int count, bool ipv6)
{
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return "no pipe";
    std::vector<std::string> arguments{std::to_string(port), std::to_string(count)};
    if (ipv6)
        arguments.push_back("--ipv6");
    const pid_t pid = SpawnPython(std::string(MOX_SOURCE_DIR) + "/tools/tcp_clients_peer.py", arguments, -1, output[1]);
    ::close(output[1]);
    // A peer that did not spawn skips the loop and returns this message as its verdict.
    std::string line = pid > 0 ? "" : "the Python clients did not start";
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    // Reads one byte at a time until a newline, so the verdict keeps its '\n', which the caller's
    // expected text includes.
    while (pid > 0 && (line.empty() || line.back() != '\n'))
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{output[0], POLLIN, 0};
        char c;
        // On a time-out, whatever arrived so far is kept after the explanation; end of file or a
        // read error just returns the partial line.
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
        {
            line = "the Python clients gave no verdict within 90 s: " + line;
            break;
        }
        if (::read(output[0], &c, 1) != 1)
            break;
        line.push_back(c);
    }
    ::close(output[0]);
    // Reaped in every case, so no child outlives the test.
    if (pid > 0)
    {
        ::kill(pid, SIGKILL); // ends at once when it has printed; a hung peer ends here
        ::waitpid(pid, nullptr, 0);
    }
    return line;
}

TEST(SocketAccept, ManyConnectsAtOnceFromAPythonPeerAreEachAcceptedOnce)
{
    constexpr int kConnections = 32;
    // With 8 pending and 32 in total, each completion k starts accept 8+k. After the 24th
    // completion all 32 have been started, and the last 8 accepts drain with no replacements.
    constexpr int kPending = 8; // the rest wait in the backlog and are taken as accepts follow
    CLoopThread loop;
    auto listener = Listen(loop.Service(), AF_INET);
    CEchoServer server(listener.get(), kConnections);
    ASSERT_TRUE(server.Start(kPending));

    // The peer prints "ok 32" only if every client got its echo back.
    EXPECT_EQ(RunPythonClients(PortOf(*listener), kConnections, false), "ok " + std::to_string(kConnections) + "\n");
    EXPECT_TRUE(server.WaitAllDone(60s)) << "not every connection was accepted and ended";
    EXPECT_EQ(server.Failures(), 0);
    const std::thread::id loopThread = LoopThreadOf(loop.Service());
    for (const std::thread::id& thread : server.Threads())
        EXPECT_EQ(thread, loopThread);
    loop.Stop(); // the sessions' handlers have run before they go
}

TEST(SocketAccept, ClosingTheListenerCompletesAPendingAcceptWithAbort)
{
    CLoopThread loop;
    auto listener = Listen(loop.Service(), AF_INET);
    const uint16_t port = PortOf(*listener);
    CMoxTcpSocket accepted;
    CCompletionLog log;
    ASSERT_TRUE(SocketService(loop.Service())->AsyncAccept(listener.get(), &accepted, AcceptHandler(log), nullptr));
    // Closing the listener completes the pending accept with 995 on the loop thread and leaves the
    // accepting socket closed.
    listener->Close();
    ASSERT_TRUE(log.WaitFor(1)) << "the pending accept did not complete after the listener closed";
    EXPECT_EQ(log.Entries().at(0).error, 995u);
    EXPECT_EQ(log.Entries().at(0).thread, LoopThreadOf(loop.Service()));
    EXPECT_FALSE(accepted.IsOpen());

    // Nothing listens any more, and the closed listener starts nothing.
    CNetworkLogRecorder reports;
    CMoxTcpClient client(LoopbackAddress(AF_INET, port));
    EXPECT_FALSE(client.Connect());
    CMoxTcpSocket another;
    // A closed listener is refused up front: AsyncAccept returns false without reaching AcceptEx,
    // so no report is made.
    EXPECT_FALSE(SocketService(loop.Service())->AsyncAccept(listener.get(), &another, AcceptHandler(log), nullptr));
    EXPECT_FALSE(reports.Has(L"CIocpSocketService::AsyncAccept()"));
}

TEST(SocketAccept, StoppingTheServiceCompletesAPendingAcceptWithAbort)
{
    CLoopThread loop;
    auto listener = Listen(loop.Service(), AF_INET);
    CMoxTcpSocket accepted;
    CCompletionLog log;
    ASSERT_TRUE(SocketService(loop.Service())->AsyncAccept(listener.get(), &accepted, AcceptHandler(log), nullptr));
    // Stop returns only after the loop thread has ended, so the completion, if any, is already
    // logged and no WaitFor is needed.
    loop.Stop();
    ASSERT_EQ(log.Entries().size(), 1u) << "the pending accept did not complete before the loop ended";
    EXPECT_EQ(log.Entries().at(0).error, 995u);
}

TEST(SocketAccept, AcceptingSocketClosedWhileWaitingDropsTheConnection)
{
    CLoopThread loop;
    auto listener = Listen(loop.Service(), AF_INET);
    const MoxSockAddr address = LoopbackAddress(AF_INET, PortOf(*listener));
    CCompletionLog log;
    {
        // The accepting socket is destroyed while its accept still waits.
        CMoxTcpSocket accepted;
        ASSERT_TRUE(SocketService(loop.Service())->AsyncAccept(listener.get(), &accepted, AcceptHandler(log), nullptr));
    } // destroyed, which closes it, before any connection came

    CMoxTcpClient dropped(address);
    ASSERT_TRUE(dropped.Connect()); // the kernel completes the handshake from the backlog
    ASSERT_TRUE(log.WaitFor(1)) << "the accept did not complete when the connection came";
    // The orphaned accept completes only when a connection arrives, and it completes with 995.
    EXPECT_EQ(log.Entries().at(0).error, 995u);
    char byte = 0;
    // A read that returns 0 shows that our side closed the connection it took over.
    EXPECT_EQ(dropped.Read(&byte, 1, nullptr, 20000, 0), 0) << "the dropped connection was not closed";

    // The listener goes on serving.
    CMoxTcpSocket accepted;
    ASSERT_TRUE(SocketService(loop.Service())->AsyncAccept(listener.get(), &accepted, AcceptHandler(log), nullptr));
    CMoxTcpClient client(address);
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(log.WaitFor(2)) << "the second accept did not complete";
    EXPECT_EQ(log.Entries().at(1).error, 0u);
    EXPECT_TRUE(accepted.IsOpen());
}

TEST(SocketAccept, AcceptsThatCannotStartLeaveTheAcceptingSocketAsItWas)
{
    CLoopThread loop;
    CSocketService* service = SocketService(loop.Service());
    CNetworkLogRecorder reports;
    CCompletionLog log;

    // A listener the service does not watch: reported with the Winsock sentence.
    auto unwatched = Listen(nullptr, AF_INET);
    CMoxTcpSocket accepting;
    EXPECT_FALSE(service->AsyncAccept(unwatched.get(), &accepting, AcceptHandler(log), nullptr));
    EXPECT_EQ(reports.Lines(),
              std::vector<std::wstring>{L"CIocpSocketService::AsyncAccept(): CMoxWinsock::AcceptEx() failed - "
                                        L"The descriptor is not a socket."});
    // The thread's last error matches the sentence in the report.
    EXPECT_EQ(CMoxWinsock::GetLastError(), 10038u);
    // A failed start leaves the accepting socket with no handle and no service.
    EXPECT_FALSE(accepting.GetHandle());
    EXPECT_EQ(accepting.GetIoService(), nullptr);

    // A listener that is not open, and an accepting socket that is: refused without a report.
    reports.Clear();
    CMoxTcpSocket notOpen;
    ASSERT_TRUE(notOpen.CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP, 0, 0, 0));
    // A socket that was only created, never attached, does not count as an open listener.
    EXPECT_FALSE(service->AsyncAccept(&notOpen, &accepting, AcceptHandler(log), nullptr));
    auto listener = Listen(loop.Service(), AF_INET);
    CMoxTcpClient open(LoopbackAddress(AF_INET, PortOf(*listener)));
    ASSERT_TRUE(open.Connect());
    // An accepting socket that is already open is refused with last error 5 and left open.
    EXPECT_FALSE(service->AsyncAccept(listener.get(), &open, AcceptHandler(log), nullptr));
    EXPECT_EQ(CMoxWinsock::GetLastError(), 5u);
    EXPECT_TRUE(open.IsOpen());
    EXPECT_TRUE(reports.Lines().empty());
    EXPECT_TRUE(log.Entries().empty());
}

TEST(SocketAccept, AcceptExTakesAWaitingConnectionAtOnceAndOtherwiseWaits)
{
    CLoopThread loop;
    auto listener = Listen(loop.Service(), AF_INET);
    const MoxSockAddr address = LoopbackAddress(AF_INET, PortOf(*listener));
    CCompletionLog log;

    // Nothing waits: 997, and the completion follows the connect.
    const auto waiting = CSocketHandle::AwaitAccept();
    // One address area per accept, so the second accept does not overwrite the first's addresses.
    unsigned char areas[2][CIocpSocketAccept::AddressAreaSize] = {};
    // Starts at 7 so the check below shows that AcceptEx resets it to 0.
    uint32_t received = 7;
    EXPECT_FALSE(CMoxWinsock::AcceptEx(listener->GetHandle(), waiting, areas[0], &received,
                                       new CIocpSocketAccept(AcceptHandler(log), nullptr, loop.Service())));
    EXPECT_EQ(CMoxWinsock::GetLastError(), 997u);
    EXPECT_EQ(received, 0u);
    CMoxTcpClient first(address);
    ASSERT_TRUE(first.Connect());
    ASSERT_TRUE(log.WaitFor(1)) << "the waiting accept did not complete";

    // A connection waits in the backlog: taken at once.
    CMoxTcpClient second(address);
    ASSERT_TRUE(second.Connect());
    const auto atOnce = CSocketHandle::AwaitAccept();
    // With a connection already in the backlog, AcceptEx returns true. The completion still
    // arrives through the log.
    EXPECT_TRUE(CMoxWinsock::AcceptEx(listener->GetHandle(), atOnce, areas[1], &received,
                                      new CIocpSocketAccept(AcceptHandler(log), nullptr, loop.Service())));
    ASSERT_TRUE(log.WaitFor(2)) << "the accept taken at once did not complete";

    const CMoxTcpClient* clients[] = {&first, &second};
    const std::shared_ptr<CSocketHandle> handles[] = {waiting, atOnce};
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(log.Entries().at(i).error, 0u);
        // After the accept, each handle is open and registered with the service.
        EXPECT_TRUE(handles[i]->IsOpen());
        EXPECT_TRUE(handles[i]->IsRegistered());
        // The address area: the connection's local address, then the remote one (the client's).
        MoxSockAddr local, remote, clientLocal;
        // Each area holds two slots of AddressSlotSize bytes: first the local address, then the
        // remote one.
        std::memcpy(local.GetSockAddr(), areas[i], CIocpSocketAccept::AddressSlotSize);
        std::memcpy(remote.GetSockAddr(), areas[i] + CIocpSocketAccept::AddressSlotSize,
                    CIocpSocketAccept::AddressSlotSize);
        ASSERT_TRUE(clients[i]->GetSocketAddress(&clientLocal));
        EXPECT_EQ(remote, clientLocal);
        // The local end of each accepted connection is the listener's own address.
        EXPECT_EQ(local, address);
        EXPECT_EQ(handles[i]->Close(), 0);
    }

    // Without an accepting state nothing starts.
    EXPECT_FALSE(CMoxWinsock::AcceptEx(listener->GetHandle(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(CMoxWinsock::GetLastError(), 10038u);
}

} // namespace
