/*
 * Tests CSocketHandle on real loopback TCP connections whose descriptors are adopted and
 * registered with a running loop's I/O service. Each test starts receives, sends or connects whose
 * handlers record error, byte count and thread into a CCompletionLog, then waits for the expected
 * number of entries and checks them. A start that returns true hands its heap-allocated operation
 * to the handle; one that returns false leaves it with the test, which deletes it. The tests also
 * cover close and stop aborting pending operations, handlers that close or throw, and peer close
 * or reset.
 */
#include "net/SocketHandle.h"

#include "net/IocpService.h"
#include "net/NetTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace
{

using namespace std::chrono_literals;

// The receive is allocated on the heap because a successful start takes ownership of it; only a
// refused start leaves the caller to delete it.
CIocpSocketReceive* NewReceive(CCompletionLog& log)
{
    return new CIocpSocketReceive(CIocpSocketReceive::Handler(&log, &CCompletionLog::OnTransfer), nullptr);
}

CIocpSocketSend* NewSend(CCompletionLog& log)
{
    return new CIocpSocketSend(CIocpSocketSend::Handler(&log, &CCompletionLog::OnTransfer), nullptr);
}

// Adopts a descriptor into a handle and registers it with the loop's service, so completions for
// it arrive on the loop thread.
struct Registered
{
    explicit Registered(CLoopThread& loop, int fd) : handle(CSocketHandle::Adopt(fd))
    {
        EXPECT_TRUE(loop.Service()->RegisterHandle(handle.get()));
    }
    ~Registered() { (void)handle->Close(); } // some tests have closed it already
    std::shared_ptr<CSocketHandle> handle;
};

// Asks the loop thread for its own id through CallOnLoop, so that recorded completion threads can
// be compared with it.
std::thread::id LoopThreadOf(CLoopThread& loop)
{
    return CallOnLoop(loop.Service(), [] { return std::this_thread::get_id(); });
}

TEST(SocketHandle, ReceivesWhatThePeerSendsThenItsClose)
{
    CLoopThread loop;
    CTcpPair pair;
    Registered socket(loop, pair.TakeOurs());
    CCompletionLog log;
    char first[64] = {};
    char second[64] = {};
    // Two receives are queued before any data arrives, so the first takes the bytes and the second
    // is left to report the peer's close.
    ASSERT_TRUE(socket.handle->StartReceive(NewReceive(log), first, sizeof first));
    ASSERT_TRUE(socket.handle->StartReceive(NewReceive(log), second, sizeof second));
    ASSERT_EQ(::send(pair.peer, "hello", 5, 0), 5);
    // Waiting for the first completion before closing the peer keeps the data and the end of
    // stream in separate receives.
    ASSERT_TRUE(log.WaitFor(1));
    ::close(std::exchange(pair.peer, -1));
    ASSERT_TRUE(log.WaitFor(2));
    const auto entries = log.Entries();
    EXPECT_EQ(entries[0].error, 0u);
    EXPECT_EQ(entries[0].bytes, 5);
    EXPECT_EQ(std::string(first, 5), "hello");
    EXPECT_EQ(entries[1].error, 0u); // an orderly close: 0 bytes, no error
    EXPECT_EQ(entries[1].bytes, 0);
    const std::thread::id loopThread = LoopThreadOf(loop);
    for (const auto& entry : entries)
        EXPECT_EQ(entry.thread, loopThread);
}

TEST(SocketHandle, LargeSendCompletesOnceWithEveryByte)
{
    CLoopThread loop;
    CTcpPair pair;
    Registered socket(loop, pair.TakeOurs());
    // 8 << 20 is 8388608 bytes, more than the socket buffers hold, so the send goes out in many
    // pieces, yet it must complete once with the full count; the pattern makes lost or reordered
    // bytes show in the comparison.
    std::vector<char> data(8 << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 + (i >> 13));
    CCompletionLog log;
    ASSERT_TRUE(socket.handle->StartSend(NewSend(log), data.data(), static_cast<int>(data.size())));
    std::vector<char> received;
    char buffer[65536];
    // The peer has to keep reading, or the send could never finish.
    while (received.size() < data.size())
    {
        const ssize_t n = ::recv(pair.peer, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        received.insert(received.end(), buffer, buffer + n);
    }
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_EQ(received, data);
    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].error, 0u);
    EXPECT_EQ(entries[0].bytes, static_cast<int>(data.size()));
}

TEST(SocketHandle, CloseAbortsEveryPendingOperationOnce)
{
    CLoopThread loop;
    CTcpPair pair;
    Registered socket(loop, pair.TakeOurs());
    CCompletionLog log;
    char buffer[16];
    ASSERT_TRUE(socket.handle->StartReceive(NewReceive(log), buffer, sizeof buffer));
    ASSERT_TRUE(socket.handle->StartReceive(NewReceive(log), buffer, sizeof buffer));
    // A send larger than the socket buffers stays pending while the peer reads nothing.
    std::vector<char> big(16 << 20, 'x');
    ASSERT_TRUE(socket.handle->StartSend(NewSend(log), big.data(), static_cast<int>(big.size())));
    // The first close returns 0 and sets the descriptor to -1; each of the three pending
    // operations then completes with 995.
    EXPECT_EQ(socket.handle->Close(), 0);
    EXPECT_EQ(socket.handle->Fd(), -1);
    ASSERT_TRUE(log.WaitFor(3));
    for (const auto& entry : log.Entries())
        EXPECT_EQ(entry.error, 995u);
    // A second close finds no descriptor and returns -1, and any later start is refused.
    EXPECT_EQ(socket.handle->Close(), -1);
    CIocpSocketReceive* late = NewReceive(log);
    EXPECT_FALSE(socket.handle->StartReceive(late, buffer, sizeof buffer));
    delete late;
    // Once the loop has stopped, everything it was going to deliver has been delivered.
    loop.Stop();
    EXPECT_EQ(log.Entries().size(), 3u); // no second completion, no clean "peer closed"
}

TEST(SocketHandle, StartsOnAClosedOrUnregisteredHandleAreRefused)
{
    CLoopThread loop;
    CTcpPair pair;
    auto handle = CSocketHandle::Adopt(pair.TakeOurs());
    CCompletionLog log;
    char buffer[4];
    CIocpSocketReceive* transfer = NewReceive(log);
    EXPECT_FALSE(handle->StartReceive(transfer, buffer, sizeof buffer)); // not registered: the caller keeps it
    delete transfer;
    EXPECT_EQ(handle->Close(), 0);
    // A handle that is already closed cannot be registered, and neither can a null one.
    EXPECT_FALSE(loop.Service()->RegisterHandle(handle.get()));
    EXPECT_FALSE(loop.Service()->RegisterHandle(nullptr));
}

TEST(SocketHandle, RefusedConnectArrivesThroughTheLoop)
{
    CLoopThread loop;
    uint16_t closedPort;
    {
        CLoopbackListener listener; // bound and then closed: nobody listens on it any more
        closedPort = listener.Port();
    }
    Registered socket(loop, ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    CCompletionLog log;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(closedPort);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint32_t startError = 0;
    std::thread::id caller = std::this_thread::get_id();
    auto* connect = new CIocpSocketConnect(CIocpSocketConnect::Handler(&log, &CCompletionLog::OnConnect), nullptr);
    // The start still returns true; the refusal arrives later as a completion carrying 1225, not
    // through startError.
    ASSERT_TRUE(socket.handle->StartConnect(connect, reinterpret_cast<sockaddr*>(&target), sizeof target, startError));
    ASSERT_TRUE(log.WaitFor(1));
    const auto entries = log.Entries();
    EXPECT_EQ(entries[0].error, 1225u);
    // The completion runs on the loop thread, not on the thread that started the connect.
    EXPECT_NE(entries[0].thread, caller);
}

TEST(SocketHandle, ConnectSucceedsAndABadAddressIsRefusedAtTheStart)
{
    CLoopThread loop;
    CLoopbackListener listener;
    Registered socket(loop, ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    CCompletionLog log;
    uint32_t startError = 0;
    auto* connect = new CIocpSocketConnect(CIocpSocketConnect::Handler(&log, &CCompletionLog::OnConnect), nullptr);
    ASSERT_TRUE(socket.handle->StartConnect(connect, listener.Address(), listener.Length(), startError));
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_EQ(log.Entries()[0].error, 0u);

    Registered other(loop, ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 wrongFamily{};
    wrongFamily.sin6_family = AF_INET6;
    auto* refused = new CIocpSocketConnect(CIocpSocketConnect::Handler(&log, &CCompletionLog::OnConnect), nullptr);
    // An IPv6 address given to an IPv4 socket is refused at once: the start returns false,
    // startError is set to 10047, and the operation stays with the test.
    EXPECT_FALSE(
        other.handle->StartConnect(refused, reinterpret_cast<sockaddr*>(&wrongFamily), sizeof wrongFamily, startError));
    delete refused;
    EXPECT_EQ(startError, 10047u);
}

TEST(SocketHandle, StopAbortsPendingOperationsBeforeItReturns)
{
    CLoopThread loop;
    CTcpPair pair;
    Registered socket(loop, pair.TakeOurs());
    CCompletionLog log;
    char buffer[16];
    ASSERT_TRUE(socket.handle->StartReceive(NewReceive(log), buffer, sizeof buffer));
    // Stop has already delivered the pending receive's abort by the time it returns, so the log is
    // read here without waiting.
    loop.Service()->Stop();
    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].error, 995u);
    CIocpSocketReceive* late = NewReceive(log);
    EXPECT_FALSE(socket.handle->StartReceive(late, buffer, sizeof buffer));
    delete late;
}

TEST(SocketHandle, HandlerMayCloseItsOwnSocket)
{
    CLoopThread loop;
    CTcpPair pair;
    Registered socket(loop, pair.TakeOurs());
    CCompletionLog log;
    char first[8];
    char second[8];
    // The handler runs on the loop thread; closing from inside it aborts the other receive. The
    // check on error and bytes keeps the aborted completion from closing the socket a second time.
    log.then = [&](uint32_t error, int bytes) {
        if (error == 0 && bytes > 0)
        {
            EXPECT_EQ(socket.handle->Close(), 0); // from inside the completion: the other receive is aborted
        }
    };
    ASSERT_TRUE(socket.handle->StartReceive(NewReceive(log), first, sizeof first));
    ASSERT_TRUE(socket.handle->StartReceive(NewReceive(log), second, sizeof second));
    ASSERT_EQ(::send(pair.peer, "abc", 3, 0), 3);
    ASSERT_TRUE(log.WaitFor(2));
    const auto entries = log.Entries();
    EXPECT_EQ(entries[0].error, 0u);
    EXPECT_EQ(entries[0].bytes, 3);
    EXPECT_EQ(entries[1].error, 995u);
}

TEST(SocketHandle, PeerResetFailsThePendingReceive)
{
    CLoopThread loop;
    CTcpPair pair;
    Registered socket(loop, pair.TakeOurs());
    CCompletionLog log;
    char buffer[16];
    ASSERT_TRUE(socket.handle->StartReceive(NewReceive(log), buffer, sizeof buffer));
    linger hard{1, 0}; // close with a reset
    ::setsockopt(pair.peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(std::exchange(pair.peer, -1));
    ASSERT_TRUE(log.WaitFor(1));
    // A reset by the peer fails the pending receive with 64 rather than ending it with 0 bytes.
    EXPECT_EQ(log.Entries()[0].error, 64u);
}

// A handler that throws has broken its owner's chain of operations on the socket. The socket is
// shut down at once rather than left idle until a keep-alive notices: the peer reads the end, the
// receive the owner still had pending ends as at a close, and what the owner starts next fails as
// on a dead connection. The descriptor stays the owner's to close.
TEST(SocketHandle, AHandlerThatThrowsShutsItsSocketDown)
{
    CNetworkLogRecorder networkLog;
    CLoopThread loop;
    CTcpPair pair;
    Registered socket(loop, pair.TakeOurs());
    CCompletionLog log;
    // Throws only for a completion that brought data, so the second receive, ended by the
    // shutdown, records normally.
    log.then = [](uint32_t, int bytes) {
        if (bytes > 0)
            throw std::runtime_error("no frame in that");
    };
    char first[8];
    char second[8];
    ASSERT_TRUE(socket.handle->StartReceive(NewReceive(log), first, sizeof first));
    ASSERT_TRUE(socket.handle->StartReceive(NewReceive(log), second, sizeof second));
    ASSERT_EQ(::send(pair.peer, "abc", 3, 0), 3);
    ASSERT_TRUE(log.WaitFor(1)); // the first receive's handler threw and recorded nothing
    auto entries = log.Entries();
    // This entry comes from the second receive, which ended with 0 bytes and no error, as it would
    // at a peer close.
    EXPECT_EQ(entries[0].error, 0u);
    EXPECT_EQ(entries[0].bytes, 0);
    char byte;
    EXPECT_EQ(::recv(pair.peer, &byte, 1, 0), 0); // within the peer's 20 s limit
    // The start is still accepted on a socket that has been shut down, but its completion carries
    // an error.
    ASSERT_TRUE(socket.handle->StartSend(NewSend(log), "more", 4));
    ASSERT_TRUE(log.WaitFor(2));
    entries = log.Entries();
    EXPECT_NE(entries[1].error, 0u);
    // The descriptor stays open, since the shutdown does not close it.
    EXPECT_GE(socket.handle->Fd(), 0);
    // The service logs both the exception text and the shutdown of that handler's socket.
    EXPECT_TRUE(networkLog.Has(L"CIocpService::Run(): a completion handler threw - no frame in that"));
    EXPECT_TRUE(networkLog.Has(L"CIocpService::Run(): the socket of that completion handler is shut down"));
}

} // namespace
