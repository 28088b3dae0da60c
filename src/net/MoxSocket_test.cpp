/*
 * Exercises CMoxSocket, CMoxTcpSocket and CMoxTcpStream over loopback with GoogleTest.
 * Asynchronous cases run an I/O service on a CLoopThread. They talk either to the far end of a
 * CTcpPair or to a CPeerProcess in a separate process, whose mode argument (echo, full-backlog,
 * send-close, reset-after) sets how it behaves. Completions land in a CCompletionLog and are
 * checked for error code, byte count, thread and number; reports are caught by a
 * CNetworkLogRecorder. Where an exact count of completions is asserted, the loop is stopped first
 * so that no late completion can follow.
 */
#include "net/MoxSocket.h"

#include "net/DeadlineTimer.h"
#include "net/MoxTcpStream.h"
#include "net/MoxWinsock.h"
#include "net/NetTestSupport.h"
#include "net/SocketHandle.h"

#include <fcntl.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

namespace
{

using namespace std::chrono_literals;

MoxSockAddr Loopback(int family, uint16_t port)
{
    MoxSockAddr address(std::wstring(family == AF_INET6 ? L"::1" : L"127.0.0.1"));
    EXPECT_TRUE(address.SetPort(port));
    return address;
}

// Deterministic bytes: byte 1 is 7, and byte 251 is (1757 + 1) & 0xFF = 222, so the sequence does
// not simply repeat every 256 bytes.
std::vector<char> Pattern(size_t n)
{
    std::vector<char> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// A TCP socket created, registered and connecting; `log` receives the connect's completion.
std::unique_ptr<CMoxTcpSocket> StartConnect(IIoService* service, const MoxSockAddr& to, CCompletionLog& log)
{
    auto socket = std::make_unique<CMoxTcpSocket>();
    // The buffer sizes have no effect on a stream socket, because initializeSocket applies them to
    // datagram sockets only.
    EXPECT_TRUE(socket->CreateSocket(to.GetFamily(), SOCK_STREAM, IPPROTO_TCP, 0, 32768, 32768));
    EXPECT_FALSE(socket->IsOpen()); // a stream socket opens when it is connected
    EXPECT_TRUE(socket->AttachIoService(service));
    EXPECT_TRUE(socket->AsyncConnect(to, CMoxSocket::ConnectHandler(&log, &CCompletionLog::OnConnect), nullptr));
    return socket;
}

// Waits for the single connect completion and expects error 0 and an open socket. The log can be
// local because the connect has completed before this returns.
std::unique_ptr<CMoxTcpSocket> Connected(IIoService* service, const MoxSockAddr& to)
{
    CCompletionLog log;
    auto socket = StartConnect(service, to, log);
    EXPECT_TRUE(log.WaitFor(1));
    EXPECT_EQ(log.Entries().at(0).error, 0u);
    EXPECT_TRUE(socket->IsOpen());
    return socket;
}

// Reads from a stream until `total` bytes or the end, one 4096-byte receive at a time, as the
// WebSocket frame stream does; the last completion is kept.
class CReader
{
public:
    CReader(IMoxNetworkStream& stream, size_t total) : m_stream(stream), m_total(total) {}
    bool Start() { return next(); }
    bool WaitDone() { return m_done.WaitOpen(60s); }
    std::vector<char> data;
    uint32_t lastError = 0;
    int lastBytes = -1;

private:
    // Each read is issued from the completion of the one before, so at most one read is pending
    // and m_buffer can be reused. Its bytes are copied into data before the next read starts.
    bool next()
    {
        return m_stream.AsyncRead(m_buffer, sizeof m_buffer, IMoxNetworkStream::TransferHandler(this, &CReader::onRead),
                                  nullptr);
    }
    // Stops on an error, on a completion of 0 bytes (the peer's end of stream), once total bytes
    // have arrived, or when the next read is refused. A total of SIZE_MAX therefore reads until
    // the end.
    void onRead(uint32_t error, int bytes, void*)
    {
        lastError = error;
        lastBytes = bytes;
        if (error == 0 && bytes > 0)
            data.insert(data.end(), m_buffer, m_buffer + bytes);
        if (error != 0 || bytes == 0 || data.size() >= m_total || !next())
            m_done.Open();
    }
    IMoxNetworkStream& m_stream;
    size_t m_total;
    char m_buffer[4096];
    CGate m_done;
};

// A listener is opened and destroyed only to learn a port that nothing listens on. The refused
// connect must complete with 1225 on the loop's thread, not the test's, and leave the socket
// closed.
TEST(MoxSocket, RefusedConnectCompletesThroughTheLoop)
{
    CLoopThread loop;
    uint16_t closedPort;
    {
        CLoopbackListener listener;
        closedPort = listener.Port();
    }
    CCompletionLog log;
    auto socket = StartConnect(loop.Service(), Loopback(AF_INET, closedPort), log);
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_EQ(log.Entries()[0].error, 1225u);
    EXPECT_NE(log.Entries()[0].thread, std::this_thread::get_id());
    EXPECT_FALSE(socket->IsOpen());
}

class MoxSocketFamilyTest : public ::testing::TestWithParam<int>
{};

// Runs for AF_INET and AF_INET6, and the echo peer gets "--ipv6" for the second. The peer address
// string puts an IPv6 address in brackets before the port. The write and the reader run together:
// the reader stops after message.size() bytes, and the write must report all of them with no
// error.
TEST_P(MoxSocketFamilyTest, ConnectsAndEchoesThroughAPeerWeDidNotWrite)
{
    const int family = GetParam();
    CLoopThread loop;
    CPeerProcess peer(family == AF_INET6 ? std::vector<std::string>{"echo", "--ipv6"}
                                         : std::vector<std::string>{"echo"});
    ASSERT_NE(peer.Port(), 0);
    auto stream = CMoxTcpStream::Create(Connected(loop.Service(), Loopback(family, peer.Port())));
    const std::wstring expectedPeer = family == AF_INET6 ? L"[::1]:" : L"127.0.0.1:";
    EXPECT_EQ(stream->GetSocket()->GetSocketPeerAddressString(true), expectedPeer + std::to_wstring(peer.Port()));
    MoxSockAddr local;
    ASSERT_TRUE(stream->GetSocket()->GetSocketAddress(&local));
    EXPECT_EQ(local.GetFamily(), family); // an unbound socket is bound to its own family's wildcard

    const std::string message = "kitchen display";
    CCompletionLog writes;
    ASSERT_TRUE(stream->AsyncWrite(message.data(), static_cast<int>(message.size()),
                                   IMoxNetworkStream::TransferHandler(&writes, &CCompletionLog::OnTransfer), nullptr));
    CReader reader(*stream, message.size());
    ASSERT_TRUE(reader.Start());
    ASSERT_TRUE(reader.WaitDone());
    EXPECT_EQ(std::string(reader.data.begin(), reader.data.end()), message);
    ASSERT_TRUE(writes.WaitFor(1));
    EXPECT_EQ(writes.Entries()[0].error, 0u);
    EXPECT_EQ(writes.Entries()[0].bytes, static_cast<int>(message.size()));
}

// The generator names the two instances IPv4 and IPv6 instead of by their indices.
INSTANTIATE_TEST_SUITE_P(Families, MoxSocketFamilyTest, ::testing::Values(AF_INET, AF_INET6),
                         [](const auto& info) { return std::string(info.param == AF_INET ? "IPv4" : "IPv6"); });

// What the WIXO client does when a server does not answer: a timer closes the connecting socket.
class CConnectTimeout
{
public:
    CConnectTimeout(IIoService* service, CMoxTcpSocket& socket) : m_timer(service), m_socket(socket) {}
    // Converts milliseconds to the timer's ticks (300 ms is 300 × TicksPerMillisecond) and starts
    // one wait.
    void Arm(int ms)
    {
        m_timer.SetExpiresFromNow(CTimeSpan(int64_t(ms) * CTimeSpan::TicksPerMillisecond));
        m_timer.AsyncWait(CDeadlineTimer::Handler(this, &CConnectTimeout::onTimeout));
    }

private:
    // Closes the socket only when the wait ended with 0; any other result leaves the socket alone.
    void onTimeout(uint32_t error, void*)
    {
        if (error == 0)
            m_socket.Close();
    }
    CDeadlineTimer m_timer;
    CMoxTcpSocket& m_socket;
};

// The full-backlog peer leaves the connect unanswered, so the only thing that ends it is the 300
// ms timer's Close. The one completion must then carry 995, and the socket must stay closed.
TEST(MoxSocket, ConnectThatGetsNoAnswerEndsWithTheTimeoutsClose)
{
    CLoopThread loop;
    CPeerProcess peer({"full-backlog"});
    ASSERT_NE(peer.Port(), 0);
    CCompletionLog log;
    auto socket = StartConnect(loop.Service(), Loopback(AF_INET, peer.Port()), log);
    CConnectTimeout timeout(loop.Service(), *socket);
    timeout.Arm(300);
    ASSERT_TRUE(log.WaitFor(1));
    // Once the loop has stopped, everything it was going to deliver has been delivered.
    loop.Stop();
    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), 1u); // once
    EXPECT_EQ(entries[0].error, 995u);
    EXPECT_FALSE(socket->IsOpen());
}

// The peer sends 300000 bytes and closes. The reader reads to the end, so its last completion must
// be (0, 0) and its bytes must equal Pattern(300000).
TEST(MoxSocket, PeerClosingMidReadDeliversEveryByteThenTheEnd)
{
    CLoopThread loop;
    constexpr size_t kBytes = 300000;
    CPeerProcess peer({"send-close", std::to_string(kBytes)});
    auto stream = CMoxTcpStream::Create(Connected(loop.Service(), Loopback(AF_INET, peer.Port())));
    CReader reader(*stream, SIZE_MAX);
    ASSERT_TRUE(reader.Start());
    ASSERT_TRUE(reader.WaitDone());
    EXPECT_EQ(reader.lastError, 0u);
    EXPECT_EQ(reader.lastBytes, 0);
    EXPECT_EQ(reader.data, Pattern(kBytes));
}

// Writes 32 MiB to a peer that resets after 65536 bytes, allowing up to 60 seconds. The write must
// end with 64 and a count from 65536 up to, but not including, the whole buffer. The test process
// must also survive, which shows the reset comes back as a result and not as a signal.
TEST(MoxSocket, PeerResettingMidWriteIsAnErrorResultNotASignal)
{
    CLoopThread loop;
    CPeerProcess peer({"reset-after", "65536"});
    auto stream = CMoxTcpStream::Create(Connected(loop.Service(), Loopback(AF_INET, peer.Port())));
    const std::vector<char> data(32 << 20, 'r');
    CCompletionLog log;
    ASSERT_TRUE(stream->AsyncWrite(data.data(), static_cast<int>(data.size()),
                                   IMoxNetworkStream::TransferHandler(&log, &CCompletionLog::OnTransfer), nullptr));
    ASSERT_TRUE(log.WaitFor(1, 60s));
    const auto entries = log.Entries();
    EXPECT_EQ(entries[0].error, 64u);
    EXPECT_GE(entries[0].bytes, 65536); // the bytes that did go out
    EXPECT_LT(entries[0].bytes, static_cast<int>(data.size()));
}

// The reader starts before the 64 MiB write, so echoed bytes are drained while the write runs. An
// echo peer whose replies nobody reads could stop reading, and then the write would not finish.
TEST(MoxSocket, SixtyFourMebibytesBothWaysArriveIntact)
{
    CLoopThread loop;
    CPeerProcess peer({"echo"});
    auto stream = CMoxTcpStream::Create(Connected(loop.Service(), Loopback(AF_INET, peer.Port())));
    const std::vector<char> data = Pattern(64 << 20);
    CCompletionLog writes;
    CReader reader(*stream, data.size());
    ASSERT_TRUE(reader.Start());
    ASSERT_TRUE(stream->AsyncWrite(data.data(), static_cast<int>(data.size()),
                                   IMoxNetworkStream::TransferHandler(&writes, &CCompletionLog::OnTransfer), nullptr));
    ASSERT_TRUE(reader.WaitDone());
    ASSERT_TRUE(writes.WaitFor(1));
    EXPECT_EQ(writes.Entries()[0].error, 0u);
    EXPECT_EQ(writes.Entries()[0].bytes, static_cast<int>(data.size()));
    EXPECT_EQ(reader.lastError, 0u);
    EXPECT_TRUE(reader.data == data);
}

// snprintf writes seven digits and its terminator into the 8 bytes, and the terminator is then
// replaced by '|', so piece 42 is "0000042|". The vector keeps every piece alive until its
// completion, as AsyncWrite requires. All 2000 writes are started back to back, and the echoed
// stream must equal the pieces in the order they were issued.
TEST(MoxSocket, ManySmallWritesArriveInOrder)
{
    CLoopThread loop;
    CPeerProcess peer({"echo"});
    auto stream = CMoxTcpStream::Create(Connected(loop.Service(), Loopback(AF_INET, peer.Port())));
    constexpr int kWrites = 2000;
    std::vector<std::array<char, 8>> pieces(kWrites);
    std::vector<char> expected;
    for (int i = 0; i < kWrites; ++i)
    {
        std::snprintf(pieces[i].data(), 8, "%07d", i);
        pieces[i][7] = '|';
        expected.insert(expected.end(), pieces[i].begin(), pieces[i].end());
    }
    CCompletionLog writes;
    CReader reader(*stream, expected.size());
    ASSERT_TRUE(reader.Start());
    for (auto& piece : pieces)
        ASSERT_TRUE(stream->AsyncWrite(
            piece.data(), 8, IMoxNetworkStream::TransferHandler(&writes, &CCompletionLog::OnTransfer), nullptr));
    ASSERT_TRUE(reader.WaitDone());
    ASSERT_TRUE(writes.WaitFor(kWrites));
    for (const auto& entry : writes.Entries())
        ASSERT_TRUE(entry.error == 0 && entry.bytes == 8);
    EXPECT_TRUE(reader.data == expected);
}

TEST(MoxSocket, BindingToAnAddressThatIsNotOursIsReported)
{
    CNetworkLogRecorder log;
    CMoxTcpSocket socket;
    ASSERT_TRUE(socket.CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP, 0, 32768, 32768));
    MoxSockAddr foreign(std::wstring(L"192.0.2.1")); // TEST-NET-1: never a local address
    EXPECT_FALSE(socket.Bind(foreign));
    EXPECT_EQ(log.Lines(), std::vector<std::wstring>{L"CMoxSocket::Bind(): ::bind() failed, address=192.0.2.1:0 - The "
                                                     L"specified address is not available from the local machine."});
    EXPECT_EQ(CMoxWinsock::GetLastError(), 10049u);
}

TEST(MoxSocket, CreatingTwiceRefusesAnOpenSocketAndClosesAnUnconnectedOne)
{
    CNetworkLogRecorder log;
    CMoxTcpSocket socket;
    ASSERT_TRUE(socket.CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP, 0, 0, 0));
    MoxSockAddr local(std::wstring(L"127.0.0.1"));
    ASSERT_TRUE(socket.Bind(local));
    MoxSockAddr bound;
    socklen_t length = sizeof(sockaddr_storage);
    ASSERT_EQ(getsockname(socket.GetHandle()->Fd(), bound.GetSockAddr(), &length), 0);
    // Not connected yet: a second create replaces the descriptor and closes the first, whose
    // port is then free again.
    ASSERT_TRUE(socket.CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP, 0, 0, 0));
    CMoxTcpSocket other;
    ASSERT_TRUE(other.CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP, 0, 0, 0));
    // The second socket can bind the same address only because re-creating the first one closed
    // its earlier descriptor.
    EXPECT_TRUE(other.Bind(bound));
    // The replacement descriptor is close-on-exec as well.
    EXPECT_EQ(fcntl(socket.GetHandle()->Fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    // An open socket refuses, with the last error 5 and no report.
    CMoxTcpSocket datagram;
    ASSERT_TRUE(datagram.CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, CMoxSocket::BroadcastOption, 32768, 32768));
    EXPECT_TRUE(datagram.IsOpen());
    EXPECT_FALSE(datagram.CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, 0, 0, 0));
    EXPECT_EQ(CMoxWinsock::GetLastError(), 5u);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(MoxSocket, CreateSocketExCreatesLikeCreateSocketAndReportsAsItself)
{
    CNetworkLogRecorder log;
    CMoxTcpSocket datagram;
    ASSERT_TRUE(datagram.CreateSocketEx(AF_INET, SOCK_DGRAM, IPPROTO_UDP, 0, 32768, 32768));
    EXPECT_TRUE(datagram.IsOpen());
    int size = 0;
    socklen_t length = sizeof size;
    ASSERT_EQ(getsockopt(datagram.GetHandle()->Fd(), SOL_SOCKET, SO_RCVBUF, &size, &length), 0);
    EXPECT_EQ(size, 2 * 32768); // Linux reports twice what was set (socket(7))
    CMoxTcpSocket stream;
    ASSERT_TRUE(stream.CreateSocketEx(AF_INET6, SOCK_STREAM, IPPROTO_TCP, 0, 0, 0));
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(fcntl(stream.GetHandle()->Fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_TRUE(log.Lines().empty());

    CMoxTcpSocket unknown;
    // An unknown family makes socket() fail. The report carries CreateSocketEx's own prefix, and
    // no handle is left behind.
    EXPECT_FALSE(unknown.CreateSocketEx(12345, SOCK_STREAM, 0, 0, 0, 0));
    EXPECT_EQ(log.Lines(), std::vector<std::wstring>{L"CMoxSocket::CreateSocketEx(): Failed to create socket. " +
                                                     CMoxWinsock::GetErrorText(CMoxWinsock::GetLastError())});
    EXPECT_NE(CMoxWinsock::GetLastError(), 0u);
    EXPECT_FALSE(unknown.GetHandle());
}

// Reads O_NONBLOCK from the descriptor's status flags, so the socket must hold a handle.
bool IsNonBlocking(const CMoxSocket& socket)
{
    return (fcntl(socket.GetHandle()->Fd(), F_GETFL) & O_NONBLOCK) != 0;
}

TEST(MoxSocket, BlockingModeOfASocketWithoutAServiceIsTheCallersChoice)
{
    CNetworkLogRecorder log;
    CTcpPair pair;
    CMoxTcpSocket socket(CSocketHandle::Adopt(pair.TakeOurs()), MoxSockAddr());
    ASSERT_FALSE(IsNonBlocking(socket));
    const struct
    {
        const char* call;
        std::function<bool()> run;
        bool nonBlocking;
    } steps[] = {
        {"SetNonBlocking(true)", [&] { return socket.SetNonBlocking(true); }, true},
        {"SetBlocking()", [&] { return socket.SetBlocking(); }, false},
        {"IOControl(7)", [&] { return socket.IOControl(7); }, true},
        {"IOControl(0)", [&] { return socket.IOControl(0); }, false},
        {"SetNonBlocking(true) again", [&] { return socket.SetNonBlocking(true); }, true},
        {"SetNonBlocking(false)", [&] { return socket.SetNonBlocking(false); }, false},
    };
    // Each call must succeed and leave the flag as listed; IOControl(7) shows that any nonzero
    // value means non-blocking.
    for (const auto& step : steps)
    {
        EXPECT_TRUE(step.run()) << step.call;
        EXPECT_EQ(IsNonBlocking(socket), step.nonBlocking) << step.call;
    }
    // Non-blocking: a read of nothing returns at once; the blocking transfers still wait.
    ASSERT_TRUE(socket.SetNonBlocking(true));
    char byte = 0;
    const ssize_t nothing = ::recv(socket.GetHandle()->Fd(), &byte, 1, 0);
    const int error = errno;
    EXPECT_EQ(nothing, -1);
    EXPECT_EQ(error, EAGAIN);
    ASSERT_EQ(::send(pair.peer, "x", 1, 0), 1);
    // Read polls for readability within its 20000 ms before reading, so the peer's byte is read
    // even on the non-blocking descriptor.
    EXPECT_EQ(socket.Read(&byte, 1, nullptr, 20000, 0), 1);
    EXPECT_TRUE(log.Lines().empty());

    // A socket without a handle fails with last error 6 and no report.
    CMoxSocket none;
    EXPECT_FALSE(none.IOControl(1));
    EXPECT_EQ(CMoxWinsock::GetLastError(), 6u);
    EXPECT_FALSE(none.SetBlocking());
    EXPECT_TRUE(log.Lines().empty());
}

TEST(MoxSocket, ASocketAttachedToTheServiceStaysNonBlocking)
{
    CLoopThread loop;
    CNetworkLogRecorder log;
    CTcpPair pair;
    CMoxTcpSocket socket(CSocketHandle::Adopt(pair.TakeOurs()), MoxSockAddr());
    // The descriptor is made blocking first, so that the check after AttachIoService shows
    // registration switching it to non-blocking.
    ASSERT_TRUE(socket.SetBlocking());
    ASSERT_TRUE(socket.AttachIoService(loop.Service()));
    EXPECT_TRUE(IsNonBlocking(socket)); // registering makes it non-blocking

    const struct
    {
        const char* call;
        std::function<bool()> run;
    } refused[] = {
        {"SetBlocking()", [&] { return socket.SetBlocking(); }},
        {"SetNonBlocking(false)", [&] { return socket.SetNonBlocking(false); }},
        {"IOControl(0)", [&] { return socket.IOControl(0); }},
    };
    // Each refused switch must log the IOControl line, leave 10045 as the last error and keep the
    // descriptor non-blocking. Asking for non-blocking again is then accepted silently.
    for (const auto& step : refused)
    {
        log.Clear();
        EXPECT_FALSE(step.run()) << step.call;
        EXPECT_EQ(log.Lines(), std::vector<std::wstring>{L"CMoxSocket::IOControl(): - Operation not supported."})
            << step.call;
        EXPECT_EQ(CMoxWinsock::GetLastError(), 10045u) << step.call;
        EXPECT_TRUE(IsNonBlocking(socket)) << step.call;
    }
    log.Clear();
    EXPECT_TRUE(socket.SetNonBlocking(true));
    EXPECT_TRUE(socket.IOControl(1));
    EXPECT_TRUE(log.Lines().empty());

    // The service goes on working the socket.
    char buffer[4] = {};
    CCompletionLog transfers;
    ASSERT_TRUE(socket.AsyncReceive(buffer, sizeof buffer,
                                    CMoxSocket::TransferHandler(&transfers, &CCompletionLog::OnTransfer), nullptr));
    ASSERT_EQ(::send(pair.peer, "abc", 3, 0), 3);
    ASSERT_TRUE(transfers.WaitFor(1)) << "the receive did not complete";
    EXPECT_EQ(transfers.Entries().at(0).bytes, 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST(MoxSocket, AsyncTransfersNeedAServiceAndAnOpenSocket)
{
    CLoopThread loop;
    CCompletionLog log;
    char byte = 0;
    // Without a service, AsyncWrite is refused. The attached but unconnected socket refuses a
    // second attach, a send and a receive. Stopping the loop afterwards shows that none of these
    // refusals produced a completion.
    CMoxTcpSocket unattached;
    ASSERT_TRUE(unattached.CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP, 0, 0, 0));
    EXPECT_FALSE(
        unattached.AsyncWrite(&byte, 1, CMoxSocket::TransferHandler(&log, &CCompletionLog::OnTransfer), nullptr));
    CMoxTcpSocket notConnected;
    ASSERT_TRUE(notConnected.CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP, 0, 0, 0));
    ASSERT_TRUE(notConnected.AttachIoService(loop.Service()));
    EXPECT_FALSE(notConnected.AttachIoService(loop.Service()));
    EXPECT_FALSE(
        notConnected.AsyncSend(&byte, 1, CMoxSocket::TransferHandler(&log, &CCompletionLog::OnTransfer), nullptr));
    EXPECT_FALSE(
        notConnected.AsyncReceive(&byte, 1, CMoxSocket::TransferHandler(&log, &CCompletionLog::OnTransfer), nullptr));
    // Once the loop has stopped, everything it was going to deliver has been delivered.
    loop.Stop();
    EXPECT_TRUE(log.Entries().empty());
}

// The overlapped pair with an address: a datagram goes to the destination it names, and the
// receive tells who sent it. Without an open descriptor neither starts, and the caller keeps the
// operation.
TEST(MoxSocket, OverlappedDatagramsCarryTheirAddresses)
{
    CLoopThread loop;
    CMoxSocket sender;
    CMoxSocket receiver;
    MoxSockAddr senderAddress;
    MoxSockAddr receiverAddress;
    // Both sockets bind to loopback with port 0 and are attached, and the addresses the system
    // chose are read back so they can be compared later.
    for (auto [socket, address] : {std::pair(&sender, &senderAddress), std::pair(&receiver, &receiverAddress)})
    {
        ASSERT_TRUE(socket->CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, 0, 0, 0));
        ASSERT_TRUE(socket->Bind(Loopback(AF_INET, 0)));
        ASSERT_TRUE(socket->AttachIoService(loop.Service()));
        ASSERT_TRUE(socket->GetSocketAddress(address));
    }
    CCompletionLog received;
    char buffer[16] = {};
    MoxSockAddr source(AF_INET);
    // The receive is started first, so it is pending when the datagram arrives. source starts as
    // an AF_INET address for recvfrom to fill in.
    ASSERT_EQ(receiver.ReadEx(
                  buffer, sizeof buffer, &source,
                  new CIocpSocketReceive(CIocpSocketReceive::Handler(&received, &CCompletionLog::OnTransfer), nullptr)),
              0);
    CCompletionLog sent;
    ASSERT_EQ(
        sender.WriteEx("ping", 4, &receiverAddress,
                       new CIocpSocketSend(CIocpSocketSend::Handler(&sent, &CCompletionLog::OnTransfer), nullptr)),
        0);
    ASSERT_TRUE(sent.WaitFor(1));
    ASSERT_TRUE(received.WaitFor(1));
    EXPECT_EQ(sent.Entries()[0].error, 0u);
    EXPECT_EQ(sent.Entries()[0].bytes, 4);
    EXPECT_EQ(received.Entries()[0].error, 0u);
    EXPECT_EQ(received.Entries()[0].bytes, 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_EQ(source, senderAddress);
    EXPECT_EQ(source.ToString(true), senderAddress.ToString(true));

    // The unique_ptrs hold the operations because a refused start leaves them with the caller. The
    // counts staying at one show that neither refusal completed.
    CMoxSocket closed;
    auto send =
        std::make_unique<CIocpSocketSend>(CIocpSocketSend::Handler(&sent, &CCompletionLog::OnTransfer), nullptr);
    auto receive = std::make_unique<CIocpSocketReceive>(
        CIocpSocketReceive::Handler(&received, &CCompletionLog::OnTransfer), nullptr);
    EXPECT_EQ(closed.WriteEx("x", 1, &receiverAddress, send.get()), -1);
    EXPECT_EQ(closed.ReadEx(buffer, sizeof buffer, nullptr, receive.get()), -1);
    loop.Stop();
    EXPECT_EQ(sent.Entries().size(), 1u);
    EXPECT_EQ(received.Entries().size(), 1u);
}

// A second, zero-length write starts while the first may still be pending. The peer's blocking
// recv drains all 100000 bytes, and the completions must be (0, 100000) followed by (0, 0).
TEST(MoxSocket, WholeBufferWriteAndEmptyWriteCompleteOnce)
{
    CLoopThread loop;
    CTcpPair pair;
    auto socket = std::make_unique<CMoxTcpSocket>(CSocketHandle::Adopt(pair.TakeOurs()), MoxSockAddr());
    ASSERT_TRUE(socket->AttachIoService(loop.Service()));
    const std::vector<char> data = Pattern(100000);
    CCompletionLog log;
    ASSERT_TRUE(socket->AsyncWrite(data.data(), static_cast<int>(data.size()),
                                   CMoxSocket::TransferHandler(&log, &CCompletionLog::OnTransfer), nullptr));
    ASSERT_TRUE(
        socket->AsyncWrite(data.data(), 0, CMoxSocket::TransferHandler(&log, &CCompletionLog::OnTransfer), nullptr));
    std::vector<char> received(data.size());
    size_t got = 0;
    while (got < received.size())
    {
        const ssize_t n = ::recv(pair.peer, received.data() + got, received.size() - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    ASSERT_TRUE(log.WaitFor(2));
    EXPECT_EQ(received, data);
    const auto entries = log.Entries();
    EXPECT_EQ(entries[0].error, 0u);
    EXPECT_EQ(entries[0].bytes, 100000);
    EXPECT_EQ(entries[1].error, 0u);
    EXPECT_EQ(entries[1].bytes, 0);
}

// Counts calls of each closed event; the pointer arguments are ignored.
class CClosedCounter
{
public:
    void OnSocketClosed(void*, CMoxTcpSocket*) { ++socketClosed; }
    void OnStreamClosed(void*, IMoxNetworkStream*) { ++streamClosed; }
    int socketClosed = 0;
    int streamClosed = 0;
};

// Both Close calls raise the event, and the destructor, which empties the event before closing,
// adds nothing.
TEST(MoxTcpSocket, EveryCloseRaisesTheEventButTheDestructorNone)
{
    CClosedCounter counter;
    {
        CMoxTcpSocket socket;
        socket.ClosedEvent().AddHandler(CEvent<CMoxTcpSocket>::Handler(&counter, &CClosedCounter::OnSocketClosed));
        ASSERT_TRUE(socket.CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP, 0, 0, 0));
        socket.Close();
        socket.Close();
        EXPECT_EQ(counter.socketClosed, 2);
        EXPECT_FALSE(socket.GetHandle());
    }
    EXPECT_EQ(counter.socketClosed, 2);
}

TEST(MoxTcpStream, ClosedHandlersRunOnce)
{
    CLoopThread loop;
    CClosedCounter counter;
    const IMoxNetworkStream::ClosedHandler handler(&counter, &CClosedCounter::OnStreamClosed);
    {
        CTcpPair pair;
        auto stream = CMoxTcpStream::Create(
            std::make_unique<CMoxTcpSocket>(CSocketHandle::Adopt(pair.TakeOurs()), MoxSockAddr()));
        // A stream closed twice runs the handler once and reports itself closed.
        stream->AddClosedHandler(handler);
        EXPECT_FALSE(stream->IsClosed());
        stream->Close();
        stream->Close();
        EXPECT_TRUE(stream->IsClosed());
        EXPECT_EQ(counter.streamClosed, 1);
    }
    {
        // Closing the socket directly marks the stream closed; a later Close calls nothing.
        CTcpPair pair;
        auto stream = CMoxTcpStream::Create(
            std::make_unique<CMoxTcpSocket>(CSocketHandle::Adopt(pair.TakeOurs()), MoxSockAddr()));
        stream->AddClosedHandler(handler);
        stream->GetSocket()->Close();
        EXPECT_TRUE(stream->IsClosed());
        stream->Close();
        EXPECT_EQ(counter.streamClosed, 2);
    }
    {
        // Deleting a stream that was never closed closes its socket but calls no handler.
        CTcpPair pair;
        auto stream = CMoxTcpStream::Create(
            std::make_unique<CMoxTcpSocket>(CSocketHandle::Adopt(pair.TakeOurs()), MoxSockAddr()));
        stream->AddClosedHandler(handler);
        stream.reset();
        char byte;
        EXPECT_EQ(::recv(pair.peer, &byte, 1, 0), 0); // the peer sees the close
        EXPECT_EQ(counter.streamClosed, 2);
    }
    {
        // A removed handler is no longer called; removing one never added changes nothing.
        CTcpPair pair;
        auto stream = CMoxTcpStream::Create(
            std::make_unique<CMoxTcpSocket>(CSocketHandle::Adopt(pair.TakeOurs()), MoxSockAddr()));
        CClosedCounter other;
        stream->AddClosedHandler(handler);
        stream->RemoveClosedHandler(IMoxNetworkStream::ClosedHandler(&other, &CClosedCounter::OnStreamClosed));
        stream->RemoveClosedHandler(IMoxNetworkStream::ClosedHandler(&counter, &CClosedCounter::OnStreamClosed));
        stream->Close();
        EXPECT_EQ(counter.streamClosed, 2);
    }
}

// Runs without a loop. An empty Write succeeds, AsyncRead is refused, and DataAvailable becomes
// true once the peer has sent. Read then returns 3, and 0 after the peer's descriptor is closed.
TEST(MoxTcpStream, BlockingTransfersAndSmallQuestions)
{
    CTcpPair pair;
    auto stream =
        CMoxTcpStream::Create(std::make_unique<CMoxTcpSocket>(CSocketHandle::Adopt(pair.TakeOurs()), MoxSockAddr()));
    EXPECT_FALSE(stream->IsSecure());
    EXPECT_TRUE(stream->Write("", 0));
    char buffer[8];
    CCompletionLog log;
    EXPECT_FALSE(stream->AsyncRead(buffer, sizeof buffer,
                                   IMoxNetworkStream::TransferHandler(&log, &CCompletionLog::OnTransfer), nullptr));
    EXPECT_FALSE(stream->DataAvailable());
    ASSERT_TRUE(stream->Write("abc", 3));
    ASSERT_EQ(::recv(pair.peer, buffer, sizeof buffer, 0), 3);
    ASSERT_EQ(::send(pair.peer, "xyz", 3, 0), 3);
    EXPECT_TRUE(stream->DataAvailable());
    EXPECT_EQ(stream->Read(buffer, sizeof buffer), 3);
    ::close(std::exchange(pair.peer, -1));
    EXPECT_EQ(stream->Read(buffer, sizeof buffer), 0); // the peer closed: 0, no report
}

} // namespace
