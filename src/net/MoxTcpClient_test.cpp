/*
 * Checks CMoxTcpClient and the streams built on it against real loopback peers: a port whose
 * listener is gone, and peer processes that echo or keep a full backlog. Each failure case records
 * the network log and compares the reported lines, the last Winsock error and whether a handle is
 * left behind.
 */
#include "net/MoxTcpClient.h"

#include "net/MoxTcpStream.h"
#include "net/MoxWinsock.h"
#include "net/NetTestSupport.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

MoxSockAddr LoopbackAt(int family, uint16_t port)
{
    // EXPECT_TRUE is non-fatal, so a failed SetPort marks the test failed but still returns the
    // address.
    MoxSockAddr address(std::wstring(family == AF_INET6 ? L"::1" : L"127.0.0.1"));
    EXPECT_TRUE(address.SetPort(port));
    return address;
}

// A port on which nothing listens: one the system just gave a listener that is gone again.
uint16_t ClosedPort(int family)
{
    CLoopbackListener listener(family);
    return listener.Port();
}

TEST(MoxTcpClient, WithoutARemoteAddressNothingIsTriedOrReported)
{
    CNetworkLogRecorder log;
    CMoxTcpClient client;
    EXPECT_FALSE(client.Connect());
    EXPECT_FALSE(client.GetHandle());
    EXPECT_TRUE(log.Lines().empty());
}

struct RefusedCase
{
    int family;
    const wchar_t* bracketed; // the address as the report writes it, before ":port]"
};

// gtest calls this to print a parameter in its messages, showing the family instead of the
// struct's raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* out)
{
    *out << (c.family == AF_INET ? "IPv4" : "IPv6");
}

class MoxTcpClientRefusedTest : public ::testing::TestWithParam<RefusedCase>
{};

TEST_P(MoxTcpClientRefusedTest, RefusedConnectIsReportedAndLeavesNoHandleThenConnectsAgain)
{
    const RefusedCase c = GetParam();
    CNetworkLogRecorder log;
    const uint16_t port = ClosedPort(c.family);
    CMoxTcpClient client(LoopbackAt(c.family, port));
    EXPECT_FALSE(client.Connect());
    // The refusal's errno, translated by Connect, is the last Winsock error.
    EXPECT_EQ(CMoxWinsock::GetLastError(), 10061u);
    EXPECT_FALSE(client.GetHandle());
    EXPECT_FALSE(client.IsOpen());
    // The report must be the only line and match exactly: the address in brackets, the port, then
    // the error text.
    const std::wstring expected = std::wstring(L"CMoxTcpClient::Connect(): Failed to connect to [") + c.bracketed +
                                  L":" + std::to_wstring(port) + L"] - Connection refused.";
    EXPECT_EQ(log.Lines(), std::vector<std::wstring>{expected});

    // The same object connects once somebody listens.
    CPeerProcess peer(c.family == AF_INET6 ? std::vector<std::string>{"echo", "--ipv6"}
                                           : std::vector<std::string>{"echo"});
    ASSERT_NE(peer.Port(), 0);
    // This overload replaces the remote address. Because the failed attempt closed the descriptor,
    // Connect creates a new one.
    ASSERT_TRUE(client.Connect(LoopbackAt(c.family, peer.Port())));
    EXPECT_TRUE(client.IsOpen());
    EXPECT_EQ(client.GetSocketPeerAddressString(true), LoopbackAt(c.family, peer.Port()).ToString(true));
    client.Close();
}

// The name generator gives the two instances IPv4 and IPv6 suffixes instead of index numbers.
INSTANTIATE_TEST_SUITE_P(Families, MoxTcpClientRefusedTest,
                         ::testing::Values(RefusedCase{AF_INET, L"127.0.0.1"}, RefusedCase{AF_INET6, L"::1"}),
                         [](const auto& info) { return std::string(info.param.family == AF_INET ? "IPv4" : "IPv6"); });

TEST(MoxTcpClient, ConnectToAListenerWithAFullBacklogEndsAtTheTimeOut)
{
    // The peer's accept queue is full, so the kernel drops our SYNs: without a time-out the
    // connect would wait for the SYN retries.
    CPeerProcess peer({"full-backlog"});
    ASSERT_NE(peer.Port(), 0);
    CNetworkLogRecorder log;
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    CMoxTcpClient client;
    EXPECT_FALSE(client.Connect(loopback, peer.Port(), 300));
    // The time-out's Winsock code, translated from ETIMEDOUT.
    EXPECT_EQ(CMoxWinsock::GetLastError(), 10060u);
    EXPECT_FALSE(client.GetHandle());
    EXPECT_TRUE(log.Has(L"CMoxTcpClient::Connect(): Failed to connect to [127.0.0.1:" + std::to_wstring(peer.Port()) +
                        L"] - " + CMoxWinsock::GetErrorText(10060)));

    // Cleared so that Has looks only at the second attempt's lines.
    log.Clear();
    // The empty local address means no bind, and CreateClient adds its own line after Connect's.
    EXPECT_EQ(CMoxTcpStream::CreateClient(LoopbackAt(AF_INET, peer.Port()), MoxSockAddr(), 300), nullptr);
    EXPECT_TRUE(log.Has(L"CMoxTcpStream::CreateClient(): Failed to connect to server 127.0.0.1:" +
                        std::to_wstring(peer.Port())));
}

TEST(MoxTcpClient, StreamCarriesDataBothWaysWithThePeer)
{
    CPeerProcess peer({"echo"});
    ASSERT_NE(peer.Port(), 0);
    MoxSockAddr local(std::wstring(L"127.0.0.1")); // port 0: the system's choice
    auto stream = CMoxTcpStream::CreateClient(LoopbackAt(AF_INET, peer.Port()), local);
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(stream->IsClosed());
    // The local address given to the bind is kept; only its port comes from the system.
    EXPECT_EQ(stream->GetSocket()->GetSocketAddressString(false), L"127.0.0.1");

    // More than one socket buffer's worth each way, so both directions block and resume.
    std::string sent(1 << 20, '\0');
    // The bytes vary with position, so a lost, doubled or reordered block would most likely show
    // up in the comparison.
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    std::string received;
    // The write runs on its own thread. The echo peer sends back what it reads, so a single thread
    // writing 1 MiB would fill both directions' buffers and never reach the reads.
    std::thread writer([&] { EXPECT_TRUE(stream->Write(sent.data(), static_cast<int>(sent.size()))); });
    char block[8192];
    while (received.size() < sent.size())
    {
        const int n = stream->Read(block, sizeof block);
        // A result of 0 or less ends the loop, so a closed or failing stream gives a short result
        // and a failed comparison rather than a hang.
        if (n <= 0)
            break;
        received.append(block, static_cast<size_t>(n));
    }
    writer.join();
    EXPECT_TRUE(received == sent);

    // No I/O service: the asynchronous transfers refuse.
    CCompletionLog completions;
    // AsyncRead checks for an I/O service before anything reaches the socket.
    EXPECT_FALSE(stream->AsyncRead(
        block, sizeof block, IMoxNetworkStream::TransferHandler(&completions, &CCompletionLog::OnTransfer), nullptr));
    stream->Close();
    EXPECT_TRUE(stream->IsClosed());
}

TEST(MoxTcpClient, CreateClientReportsALocalAddressItCannotBindTo)
{
    CNetworkLogRecorder log;
    MoxSockAddr foreign(std::wstring(L"192.0.2.1")); // TEST-NET-1: never a local address
    EXPECT_EQ(CMoxTcpStream::CreateClient(LoopbackAt(AF_INET, ClosedPort(AF_INET)), foreign), nullptr);
    EXPECT_TRUE(log.Has(L"CMoxTcpStream::CreateClient(): Failed to bind socket to 192.0.2.1:0"));
}

} // namespace
